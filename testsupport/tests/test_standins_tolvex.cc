// The Tolvex endpoint of the origin stand-in: the codec vectors read and
// written, scripted answers, faults, delays, pushes and pipelined requests.
#include "support/QvStandInTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TolvexStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--tolvex", R"({"cookie": "cookie-7"})", "--time-scale",
                                  std::to_string(kQvTestTimeScale)}));
        ASSERT_FALSE(vectors.empty());
    }

    // Sends the control line and expects it to be followed.
    void Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin.Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The answer may carry more members after "ok". A failed assertion leaves this
        // helper only, and the calling test goes on.
        EXPECT_EQ(answer->rfind(R"({"ok": true)", 0), 0u) << line << " -> " << *answer;
    }

    const Vector& Named(const std::string& name) const { return VectorNamed(vectors, name); }

    QvStandInServer origin;
    const std::vector<Vector> vectors = ReadVectors();
};

TEST(TolvexVectorFile, HoldsTheGivenLoginPackets)
{
    const std::vector<Vector> vectors = ReadVectors();
    const auto Named = [&](const std::string& name) { return VectorNamed(vectors, name); };
    // The packet opens with 16 bytes: magic and version, the application id, and its version as a
    // little-endian number (03 90 00 00 is 0x9003). One hump follows, whose USID attribute has the
    // length 02 00 00 00 and the data "42", then one END word for the hump and one for the packet.
    // The literal is split before 42 because \0 followed by 42 would be read as the single octal
    // escape \042.
    const std::string plain = "QvCL0003TNDR\x03\x90\0\0TNDRLOGNUSID\x02\0\0\0" "42END\0END\0"s;
    EXPECT_TRUE(SameBytes(Named("tndr-logn.plain").bytes, plain));
    EXPECT_TRUE(SameBytes(Named("tndr-logn").bytes, Scrambled(plain)));
    // This ties the test's own packet writer to the fixed bytes above, so the other tests may use
    // it to build what they expect.
    EXPECT_TRUE(SameBytes(Named("tndr-logn").bytes, TolvexPacket(3, {kLogn})));
    // Scrambling is its own inverse, which is why one function serves both for writing packets and
    // for reading them.
    for (const Vector& vector : vectors)
        EXPECT_TRUE(SameBytes(Scrambled(Scrambled(vector.bytes)), vector.bytes)) << vector.name;
}

TEST(TolvexVectorFile, IsWhatTheStandInsCodecWrites)
{
    QvChildProcess codec;
    ASSERT_TRUE(codec.Start("python3", {QvStandInScript("tolvex_codec.py")}));
    std::string written;
    // ReadLine returns the line without its newline, so it is put back for the comparison with the
    // whole file. The loop ends at the end of output or when a line takes too long, and the exit
    // code below tells whether the codec finished properly.
    while (const std::optional<std::string> line = codec.ReadLine(kWaitMs))
        written += *line + "\n";
    EXPECT_EQ(codec.Reap(kWaitMs), 0);
    EXPECT_EQ(written, QvReadTestFile(QV_TOLVEX_VECTORS)) << "run sim/server/tolvex_codec.py to write the file again";
}

// All packets go over one connection in the order of the vector file, which checks that a refused
// packet does not upset the next one. The expected log is built along the way, one entry for each
// post, and compared at the end.
TEST_F(TolvexStandInTest, ReadsEveryGoodVectorAndRefusesEveryBadOneWith400)
{
    struct Good {
        const char* name;
        int version;
        Humps request;
        Humps answer;  // the default answer
    };
    // By default each hump is answered by a hump of the same system and command without attributes
    // and with result 0, even where the request carried result 3. AUTH BEGN is the exception and
    // yields two humps, so the three humps of "three-humps" give four in the answer. A packet
    // without humps gets an empty packet, and bytes after the closing END word change nothing.
    const Good goods[] = {
        {"tndr-logn", 3, {kLogn}, {{"TNDR", "LOGN", {}}}},
        {"three-humps", 3,
         {kBegin, {"TNDR", "PING", {{"USID", "42"}, {"EMPT", ""}}}, {"TNDR", "NOOP", {{"WAIT", U32(250)}}}},
         {kBeginAnswer[0], kBeginAnswer[1], {"TNDR", "PING", {}}, {"TNDR", "NOOP", {}}}},
        {"empty", 3, {}, {}},
        {"answer-results", 3, {{"TNDR", "LOGN", {{"TEXT", "refused"}}, 3}}, {{"TNDR", "LOGN", {}}}},
        {"version1-no-app-header", 1, {{"TNDR", "NOOP", {{"WAIT", U32(1)}}}}, {{"TNDR", "NOOP", {}}}},
        {"version6-plain", 6, {kLogn}, {{"TNDR", "LOGN", {}}}},
        {"bytes-after-end", 3, {kLogn}, {{"TNDR", "LOGN", {}}}},
    };
    Connection connection("127.0.0.1", origin.Port());
    std::vector<std::pair<std::string, Humps>> expectedLog;
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        // A "plain" entry shows a packet before scrambling, such as tndr-logn.plain, and is not
        // meant to be posted.
        if (vector.outcome == "plain")
            continue;
        ASSERT_TRUE(connection.Send(TolvexPost(vector.bytes)));
        const std::string reply = connection.ReadResponse();
        // An outcome starting with 0x marks a packet that cannot be read. It is answered with the
        // fixed refusal and still logged, with no humps, so the log stays in step with the posts.
        if (vector.outcome.rfind("0x", 0) == 0) {
            EXPECT_EQ(reply, kRefused);
            expectedLog.emplace_back(vector.name, Humps{});
            continue;
        }
        const Good* good = std::find_if(std::begin(goods), std::end(goods),
                                        [&](const Good& g) { return vector.name == g.name; });
        // A good vector added to the file needs an entry in the table above, otherwise the test
        // stops here and does not pass over it.
        ASSERT_NE(good, std::end(goods)) << "a good vector this test does not know";
        // The answer repeats the version of the request. A version 1 packet has no application
        // header, so the writer gets an empty id and the version 0 for it.
        const std::string appId = good->version == 1 ? "" : "TNDR";
        const u32 appVersion = good->version == 1 ? 0 : kAppVersion;
        EXPECT_TRUE(SameBytes(reply, Answer(TolvexPacket(good->version, good->answer, 0, appId, appVersion))));
        expectedLog.emplace_back(vector.name, good->request);
    }
    EXPECT_FALSE(connection.Closed());

    // The log is written by another process, so its last records can arrive after the reply has
    // been read. The count is waited for before the records are compared.
    ASSERT_TRUE(origin.WaitForRecords(expectedLog.size()));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), expectedLog.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expectedLog[i].first);
        EXPECT_EQ(records[i].kind, "tolvex");
        // One connection carried all the posts, refused ones included, so it keeps the number 1
        // throughout.
        EXPECT_EQ(records[i].connection, 1u);
        EXPECT_EQ(records[i].requestLine, "POST /tolvex/ HTTP/1.1");
        EXPECT_EQ(records[i].humps, Logged(expectedLog[i].second));
    }
}

TEST_F(TolvexStandInTest, WritesScriptedAnswersByteForByte)
{
    struct Case {
        const char* vector;   // the answer must be these bytes
        const char* request;  // the vector posted, which sets version and app header
        std::string answer;
    };
    // The scripted answer replaces the default one completely: "empty" posts three humps and gets
    // none back. Attribute data can be given in three forms: u32 is written as four little-endian
    // bytes (305419896 is 0x12345678, so 78 56 34 12), hex as raw bytes (322e313042 is "2.10B"),
    // and text as it stands. "packet" sets the result byte of the whole packet and "result" that
    // of one hump.
    const Case cases[] = {
        {"tndr-logn", "tndr-logn", kAnswerLogn},
        {"three-humps", "tndr-logn",
         R"({"cmd": "answer", "humps": [
              {"system": "AUTH", "command": "BEGN", "attributes": [{"tag": "BARC", "u32": 305419896}, {"tag": "FWVR", "hex": "322e313042"}]},
              {"system": "TNDR", "command": "PING", "attributes": [{"tag": "USID", "text": "42"}, {"tag": "EMPT", "hex": ""}]},
              {"system": "TNDR", "command": "NOOP", "attributes": [{"tag": "WAIT", "u32": 250}]}]})"},
        {"empty", "three-humps", R"({"cmd": "answer", "humps": []})"},
        {"answer-results", "tndr-logn",
         R"({"cmd": "answer", "packet": 254, "humps": [{"system": "TNDR", "command": "LOGN", "result": 3, "attributes": [{"tag": "TEXT", "text": "refused"}]}]})"},
        {"version6-plain", "version6-plain", kAnswerLogn},
    };
    Connection connection("127.0.0.1", origin.Port());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.vector);
        std::string line = test.answer;
        // A control command ends at its newline, so the JSON that is spread over several lines
        // above must be joined into one first.
        std::replace(line.begin(), line.end(), '\n', ' ');
        Control(line);
        ASSERT_TRUE(connection.Send(TolvexPost(Named(test.request).bytes)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(Named(test.vector).bytes)));
    }
}

TEST_F(TolvexStandInTest, FaultsShapeOneAnswer)
{
    const std::string logn = Named("tndr-logn").bytes;
    const std::string kNoop1 =
        R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "NOOP", "attributes": [{"tag": "WAIT", "u32": 1}]}]})";
    // The chunked body is built in pieces of 16 bytes. Chunk sizes are hexadecimal, so a full
    // piece is announced as "10", and a chunk of size 0 with an empty line ends the body.
    const std::string chunks = [&] {
        std::string body;
        for (size_t at = 0; at < logn.size(); at += 16) {
            const std::string chunk = logn.substr(at, 16);
            char size[8];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            body += size + chunk + "\r\n";
        }
        return body + "0\r\n\r\n";
    }();
    struct Case {
        const char* name;
        std::vector<std::string> controls;
        std::string reply;
        bool closes;
    };
    // Each case queues its controls and then posts one login. Where a scripted answer is queued,
    // the faults reshape it, and several faults can act on the same answer: hump byte 3 and packet
    // byte 254 together give exactly the "answer-results" vector. Cases whose fault replaces the
    // answer, such as a status or garbage, queue none, because a leftover would turn up in the
    // next request, which expects the default answer.
    const std::vector<Case> cases = {
        {"status 403", {R"({"cmd": "fault", "fault": "status", "status": 403})"},
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 403", false},
        {"status 404", {R"({"cmd": "fault", "fault": "status", "status": 404})"},
         "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 404", false},
        {"status 500", {R"({"cmd": "fault", "fault": "status", "status": 500})"},
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 500", false},
        {"status 503", {R"({"cmd": "fault", "fault": "status", "status": 503})"},
         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 503", false},
        {"hump and packet byte",
         {R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "TEXT", "text": "refused"}]}]})",
          R"({"cmd": "fault", "fault": "hump-result", "byte": 3})",
          R"({"cmd": "fault", "fault": "packet-result", "byte": 254})"},
         Answer(Named("answer-results").bytes), false},
        {"version 0001", {kNoop1, R"({"cmd": "fault", "fault": "version", "version": 1})"},
         Answer(Named("version1-no-app-header").bytes), false},
        {"version 0006", {kAnswerLogn, R"({"cmd": "fault", "fault": "version", "version": 6})"},
         Answer(Named("version6-plain").bytes), false},
        {"version 0000", {kAnswerLogn, R"({"cmd": "fault", "fault": "version", "version": 0})"},
         Answer(TolvexPacket(0, {kLogn})), false},
        {"no packet end", {kAnswerLogn, R"({"cmd": "fault", "fault": "no-packet-end"})"},
         Answer(Named("fail-no-packet-end").bytes), false},
        {"length past the end", {kAnswerLogn, R"({"cmd": "fault", "fault": "length-past-end"})"},
         Answer(Named("fail-length-past-end").bytes), false},
        {"wrong magic", {kAnswerLogn, R"({"cmd": "fault", "fault": "wrong-magic"})"}, Answer(Named("fail-magic").bytes),
         false},
        {"truncated", {kAnswerLogn, R"({"cmd": "fault", "fault": "truncated", "keep": 10})"}, Answer(logn.substr(0, 10)),
         false},
        {"truncated by half", {kAnswerLogn, R"({"cmd": "fault", "fault": "truncated"})"},
         Answer(logn.substr(0, logn.size() / 2)), false},
        {"garbage", {R"({"cmd": "fault", "fault": "garbage"})"}, Answer("this is not a tolvex packet\r\n"), false},
        {"chunked", {kAnswerLogn, R"({"cmd": "fault", "fault": "chunked"})"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n" + chunks, false},
        {"TolvexResponse header", {kAnswerLogn, R"({"cmd": "fault", "fault": "tolvex-response"})"},
         Answer(logn, "TolvexResponse: 1\r\n"), false},
        {"no Connection header", {kAnswerLogn, R"({"cmd": "fault", "fault": "no-connection-header"})"},
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(logn.size()) + "\r\n\r\n" + logn, false},
        {"single-byte writes", {kAnswerLogn, R"({"cmd": "fault", "fault": "single-byte"})"}, Answer(logn), false},
        {"Connection: close", {kAnswerLogn, R"({"cmd": "fault", "fault": "connection-close"})"},
         Answer(logn, "", "close"), true},
        {"close after answering", {kAnswerLogn, R"({"cmd": "fault", "fault": "close-after"})"}, Answer(logn), true},
        {"close before answering", {R"({"cmd": "fault", "fault": "close-before"})"}, "", true},
    };
    const std::string defaultAnswer = Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}}));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (const std::string& line : test.controls)
            Control(line);
        // The connection is opened anew for each case, since some faults close it.
        Connection connection("127.0.0.1", origin.Port());
        ASSERT_TRUE(connection.Send(TolvexPost(logn)));
        if (test.closes) {
            // The reply is read up to the close, so bytes sent after the expected ones would be
            // noticed. For "close before answering" the expected reply is empty.
            EXPECT_TRUE(SameBytes(connection.ReadUntilClosed(), test.reply));
            EXPECT_TRUE(connection.Closed());
            continue;
        }
        // Exactly the expected number of bytes is taken, which works for chunked replies and for
        // replies cut short on purpose alike. Surplus bytes stay in the stream and spoil the
        // comparison of the second answer below.
        EXPECT_TRUE(SameBytes(connection.ReadExactly(test.reply.size()), test.reply));
        if (std::string(test.name) == "single-byte writes") {
            // TCP may join several one-byte writes into one read, so the test asks only for
            // clearly more than a few reads and not for one per byte.
            EXPECT_GT(connection.Reads(), 10);
        }
        // The fault was for one request: the connection goes on with the default answer.
        ASSERT_TRUE(connection.Send(TolvexPost(logn)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), defaultAnswer));
    }
}

TEST_F(TolvexStandInTest, DelaysAreScaledAndCountedInRealTime)
{
    Control(R"({"cmd": "fault", "fault": "delay", "seconds": 2})");
    Connection connection("127.0.0.1", origin.Port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Send(TolvexPost(Named("tndr-logn").bytes)));
    EXPECT_EQ(connection.ReadResponse(), Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}})));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(2 * kQvTestTimeScale));
}

TEST_F(TolvexStandInTest, AnswersPushesAndFaultsServeTheRequestsTheyName)
{
    const TestHump ping{"TNDR", "PING", {}};
    const TestHump message{"APPL", "MGBX", {{"TEXT", "hi"}}};
    // The two tags limit a fault or an answer to requests with that system and command, and
    // "times" says how many of them it serves. The push names no tags, so it goes out with the
    // next two requests whatever they are.
    Control(R"({"cmd": "fault", "fault": "hump-result", "byte": 254, "times": 2, "tags": ["TNDR", "LOGN"]})");
    Control(R"({"cmd": "answer", "tags": ["AUTH", "BEGN"], "packet": 7, "humps": [{"system": "AUTH", "command": "BEGN", "result": 253, "attributes": [{"tag": "SRVS", "text": "no"}]}]})");
    Control(R"({"cmd": "push", "count": 2, "humps": [{"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "hi"}]}]})");
    const std::string loginAnswer = TolvexPacket(3, {{"TNDR", "LOGN", {}}});
    struct Step {
        TestHump request;
        std::string answer;
    };
    // The ping takes the first push. The first login takes the second push and the first use of
    // the fault, which sets 254 on the pushed hump too. AUTH BEGN then gets its scripted answer,
    // with no push left. The second login uses up the fault, and the last two steps see the
    // default answers again.
    const Step steps[] = {
        {ping, TolvexPacket(3, {ping, message})},
        {kLogn, TolvexPacket(3, {{"TNDR", "LOGN", {}, 254}, {"APPL", "MGBX", {{"TEXT", "hi"}}, 254}})},
        {kBegin, TolvexPacket(3, {{"AUTH", "BEGN", {{"SRVS", "no"}}, 253}}, 7)},
        {kLogn, TolvexPacket(3, {{"TNDR", "LOGN", {}, 254}})},
        {kLogn, loginAnswer},
        {kBegin, TolvexPacket(3, kBeginAnswer)},
    };
    Connection connection("127.0.0.1", origin.Port());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request.system + " " + step.request.command);
        ASSERT_TRUE(connection.Send(TolvexPost(TolvexPacket(3, {step.request}))));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(step.answer)));
    }

    // A fault for every request holds until it is cleared.
    Control(R"({"cmd": "fault", "fault": "packet-result", "byte": 1, "times": 0})");
    // With "times" 0 the fault is not used up, so all three answers carry the packet byte 1.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection.Send(TolvexPost(Named("tndr-logn").bytes)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}}, 1))));
    }
    Control(R"({"cmd": "fault", "fault": "none"})");
    // Both requests are sent in one go. The refusal of the second must come after the answer to
    // the first and must not disturb it.
    ASSERT_TRUE(connection.Send(TolvexPost(Named("tndr-logn").bytes) + TolvexPost("not a packet")));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(loginAnswer)));
    EXPECT_EQ(connection.ReadResponse(), kRefused);
    // The requests are the 6 steps, the 3 with the packet fault and the last login, each with one
    // hump. The refused post is counted apart. The last three numbers are what is still waiting,
    // which is why they are 0 although two pushes were served.
    EXPECT_EQ(origin.Control(R"({"cmd": "stats"})"),
              R"({"ok": true, "requests": 10, "refused": 1, "humps": 10, "answers": 0, "pushes": 0, "faults": 0})");
}

TEST_F(TolvexStandInTest, RefusesControlLinesItCannotFollow)
{
    // Many lines sit just outside a limit: byte 256, the u32 4294967296, an odd number of hex
    // digits, a system tag of five letters, a single tag where a pair is needed. Lines that name
    // an image from the data folder use one that exists, so the refusal comes from another member
    // such as "write", "esn" or "releases". QV_TOLVEX_DATA is a string literal, which lets the
    // compiler join it with the raw strings around it.
    const char* lines[] = {
        "not json",
        "[1]",
        R"({"cmd": "jump"})",
        R"({"cmd": "fault", "fault": "melt"})",
        R"({"cmd": "fault", "fault": "status"})",
        R"({"cmd": "fault", "fault": "status", "status": 200})",
        R"({"cmd": "fault", "fault": "hump-result", "byte": 256})",
        R"({"cmd": "fault", "fault": "delay", "seconds": -1})",
        R"({"cmd": "fault", "fault": "garbage", "times": -1})",
        R"({"cmd": "fault", "fault": "garbage", "tags": ["TNDR"]})",
        R"({"cmd": "answer", "humps": [{"system": "TNDRX", "command": "LOGN"}]})",
        R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "A", "u32": 4294967296}]}]})",
        R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "A", "hex": "abc"}]}]})",
        R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "A", "text": "x", "u32": 1}]}]})",
        R"({"cmd": "push", "humps": {}})",
        R"({"cmd": "config", "auth": "maybe"})",
        R"({"cmd": "config", "colour": "red"})",
        R"({"cmd": "fault", "fault": "garbage", "after": -1})",
        R"({"cmd": "config", "auth": "device", "access_script": "none-such"})",
        R"({"cmd": "config", "scripts": {"s": {"image": "/nonexistent/firmware.bin"}}})",
        R"({"cmd": "config", "scripts": {"s": {"image": ")" QV_TOLVEX_DATA R"(/firmware-64k.bin", "write": "WRTX"}}})",
        R"({"cmd": "config", "devices": [{"esn": 1, "firmware": "1.00", "image": "/nonexistent/store.bin"}]})",
        R"({"cmd": "config", "devices": [{"esn": 0, "firmware": "1.00", "image": ")" QV_TOLVEX_DATA R"(/store-12345678.bin"}]})",
        R"({"cmd": "config", "devices": [{"esn": 1, "firmware": "1.00", "image": ")" QV_TOLVEX_DATA R"(/store-12345678.bin", "releases": "1100"}]})",
        R"({"cmd": "config", "devices": [{"esn": 1, "firmware": "1.00", "image": ")" QV_TOLVEX_DATA R"(/store-12345678.bin", "releases": [1100]}]})",
        R"({"cmd": "config", "accounts": [{"name": "a", "password": "b", "id": "12a", "mgck": "0123456789abcdef"}]})",
        R"({"cmd": "config", "accounts": [{"name": "a", "password": "b", "id": "12", "mgck": "0123456789abcdeg"}]})",
        R"({"cmd": "config", "ping": "loud"})",
        R"({"cmd": "config", "no_cookie": 404})",
    };
    for (const char* line : lines) {
        const std::optional<std::string> answer = origin.Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
        // A refusal must come as an answer line with a reason. No answer at all would leave a
        // caller waiting until its time is up.
        EXPECT_EQ(answer->rfind(R"({"ok": false, "error": ")", 0), 0u) << line << " -> " << *answer;
    }
    // Nothing of it took hold.
    EXPECT_EQ(origin.Control(R"({"cmd": "stats"})"),
              R"({"ok": true, "requests": 0, "refused": 0, "humps": 0, "answers": 0, "pushes": 0, "faults": 0})");
    // A config line without members changes nothing and returns the settings in force. One of the
    // refused lines joined the valid "auth": "device" with an unknown script, so "read" still
    // being set shows that a line is checked as a whole before it is applied.
    const std::optional<std::string> config = origin.Control(R"({"cmd": "config"})");
    ASSERT_TRUE(config.has_value());
    EXPECT_NE(config->find(R"("auth": "read", )"), std::string::npos) << "a refused line changes no setting: " << *config;
}

TEST_F(TolvexStandInTest, AuthenticationEndsWithTheCookieOrWithoutAuthFinish)
{
    // The application id and version differ from the usual ones here, and the answers must repeat
    // them.
    const std::string begin = TolvexPacket(3, {kBegin}, 0, "CWTI", 10);
    // The response names the device by its BARC and returns the bytes that were read. Sixteen
    // bytes are accepted and finished with the cookie given in SetUp, while the five bytes of
    // "short" end in AUTH FNSH with result 253 and no cookie.
    const auto response = [](const std::string& data) {
        return TolvexPacket(3, {{"AUTH", "RRSP", {{"BARC", U32(0x12345678)}, {"DATA", data}}}}, 0, "CWTI", 10);
    };
    Connection connection("127.0.0.1", origin.Port());
    ASSERT_TRUE(connection.Send(TolvexPost(begin)));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, kBeginAnswer, 0, "CWTI", 10))));
    ASSERT_TRUE(connection.Send(TolvexPost(response(std::string(16, '\x5a')))));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(),
                          Answer(TolvexPacket(3, {{"AUTH", "FNSH", {{"TEXT", "cookie-7"}}}}, 0, "CWTI", 10))));
    ASSERT_TRUE(connection.Send(TolvexPost(response("short"))));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"AUTH", "FNSH", {}, 253}}, 0, "CWTI", 10))));

    // In this mode AUTH BEGN is answered by its bare hump, with no read to follow, so the address
    // and length given here do not show yet.
    Control(R"({"cmd": "config", "auth": "no-finish", "read_address": 4096, "read_length": 4})");
    ASSERT_TRUE(connection.Send(TolvexPost(begin)));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"AUTH", "BEGN", {}}}, 0, "CWTI", 10))));
    // Only "auth" changes. The address 4096 and the length 4 from the line before stay in force
    // and appear in the next read.
    Control(R"({"cmd": "config", "auth": "read"})");
    ASSERT_TRUE(connection.Send(TolvexPost(begin)));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(),
                          Answer(TolvexPacket(3, {{"AUTH", "BEGN", {}}, {"AUTH", "READ", {{"ADDR", U32(4096)}, {"DATA", U32(4)}}}},
                                              0, "CWTI", 10))));
}

TEST_F(TolvexStandInTest, PipelinedRequestsAreAnsweredInOrderAndConnectionsNumbered)
{
    const std::string logn = Named("tndr-logn").bytes;
    const std::string ping = TolvexPacket(3, {{"TNDR", "PING", {}}});
    Connection first("127.0.0.1", origin.Port());
    // Three requests leave in one write, and only the last asks for the connection to be closed.
    // The server must therefore answer all three in order before it closes, and only the third
    // answer may say "close".
    ASSERT_TRUE(first.Send(TolvexPost(logn) + TolvexPost(ping) + TolvexPost(logn, "Connection: close\r\n")));
    EXPECT_EQ(first.ReadUntilClosed(), Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}})) + Answer(ping) +
                                           Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}}), "", "close"));
    EXPECT_TRUE(first.Closed());
    // The second connection uses another loopback address, so that the log can show both a new
    // connection number and the address that belongs to it.
    Connection second("127.0.0.2", origin.Port());
    ASSERT_TRUE(second.Send(TolvexPost(ping, "Cookie: session=1\r\n")));
    EXPECT_EQ(second.ReadResponse(), Answer(ping));

    ASSERT_TRUE(origin.WaitForRecords(4));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 4u);
    const u64 connections[] = {1, 1, 1, 2};
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].connection, connections[i]) << i;
    EXPECT_EQ(records[1].humps, Logged({{"TNDR", "PING", {}}}));
    EXPECT_EQ(records[3].address, "127.0.0.2");
    EXPECT_EQ(records[3].Header("cookie"), "session=1");
}

TEST_F(TolvexStandInTest, CurlPostsAPacketOverTls)
{
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "packet", Named("three-humps").bytes));
    // Proxy settings from the environment are switched off, since the request must reach the local
    // port. --data-binary is needed because curl's plain --data strips line breaks from a file and
    // would damage a binary packet.
    const CurlResult result =
        Curl(folder, "https://localhost:" + std::to_string(origin.TlsPort()) + "/tolvex/",
             {"--noproxy", "*", "--data-binary", "@" + (folder / "packet")});
    const std::string answer =
        TolvexPacket(3, {kBeginAnswer[0], kBeginAnswer[1], {"TNDR", "PING", {}}, {"TNDR", "NOOP", {}}});
    EXPECT_EQ(result.summary, "200 " + std::to_string(answer.size()) + " 0");
    EXPECT_TRUE(SameBytes(result.body, answer));
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records()[0].listener, "tls");
}

}  // namespace
