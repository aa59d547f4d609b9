// The HTTP client end to end against the origin stand-in (sim/server/
// origin.py), over http and https with the test authority trusted through
// SSL_CERT_FILE, and no proxy: request heads as the origin logged them,
// redirects (one from https to http refused, one the owner closes while it
// is followed), body kinds, statuses without a body, the scope of the session
// cookie and an untrusted certificate. No trace line may hold the cookie or
// the proxy credentials, and no origin may see the credentials.
#include "support/QvStandInNetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kUserAgent = "QvFakeApp/2.5 (Linux; test)";
const std::string kCookie = "SESSION_ID=c00kie-Value-77";

// Tests here pair each fetch with the origin's log by position: they take the record count first,
// fetch, wait until the count has grown, then read the record at the old count. That only works
// while nothing else sends requests to the same origin, so a test must not leave a fetch running
// when the next count is taken.
class NetHttpEndToEndTest : public QvStandInNetTest {
protected:
    void SetUp() override
    {
        QvStandInNetTest::SetUp();
        // Tests that want another User-Agent line, or none, set it again before they fetch.
        app.SetUserAgentLine("User-Agent: " + kUserAgent);
        traceSecrets.push_back(kCookie);
    }

    std::string Url(const std::string& scheme, const std::string& path, const std::string& host = "localhost")
    {
        // Anything but the exact text "https" gets the plain port. The host goes into the URL as
        // given, so callers can put user information in front of it, as in "user@localhost".
        const u16 port = scheme == "https" ? origin->TlsPort() : origin->Port();
        return scheme + "://" + host + ":" + std::to_string(port) + path;
    }

    // The records the origin logged since the test began, once there are count.
    std::vector<QvStandInRecord> NewRecords(std::size_t count)
    {
        // A timeout is recorded as a failure but does not stop the method, so the caller still
        // gets whatever was logged. Callers should check the size before they index.
        EXPECT_TRUE(origin->WaitForRecords(originRecordsBefore + count));
        std::vector<QvStandInRecord> records = origin->Records();
        // The min keeps the erased range inside the vector when fewer records exist than at the
        // start of the test; without it the end iterator would pass the end.
        records.erase(records.begin(),
                      records.begin() + static_cast<long>(std::min(originRecordsBefore, records.size())));
        return records;
    }
};

// One request and the exact head expected for it. The header list is compared as a whole, so an
// extra header, a missing one or a changed order fails the case.
struct HeadCase {
    const char* scheme;
    IQvNetClient::CMD command;
    std::string body;
    bool userAgent;
    const char* requestLine;
    Headers headers;
};

TEST_F(NetHttpEndToEndTest, TheOriginSeesTheFixedHeadInOrder)
{
    const Headers get = {{"HOST", "localhost"}, {"Accept-Encoding", "identity"}, {"Accept-Language", "en"}};
    // The length is given because the body holds a NUL: 19 bytes up to and including CRLF, the
    // NUL, then "end" make 23. Without it the string would stop at the NUL and the case would no
    // longer show that binary bodies survive.
    const std::string body("name=va%26lue&x=1\r\n\0end", 23);
    // Content-Length belongs between the two Accept headers, not at the end, and counts raw bytes,
    // here 23. HOST is the bare name, without the port, although the origin listens on a port of
    // its own.
    const Headers post = {{"HOST", "localhost"}, {"Accept-Encoding", "identity"},
                          {"Content-Length", std::to_string(body.size())}, {"Accept-Language", "en"}};
    // Works on a copy, so the same base list serves the cases with and without an agent. The
    // User-Agent is expected last.
    auto withAgent = [](Headers headers) {
        headers.emplace_back("User-Agent", kUserAgent);
        return headers;
    };
    const HeadCase cases[] = {
        {"http", IQvNetClient::kCmdHttpGet, "", true, "GET /echo?a=%2F HTTP/1.1", withAgent(get)},
        {"https", IQvNetClient::kCmdHttpGet, "", true, "GET /echo?a=%2F HTTP/1.1", withAgent(get)},
        {"http", IQvNetClient::kCmdHttpPost, body, true, "POST /echo?a=%2F HTTP/1.1", withAgent(post)},
        {"https", IQvNetClient::kCmdHttpPost, body, false, "POST /echo?a=%2F HTTP/1.1", post},
        {"http", IQvNetClient::kCmdHttpGet, "", false, "GET /echo?a=%2F HTTP/1.1", get},
    };
    for (const HeadCase& c : cases) {
        // Replaces the line from SetUp for each case, before the fetch that uses it. An empty line
        // must lead to no User-Agent header at all, not to an empty one.
        app.SetUserAgentLine(c.userAgent ? "User-Agent: " + kUserAgent : "");
        // The count before the fetch is also the index of the record the fetch will add.
        const std::size_t before = origin->Records().size();
        const Events events = Fetch(Url(c.scheme, "/echo?a=%2F"), c.command, c.body);
        ASSERT_TRUE(Has(events, kQvNetEvtHttpComplete)) << c.scheme << " " << c.requestLine;
        EXPECT_EQ(QvNetEventLog::DataOf(events), "echo");
        EXPECT_EQ(events[IndexOf(events, kQvNetEvtHttpOk)].data, "HTTP/1.1 200 OK");
        // Comparing both sides as booleans also fails an http exchange that reports itself as
        // secure.
        EXPECT_EQ(Has(events, kQvNetEvtSecure), std::string(c.scheme) == "https");

        // The client and the origin run independently, so the answer may be complete before the
        // record can be read. Without the wait, at() could throw.
        ASSERT_TRUE(origin->WaitForRecords(before + 1));
        const QvStandInRecord record = origin->Records().at(before);
        EXPECT_EQ(record.listener, std::string(c.scheme) == "https" ? "tls" : "plain");
        EXPECT_EQ(record.requestLine, c.requestLine);
        EXPECT_EQ(record.headers, c.headers) << c.requestLine;
        // Length and content are both checked, so a body that was cut at its NUL or had its
        // percent signs decoded would show.
        EXPECT_EQ(record.bodyLength, c.body.size());
        EXPECT_EQ(record.body, c.body);
    }
}

// The address is the one the origin was reached at. It proves that a case really went to the
// intended host and did not pass by reaching another one.
struct CookieCase {
    std::string url;
    bool carries;
    const char* address;
};

TEST_F(NetHttpEndToEndTest, TheCookieGoesOnlyWhereItIsScoped)
{
    const CookieCase cases[] = {
        {Url("https", "/echo"), true, "127.0.0.1"},
        {Url("https", "/echo", "LOCALHOST"), true, "127.0.0.1"},
        {Url("https", "/echo", "127.0.0.1"), false, "127.0.0.1"},
        {Url("https", "/echo", "127.0.0.2"), false, "127.0.0.2"},
        {Url("http", "/echo"), false, "127.0.0.1"},
    };
    // User information before the host does not change the cookie's scope.
    for (const char* userInformation : {"", "user@"}) {
        SCOPED_TRACE(std::string("set with \"") + userInformation + "\"");
        // The session is set with a tolvexs URL on the TLS port, yet it applies to https requests
        // there. Its path "/tolvex/" does not narrow the scope, since the requests that must carry
        // the cookie go to "/echo".
        network.SetSessionIdString(("tolvexs://" + std::string(userInformation) + "localhost:" +
                                    std::to_string(origin->TlsPort()) + "/tolvex/")
                                       .c_str(),
                                   kCookie.c_str());
        for (const CookieCase& c : cases) {
            const std::size_t before = origin->Records().size();
            ASSERT_TRUE(Has(Fetch(c.url), kQvNetEvtHttpComplete)) << c.url;
            ASSERT_TRUE(origin->WaitForRecords(before + 1));
            const QvStandInRecord record = origin->Records().at(before);
            EXPECT_EQ(record.address, c.address) << c.url;
            if (c.carries)
                EXPECT_EQ(record.Header("Cookie"), kCookie) << c.url;
            else
                EXPECT_FALSE(record.Header("Cookie")) << c.url;
        }
    }
}

// User information in the URL names no host and never reaches the request.
TEST_F(NetHttpEndToEndTest, UserInformationReachesNeitherHostNorRequest)
{
    // The three forms are a user alone, a user with an empty password and a user with a password.
    // A split at the first colon instead of after the "@" would take "user" for the host in the
    // last two.
    for (const std::string& url : {Url("https", "/echo", "user@localhost"), Url("https", "/echo", "user:@localhost"),
                                   Url("http", "/echo", "user:pw@localhost")}) {
        SCOPED_TRACE(url);
        const std::size_t before = origin->Records().size();
        ASSERT_TRUE(Has(Fetch(url), kQvNetEvtHttpComplete));
        ASSERT_TRUE(origin->WaitForRecords(before + 1));
        const QvStandInRecord record = origin->Records().at(before);
        EXPECT_EQ(record.requestLine, "GET /echo HTTP/1.1");
        // The expected values are the same as for a URL without user information, so nothing of it
        // may be left in the request line or in HOST.
        EXPECT_EQ(record.Header("HOST"), "localhost");
        EXPECT_EQ(record.address, "127.0.0.1");
    }
}

// One redirect answer and where it must lead. The target path is the same in all cases; only the
// way Location names it and the address differ.
struct RedirectCase {
    int status;
    std::string location;  // percent-encoded for the query
    const char* address;   // reached by the second request
};

TEST_F(NetHttpEndToEndTest, RedirectsAbsoluteAndRelativeReachTheTarget)
{
    // The loop variable is a std::string so that the comparisons with "https" compare text; as a
    // const char* they would compare pointers.
    for (const std::string scheme : {"http", "https"}) {
        // The port must belong to the listener of the same scheme. A redirect from https to the
        // plain port would be refused instead of followed.
        const std::string port = std::to_string(scheme == "https" ? origin->TlsPort() : origin->Port());
        for (const int status : {301, 302, 303, 307}) {
            // The query is decoded once, so "%2Fecho%3Fr%3D%252F" becomes the Location
            // "/echo?r=%2F", whose own "%2F" must reach the second request undecoded. The form
            // with ".." is resolved against "/redirect/<status>" and gives "/echo" too. The last
            // two cases are absolute, one of them to another address.
            const RedirectCase cases[] = {
                {status, "%2Fecho%3Fr%3D%252F", "127.0.0.1"},
                {status, "..%2Fecho%3Fr%3D%252F", "127.0.0.1"},
                {status, scheme + "%3A%2F%2Flocalhost%3A" + port + "%2Fecho%3Fr%3D%252F", "127.0.0.1"},
                {status, scheme + "%3A%2F%2F127.0.0.2%3A" + port + "%2Fecho%3Fr%3D%252F", "127.0.0.2"},
            };
            for (const RedirectCase& c : cases) {
                const std::size_t before = origin->Records().size();
                const std::string path = "/redirect/" + std::to_string(c.status) + "?to=" + c.location;
                const Events events = Fetch(Url(scheme, path));
                ASSERT_TRUE(Has(events, kQvNetEvtHttpComplete)) << scheme << path;
                EXPECT_EQ(QvNetEventLog::DataOf(events), "echo") << "the redirect's own body is not raised";
                // The caller sees the redirect and its target as one exchange: one completion,
                // raised for the final answer.
                EXPECT_EQ(Count(events, kQvNetEvtHttpComplete), 1u);
                EXPECT_FALSE(Has(events, kQvNetErrDisconnected));
                ASSERT_TRUE(origin->WaitForRecords(before + 2));
                // The record at the old count is the request that was redirected; the one after it
                // is the request to the target.
                const QvStandInRecord second = origin->Records().at(before + 1);
                EXPECT_EQ(second.requestLine, "GET /echo?r=%2F HTTP/1.1") << scheme << path;
                EXPECT_EQ(second.address, c.address) << scheme << path;
                EXPECT_EQ(second.listener, scheme == "https" ? "tls" : "plain");
            }
        }
    }
}

struct ResendCase {
    int status;
    const char* method;
    std::string body;
};

TEST_F(NetHttpEndToEndTest, RedirectedPostsKeepTheirBodyExceptAfter303)
{
    const std::string body = "payload=1&more=%26";
    // Only 303 turns the POST into a GET and drops the body; 301, 302 and 307 send the same method
    // and body again.
    const ResendCase cases[] = {
        {301, "POST", body}, {302, "POST", body}, {307, "POST", body}, {303, "GET", ""},
    };
    for (const ResendCase& c : cases) {
        const std::size_t before = origin->Records().size();
        ASSERT_TRUE(Has(Fetch(Url("http", "/redirect/" + std::to_string(c.status) + "?to=%2Fecho"),
                              IQvNetClient::kCmdHttpPost, body),
                        kQvNetEvtHttpComplete));
        ASSERT_TRUE(origin->WaitForRecords(before + 2));
        const QvStandInRecord second = origin->Records().at(before + 1);
        EXPECT_EQ(second.requestLine, std::string(c.method) + " /echo HTTP/1.1") << c.status;
        EXPECT_EQ(second.body, c.body) << c.status;
        // After a 303 the header must be missing altogether, which nullopt stands for; a
        // "Content-Length: 0" would fail. The resent POSTs must announce "18", the size of the
        // body above.
        EXPECT_EQ(second.Header("Content-Length"),
                  c.body.empty() ? std::nullopt : std::optional<std::string>(std::to_string(c.body.size())))
            << c.status;
    }
}

TEST_F(NetHttpEndToEndTest, TheTenthRedirectInARowEndsTheConnection)
{
    // Nine redirects are still followed, so the chain reaches its last answer. This is the upper
    // edge of what is allowed.
    const Events nine = Fetch(Url("http", "/chain/9"));
    EXPECT_EQ(QvNetEventLog::DataOf(nine), "end");
    EXPECT_EQ(Count(nine, kQvNetEvtHttpFound), 9u);

    const Events ten = Fetch(Url("http", "/chain/10"), IQvNetClient::kCmdHttpGet, "", true);
    EXPECT_EQ(Count(ten, kQvNetEvtHttpFound), 10u);
    EXPECT_FALSE(Has(ten, kQvNetEvtHttpComplete));
    // The order matters: the status event of the tenth redirect, directly after it the limit
    // error, and the disconnect as the last event.
    const std::size_t limit = IndexOf(ten, kQvNetErrRedirectLimit);
    ASSERT_LT(limit, ten.size());
    EXPECT_EQ(ten[limit - 1].code, kQvNetEvtHttpFound);
    EXPECT_EQ(ten.back().code, kQvNetErrDisconnected);
    // The first chain costs nine redirected requests and the final one, ten in all. The second
    // also costs ten, because the tenth redirect is reported but its target is never requested. An
    // eleventh request there would make 21.
    EXPECT_EQ(NewRecords(10 + 10).size(), 20u);
}

struct FailedRedirectCase {
    const char* scheme;
    std::string location;  // percent-encoded for the query
    QvResult failure;
};

TEST_F(NetHttpEndToEndTest, ARedirectThatCannotBeFollowedEndsTheExchange)
{
    const std::string plainPort = std::to_string(origin->Port());
    // The second location decodes to a host with "%0D" in it, an encoded carriage return, which is
    // rejected as a parameter before anything is sent. The third names the origin's real plain
    // port, so if the step down from https were followed the request would succeed and be logged,
    // and the test would notice.
    const FailedRedirectCase cases[] = {
        {"http", "ftp%3A%2F%2Flocalhost%2Ffile", kQvNetErrUnsupportedScheme},
        {"http", "http%3A%2F%2Flocal%250Dhost%2Fecho", kQvErrInvalidParameter},
        {"https", "http%3A%2F%2Flocalhost%3A" + plainPort + "%2Fecho", kQvNetErrInsecureRedirect},
    };
    for (const FailedRedirectCase& c : cases) {
        const std::size_t before = origin->Records().size();
        const Events events = Fetch(Url(c.scheme, "/redirect/302?to=" + c.location));
        // Without two events the index size() - 2 below would wrap around.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].code, c.failure) << c.location;
        EXPECT_EQ(events.back().code, kQvNetErrDisconnected) << c.location;
        EXPECT_FALSE(Has(events, kQvNetEvtHttpComplete));
        // This wait is expected to run out. It gives a second request time to show up, at the
        // price of the full wait in each case.
        EXPECT_FALSE(origin->WaitForRecords(before + 2, 200)) << "nothing more is sent";
    }
}

// The owner closes the client while its read thread ends the connection to
// follow a redirect elsewhere: once Close returns nothing more is raised,
// whichever came first, and the client goes without a fault.
TEST_F(NetHttpEndToEndTest, ClosingWhileARedirectIsFollowedEndsEverything)
{
    // Another address makes the client leave its connection and open a new one, which is the
    // moment the test is after; a target on the same origin address might reuse the connection.
    const std::string elsewhere = "http%3A%2F%2F127.0.0.2%3A" + std::to_string(origin->Port()) + "%2Fecho";
    // Which thread gets ahead differs from run to run, so several rounds are needed to meet more
    // than one order.
    for (int round = 0; round < 10; ++round) {
        // Declared before the client so that it outlives it: locals are destroyed in reverse
        // order, and the client reports into this log.
        QvNetEventLog log;
        ClientPtr client = Open(Url("http", "/redirect/302?to=" + elsewhere), log);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        // The status event shows that the redirect has arrived, so Close falls into the time in
        // which it is being followed.
        ASSERT_TRUE(log.WaitFor(kQvNetEvtHttpFound)) << round;
        ASSERT_EQ(client->Close(false), kQvOK);
        // Counted only after Close has returned, since events raised while it runs are allowed.
        const std::size_t raised = log.Events().size();
        // The client is destroyed before the second count, so an event raised during destruction
        // would be caught as well.
        client.reset();
        EXPECT_EQ(log.Events().size(), raised) << round << ": an event after Close";
    }
}

// "announced" tells whether a length event is due, and "endsWithConnection" whether the end of the
// connection is what ends the body.
struct BodyCase {
    std::string scheme;
    std::string path;
    std::size_t size;
    bool announced;
    bool endsWithConnection;
};

TEST_F(NetHttpEndToEndTest, BodiesOfEveryKindArriveWhole)
{
    const BodyCase cases[] = {
        {"http", "/length/100000", 100000, true, false},
        {"https", "/length/100000", 100000, true, false},
        {"http", "/chunked/100000?chunk=777", 100000, false, false},
        {"https", "/chunked/5000?chunk=1", 5000, false, false},
        {"http", "/close/50000", 50000, false, true},
        {"https", "/close/50000", 50000, false, true},
        {"http", "/trickle/300", 300, true, false},
    };
    for (const BodyCase& c : cases) {
        QvNetEventLog log;
        ClientPtr client = Open(Url(c.scheme, c.path), log);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        // A body that ends with the connection is followed by a disconnect, so waiting for that
        // takes in everything. The other connections stay open and raise no disconnect, so for
        // them the wait must be for completion.
        ASSERT_TRUE(log.WaitFor(c.endsWithConnection ? kQvNetErrDisconnected : kQvNetEvtHttpComplete))
            << c.scheme << c.path;
        const Events events = log.Events();
        // Compared inside EXPECT_TRUE, so a failure does not print up to 100000 bytes twice.
        EXPECT_TRUE(QvNetEventLog::DataOf(events) == Pattern(c.size)) << c.scheme << c.path;
        EXPECT_EQ(Count(events, kQvNetEvtHttpComplete), 1u) << c.scheme << c.path;
        EXPECT_EQ(Has(events, kQvNetEvtHttpLength), c.announced) << c.scheme << c.path;
        if (c.endsWithConnection) {
            EXPECT_GT(Count(events, kQvNetEvtData), 1u) << "a body longer than one read";
            // Completion must come first, otherwise a caller could not tell a whole body from a
            // broken connection.
            EXPECT_LT(IndexOf(events, kQvNetEvtHttpComplete), IndexOf(events, kQvNetErrDisconnected));
            // Once the server has ended the connection, a further request on this client is
            // refused with this code instead of being sent.
            EXPECT_EQ(client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrMustResend);
        }
    }
}

TEST_F(NetHttpEndToEndTest, ABodyCutShortNeverCompletes)
{
    for (const std::string scheme : {"http", "https"}) {
        const Events events = Fetch(Url(scheme, "/drop/10000"), IQvNetClient::kCmdHttpGet, "", true);
        // Of the 10000 bytes announced only 5000 arrive. They are still raised as data, so a
        // caller must wait for completion before it relies on a body.
        EXPECT_TRUE(QvNetEventLog::DataOf(events) == Pattern(5000)) << scheme;
        EXPECT_FALSE(Has(events, kQvNetEvtHttpComplete)) << scheme;
        ASSERT_GE(events.size(), 2u);
        // The cut is reported as a bad response before the disconnect, over http and https alike.
        EXPECT_EQ(events[events.size() - 2].code, kQvNetErrBadResponse) << scheme;
        EXPECT_EQ(events.back().code, kQvNetErrDisconnected) << scheme;
    }
}

struct NoBodyCase {
    std::string path;
    IQvNetClient::CMD command;
    i32 statusEvent;
    const char* statusLine;
};

TEST_F(NetHttpEndToEndTest, AnswersWithoutABodyLeaveTheConnectionReady)
{
    // HEAD asks for a path that has 1000 bytes, so a client that waited for them would hang. The
    // 404 is here because error answers raise no data but do complete, and leave the connection
    // usable.
    const NoBodyCase cases[] = {
        {"/status/204", IQvNetClient::kCmdHttpGet, kQvNetEvtHttpNoContent, "HTTP/1.1 204 No Content"},
        {"/status/304", IQvNetClient::kCmdHttpGet, kQvNetEvtHttpNotModified, "HTTP/1.1 304 Not Modified"},
        {"/length/1000", IQvNetClient::kCmdHttpHead, kQvNetEvtHttpOk, "HTTP/1.1 200 OK"},
        {"/status/404", IQvNetClient::kCmdHttpGet, kQvNetErrHttpNotFound, "HTTP/1.1 404 Not Found"},
    };
    for (const NoBodyCase& c : cases) {
        QvNetEventLog log;
        ClientPtr client = Open(Url("http", c.path), log);
        ASSERT_NE(client, nullptr);
        // The second request shows that the first answer was read to its exact end; bytes left
        // over would be taken for the start of the second.
        for (std::size_t round = 1; round <= 2; ++round) {
            ASSERT_EQ(client->Write(c.command, nullptr, 0), kQvOK) << c.path;
            // Completions are counted because a wait for the event as such would already be met in
            // round 2 by the one from round 1.
            ASSERT_TRUE(log.WaitUntil([&](const Events& events) {
                return Count(events, kQvNetEvtHttpComplete) == round;
            })) << c.path;
        }
        const Events events = log.Events();
        EXPECT_EQ(Count(events, kQvNetEvtConnected), 1u) << "one connection for both: " << c.path;
        EXPECT_EQ(Count(events, c.statusEvent), 2u) << c.path;
        EXPECT_EQ(events[IndexOf(events, c.statusEvent)].data, c.statusLine);
        EXPECT_FALSE(Has(events, kQvNetEvtData)) << c.path;
        EXPECT_FALSE(Has(events, kQvNetErrDisconnected)) << c.path;
    }
}

TEST_F(NetHttpEndToEndTest, ATolvexResponseHeaderIsReported)
{
    const Events events = Fetch(Url("https", "/tolvex-response"));
    // The header raises an event with an error code, but it is only a report: the body still
    // arrives and the exchange still completes.
    EXPECT_TRUE(Has(events, kQvNetErrTolvexResponse));
    EXPECT_EQ(QvNetEventLog::DataOf(events), "tolvex");
    EXPECT_TRUE(Has(events, kQvNetEvtHttpComplete));
}

TEST_F(NetHttpEndToEndTest, AnUntrustedOriginGetsNoRequest)
{
    // A second origin whose self-signed certificate does not come from the test authority;
    // everything else about the request is ordinary.
    const std::unique_ptr<QvStandInServer> untrusted = StartOrigin("self-signed");
    ASSERT_NE(untrusted, nullptr);
    // The URL is put together by hand because Url uses the ports of the fixture's own origin. A
    // POST is used so that a body sent too early would also count as a request.
    const Events events = Fetch("https://localhost:" + std::to_string(untrusted->TlsPort()) + "/echo",
                                IQvNetClient::kCmdHttpPost, "plaintext?", true);
    const std::size_t failure = IndexOf(events, kQvNetErrHandshake);
    ASSERT_LT(failure, events.size());
    EXPECT_EQ(events.back().code, kQvNetErrDisconnected);
    EXPECT_FALSE(Has(events, kQvNetEvtHttpComplete));
    // Expected to run out: the handshake fails before any part of the request may leave the
    // client.
    EXPECT_FALSE(untrusted->WaitForRecords(1, 500)) << "the origin logged a request";
}

}  // namespace
