// Authentication and server-driven firmware access end to end: the session
// over TLS against the Tolvex stand-in (origin.py --tolvex), whose server
// model keeps its own copy of the device's store, with the fake device
// loaded from the same store image file. The stand-in's log shows what the
// client sent; its model tells which device answers it checked and which
// failure reports it received.
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvTolvexPacket.h"
#include "QvTolvexSystem.h"
#include "QvWaitUntil.h"
#include "support/QvFakeStelkoDevice.h"
#include "support/QvStandInNetTest.h"
#include "support/QvTolvexConversation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolvextest::RecordingApp;
using tolvextest::RequestLog;
using Fault = QvFakeStelkoDevice::Fault;
using Bytes = std::vector<u8>;

constexpr u32 kSerial = 0x12345678;
// Where the 64 KiB image starts in the store: 0x1000 is 4096, and 4096 + 65536 = 69632, the store
// size the first test asserts.
constexpr u32 kImageAddress = 0x1000;
const std::string kData = QV_TOLVEX_DATA;

class TolvexFirmwareEndToEndTest : public QvStandInNetTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        origin = StartOrigin("localhost", {"--tolvex", kData + "/standin-sample.json", "--time-scale",
                                           std::to_string(kQvTestTimeScale)})
                     .release();
    }

protected:
    void SetUp() override
    {
        QvStandInNetTest::SetUp();
        // An earlier test may have left a fault, known cookies or another config behind. All three
        // are reset before the session is initialized, so no request of this test can meet the old
        // state.
        Control(R"({"cmd": "fault", "fault": "none"})");
        Control(R"({"cmd": "forget-cookies"})");
        Control(R"({"cmd": "config", "auth": "device", "finish": "session", "access_script": "write-64k",)"
                R"( "devices": [{"esn": 305419896, "firmware": "2.10B", "image": "store-12345678.bin"}]})");
        ASSERT_EQ(session.Initialize(Url().c_str()), kQvOK);
        session.SetClientApp(&listener);
        session.SetHWClient(&device);
    }
    void TearDown() override
    {
        // The session is shut down while the device and the listener are still attached, and only
        // then are the pointers taken away. The other order would detach them from a session that
        // may still be working with them.
        static_cast<void>(session.UnInitialize());
        session.SetHWClient(nullptr);
        session.SetClientApp(nullptr);
        QvStandInNetTest::TearDown();
    }

    std::string Url() { return "tolvexs://localhost:" + std::to_string(origin->TlsPort()) + "/tolvex/"; }

    // The stand-in's answer line; a failure when it refused the command.
    std::string Control(const std::string& line)
    {
        // A missing answer and a refusal are both recorded as non-fatal failures, with the command
        // in the message; the caller then gets whatever text there is, possibly empty. The match
        // needs the exact spelling with one space after the colon.
        const std::optional<std::string> answer = origin->Control(line, 10'000);
        EXPECT_TRUE(answer.has_value() && answer->find("\"ok\": true") != std::string::npos)
            << line << " -> " << answer.value_or("(none)");
        return answer.value_or("");
    }

    // The Tolvex records logged since the test began.
    std::vector<QvStandInRecord> NewRecords()
    {
        std::vector<QvStandInRecord> records = origin->Records();
        // The log covers the whole suite, so the records from before this test are cut off its
        // front: with 12 before and 15 now, the last 3 remain. The min keeps the end iterator
        // inside the vector if the log is shorter than the remembered count.
        records.erase(records.begin(),
                      records.begin() + static_cast<long>(std::min(originRecordsBefore, records.size())));
        return records;
    }
    // The requests holding a hump with these tags, in order.
    std::vector<QvStandInRecord> Requests(const std::string& system, const std::string& command)
    {
        std::vector<QvStandInRecord> found;
        for (const QvStandInRecord& record : NewRecords())
            for (const QvStandInHump& hump : record.humps)
                if (hump.system == system && hump.command == command) {
                    found.push_back(record);
                    // A request with two matching humps counts once, because the tests compare
                    // numbers of requests. Answers, in contrast, gives one entry per matching
                    // hump.
                    break;
                }
        return found;
    }
    // The answer humps with these tags, in order.
    std::vector<QvStandInHump> Answers(const std::string& system, const std::string& command)
    {
        std::vector<QvStandInHump> found;
        for (const QvStandInRecord& record : NewRecords())
            for (const QvStandInHump& hump : record.answerHumps)
                if (hump.system == system && hump.command == command)
                    found.push_back(hump);
        return found;
    }
    // Returns the first attribute with the tag. The text for a missing one differs from an empty
    // value, so a failed comparison shows which of the two it was.
    static std::string Attribute(const QvStandInHump& hump, const std::string& tag)
    {
        for (const auto& [name, data] : hump.attributes)
            if (name == tag)
                return data;
        return "(absent)";
    }
    // The four bytes of a number in little-endian order, as the attributes carry it: 1000 becomes
    // E8 03 00 00. The string is built from a list of characters and so keeps its zero bytes; its
    // length is always 4.
    static std::string Word(u32 value)
    {
        return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    }
    // The header of a logged request's packet: (app id, app version).
    static std::pair<std::string, u32> Header(const QvStandInRecord& record)
    {
        Bytes body(record.body.begin(), record.body.end());
        QvTolvexPacket::ReadResult read;
        // A body that does not parse, or holds no hump, gives an empty id and version 0, which
        // fails the caller's comparison instead of reading a hump that is not there. Only the
        // first hump's header is looked at.
        if (QvFailed(QvTolvexPacket::Read(body.data(), static_cast<u32>(body.size()), read)) || read.humps.empty())
            return {"", 0};
        return {reinterpret_cast<const char*>(read.humps[0]->GetAppId().bytes), read.humps[0]->GetAppVersion()};
    }

    // Checked device answers (passed, failed) and the failure reports received.
    std::string Model() { return Control(R"({"cmd": "model"})"); }
    // Looks for the count as text. A count of 10 does not match, since its first digit is 1, and a
    // model without the field counts as failed too.
    static bool NoFailedChecks(const std::string& model) { return model.find("\"failed\": 0") != std::string::npos; }
    // The result bytes of the FIRM SKRD reports the model received, in order.
    std::vector<int> Reports()
    {
        const std::string model = Model();
        const std::size_t start = model.find("\"reports\": [");
        // No list at all gives a lone -1, so that it cannot be taken for an empty list, which
        // gives an empty vector.
        if (start == std::string::npos)
            return {-1};
        std::vector<int> reports;
        // 12 is the length of the searched text up to and including its bracket, so the stream
        // holds just what stands between the brackets. For "2, 1" getline yields "2" and " 1", and
        // stoi skips the leading space.
        std::istringstream list(model.substr(start + 12, model.find(']', start) - start - 12));
        for (std::string item; std::getline(list, item, ',');)
            reports.push_back(std::stoi(item));
        return reports;
    }

    QvResult Authenticate(bool deviceFlavour = false, bool serverSide = false)
    {
        // A start that fails is returned at once, since there is then no conversation to wait for.
        // Otherwise the result is that of the wait, so a refusal by the server shows up here and
        // not in the start.
        const QvResult started = session.StartAuthentication(deviceFlavour, serverSide);
        return QvFailed(started) ? started : session.WaitAuthenticationComplete(true);
    }

    // The firmware query up to the server's request; 0 when it came.
    QvResult QueryFirmware(RequestLog& log)
    {
        // One log can serve several queries, as in the stale cookie test, so the wait is for one
        // result more than it held before and not for a first one.
        const std::size_t before = log.Results().size();
        const QvResult queued = session.TNDRUpdateFirmware(QvVersion(0x02100000), RequestLog::Callback, &log);
        if (QvFailed(queued))
            return queued;
        EXPECT_TRUE(log.WaitFor(before + 1));
        // The wait only records a failure when it runs out, so the list can still be empty here,
        // and back() on an empty vector is undefined.
        return log.Results().empty() ? kQvErrFailure : log.Results().back();
    }

    // The context must be a vector of u32 that outlives the access. Nothing locks it, so a test
    // reads it only after WaitServerFirmwareAccess has returned.
    static void Progress(u32 percent, void* context)
    {
        static_cast<std::vector<u32>*>(context)->push_back(percent);
    }

    // Declared before the session and the devices, so the scale is in force before they are built
    // and until they are gone.
    QvScopedTimeScale timeScale;
    RecordingApp listener;
    // Loaded from the image file that SetUp's config names for the server's model. Both sides must
    // start from the same bytes, or the model's checks of the device's answers fail.
    QvFakeStelkoDevice device{kSerial, "2.10b", QvFakeStelkoDevice::ReadImage(kData + "/store-12345678.bin")};
    // A device of one case of a table; it outlives the session, which may still
    // be bound to it when a failed assertion ends the test early.
    std::optional<QvFakeStelkoDevice> fresh;
    // Declared last and so destroyed first, while the listener and the devices it points to still
    // exist. Keep it below them.
    QvTolvexSystem session{&network, "TNDR", 0x03900000, 3, 30};
};

TEST_F(TolvexFirmwareEndToEndTest, AuthenticatesAgainstTheStoreAndSendsTheCookieAfter)
{
    // 4096 bytes ahead of the image and 65536 for it; a store of another size would make the
    // ranges used in the firmware tests wrong.
    ASSERT_EQ(device.Store().size(), 69632u);
    EXPECT_EQ(Authenticate(), kQvOK);
    EXPECT_FALSE(session.NeedsAuth());
    EXPECT_TRUE(device.LockBalanced());
    EXPECT_FALSE(session.AuthInProgress());

    const auto begins = Requests("AUTH", "BEGN");
    // Fatal, unlike most checks here, because the next lines index the vector.
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(Attribute(begins[0].humps[0], "BARC"), Word(kSerial));
    // The device reports "2.10b"; the request carries it in upper case, the spelling that SetUp's
    // config uses.
    EXPECT_EQ(Attribute(begins[0].humps[0], "FWVR"), "2.10B");
    // The identity read and the nonce read, each checked against the store.
    const auto reads = Requests("AUTH", "RRSP");
    ASSERT_EQ(reads.size(), 2u);
    const Bytes store = device.Store();
    // The first read covers the first 64 bytes of the store and can be compared directly. For the
    // nonce only the length of 16 is checked here; its content is left to the model's own check
    // below.
    EXPECT_EQ(Attribute(reads[0].humps[0], "DATA"), std::string(store.begin(), store.begin() + 64));
    EXPECT_EQ(Attribute(reads[1].humps[0], "DATA").size(), 16u);
    EXPECT_TRUE(NoFailedChecks(Model())) << Model();
    const auto waits = Answers("AUTH", "WAIT");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(Attribute(waits[0], "DATA"), Word(1000));
    const auto finishes = Answers("AUTH", "FNSH");
    ASSERT_EQ(finishes.size(), 1u);
    const std::string cookie = Attribute(finishes[0], "TEXT");
    // regex_match must cover the whole text, so the cookie may have nothing before or after its 32
    // lower-case hex digits.
    EXPECT_TRUE(std::regex_match(cookie, std::regex("SESSION_ID=[0-9a-f]{32}"))) << cookie;

    // The listener: started on this thread, waiting while the server made
    // the session wait, completed on the read thread that made the reads.
    const auto readThreads = device.ThreadsOf("read");
    ASSERT_EQ(readThreads.size(), 2u);
    EXPECT_NE(readThreads[0], std::this_thread::get_id());
    // A vector of one id: the authentication writes exactly once, on the same thread as both reads
    // and not on the test's own.
    EXPECT_EQ(device.ThreadsOf("write"), std::vector<std::thread::id>(1, readThreads[0]));
    ASSERT_EQ(listener.Named("started").size(), 1u);
    EXPECT_EQ(listener.Named("started")[0].thread, std::this_thread::get_id());
    // The number of waiting events is left open; at least one must have come.
    EXPECT_FALSE(listener.Named("waiting").empty());
    ASSERT_EQ(listener.Named("completed").size(), 1u);
    EXPECT_EQ(listener.Named("completed")[0].value, kQvOK);
    EXPECT_EQ(listener.Named("completed")[0].thread, readThreads[0]);

    RequestLog query;
    EXPECT_EQ(QueryFirmware(query), kQvOK);
    const auto queries = Requests("TNDR", "GTFW");
    ASSERT_EQ(queries.size(), 1u);
    // Searched for and not compared as a whole, as the header may hold more than this cookie. A
    // request without the header gives an empty text and fails.
    EXPECT_NE(queries[0].Header("Cookie").value_or("").find(cookie), std::string::npos);
}

TEST_F(TolvexFirmwareEndToEndTest, TheDeviceFlavourAnswersAsTheDevice)
{
    EXPECT_EQ(Authenticate(true, true), kQvOK);
    const auto begins = Requests("AUTH", "BEGN");
    ASSERT_EQ(begins.size(), 1u);
    // The device flavour changes the app id and version in the packet header; they no longer are
    // the TNDR and 0x03900000 the session was built with.
    EXPECT_EQ(Header(begins[0]), (std::pair<std::string, u32>{"CWTI", 10}));
    EXPECT_EQ(Attribute(begins[0].humps[0], "SRVS"), Word(1));
    for (const auto& read : Requests("AUTH", "RRSP"))
        EXPECT_EQ(Header(read).first, "CWTI");
}

TEST_F(TolvexFirmwareEndToEndTest, TheServersRefusalAndAnUnusableCookie)
{
    Control(R"({"cmd": "config", "auth": "refuse", "refusal": "Not for this unit."})");
    // Two codes for one refusal: the waiting caller gets 0x8000302E, while the listener gets
    // 0x80003037 together with the server's own text, which it can show.
    EXPECT_EQ(Authenticate(), QvFailureCode(0x8000302Eu));
    ASSERT_EQ(listener.Named("completed").size(), 1u);
    EXPECT_EQ(listener.Named("completed")[0].value, QvFailureCode(0x80003037u));
    EXPECT_EQ(listener.Named("completed")[0].text, "Not for this unit.");
    EXPECT_TRUE(device.LockBalanced());

    Control(R"({"cmd": "config", "auth": "device", "finish": "crlf"})");
    EXPECT_TRUE(QvFailed(Authenticate()));
    EXPECT_TRUE(session.NeedsAuth());
    RequestLog query;
    // The result does not matter here; the query is sent to see what it carries. Its requests must
    // exist, or the loop below would check nothing, and none may have a Cookie header.
    static_cast<void>(QueryFirmware(query));
    const auto queries = Requests("TNDR", "GTFW");
    ASSERT_FALSE(queries.empty());
    for (const auto& record : queries)
        EXPECT_FALSE(record.Header("Cookie").has_value());
    EXPECT_TRUE(device.LockBalanced());
}

TEST_F(TolvexFirmwareEndToEndTest, TheServerWritesTheFirmwareIntoTheDevice)
{
    const Bytes image = QvFakeStelkoDevice::ReadImage(kData + "/firmware-64k.bin");
    ASSERT_EQ(image.size(), 64u * 1024);
    for (const char* script : {"write-64k", "write-64k-verified"}) {
        SCOPED_TRACE(script);
        Control(std::string(R"({"cmd": "config", "access_script": ")") + script + "\"}");
        // Each script needs an unwritten store, since the one before has already put the image
        // into its device; otherwise the comparison below would hold without a single write.
        fresh.emplace(kSerial, "2.10b", QvFakeStelkoDevice::ReadImage(kData + "/store-12345678.bin"));
        session.SetHWClient(&*fresh);
        // Drops the cookie of the round before, so that the new device is authenticated from the
        // start.
        session.ClearSessionId();
        ASSERT_EQ(Authenticate(), kQvOK);
        RequestLog query;
        ASSERT_EQ(QueryFirmware(query), kQvOK);
        u32 operation = 0;
        QvStringEx notice;
        // The order is fixed: the query brings the server's request, this call hands out its
        // operation and notice, and only AllowServerFirmwareAccess lets the writing begin.
        ASSERT_EQ(session.WaitForServerFirmwareAccessRequest(1000, operation, notice), kQvOK);
        EXPECT_EQ(operation, 1u);
        EXPECT_STREQ(notice, "A firmware update is ready for your device.");
        std::vector<u32> percents;
        const std::string write = std::string(script).find("verified") != std::string::npos ? "write verify" : "write";
        const std::size_t writes = fresh->CountOf(write);  // the authentication wrote its nonce
        ASSERT_EQ(session.AllowServerFirmwareAccess(Progress, &percents), kQvOK);
        EXPECT_EQ(session.WaitServerFirmwareAccess(true), kQvOK);
        const Bytes store = fresh->Store();
        // From 4096 up to 69632, thus the whole rest of the store.
        EXPECT_EQ(Bytes(store.begin() + kImageAddress, store.begin() + kImageAddress + image.size()), image);
        EXPECT_TRUE(NoFailedChecks(Model())) << Model();
        // The listener keeps its events over both scripts, so the latest one belongs to this
        // round.
        EXPECT_EQ(listener.Named("access done").back().value, kQvOK);
        EXPECT_TRUE(fresh->LockBalanced());
        // Percents climb within each answer of 16 blocks and a read.
        const u32 perAnswer = (16 * 1024 + 1024) / QvFakeStelkoDevice::kProgressStep;
        // 64 blocks in answers of 16 make 4 answers, each moving 16 KiB of writes and 1 KiB of
        // reading, 17408 bytes. The percentage starts again with each answer, so the order is
        // checked slice by slice and not over the whole vector.
        ASSERT_EQ(percents.size(), 4 * perAnswer);
        for (std::size_t answer = 0; answer < 4; ++answer)
            EXPECT_TRUE(std::is_sorted(percents.begin() + answer * perAnswer,
                                       percents.begin() + (answer + 1) * perAnswer));
        // 64 KiB in blocks of 1 KiB. The difference leaves out the nonce write that was counted
        // before the access.
        EXPECT_EQ(fresh->CountOf(write) - writes, 64u);
        // The next round's emplace destroys this device, so the session must be bound to another
        // one first.
        session.SetHWClient(&device);
    }
}

TEST_F(TolvexFirmwareEndToEndTest, FailuresDuringTheAccessEndItWithTheirCode)
{
    // 4096 + 5120 + 16 = 9232, which is 16 bytes into the sixth block: the fault hits in the
    // middle of an answer and not at a block's start.
    const u32 failing = kImageAddress + 5 * 1024 + 16;
    // 4096 + 15360 = 19456, the start of the sixteenth and last block of the first answer, where
    // the read that ends the answer meets the fault.
    const u32 lastOfFirstAnswer = kImageAddress + 15 * 1024;
    const struct {
        const char* name;
        const char* script;
        // An empty optional means that this operation does not fail. Each case sets one fault at
        // most, so its result can have only one cause.
        std::optional<Fault> write, verify, read;
        const char* fault;
        // The session's code and not the device's: 0x80007104 and 0x80007105 both come out as
        // 0x80003008, and 0x80007103 as 0x80003009.
        u32 result;
        int report;  // the FIRM SKRD result byte the model receives; -1 for none
        // Whether the device must have been closed, once, after the failure; among these cases
        // only the failed verified write does that.
        bool closed;
    } cases[] = {
        {"write fails", "write-64k", Fault{failing, QvFailureCode(0x80007104u)}, {}, {}, nullptr, 0x80003008,
         2, false},
        {"verified write fails", "write-64k-verified", {}, Fault{failing, QvFailureCode(0x80007105u)}, {}, nullptr,
         0x80003008, 2, true},
        {"read fails", "write-64k", {}, {}, Fault{lastOfFirstAnswer, QvFailureCode(0x80007103u)}, nullptr,
         0x80003009, 1, false},
        {"connection drops", "write-64k", {}, {}, {},
         R"({"cmd": "fault", "fault": "close-before", "tags": ["AUTH", "RRSP"], "after": 1})", 0x80002008,
         -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control(std::string(R"({"cmd": "config", "access_script": ")") + c.script + "\"}");
        fresh.emplace(kSerial, "2.10b", QvFakeStelkoDevice::ReadImage(kData + "/store-12345678.bin"));
        fresh->FailWrite(c.write);
        fresh->FailVerify(c.verify);
        fresh->FailRead(c.read);
        session.SetHWClient(&*fresh);
        session.ClearSessionId();
        ASSERT_EQ(Authenticate(), kQvOK);
        RequestLog query;
        ASSERT_EQ(QueryFirmware(query), kQvOK);
        // Set only now because the authentication sends AUTH RRSP requests as well, and a fault
        // set earlier would hit those instead of the access.
        if (c.fault != nullptr)
            Control(c.fault);
        // The model's list may already hold reports of earlier cases, so the expectation is that
        // list plus at most one: with [2] before, a failed read must lead to [2, 1].
        std::vector<int> reports = Reports();
        ASSERT_EQ(session.AllowServerFirmwareAccess(nullptr, nullptr), kQvOK);
        EXPECT_EQ(static_cast<u32>(session.WaitServerFirmwareAccess(true)), c.result);
        if (c.report >= 0) {
            reports.push_back(c.report);
            // The report can reach the model after the session's wait has returned, so the list is
            // polled.
            EXPECT_TRUE(QvWaitUntil([&] { return Reports() == reports; }, 20'000));
        } else {
            EXPECT_EQ(Reports(), reports);
        }
        EXPECT_EQ(fresh->CountOf("close"), c.closed ? 1u : 0u);
        EXPECT_TRUE(fresh->LockBalanced());
        EXPECT_FALSE(session.AuthInProgress());
        // Both steps prepare the next case: the session lets go of the device that emplace will
        // destroy, and the connection fault must not reach the next authentication.
        session.SetHWClient(&device);
        Control(R"({"cmd": "fault", "fault": "none"})");
    }
}

TEST_F(TolvexFirmwareEndToEndTest, AStaleCookieIsRenewedOnceForTheFirmwareQuery)
{
    ASSERT_EQ(Authenticate(), kQvOK);
    // The session still holds its cookie, but the server no longer knows it. The first query is
    // therefore refused, the session authenticates again and repeats the query: two BEGN, one of
    // them from Authenticate above, and two GTFW.
    Control(R"({"cmd": "forget-cookies"})");
    RequestLog query;
    EXPECT_EQ(QueryFirmware(query), kQvOK);
    EXPECT_EQ(Requests("AUTH", "BEGN").size(), 2u);
    EXPECT_EQ(Requests("TNDR", "GTFW").size(), 2u);
    EXPECT_EQ(Answers("FIRM", "SKRU").size(), 1u);
    // The refused first query must not show up at the listener; only the repeated one brings an
    // access request.
    EXPECT_EQ(listener.Named("access request").size(), 1u);
    // Polled, since the query's callback can run before the device's lock has been given back.
    ASSERT_TRUE(QvWaitUntil([&] { return device.LockBalanced(); }, 20'000));

    const std::string refuse =
        R"({"cmd": "answer", "tags": ["TNDR", "GTFW"], "humps": [{"system": "TNDR", "command": "GTFW", "result": 254}]})";
    // Sent twice, one scripted answer for each attempt. The first 254 leads to a new
    // authentication, the second ends the query with 0x8000302F. The BEGN count goes from 2 to 3
    // and no further, which shows that the retry happens once.
    Control(refuse);
    Control(refuse);
    EXPECT_EQ(QueryFirmware(query), QvFailureCode(0x8000302Fu));
    EXPECT_EQ(Requests("AUTH", "BEGN").size(), 3u);
    ASSERT_TRUE(QvWaitUntil([&] { return device.LockBalanced(); }, 20'000));
}

}  // namespace
