// The requests of the Tolvex session over a fake server connection: the hump
// and type each one sends, with its attributes in their encodings; the
// cleaning of locker names; the refusals before anything is sent; and the
// refusal while a re-authentication of the retry path runs, which must not
// wait for the session lock that authentication holds.
#include "QvMemoryFile.h"
#include "QvTolvexNameSanitizer.h"
#include "support/QvTolvexAnswerTest.h"
#include "support/QvTolvexMockDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using Attributes = std::vector<std::pair<std::string, std::string>>;
using Callback = QvTolvexSystem::REQUESTCALLBACK;

// A stream that claims its whole size but ends its reads after `served`
// bytes.
class ShortStream : public QvMemoryFile {
public:
    // The checks are EXPECT because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    ShortStream(const std::string& bytes, size_t served) : served(served)
    {
        EXPECT_EQ(Open(false, 0, true, true), kQvOK);
        EXPECT_EQ(Write(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(Close(), kQvOK);
    }
    size_t Read(void* buffer, size_t count) override
    {
        // With 10 bytes and served 4, a read of 10 moves 4 and the next one 0, while the size,
        // which is not overridden, stays 10. With served equal to the size the stream behaves like
        // a whole one.
        const size_t moved = QvMemoryFile::Read(buffer, std::min(count, served - given));
        given += moved;
        return moved;
    }

private:
    size_t served;
    // Never above served, because a read asks for at most the difference; the unsigned subtraction
    // in Read relies on that.
    size_t given = 0;
};

// The inherited counter posted must go up by one for each request that reaches the server, since
// WaitForPosts takes the total and not a difference. A test that posts without Send has to raise
// it itself.
class TolvexRequestsTest : public QvTolvexAnswerTest {
protected:
    struct Sent {
        std::string system, command;
        Attributes attributes;
        // Stays kReqNone when no answer came, so that the comparison of types fails too.
        QvTolvexSystem::REQTYPE type = QvTolvexSystem::kReqNone;
    };

    // Runs the request, answers it with an empty packet and gives what was
    // posted and the type its callback saw.
    Sent Send(const std::function<QvResult(QvTolvexSystem&, Callback, void*)>& request)
    {
        // The index of the coming answer: with 5 answers so far, the wait below is for 6 and the
        // new one is all[5].
        const std::size_t before = answers.All().size();
        EXPECT_EQ(request(session, QvTolvexAnswers::Callback, &answers), kQvOK);
        Sent sent;
        if (!server.WaitForPosts(++posted)) {
            ADD_FAILURE() << "nothing was posted";
            // Gives back the empty record, so the caller's comparisons fail for this case and a
            // table goes on with the next.
            return sent;
        }
        const auto read = QvTolvexFakeServer::Decode(server.Posts().back());
        // One request is one hump. The check does not end the function, hence the test for an
        // empty list before the first hump is used.
        EXPECT_EQ(read.humps.size(), 1u);
        if (!read.humps.empty()) {
            const QvTolvexHump& hump = *read.humps[0];
            sent.system = reinterpret_cast<const char*>(hump.GetSystem().bytes);
            sent.command = reinterpret_cast<const char*>(hump.GetCommand().bytes);
            sent.attributes = AttributesOf(hump);
            // The header is the same for all requests, so it is checked here once for each of them
            // and not in the tables.
            EXPECT_EQ(hump.GetAppId(), QvTOLVEXTAG("TNDR"));
            EXPECT_EQ(hump.GetAppVersion(), 0x03900000u);
            EXPECT_EQ(hump.GetTolvexVersion(), 3u);
        }
        // The callback runs only when an answer has come; an empty packet is enough to end the
        // request, and leaves nothing open for the next one.
        server.Answer(Packet({}));
        EXPECT_TRUE(answers.WaitFor(before + 1));
        const auto all = answers.All();
        if (all.size() > before)
            sent.type = all[before].type;
        return sent;
    }
};

TEST_F(TolvexRequestsTest, EachRequestSendsItsHumpAndType)
{
    // The s suffix keeps the zero byte, so this is 10 bytes long. As a plain literal it would end
    // after "tone" and the upload case would prove nothing about binary data.
    const std::string content = "tone\0bytes"s;
    // The zero in the middle shows that the length argument counts and not a terminator: length 3
    // must send all three bytes, length 2 the e and the zero.
    const u8 block[3] = {'e', 0, 'r'};
    const struct {
        const char* name;
        std::function<QvResult(QvTolvexSystem&, Callback, void*)> request;
        // Written as numbers and not as enumerators, so that a renumbered enumeration fails. Some
        // requests share one: both album queries are 22, and the log report and the locker upload
        // are 19.
        u32 type;
        const char* system;
        const char* command;
        // Compared as a vector, so the order counts as well. Numbers have two encodings: XESN of
        // the ping and TKID are four little-endian bytes (7 is 07 00 00 00), while the TSTR
        // requests send decimal text (0x1234 is "4660"). A zero ESN in the ping and a zero stamp
        // of the unit leave the attribute out, but a zero TSBE is sent as "0".
        Attributes attributes;
    } cases[] = {
        {"login by id", [](auto& s, auto cb, auto ctx) { return s.TNDRLoginUser("id-7781", cb, ctx); }, 40, "TNDR",
         "LOGN", {{"USID", "id-7781"}}},
        {"ping device", [](auto& s, auto cb, auto ctx) { return s.TNDRPing(0x12345678u, cb, ctx); }, 31, "TNDR", "NOOP",
         {{"XESN", "\x78\x56\x34\x12"}}},
        {"ping without device", [](auto& s, auto cb, auto ctx) { return s.TNDRPing(0, cb, ctx); }, 31, "TNDR", "NOOP",
         {}},
        {"driver log", [](auto& s, auto cb, auto ctx) { return s.SendDriverLog("drv: ok", cb, ctx); }, 26, "DLOG",
         "RPRT", {{"DATA", "drv: ok"}}},
        {"crash log", [&](auto& s, auto cb, auto ctx) { return s.SendErrorLog(block, 3, cb, ctx); }, 27, "SLOG", "CRSH",
         {{"DATA", "e\0r"s}}},
        {"RIAA", [&](auto& s, auto cb, auto ctx) { return s.ReportRIAA(block, 3, cb, ctx); }, 25, "SLOG", "RIAA",
         {{"DATA", "e\0r"s}}},
        {"log report", [&](auto& s, auto cb, auto ctx) { return s.ReportLog(block, 1, cb, ctx); }, 19, "SLOG", "RPRT",
         {{"DATA", "e"}}},
        {"track", [](auto& s, auto cb, auto ctx) { return s.GetTrackName("alb-1", 7, cb, ctx); }, 23, "CDFO", "GTTK",
         {{"QvID", "alb-1"}, {"TKID", "\x07\0\0\0"s}}},
        {"album", [](auto& s, auto cb, auto ctx) { return s.GetQuorvelAlbumInfo("alb-1", cb, ctx); }, 22, "CDFO",
         "GTMD", {{"QvID", "alb-1"}}},
        {"disc", [](auto& s, auto cb, auto ctx) { return s.GetCDDBAlbumInfo("a70b2c0d", cb, ctx); }, 22, "CDFO",
         "GTMD", {{"CDID", "a70b2c0d"}}},
        {"locker list", [](auto& s, auto cb, auto ctx) { return s.LockerList("/tones/a:b", cb, ctx); }, 15, "LCKR",
         "LIST", {{"PATH", "/tones/a_b"}}},
        {"locker folder", [](auto& s, auto cb, auto ctx) { return s.LockerMkDir("/t", "new*", cb, ctx); }, 16, "LCKR",
         "MKDR", {{"PATH", "/t"}, {"NAME", "new_"}}},
        {"locker delete", [](auto& s, auto cb, auto ctx) { return s.LockerDelete("/t", "Grüße", cb, ctx); }, 17,
         "LCKR", "DELE", {{"PATH", "/t"}, {"NAME", "Grüße"}}},
        {"locker rename", [](auto& s, auto cb, auto ctx) { return s.LockerRename("/t", "a", "b?", cb, ctx); }, 18,
         "LCKR", "RENM", {{"PATH", "/t"}, {"NAME", "a"}, {"DEST", "b_"}}},
        {"locker upload",
         [&](auto& s, auto cb, auto ctx) {
             // The stream is gone when this lambda returns, before Send waits for the post, so
             // LockerUpload must have read all of it by then.
             ShortStream stream(content, content.size());
             return s.LockerUpload("/t", "n", stream, cb, ctx);
         },
         19, "LCKR", "XFER", {{"PATH", "/t"}, {"NAME", "n"}, {"DATA", content}}},
        {"locker download", [](auto& s, auto cb, auto ctx) { return s.LockerDownload("/t", "n", cb, ctx); }, 20,
         "LCKR", "XFER", {{"PATH", "/t"}, {"NAME", "n"}}},
        {"locker tone count", [](auto& s, auto cb, auto ctx) { return s.LockerToneCount("/t", cb, ctx); }, 21, "LCKR",
         "GETC", {{"PATH", "/t"}}},
        {"tester software", [](auto& s, auto cb, auto ctx) { return s.GetLatestTesterSoftware(310, cb, ctx); }, 3,
         "TSTR", "SOFT", {{"VERS", "310"}}},
        {"tester firmware", [](auto& s, auto cb, auto ctx) { return s.GetLatestTesterFirmware(0xFFFFFFFFu, cb, ctx); },
         4, "TSTR", "FIRM", {{"VERS", "4294967295"}}},
        {"purchase order", [](auto& s, auto cb, auto ctx) { return s.GetTesterPurchaseOrder(42, cb, ctx); }, 5, "TSTR",
         "SRNG", {{"PONM", "42"}}},
        {"log count", [](auto& s, auto cb, auto ctx) { return s.GetTesterLogCount(cb, ctx); }, 6, "TSTR", "LGCT", {}},
        {"add log", [&](auto& s, auto cb, auto ctx) { return s.AddTesterLog(block, 3, cb, ctx); }, 7, "TSTR", "LGAD",
         {{"DATA", "e\0r"s}}},
        {"log by serial", [](auto& s, auto cb, auto ctx) { return s.GetTesterLog("SN-1", 1, 9, cb, ctx); }, 8, "TSTR",
         "LGGT", {{"XUSN", "SN-1"}, {"TSBE", "1"}, {"TSFI", "9"}}},
        {"log by ESN", [](auto& s, auto cb, auto ctx) { return s.GetTesterLog(0x1234u, 0u, 9u, cb, ctx); }, 8, "TSTR",
         "LGGT", {{"XESN", "4660"}, {"TSBE", "0"}, {"TSFI", "9"}}},
        {"log stats", [](auto& s, auto cb, auto ctx) { return s.GetTesterLogStats(cb, ctx); }, 9, "TSTR", "STAT", {}},
        {"unit", [](auto& s, auto cb, auto ctx) { return s.GetTesterUnit(77, 0, cb, ctx); }, 10, "TSTR", "UTGT",
         {{"XESN", "77"}}},
        {"unit at a stamp", [](auto& s, auto cb, auto ctx) { return s.GetTesterUnit(77, 5, cb, ctx); }, 10, "TSTR",
         "UTGT", {{"XESN", "77"}, {"TSTP", "5"}}},
        {"set unit", [&](auto& s, auto cb, auto ctx) { return s.SetTesterUnit(block, 2, cb, ctx); }, 11, "TSTR", "UTST",
         {{"DATA", "e\0"s}}},
        {"verify unit", [](auto& s, auto cb, auto ctx) { return s.VerifyTesterUnit(77, cb, ctx); }, 13, "TSTR", "VRFY",
         {{"XESN", "77"}}},
        {"link", [](auto& s, auto cb, auto ctx) { return s.DoTesterLink(cb, ctx); }, 14, "TSTR", "LINK", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent sent = Send(c.request);
        EXPECT_EQ(sent.system, c.system);
        EXPECT_EQ(sent.command, c.command);
        EXPECT_EQ(sent.attributes, c.attributes);
        EXPECT_EQ(static_cast<u32>(sent.type), c.type);
    }
}

TEST_F(TolvexRequestsTest, PingSendsTheUserIdWithTheESNOrElseTheSerialText)
{
    // The ESN goes first: when it is not zero the serial text is not sent at all. The text is used
    // only with ESN 0, and a null or empty one adds no attribute.
    const struct {
        u32 esn;
        const char* serial;
        Attributes attributes;
    } cases[] = {
        {0x12345678u, nullptr, {{"USID", "id-1"}, {"XESN", "\x78\x56\x34\x12"}}},
        {0x12345678u, "SN-1", {{"USID", "id-1"}, {"XESN", "\x78\x56\x34\x12"}}},
        {0, "SN-1", {{"USID", "id-1"}, {"XUSN", "SN-1"}}},
        {0, nullptr, {{"USID", "id-1"}}},
        {0, "", {{"USID", "id-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.esn);
        SCOPED_TRACE(c.serial != nullptr ? c.serial : "(none)");
        const Sent sent = Send([&](auto& s, auto cb, auto ctx) { return s.TNDRPing2("id-1", c.esn, c.serial, cb, ctx); });
        EXPECT_EQ(sent.command, "PING");
        EXPECT_EQ(sent.attributes, c.attributes);
        EXPECT_EQ(sent.type, QvTolvexSystem::kReqPingUser);
    }
    // Without a callback the request ends silently.
    ASSERT_EQ(session.TNDRPing2("id-1", 0, nullptr, nullptr, nullptr), kQvOK);
    // With no callback there is nothing in answers to wait for; the listener is the only sign that
    // the answer was handled. Send cannot be used here, as it passes its own callback.
    ASSERT_TRUE(server.WaitForPosts(++posted));
    server.Answer(Packet({{"TNDR", "PING", {{"WAIT", Le32(30)}}}}));
    ASSERT_TRUE(listener.WaitFor(1));
    // The WAIT value arrives at the listener as a number, decoded from its four bytes.
    EXPECT_EQ(listener.All().back().first, 30u);
}

TEST_F(TolvexRequestsTest, LoginSendsEveryByteOfNameAndPasswordAndTracesNeither)
{
    // Letters outside ASCII take two or three bytes in UTF-8, and the password holds a colon too.
    // All bytes must arrive unchanged, unlike the locker names, which are cleaned.
    const std::string name = "Zoë Ångström-名前";
    const std::string password = "pä55:wörd";
    const Sent sent = Send([&](auto& s, auto cb, auto ctx) {
        return s.TNDRLoginUser(name.c_str(), password.c_str(), cb, ctx);
    });
    EXPECT_EQ(sent.command, "LOGN");
    EXPECT_EQ(sent.attributes, (Attributes{{"USER", name}, {"PASS", password}}));
    EXPECT_EQ(sent.type, QvTolvexSystem::kReqLogin);
    // Looks through what has been traced up to now, after both the sending and the answer, for
    // either text as a whole.
    for (const auto& line : traces.Lines()) {
        EXPECT_EQ(line.text.find(name), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
    }
}

TEST_F(TolvexRequestsTest, LockerRefusesWhatCleansToNothingAndAShortStream)
{
    // Claims 10 bytes but gives 4. It lives outside the table because the case holds it by
    // reference.
    ShortStream shortStream("0123456789", 4);
    // The requests are called directly and not through Send, which expects success and a post.
    // They need no callback, as each must return its error from the call itself.
    const struct {
        const char* name;
        std::function<QvResult()> request;
        QvResult result;
    } cases[] = {
        {"empty path", [&] { return session.LockerList("", nullptr, nullptr); }, kQvErrInvalidParameter},
        {"null path", [&] { return session.LockerToneCount(nullptr, nullptr, nullptr); }, kQvErrInvalidParameter},
        {"empty name", [&] { return session.LockerMkDir("/t", "", nullptr, nullptr); }, kQvErrInvalidParameter},
        {"empty path of a name", [&] { return session.LockerDelete("", "n", nullptr, nullptr); },
         kQvErrInvalidParameter},
        {"empty new name", [&] { return session.LockerRename("/t", "n", "", nullptr, nullptr); },
         kQvErrInvalidParameter},
        {"name that is not UTF-8", [&] { return session.LockerDownload("/t", "\xff\xfe", nullptr, nullptr); },
         kQvErrInvalidParameter},
        {"short stream", [&] { return session.LockerUpload("/t", "n", shortStream, nullptr, nullptr); },
         kQvFileErrRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(), c.result);
    }
    // The refusals must come before anything is sent. This also keeps posted right for the Send
    // below, as it has not been raised for any of them.
    EXPECT_TRUE(server.Posts().empty());

    // A name made of reserved characters alone is not empty after cleaning: three characters
    // become three underscores, and the request goes out.
    const Sent reserved = Send([](auto& s, auto cb, auto ctx) { return s.LockerMkDir("/t", "<|>", cb, ctx); });
    EXPECT_EQ(reserved.attributes, (Attributes{{"PATH", "/t"}, {"NAME", "___"}}));
}

TEST(TolvexNameSanitizer, ReplacesControlsAndReservedCharactersOnly)
{
    // One underscore for each replaced character, so the length stays: nine reserved characters
    // give nine. The slash and the space are kept, and so are the bytes of letters outside ASCII.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"\\?:*<>\"^|", "_________"},
        {"\x7f", "_"},
        {"/tones/Clean Lead 2", "/tones/Clean Lead 2"},
        {"Grüße/名前", "Grüße/名前"},
        {"a\tb\nc", "a_b_c"},
    };
    // Covers the controls 1 to 31. Zero is left out, since it would end the C string, and 0x20 is
    // the space, which is kept.
    for (int c = 1; c < 0x20; ++c)
        cases.emplace_back(std::string{'x', char(c), 'y'}, "x_y");
    for (const auto& [text, cleaned] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The two functions must agree: one returns the cleaned text, the other changes its
        // argument in place and returns a result code.
        EXPECT_EQ(std::string(VerifyFixTolvexString(text.c_str())), cleaned);
        QvStringEx path = text.c_str();
        EXPECT_EQ(VerifyFixTolvexPath(path), kQvOK);
        EXPECT_EQ(std::string(path), cleaned);
    }
    QvStringEx empty;
    // Only the path function has a code to refuse with, and it does so for an empty text.
    EXPECT_EQ(VerifyFixTolvexPath(empty), kQvErrInvalidParameter);

    // Eight threads at once, the first use among them, get the same results.
    std::vector<std::future<bool>> runs;
    // launch::async forces a thread of its own for each run; the default policy could put the work
    // off until get() and run it all one after another.
    for (int t = 0; t < 8; ++t)
        runs.push_back(std::async(std::launch::async, [&cases] {
            // Collected in a flag and checked on the test's thread. The table is shared by
            // reference, which is fine as nobody changes it any more and get() is called for each
            // run before it goes away. With 36 cases and 50 rounds, each thread makes up to 1800
            // calls.
            bool same = true;
            for (int round = 0; round < 50; ++round)
                for (const auto& [text, cleaned] : cases)
                    same = same && std::string(VerifyFixTolvexString(text.c_str())) == cleaned;
            return same;
        }));
    for (auto& run : runs)
        EXPECT_TRUE(run.get());
}

// Adds a device, without which the session could not authenticate in these tests. The requests
// themselves are the ones of the base fixture.
class TolvexRequestsReauthenticationTest : public TolvexRequestsTest {
protected:
    void SetUp() override
    {
        TolvexRequestsTest::SetUp();
        device.Present(0x12345678u, "2.10");
        session.SetHWClient(&device);
    }
    void TearDown() override
    {
        // The mock belongs to this class and is destroyed before the base's session, so the
        // session must forget it here.
        session.SetHWClient(nullptr);
        TolvexRequestsTest::TearDown();
    }

    // NiceMock keeps gmock from warning about calls that no expectation covers.
    testing::NiceMock<QvTolvexMockDevice> device;
};

// An authentication holds the session lock until its conversation ends; a
// request that waited for it would block its caller (here: the only thread
// that can answer the server). A re-authentication of the retry path counts
// as an authentication.
TEST_F(TolvexRequestsReauthenticationTest, RequestsAreRefusedAtOnceWhileAnAuthenticationRuns)
{
    // Both cases bring the session to the same point, AUTH BEGN posted and not answered, by
    // different ways. An ASSERT inside these lambdas leaves only the lambda, not the test.
    const struct {
        const char* name;
        std::function<void()> start;   // until AUTH BEGN is posted
        std::function<void()> finish;  // from the AUTH BEGN's answer on
        // The one difference between the cases: while an authentication started by the caller
        // runs, a second start is a second operation; during the retry path's own it gets the same
        // code as the other requests.
        QvResult secondStart;          // what a start made meanwhile answers
    } cases[] = {
        {"authentication",
         [&] {
             ASSERT_EQ(session.StartAuthentication(false, false), kQvOK);
             ASSERT_TRUE(server.WaitForPosts(++posted));
         },
         [&] {
             // FNSH with a cookie ends the conversation. The wait after it makes sure that the
             // session has finished before the test goes on to send requests.
             server.Answer(Packet({{"AUTH", "FNSH", {{"TEXT", "SESSION_ID=abc1"}}}}));
             EXPECT_EQ(session.WaitAuthenticationComplete(false), kQvOK);
         },
         kQvTolvexErrSecondOperation},
        {"re-authentication",
         [&] {
             ASSERT_EQ(session.TNDRLoginUser("id-1", QvTolvexAnswers::Callback, &answers), kQvOK);
             ASSERT_TRUE(server.WaitForPosts(++posted));
             // Result 254 makes the session authenticate by itself: the next post is AUTH BEGN,
             // although nobody called StartAuthentication.
             server.Answer(Packet({{"TNDR", "LOGN", {}, 254}}));
             ASSERT_TRUE(server.WaitForPosts(++posted));  // AUTH BEGN
         },
         [&] {
             // Ends without a cookie: the login is sent once more.
             server.Answer(Packet({{"AUTH", "BEGN", {}}}));
             ASSERT_TRUE(server.WaitForPosts(++posted));
             EXPECT_EQ(QvTolvexFakeServer::Decode(server.Posts().back()).humps.at(0)->GetCommand(),
                       QvTOLVEXTAG("LOGN"));
             // Counted before the answer is given, so that the wait is for the result of the
             // repeated login. Its caller sees success and the user id and needs to know nothing
             // of the retry.
             const std::size_t before = answers.All().size();
             server.Answer(Packet({{"TNDR", "LOGN", {{"USID", "7781"}}}}));
             ASSERT_TRUE(answers.WaitFor(before + 1));
             EXPECT_EQ(answers.All().back().result, kQvOK);
             EXPECT_EQ(answers.All().back().string1, "7781");
         },
         kQvTolvexErrAuthInProgress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        EXPECT_TRUE(session.AuthInProgress());
        // On a second thread, because a call that blocked here would stop the only thread that can
        // answer the server, and the test would hang instead of failing.
        auto refused = std::async(std::launch::async, [this] {
            return std::vector<QvResult>{
                session.TNDRLoginUser("user", "password", nullptr, nullptr),
                session.TNDRLoginUser("id-2", nullptr, nullptr),
                session.TNDRPing2("id-2", 0x12345678u, nullptr, nullptr, nullptr),
                session.TNDRPing(1, nullptr, nullptr),
                session.StartAuthentication(false, false),
            };
        });
        // Running out of time is only recorded. The test goes on to finish(), which ends the
        // authentication and so frees calls that were waiting for it; get() can then return.
        const bool answered = refused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the requests waited for the authentication";
        // The refused calls must not have posted anything, not even late. It is checked before
        // finish() adds its own posts.
        EXPECT_EQ(server.Posts().size(), posted);
        c.finish();
        // Four requests and then the start, in the order of the calls above, which a braced list
        // evaluates from left to right.
        std::vector<QvResult> expected(4, kQvTolvexErrAuthInProgress);
        expected.push_back(c.secondStart);
        EXPECT_EQ(refused.get(), expected);

        // Once it ended, requests go out again.
        EXPECT_FALSE(session.AuthInProgress());
        // Shows that the refusal was only for the time of the authentication. The ping is
        // answered, so that it is not left open when the next case starts.
        ASSERT_EQ(session.TNDRPing(1, QvTolvexAnswers::Callback, &answers), kQvOK);
        ASSERT_TRUE(server.WaitForPosts(++posted));
        server.Answer(Packet({}));
    }
}

}  // namespace
