// The Tolvex stand-in's device model: authentication against a secure
// element's store, firmware queries and access, update scripts, logins and
// pings.
#include "support/QvStandInTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The server model of the Tolvex endpoint: device authentication, the
// firmware query and access, logins and pings, driven with the sample
// configuration of net/tests/data/tolvex/. Answers are read back with the
// test's own packet reader, and the device is the test's own copy of the
// sample store.

constexpr u32 kEsn = 0x12345678;
// A std::string and not a plain literal, so that file names can be appended with +.
const std::string kTolvexData = QV_TOLVEX_DATA;

// Tags take four bytes on the wire and shorter ones are filled with zero bytes, so "A\0\0\0"
// becomes "A". A full tag has no zero byte and comes back whole.
std::string Untag(const std::string& tag)
{
    return tag.substr(0, tag.find('\0'));
}

// Reads a little-endian number: the bytes 78 56 34 12 give 0x12345678. A missing value, or one
// that is not exactly four bytes long, gives 0. The cast to u8 comes first, because a char of 0x80
// or more may be negative and would set the upper bits too.
u32 U32Of(const std::optional<std::string>& data)
{
    u32 value = 0;
    for (size_t i = 0; data && data->size() == 4 && i < 4; ++i)
        value |= u32(u8((*data)[i])) << (8 * i);
    return value;
}

// One answer read back: its HTTP status, and for a 200 with a readable
// version 3 packet, the humps and the packet byte (else packetByte -1).
struct ReadAnswer {
    int status = 0;
    Humps humps;
    int packetByte = -1;
};

// Walks the packet in words of four bytes. After the header each hump is a system word and a
// command word, then attributes as tag, length and data, then END with the hump's result. An END
// where a system word is expected closes the packet and is the one way to a packetByte other than
// -1, so tests can tell an empty packet from an unreadable one.
ReadAnswer ReadTolvexAnswer(const std::string& response)
{
    ReadAnswer answer;
    const size_t bodyAt = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 ", 0) != 0 || bodyAt == std::string::npos)
        return answer;
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at position 9.
    answer.status = std::stoi(response.substr(9, 3));
    std::string packet = response.substr(bodyAt + 4);
    // Magic and version are not scrambled and can be compared before the rest is decoded. The size
    // check makes sure that the 16 header bytes skipped below are there.
    if (answer.status != 200 || packet.size() < 16 || packet.compare(0, 8, "QvCL0003") != 0)
        return answer;
    packet = Scrambled(packet);
    size_t at = 16;
    // Moves on only when four bytes are left. The position never passes the end of the packet, so
    // the subtraction cannot wrap around.
    const auto word = [&](std::string& out) {
        if (packet.size() - at < 4)
            return false;
        out = packet.substr(at, 4);
        at += 4;
        return true;
    };
    for (std::string system, command; word(system);) {
        if (system.compare(0, 3, "END") == 0) {
            answer.packetByte = u8(system[3]);
            return answer;
        }
        if (!word(command))
            break;
        TestHump hump{Untag(system), Untag(command), {}, 0};
        std::string tag, length;
        while (word(tag) && tag.compare(0, 3, "END") != 0) {
            // A missing length becomes the largest u32, so the check below stops on it just as it
            // does on a length that points past the end.
            const u32 size = word(length) ? U32Of(length) : ~0u;
            if (size > packet.size() - at)
                return answer;
            hump.attributes.emplace_back(Untag(tag), packet.substr(at, size));
            at += size;
        }
        // The loop leaves the closing word in tag, and its fourth byte is the result: END followed
        // by FD means 253.
        hump.result = tag.size() == 4 ? u8(tag[3]) : 0;
        answer.humps.push_back(hump);
    }
    // Reached when the bytes run out before the packet's own END. The humps read so far are
    // dropped and packetByte stays -1.
    answer.humps.clear();
    return answer;
}

// The test's device: a copy of the sample store that takes the server's
// writes and answers its reads with AUTH RRSP humps, a read at failAt with
// result 251 and no DATA.
struct TestDevice {
    std::string store = QvReadTestFile(kTolvexData + "/store-12345678.bin").value_or("");
    std::optional<u32> failAt;

    // Works through the commands in order, so a read that follows a write returns the new bytes,
    // as the nonce check needs. Only the command name counts, so AUTH and FIRM humps are served
    // alike, and each read is answered with AUTH RRSP. Humps such as BEGN, WAIT, FNSH and SKRD
    // give no answer, and an empty result is what ends a conversation in Converse.
    Humps Serve(const Humps& commands)
    {
        Humps answers;
        for (const TestHump& command : commands) {
            const u32 address = U32Of(command.Attribute("ADDR"));
            if (command.command == "WRTE" || command.command == "WRTV") {
                const std::string data = command.Attribute("DATA").value_or("");
                EXPECT_LE(address + data.size(), store.size());
                // The replaced and the new part have the same length, so a write that fits leaves
                // the size of the store as it was.
                store.replace(address, data.size(), data);
            } else if (command.command == "READ" && address == failAt) {
                answers.push_back({"AUTH", "RRSP", {{"BARC", U32(kEsn)}}, 251});
            } else if (command.command == "READ") {
                answers.push_back(
                    {"AUTH", "RRSP", {{"BARC", U32(kEsn)}, {"DATA", store.substr(address, U32Of(command.Attribute("DATA")))}}});
            }
        }
        return answers;
    }
};

// The sample configuration expects both values as they stand: the same ESN with the version "2.10"
// is refused in a test below.
const TestHump kDeviceBegin{"AUTH", "BEGN", {{"BARC", U32(kEsn)}, {"FWVR", "2.10B"}}};
const TestHump kFirmwareQuery{"TNDR", "GTFW", {{"FWVR", "2100"}}};

class TolvexModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--tolvex", kTolvexData + "/standin-sample.json",
                                  "--time-scale", std::to_string(kQvTestTimeScale)}));
        // The port is known only after Start, which is why the connection is held by pointer and
        // created here.
        connection = std::make_unique<Connection>("127.0.0.1", origin.Port());
        ASSERT_FALSE(device.store.empty());
    }

    void Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin.Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
        EXPECT_EQ(answer->rfind(R"({"ok": true)", 0), 0u) << line << " -> " << *answer;
    }

    // An empty cookie sends no Cookie header at all. The first parameter lets a test continue a
    // conversation over another connection, and the shorter form below uses the fixture's own.
    ReadAnswer Post(Connection& on, const Humps& humps, const std::string& cookie = "")
    {
        EXPECT_TRUE(on.Send(TolvexPost(TolvexPacket(3, humps), cookie.empty() ? "" : "Cookie: " + cookie + "\r\n")));
        return ReadTolvexAnswer(on.ReadResponse());
    }
    ReadAnswer Post(const Humps& humps, const std::string& cookie = "") { return Post(*connection, humps, cookie); }

    // Posts the request, then the device's answers to each answer until one
    // asks for nothing; every answer of the conversation, in order.
    std::vector<ReadAnswer> Converse(const Humps& request, const std::string& cookie = "")
    {
        // An authentication gives three answers: the one to AUTH BEGN, the nonce step after the
        // first read, and the finish after the second. The cookie goes out with each post. The
        // limit of 200 answers keeps a server that never stops asking from hanging the test.
        std::vector<ReadAnswer> answers{Post(request, cookie)};
        for (Humps reads; answers.size() < 200 && !(reads = device.Serve(answers.back().humps)).empty();)
            answers.push_back(Post(reads, cookie));
        return answers;
    }

    // The cookie of a whole authentication, empty when it gave none.
    std::string Authenticate()
    {
        // The cookie is the TEXT of the last hump of the last answer, since AUTH WAIT comes before
        // AUTH FNSH. A refused authentication has no TEXT there and gives an empty string.
        const std::vector<ReadAnswer> answers = Converse({kDeviceBegin});
        const std::optional<std::string> text =
            answers.back().humps.empty() ? std::nullopt : answers.back().humps.back().Attribute("TEXT");
        return text.value_or("");
    }

    QvStandInServer origin;
    std::unique_ptr<Connection> connection;
    TestDevice device;
};

TEST_F(TolvexModelTest, AuthenticationReadsTheStoreWritesANonceAndIssuesASessionCookie)
{
    // The conversation is taken step by step here to see each answer: a read of 64 bytes at
    // address 0, then a nonce written and read back at 0x100, then the cookie.
    const ReadAnswer begun = Post({kDeviceBegin});
    const Humps identityRead{{"AUTH", "BEGN", {}}, {"AUTH", "READ", {{"ADDR", U32(0)}, {"DATA", U32(64)}}}};
    ASSERT_EQ(begun.humps, identityRead);
    // The device's answer may come on another connection: BARC finds the conversation.
    Connection other("127.0.0.2", origin.Port());
    const ReadAnswer nonceStep = Post(other, device.Serve(begun.humps));
    ASSERT_EQ(nonceStep.humps.size(), 2u);
    const std::string nonce = nonceStep.humps[0].Attribute("DATA").value_or("");
    // The nonce is random, so it is compared with itself, which checks the rest of the hump. Its
    // length is checked on its own.
    EXPECT_EQ(nonceStep.humps[0], (TestHump{"AUTH", "WRTE", {{"ADDR", U32(0x100)}, {"DATA", nonce}}}));
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(nonceStep.humps[1], (TestHump{"AUTH", "READ", {{"ADDR", U32(0x100)}, {"DATA", U32(16)}}}));
    const ReadAnswer finished = Post(device.Serve(nonceStep.humps));
    ASSERT_EQ(finished.humps.size(), 2u);
    EXPECT_EQ(finished.humps[0], (TestHump{"AUTH", "WAIT", {{"DATA", U32(1000)}}}));
    const std::string cookie = finished.humps[1].Attribute("TEXT").value_or("");
    EXPECT_EQ(cookie.rfind("SESSION_ID=", 0), 0u) << cookie;
    // "SESSION_ID=" has 11 characters, followed by 32 hexadecimal digits.
    EXPECT_EQ(cookie.size(), 11u + 32u);
    EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef", 11), std::string::npos) << cookie;

    // Each authentication hands out a fresh nonce and a fresh cookie.
    EXPECT_NE(Authenticate(), cookie);
    // Each of the two authentications takes three posts. The second post of the first one came
    // over the other connection, so its record carries the number 2.
    ASSERT_TRUE(origin.WaitForRecords(6));
    const std::vector<QvStandInRecord> records = origin.Records();
    EXPECT_EQ(records[0].humps, Logged({kDeviceBegin}));
    EXPECT_EQ(records[2].answerHumps.back().command, "FNSH");
    EXPECT_EQ(records[1].connection, 2u);
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // Each authentication checks two reads, the identity and the nonce, so two of them pass 4
    // checks. The model prints the ESN in decimal: 305419896 is 0x12345678.
    EXPECT_NE(model->find(R"("checks": {"passed": 4, "failed": 0, "failures": []})"), std::string::npos) << *model;
    EXPECT_NE(model->find(R"({"cookie": ")" + cookie + R"(", "esn": 305419896})"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, AuthenticationsItRefusesEndWithResult253)
{
    const std::string refusal = "This device may not use the service.";
    const TestHump refused{"AUTH", "BEGN", {{"SRVS", refusal}}, 253};
    const TestHump unfinished{"AUTH", "FNSH", {}, 253};
    struct Case {
        const char* name;
        const char* setting;      // a config member, or empty
        bool begun;               // the request follows AUTH BEGN
        TestHump request;
        TestHump answer;
    };
    // Refusals before the conversation starts come back as AUTH BEGN with a text, and those after
    // it as a bare AUTH FNSH. The wrong read answer has the 64 bytes that were asked for, so its
    // content is what fails. The last case sends the right content, but the failure before it has
    // ended the conversation, so nothing is waiting for it.
    const Case cases[] = {
        {"unknown ESN", "", false, {"AUTH", "BEGN", {{"BARC", U32(kEsn + 1)}, {"FWVR", "2.10B"}}}, refused},
        {"another FWVR", "", false, {"AUTH", "BEGN", {{"BARC", U32(kEsn)}, {"FWVR", "2.10"}}}, refused},
        {"refused by setting", R"("auth": "refuse", "refusal": "Nein.")", false, kDeviceBegin,
         {"AUTH", "BEGN", {{"SRVS", "Nein."}}, 253}},
        {"a read answered wrongly", "", true, {"AUTH", "RRSP", {{"BARC", U32(kEsn)}, {"DATA", std::string(64, '\0')}}},
         unfinished},
        {"a read answered with a failure", "", true, {"AUTH", "RRSP", {{"BARC", U32(kEsn)}}, 251}, unfinished},
        {"a device answer outside any conversation", "", false,
         {"AUTH", "RRSP", {{"BARC", U32(kEsn)}, {"DATA", device.store.substr(0, 64)}}}, unfinished},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Puts back both settings that a case may change, so that "refuse" from one case does not
        // reach the next.
        Control(R"({"cmd": "config", "auth": "device", "refusal": ")" + refusal + R"("})");
        if (*test.setting != '\0') {
            Control(R"({"cmd": "config", )"s + test.setting + "}");
        }
        if (test.begun) {
            // Two humps, the echo and the read, show that the conversation is open.
            ASSERT_EQ(Post({kDeviceBegin}).humps.size(), 2u);
        }
        EXPECT_EQ(Post({test.request}).humps, Humps{test.answer});
    }
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // Only the two cases that answered an open read count as checks. The others were turned away
    // before there was anything to compare.
    EXPECT_NE(model->find(R"("checks": {"passed": 0, "failed": 2, )"), std::string::npos) << *model;
    EXPECT_NE(model->find(R"("cookies": [])"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FirmwareQueryNeedsACookieTheServerIssued)
{
    const TestHump offer{"FIRM", "SKRU", {{"OPER", U32(1)}, {"NTFY", "A firmware update is ready for your device."}}};
    const TestHump forbidden{"TNDR", "GTFW", {}, 254};
    EXPECT_EQ(Post({kFirmwareQuery}).humps, Humps{forbidden});
    // The value has the form of a real session cookie, 32 hexadecimal digits, but was never
    // issued. The form alone must not be enough.
    EXPECT_EQ(Post({kFirmwareQuery}, "SESSION_ID=0123456789abcdef0123456789abcdef").humps, Humps{forbidden});
    const std::string cookie = Authenticate();
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{offer});
    EXPECT_EQ(Post({kFirmwareQuery}, "lang=en; " + cookie).humps, Humps{offer}) << "one of several cookies";

    Control(R"({"cmd": "config", "skru_oper": 7, "skru_notice": "Neue Firmware \u00fc"})");
    const TestHump changed{"FIRM", "SKRU", {{"OPER", U32(7)}, {"NTFY", "Neue Firmware \xc3\xbc"}}};
    EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{changed});
    // A cookie holding CR LF is handed out but never counts.
    Control(R"({"cmd": "config", "finish": "crlf"})");
    const std::string injected = Authenticate();
    // The first 43 characters, 11 + 32, look like a normal cookie, and the rest is the added line.
    EXPECT_EQ(injected.substr(43), "\r\nX-Injected: 1");
    EXPECT_EQ(Post({kFirmwareQuery}, injected.substr(0, 43)).humps, Humps{forbidden});

    for (const int status : {403, 503}) {
        // "no_cookie" sets how a query without a valid cookie is turned away: 403 and 503 as an
        // HTTP status, 254 as the hump's result. Queries with the issued cookie are answered as
        // before.
        Control(R"({"cmd": "config", "no_cookie": )" + std::to_string(status) + "}");
        EXPECT_EQ(Post({kFirmwareQuery}).status, status);
        EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{changed}) << status;
    }
    // A server that lost its sessions refuses the cookie it issued.
    Control(R"({"cmd": "config", "no_cookie": 254})");
    // Two cookies were handed out, but the one with the line break never counted, so only one is
    // forgotten.
    EXPECT_EQ(origin.Control(R"({"cmd": "forget-cookies"})"), R"({"ok": true, "forgotten": 1})");
    EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{forbidden});
}

TEST_F(TolvexModelTest, FirmwareAccessWritesTheImageInBlocksAndChecksEachRead)
{
    // The image of 65536 bytes is written as 64 blocks of 1024 in four answers. Each answer holds
    // 16 writes and then a read of the last block written, and the fifth answer is the closing
    // FIRM SKRD. The device must answer each read correctly to get the next batch.
    const std::string image = QvReadTestFile(kTolvexData + "/firmware-64k.bin").value_or("");
    ASSERT_EQ(image.size(), 65536u);
    for (const std::string write : {"WRTE", "WRTV"}) {
        SCOPED_TRACE(write);
        // A new copy of the sample store, otherwise the image from the first pass would still be
        // there and the comparison at the end would prove nothing for the second.
        device = TestDevice{};
        Control(R"({"cmd": "config", "access_script": ")"s + (write == "WRTE" ? "write-64k" : "write-64k-verified") +
                R"("})");
        const std::string cookie = Authenticate();
        ASSERT_EQ(Post({kFirmwareQuery}, cookie).humps.size(), 1u);
        const std::vector<ReadAnswer> answers = Converse({{"FIRM", "SKRU", {{"TEXT", "ack"}}}}, cookie);
        ASSERT_EQ(answers.size(), 5u);
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(answers[i].humps.size(), 17u) << i;
            for (size_t block = 0; block < 16; ++block) {
                // The writes run on from answer to answer: the first block of the second one goes
                // to 0x1000 + 16 * 1024 = 0x5000.
                const u32 address = 0x1000 + u32(i * 16 + block) * 1024;
                EXPECT_EQ(answers[i].humps[block],
                          (TestHump{"FIRM", write, {{"ADDR", U32(address)}, {"DATA", image.substr(address - 0x1000, 1024)}}}));
            }
            EXPECT_EQ(answers[i].humps[16],
                      (TestHump{"FIRM", "READ", {{"ADDR", U32(0x1000 + u32(i * 16 + 15) * 1024)}, {"DATA", U32(1024)}}}));
        }
        EXPECT_EQ(answers[4].humps, (Humps{{"FIRM", "SKRD", {}}}));
        EXPECT_TRUE(SameBytes(device.store.substr(0x1000, image.size()), image));
    }
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // Each pass checks 2 reads for the authentication and 4 for the image, which makes 12 for
    // both.
    EXPECT_NE(model->find(R"("checks": {"passed": 12, "failed": 0, )"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FailedReadsEndTheAccessNormallyAndReportsAreKept)
{
    const std::string cookie = Authenticate();
    // Block 31 is the last of the second answer (1 * 16 + 15), and 4096 + 31 * 1024 = 35840 is the
    // address the model reports below. The third answer is then FIRM SKRD, so the device sees the
    // same ending as after a full update.
    device.failAt = 0x1000 + 31 * 1024;  // the read of the second answer
    const std::vector<ReadAnswer> answers = Converse({{"FIRM", "SKRU", {{"TEXT", "ack"}}}}, cookie);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].humps, (Humps{{"FIRM", "SKRD", {}}}));
    // The client's report of the failure is kept and answered with an empty packet.
    const ReadAnswer reported = Post({{"FIRM", "SKRD", {}, 1}}, cookie);
    EXPECT_TRUE(reported.humps.empty());
    // The 0 matters here, since a packet that could not be read would have no humps either but
    // would leave -1.
    EXPECT_EQ(reported.packetByte, 0);
    // An acknowledgement without an issued cookie is refused in the packet byte.
    const ReadAnswer stranger = Post({{"FIRM", "SKRU", {{"TEXT", "ack"}}}});
    EXPECT_TRUE(stranger.humps.empty());
    EXPECT_EQ(stranger.packetByte, 254);
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    EXPECT_NE(model->find(R"("failures": [{"esn": 305419896, "address": 35840, "why": "hump result 251"}])"),
              std::string::npos)
        << *model;
    EXPECT_NE(model->find(R"("reports": [1])"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FirmwareUpdateRequestsRunTheirScriptAndDropsCutTheConversation)
{
    for (const char* command : {"GETL", "GETV"}) {
        SCOPED_TRACE(command);
        device = TestDevice{};
        const std::vector<ReadAnswer> answers = Converse({{"FIRM", command, {{"BARC", U32(kEsn)}, {"FWVR", "2.10B"}}}});
        // No cookie is needed for these two commands. The first two answers carry the whole image,
        // and the third is an empty packet after the last read. The first answer opens with an
        // echo of the command and ends with a read of 16384 bytes at 0x1000 + 16384 = 0x5000.
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0].humps.front(), (TestHump{"FIRM", command, {}}));
        EXPECT_EQ(answers[0].humps.back(),
                  (TestHump{"FIRM", "READ", {{"ADDR", U32(0x1000 + 16384)}, {"DATA", U32(16384)}}}));
        EXPECT_TRUE(answers[2].humps.empty()) << "the script ends without FIRM SKRD";
        EXPECT_TRUE(SameBytes(device.store.substr(0x1000, 65536),
                              QvReadTestFile(kTolvexData + "/firmware-64k.bin").value_or("")));
    }
    // The second device answer of the next run is read and never answered.
    Control(R"({"cmd": "fault", "fault": "close-before", "tags": ["AUTH", "RRSP"], "after": 1})");
    const ReadAnswer first = Post({{"FIRM", "GETL", {{"BARC", U32(kEsn)}, {"FWVR", "2.10B"}}}});
    const ReadAnswer second = Post(device.Serve(first.humps));
    ASSERT_EQ(second.humps.size(), 3u);
    // Sent directly and not through Post, because Post would try to read a response that is not
    // going to come.
    ASSERT_TRUE(connection->Send(TolvexPost(TolvexPacket(3, device.Serve(second.humps)))));
    EXPECT_EQ(connection->ReadUntilClosed(), "");
    EXPECT_TRUE(connection->Closed());
}

TEST_F(TolvexModelTest, LoginsAnswerTheAccountOrItsFailure)
{
    const std::string name = "J\xc3\xbcrgen Gro\xc3\x9f";
    // Each group name ends with a zero byte and one more zero byte ends the list. An account
    // without groups therefore has a single zero byte, not an empty attribute.
    const TestHump jurgen{"TNDR", "LOGN", {{"USID", "4242"}, {"MGCK", "0123456789abcdef"}, {"GRPS", "Beta\0Dealer\0\0"s}}};
    struct Case {
        const char* name;
        TestHump request;
        TestHump answer;
    };
    // Result 177 stands for a password that is wrong or missing, and 176 for an account that was
    // not found. Names are matched by their bytes, so a spelling without the accents is a
    // different name. A user id must match whole: "424" does not find "4242". A login by user id
    // needs no password.
    const Case cases[] = {
        {"name and password", {"TNDR", "LOGN", {{"USER", name}, {"PASS", "s\xc3\xa9same-7"}}}, jurgen},
        {"wrong password", {"TNDR", "LOGN", {{"USER", name}, {"PASS", "sesame-7"}}}, {"TNDR", "LOGN", {}, 177}},
        {"no password", {"TNDR", "LOGN", {{"USER", name}}}, {"TNDR", "LOGN", {}, 177}},
        {"name in another spelling", {"TNDR", "LOGN", {{"USER", "Jurgen Gross"}, {"PASS", "s\xc3\xa9same-7"}}},
         {"TNDR", "LOGN", {}, 176}},
        {"user id", {"TNDR", "LOGN", {{"USID", "4242"}}}, jurgen},
        {"account without groups", {"TNDR", "LOGN", {{"USID", "17"}}},
         {"TNDR", "LOGN", {{"USID", "17"}, {"MGCK", "FEDCBA9876543210"}, {"GRPS", "\0"s}}}},
        {"unknown user id", {"TNDR", "LOGN", {{"USID", "424"}}}, {"TNDR", "LOGN", {}, 176}},
        {"neither", {"TNDR", "LOGN", {}}, {"TNDR", "LOGN", {}, 176}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Post({test.request}).humps, Humps{test.answer});
    }
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records()[0].humps, Logged({cases[0].request})) << "the name's bytes as they came";
}

TEST_F(TolvexModelTest, PingsAreAnsweredWithTheWaitAsSet)
{
    struct Case {
        const char* setting;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    // The settings add up from case to case: "short-wait" names no time of its own and uses the
    // 300 set before it. As a number 300 is 2C 01 00 00, and the short form keeps only the first
    // two bytes, which gives the client a WAIT that is not four bytes long. "empty-wait" sends the
    // tag without data, and "echo" leaves it out.
    const Case cases[] = {
        {R"("ping": "wait")", {{"WAIT", U32(60)}}},
        {R"("ping": "wait", "ping_wait": 300)", {{"WAIT", U32(300)}}},
        {R"("ping": "short-wait")", {{"WAIT", U32(300).substr(0, 2)}}},
        {R"("ping": "empty-wait")", {{"WAIT", ""}}},
        {R"("ping": "echo")", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        Control(R"({"cmd": "config", )"s + test.setting + "}");
        // PING and NOOP share one packet and must both get the WAIT. The attributes of the request
        // are not sent back.
        EXPECT_EQ(Post({{"TNDR", "PING", {{"USID", "17"}, {"XESN", U32(kEsn)}}}, {"TNDR", "NOOP", {}}}).humps,
                  (Humps{{"TNDR", "PING", test.attributes}, {"TNDR", "NOOP", test.attributes}}));
    }
}

// The launcher on its own, with small scripts that misbehave on purpose.
// The web dispatch page: release lists by group from a settings file in the
// test's folder, the other pages' small bodies, and the switches, set at run
// time by control lines.

}  // namespace
