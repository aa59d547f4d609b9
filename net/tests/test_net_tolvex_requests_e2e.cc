// Logins and pings of the Tolvex session end to end against the server
// stand-in (origin.py --tolvex) over TLS: the accounts' answers and
// refusals, the bytes that reached the stand-in, the ping's WAIT and the
// server's pushed message boxes and command requests on the listener, each
// on the socket read thread, and a refusal of the session answered once.
// With the fake device bound, such a refusal is answered by one
// re-authentication and one re-send. No trace line may hold a name, password
// or user id.
#include "QvClockScale.h"
#include "QvTolvexSystem.h"
#include "support/QvFakeStelkoDevice.h"
#include "support/QvStandInNetTest.h"
#include "support/QvTolvexRecorders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using Attributes = std::vector<std::pair<std::string, std::string>>;

const std::string kName = "Zoë Ångström";
const std::string kPassword = "s3cret-Pässword";
const std::string kUserId = "31415926535";
const std::string kKey = "0123456789ABCDEF";

class TolvexAccountsEndToEndTest : public QvStandInNetTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        // The constants are spliced into the JSON without escaping, so a quote or backslash in one
        // of them would break the configuration.
        const std::string config = R"({"accounts": [{"name": ")" + kName + R"(", "password": ")" + kPassword +
                                   R"(", "id": ")" + kUserId + R"(", "mgck": ")" + kKey +
                                   R"(", "groups": ["Beta", "Dealer"]}], "ping": "wait", "ping_wait": 60})";
        // release() gives up the returned owner's hold, so the process outlives this function and
        // stays reachable through origin. It gets the tests' own time scale to keep both sides'
        // waits in step.
        origin = StartOrigin("localhost", {"--tolvex", config, "--time-scale", std::to_string(kQvTestTimeScale)})
                     .release();
    }

protected:
    void SetUp() override
    {
        QvStandInNetTest::SetUp();
        Control(R"({"cmd": "fault", "fault": "none"})");
        Control(R"({"cmd": "config", "ping": "wait"})");
        // The secrets are listed before the session is initialized, so they are known before a
        // request carries them.
        traceSecrets.insert(traceSecrets.end(), {kName, kPassword, kUserId});
        ASSERT_EQ(session.Initialize(Url().c_str()), kQvOK);
        session.SetClientApp(&listener);
    }
    void TearDown() override
    {
        // The listener is unbound first, so that shutting down the session cannot call into it.
        session.SetClientApp(nullptr);
        static_cast<void>(session.UnInitialize());
        QvStandInNetTest::TearDown();
    }

    // ASSERT_TRUE in a helper returns only from the helper: the test is marked failed but goes on.
    // The reply is matched as text, including the space after the colon.
    void Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin->Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
        EXPECT_NE(answer->find("\"ok\": true"), std::string::npos) << line << " -> " << *answer;
    }

    std::string Url() const { return "tolvexs://localhost:" + std::to_string(origin->TlsPort()) + "/tolvex/"; }

    // The request's answer, once its callback came.
    QvTolvexAnswer Await(QvResult queued)
    {
        // The request was already queued while this argument was evaluated. If queueing failed,
        // the wait below still runs, and normally times out.
        EXPECT_EQ(queued, kQvOK);
        // Answers are matched by position: the second Await waits for two answers and returns
        // all[1]. This holds only while each request of a test passes through Await and calls back
        // once. A missing answer yields a default one instead of an index past the end.
        const std::size_t count = ++requests;
        EXPECT_TRUE(answers.WaitFor(count));
        const auto all = answers.All();
        return all.size() >= count ? all[count - 1] : QvTolvexAnswer{};
    }

    // The first hump of the last Tolvex request the stand-in read.
    QvStandInHump LastRequestHump()
    {
        const auto records = origin->Records();
        // Walking backwards finds the newest record. Records of other kinds and those without
        // humps are passed over.
        for (auto record = records.rbegin(); record != records.rend(); ++record)
            if (record->kind == "tolvex" && !record->humps.empty())
                return record->humps[0];
        ADD_FAILURE() << "no Tolvex request was logged";
        return {};
    }

    QvScopedTimeScale timeScale;
    // The listener and the answers are declared before the session, so they are destroyed after it
    // and outlast the pointers it was given.
    QvTolvexListenerLog listener;
    QvTolvexAnswers answers;
    std::size_t requests = 0;
    // A time-out far beyond the scaled waits of the stand-in.
    QvTolvexSystem session{&network, "TNDR", 0x03900000, 3, 300};
};

TEST_F(TolvexAccountsEndToEndTest, LoginsAnswerTheAccountOrItsRefusal)
{
    const struct {
        const char* name;
        std::function<QvResult(QvTolvexSystem&, QvTolvexAnswers&)> login;
        Attributes sent;
        u32 result;
    } cases[] = {
        {"name and password",
         [](auto& s, auto& a) { return s.TNDRLoginUser(kName.c_str(), kPassword.c_str(), QvTolvexAnswers::Callback, &a); },
         {{"USER", kName}, {"PASS", kPassword}}, 0},
        {"user id", [](auto& s, auto& a) { return s.TNDRLoginUser(kUserId.c_str(), QvTolvexAnswers::Callback, &a); },
         {{"USID", kUserId}}, 0},
        {"wrong password",
         [](auto& s, auto& a) { return s.TNDRLoginUser(kName.c_str(), "s3cret-Pa", QvTolvexAnswers::Callback, &a); },
         {{"USER", kName}, {"PASS", "s3cret-Pa"}}, 0x80003029u},
        {"unknown user",
         [](auto& s, auto& a) { return s.TNDRLoginUser("Zoe Angstrom", kPassword.c_str(), QvTolvexAnswers::Callback, &a); },
         {{"USER", "Zoe Angstrom"}, {"PASS", kPassword}}, 0x80003028u},
        {"unknown id", [](auto& s, auto& a) { return s.TNDRLoginUser("27182818284", QvTolvexAnswers::Callback, &a); },
         {{"USID", "27182818284"}}, 0x80003028u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QvTolvexAnswer answer = Await(c.login(session, answers));
        EXPECT_EQ(static_cast<u32>(answer.result), c.result);
        EXPECT_EQ(answer.type, QvTolvexSystem::kReqLogin);
        // The callback must come from another thread than the one that queued the login, which is
        // blocked in Await meanwhile.
        EXPECT_NE(answer.thread, std::this_thread::get_id());
        if (c.result == 0) {
            EXPECT_EQ(answer.string1, kUserId);
            EXPECT_EQ(answer.string2, kKey);
            // Each group ends with a zero byte and one more zero closes the list, 13 bytes in all.
            // The s suffix keeps the embedded zeros; a plain literal would be cut after "Beta".
            EXPECT_EQ(answer.buffer1, "Beta\0Dealer\0\0"s);
        }
        const QvStandInHump sent = LastRequestHump();
        EXPECT_EQ(sent.system + " " + sent.command, "TNDR LOGN");
        // Comparing the whole vectors also checks the order, USER before PASS, and that no further
        // attribute was sent.
        EXPECT_EQ(sent.attributes, c.sent);
    }
}

TEST_F(TolvexAccountsEndToEndTest, PingWaitsAndPushedCommandsReachTheListenerOnTheReadThread)
{
    // One control line each.
    const std::string messageAndCommand =
        R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [)"
        R"({"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Hello"}]}, )"
        R"({"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "https://x.invalid/"}, )"
        R"({"tag": "FLAG", "u32": 3}, {"tag": "BTNL", "text": "Open"}, {"tag": "TEXT", "hex": "c3a9"}]}]})";
    // A wait that is too short or empty leaves the ping successful but makes no listener call. A
    // message box without text fails the ping, though the wait ahead of it is still delivered.
    const struct {
        const char* name;
        std::vector<std::string> controls;
        u32 result;
        std::vector<QvTolvexListenerCall> calls;  // name, numbers, texts
    } cases[] = {
        {"wait", {}, 0, {{"SetPingWait", 60, 0, {}, {}}}},
        {"two-byte wait", {R"({"cmd": "config", "ping": "short-wait"})"}, 0, {}},
        {"empty wait", {R"({"cmd": "config", "ping": "empty-wait"})"}, 0, {}},
        {"message and command", {messageAndCommand}, 0,
         {{"SetPingWait", 60, 0, {}, {}},
          {"MessageBox", 0, 0, {"Hello"}, {}},
          {"CommandRequest", 1, 3, {"https://x.invalid/", "Open", "é"}, {}}}},
        {"message without text",
         {R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [{"system": "APPL", "command": "MGBX"}]})"},
         0xFFFFFFFFu, {{"SetPingWait", 60, 0, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have left the short or empty wait configured, so each row starts from
        // the normal one before its own control lines.
        Control(R"({"cmd": "config", "ping": "wait"})");
        for (const std::string& line : c.controls)
            Control(line);
        // The count is taken before the ping is queued, so Since returns just this row's calls.
        const std::size_t before = listener.All().size();
        const QvTolvexAnswer answer =
            Await(session.TNDRPing2(kUserId.c_str(), 0x12345678u, nullptr, QvTolvexAnswers::Callback, &answers));
        EXPECT_EQ(static_cast<u32>(answer.result), c.result);
        EXPECT_EQ(answer.type, QvTolvexSystem::kReqPingUser);
        const auto calls = listener.Since(before);
        EXPECT_EQ(calls, c.calls);
        for (const QvTolvexListenerCall& call : calls) {
            // The listener calls and the request's callback must share one thread, and that is not
            // the test's thread.
            EXPECT_EQ(call.thread, answer.thread);
            EXPECT_NE(call.thread, std::this_thread::get_id());
        }
        // The serial number travels as four bytes, lowest first: 0x12345678 becomes 78 56 34 12.
        EXPECT_EQ(LastRequestHump().attributes, (Attributes{{"USID", kUserId}, {"XESN", "\x78\x56\x34\x12"}}));
    }
    // The NOOP ping is answered alike.
    const std::size_t before = listener.All().size();
    EXPECT_EQ(Await(session.TNDRPing(0x12345678u, QvTolvexAnswers::Callback, &answers)).result, kQvOK);
    // The last row changed only the pushed humps, so the wait of 60 is still configured and adds
    // exactly one listener call.
    ASSERT_EQ(listener.All().size(), before + 1);
    EXPECT_EQ(listener.All().back().first, 60u);
}

TEST_F(TolvexAccountsEndToEndTest, ASessionRefusalWithoutDeviceEndsTheLoginOnce)
{
    Control(R"({"cmd": "answer", "tags": ["TNDR", "LOGN"], "humps": [{"system": "TNDR", "command": "LOGN", "result": 254}]})");
    const QvTolvexAnswer refused =
        Await(session.TNDRLoginUser(kName.c_str(), kPassword.c_str(), QvTolvexAnswers::Callback, &answers));
    EXPECT_EQ(static_cast<u32>(refused.result), 0x8000302Fu);
    // A later request's answer comes next: the refused login ended once and
    // was not sent again.
    EXPECT_EQ(Await(session.TNDRPing(0, QvTolvexAnswers::Callback, &answers)).type, QvTolvexSystem::kReqPingDevice);
    EXPECT_EQ(answers.All().size(), 2u);
    const auto records = origin->Records();
    std::size_t logins = 0;
    for (std::size_t i = originRecordsBefore; i < records.size(); ++i)
        logins += !records[i].humps.empty() && records[i].humps[0].command == "LOGN" ? 1 : 0;
    EXPECT_EQ(logins, 1u);
}

TEST_F(TolvexAccountsEndToEndTest, ASessionRefusalWithADeviceReauthenticatesAndResendsOnce)
{
    const std::string data = QV_TOLVEX_DATA;
    QvFakeStelkoDevice device{0x12345678u, "2.10b", QvFakeStelkoDevice::ReadImage(data + "/store-12345678.bin")};
    Control(R"({"cmd": "config", "auth": "device", "finish": "session", "devices": [{"esn": 305419896,)"
            R"( "firmware": "2.10B", "image": ")" + data + R"(/store-12345678.bin"}]})");
    Control(R"({"cmd": "answer", "tags": ["TNDR", "LOGN"], "humps": [{"system": "TNDR", "command": "LOGN", "result": 254}]})");
    // Binding the device is what separates this test from the one before: the same refusal now
    // leads to a re-authentication instead of ending the login.
    session.SetHWClient(&device);
    const QvTolvexAnswer answer =
        Await(session.TNDRLoginUser(kName.c_str(), kPassword.c_str(), QvTolvexAnswers::Callback, &answers));
    EXPECT_EQ(answer.result, kQvOK);
    EXPECT_EQ(answer.string1, kUserId);
    EXPECT_FALSE(session.NeedsAuth());
    // Nothing else ends the login: the next answer is the ping's.
    EXPECT_EQ(Await(session.TNDRPing(0, QvTolvexAnswers::Callback, &answers)).type, QvTolvexSystem::kReqPingDevice);
    EXPECT_EQ(answers.All().size(), 2u);
    // The device is a local and dies before the fixture's session, so it must be unbound here. The
    // checks above are EXPECTs or sit in helpers, so a failed one does not skip this line.
    session.SetHWClient(nullptr);

    const auto records = origin->Records();
    std::vector<std::string> commands;
    // RRSP humps are left out, so the expected list does not depend on how many of them the
    // authentication exchanges.
    for (std::size_t i = originRecordsBefore; i < records.size(); ++i)
        if (!records[i].humps.empty() && records[i].humps[0].command != "RRSP")
            commands.push_back(records[i].humps[0].system + " " + records[i].humps[0].command);
    // In order: the refused login, the start of the authentication, the login sent again and the
    // closing ping. A second BEGN or a third LOGN would show up here.
    EXPECT_EQ(commands, (std::vector<std::string>{"TNDR LOGN", "AUTH BEGN", "TNDR LOGN", "TNDR NOOP"}));
}

}  // namespace
