// The server stand-ins (sim/server/origin.py with its Tolvex endpoint, and
// proxy.py) and their launcher, checked on the wire: raw loopback sockets
// compare whole responses byte for byte, and curl serves as an independent
// client for TLS and the proxy. The certificates come from the test_certs
// fixture; the Tolvex codec vectors from net/tests/data/tolvex/.
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr int kWaitMs = 20'000;
const std::string kCerts = QV_TEST_CERTS_DIR;
// The blank in the password means the pair has to travel as one argument to curl and to proxy.py;
// split at blanks it would give other credentials.
const std::string kProxyUser = "user:pa ss";
const std::string kProxyUserBasic = "Basic dXNlcjpwYSBzcw==";  // base64 of kProxyUser
// Twenty bytes. The s suffix keeps the NUL and what follows it, where a plain literal would end
// the string at the NUL. A server that handled files as text would damage the CR LF, the NUL or
// the 0xFF.
const std::string kFileContent = "file content\r\n\0\xff end"s;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Byte i of the stand-in's pattern bodies is i % 251.
std::string Pattern(size_t offset, size_t size)
{
    // 251 is prime and just below 256, so a block lost or sent twice at a usual buffer size shifts
    // the pattern and shows up in a comparison: Pattern(256, 3) is 5, 6, 7 where Pattern(0, 3) is
    // 0, 1, 2. Only a shift by a multiple of 251 would go unseen.
    std::string bytes;
    for (size_t i = offset; i < offset + size; ++i)
        bytes += static_cast<char>(i % 251);
    return bytes;
}

// A response head that ends the connection: "HTTP/1.1 <status>", the fields,
// then "Connection: close".
std::string HeadClosing(const std::string& status, const std::vector<std::string>& fields = {})
{
    std::string head = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& field : fields)
        head += field + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

// The body the origin's /chunked route has to send: for each chunk its size in lower-case hex and
// its bytes, then the zero chunk and one trailer field. Chunked(2500, 1000) gives chunks of 3e8,
// 3e8 and 1f4 bytes. With size 0 the loop is skipped and only the zero chunk and the trailer are
// left. chunk must not be 0, or offset would not advance.
std::string Chunked(size_t size, size_t chunk)
{
    std::string body;
    for (size_t offset = 0; offset < size; offset += chunk) {
        const size_t length = std::min(chunk, size - offset);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", length);
        // The pattern runs on across the chunk borders: the chunk at offset 1000 starts with byte
        // 1000 % 251 = 247, so chunks sent in the wrong order are noticed.
        body += line + Pattern(offset, length) + "\r\n";
    }
    return body + "0\r\nX-Trailer: done\r\n\r\n";
}

// Equal byte strings; on a difference, where it starts and a little of both
// sides instead of two long bodies.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // Given both ends, mismatch stops at the end of the shorter string, so a body cut short
    // reports its own length as the place of the difference: "abc" against "abcdef" gives 3.
    const size_t at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
                      actual.begin();
    // Shows up to 40 bytes before the difference, with the start held at 0 because size_t cannot
    // go below it. A difference at 100 prints bytes 60 to 139 of both sides. from is at most at,
    // which lies within both strings or at the end of one, so neither substr below can throw.
    const size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at " << at << ":\n  got      "
                                       << testing::PrintToString(actual.substr(from, 80)) << "\n  expected "
                                       << testing::PrintToString(expected.substr(from, 80));
}

// The whole reply to a request that asked for the connection to be closed. The length is the byte
// count of body, NULs included: the body "status 404" gives Content-Length: 10.
std::string StatusReply(const std::string& status, const std::string& body)
{
    return HeadClosing(status, {"Content-Length: " + std::to_string(body.size())}) + body;
}

// A client connection over loopback TCP whose every read and send is bounded.
class Connection {
public:
    // Does not throw: when a step fails, fd is left at -1, IsOpen() is false, reads give nothing
    // and the destructor has nothing to close. The send time-out is set before connect because on
    // Linux it bounds the connecting as well.
    Connection(const char* address, u16 port)
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, address, &peer.sin_addr);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval sendBound{kWaitMs / 1000, 0};
        if (fd >= 0 && (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound) != 0 ||
                        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)) {
            ::close(fd);
            // Reset after the close, or the destructor would close the same number again, which
            // might by then belong to another open file.
            fd = -1;
        }
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would hold the same descriptor and close it a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return fd >= 0; }
    // The number of recv calls that brought bytes. Tests use it to tell a reply written in small
    // pieces from one written at once.
    int Reads() const { return reads; }

    // Sends all of data and goes on after a partial send. MSG_NOSIGNAL makes a write to a
    // connection the peer has closed fail with an error; otherwise SIGPIPE would end the whole
    // test program. False may mean that a part has already gone out, and an empty string succeeds
    // without a call.
    bool Send(const std::string& data)
    {
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t done = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                return false;
            sent += size_t(done);
        }
        return true;
    }

    // Everything until the peer closes (or the bound passes: then Closed()
    // stays false).
    std::string ReadUntilClosed(int realMs = kWaitMs)
    {
        // One deadline covers all the reads, so a peer that sends a byte now and then cannot
        // stretch the wait. The result also holds what an earlier ReadExactly or ReadResponse left
        // in pending.
        const auto giveUp = Deadline(realMs);
        while (ReadMore(giveUp)) {
        }
        return Take(pending.size());
    }

    // count bytes, or fewer when the peer closed or the bound passed.
    std::string ReadExactly(size_t count, int realMs = kWaitMs)
    {
        const auto giveUp = Deadline(realMs);
        // Bytes already in pending count first: when they are enough, the socket is not read at
        // all and Closed() keeps its value.
        while (pending.size() < count && ReadMore(giveUp)) {
        }
        return Take(std::min(count, pending.size()));
    }

    // One response whose body is delimited by Content-Length (or that has
    // none); what follows stays for the next read.
    std::string ReadResponse(int realMs = kWaitMs)
    {
        const auto giveUp = Deadline(realMs);
        size_t headEnd;
        // The search comes before the read, so a response that arrived together with the previous
        // one is found in pending without waiting for more bytes.
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos && ReadMore(giveUp)) {
        }
        // No whole head before the end or the bound: what did come is handed out, so that a failed
        // comparison shows it.
        if (headEnd == std::string::npos)
            return Take(pending.size());
        const std::string head = pending.substr(0, headEnd + 4);
        // The search text starts with the CR LF before the name, so it matches only at the start
        // of a field, and it is case-sensitive. It is 18 characters long, which puts stoul on the
        // first digit. A chunked response has no such field and counts as length 0, so its body
        // would stay in pending.
        const size_t field = head.find("\r\nContent-Length: ");
        const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 18));
        while (pending.size() < head.size() + length && ReadMore(giveUp)) {
        }
        // Shorter than the announced length when the peer closed or the bound passed within the
        // body.
        return Take(std::min(pending.size(), head.size() + length));
    }

    // Set by a read that meets the end of the stream or an error, so a test has to read before it
    // asks. After a read that merely ran out of time it is still false, which is how the tests
    // tell a quiet connection from a closed one.
    bool Closed() const { return closed; }

private:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point Deadline(int realMs) { return Clock::now() + std::chrono::milliseconds(realMs); }

    // Appends what one read gives; false at the end of the stream or the bound.
    bool ReadMore(Clock::time_point giveUp)
    {
        if (fd < 0 || closed)
            return false;
        // poll gets what is left of the caller's deadline, not a fresh bound. A rest of 0 or less
        // has to be caught before the call, because poll takes a negative time-out as a wait
        // without end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        pollfd watch{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&watch, 1, int(left)) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 is the peer's orderly end and -1 an error such as a reset; both count as closed.
        if (got <= 0) {
            closed = true;
            return false;
        }
        ++reads;
        pending.append(chunk, size_t(got));
        return true;
    }

    // Takes count bytes off the front of pending and leaves the rest for the next read, which lets
    // pipelined answers be read one by one.
    std::string Take(size_t count)
    {
        std::string taken = pending.substr(0, count);
        pending.erase(0, count);
        return taken;
    }

    int fd = -1;
    int reads = 0;
    bool closed = false;
    // Bytes received but not yet handed out. One recv may bring the end of one response and the
    // start of the next.
    std::string pending;
};

// curl as an independent client: downloads url into a file and reports
// "<status> <bytes> <exit code>". Options name the proxy, or "--noproxy *".
struct CurlResult {
    // What curl printed through --write-out, such as "200 3000 0", or a sentence naming the step
    // that went wrong, which then shows up in the failed comparison.
    std::string summary;
    std::string body;
};

// Starts curl, takes its summary line from the output pipe and the body from a file, so the two
// cannot mix. The caller's options come after the fixed ones and before the url.
CurlResult Curl(const QvTempFolder& folder, const std::string& url, const std::vector<std::string>& options = {})
{
    // Each call in the same folder uses this file name. The old file is removed before curl
    // starts, so a run that writes nothing gives an empty body and not the one of the call before.
    const std::string output = folder / "curl-body";
    // -q works only as the first argument; it keeps a curlrc of the user from changing the run.
    // The doubled backslash hands curl the two characters it writes as a newline, which ends the
    // line that ReadLine waits for. The certificate authority is the tests' own, since the
    // system's store does not know it.
    std::vector<std::string> arguments{"-q", "--silent", "--max-time", "20", "--cacert",
                                       kCerts + "/ca.pem", "--output", output, "--write-out",
                                       "%{http_code} %{size_download} %{exitcode}\\n"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    ::unlink(output.c_str());
    QvChildProcess curl;
    if (!curl.Start("curl", arguments))
        return {"curl did not start", ""};
    CurlResult result{curl.ReadLine(kWaitMs).value_or("no summary from curl"), ""};
    // The body file is complete once curl has ended.
    if (!curl.Reap(kWaitMs))
        return {"curl did not end", ""};
    result.body = QvReadTestFile(output).value_or("");
    return result;
}

// Each test gets an origin of its own with both listeners and a folder of
// files ("data.bin" inside, "secret" beside it); proxies start on demand.
class StandInsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lies beside the served folder, not in it, as the target for the requests that try to
        // climb out with ".." in RoutesAnswerTheSameDirectlyAndThroughTheProxy.
        ASSERT_TRUE(QvWriteTestFile(folder / "secret", "secret"));
        ASSERT_EQ(::mkdir((folder / "files").c_str(), 0700), 0);
        ASSERT_TRUE(QvWriteTestFile(folder / "files/data.bin", kFileContent));
        // Port 0 lets the system choose free ports, so suites running at the same time do not
        // collide. The chosen ones are known after Start and are asked for with Port() and
        // TlsPort().
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--files", folder / "files"}));
    }

    // options comes by value and gets the port put in front. QvStandInServer refuses a second
    // Start while it runs, so a test that wants the proxy with other options has to stop it first.
    bool StartProxy(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--port", "0"});
        return proxy.Start(QvStandInScript("proxy.py"), options);
    }

    // Host and port as they stand in absolute request targets, in CONNECT and in Host fields. The
    // port exists once SetUp has started the origin.
    std::string OriginAuthority() const { return "127.0.0.1:" + std::to_string(origin.Port()); }

    // Sends request on a fresh connection to the given port and returns all
    // that comes back until the stand-in closes.
    static std::string Exchange(u16 port, const std::string& request, const char* address = "127.0.0.1")
    {
        Connection connection(address, port);
        EXPECT_TRUE(connection.IsOpen());
        EXPECT_TRUE(connection.Send(request));
        std::string reply = connection.ReadUntilClosed();
        EXPECT_TRUE(connection.Closed()) << "the stand-in kept the connection open";
        return reply;
    }

    // Declared before the servers and so destroyed after them: the files they serve are still
    // there while they shut down.
    QvTempFolder folder;
    QvStandInServer origin;
    QvStandInServer proxy;
};

TEST_F(StandInsTest, ReadyLineNamesTheListeningPorts)
{
    EXPECT_NE(origin.Port(), 0);
    EXPECT_NE(origin.TlsPort(), 0);
    EXPECT_NE(origin.Port(), origin.TlsPort());
    ASSERT_TRUE(StartProxy());
    EXPECT_NE(proxy.Port(), 0);
    EXPECT_EQ(proxy.TlsPort(), 0);
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        EXPECT_TRUE(Connection(address, origin.Port()).IsOpen()) << address;
        EXPECT_TRUE(Connection(address, origin.TlsPort()).IsOpen()) << address;
    }
}

TEST_F(StandInsTest, LogsTheRequestHeadExactlyAsReceived)
{
    // Six bytes, matching the Content-Length below: after the A come a lone 0xE9, which is no
    // valid UTF-8, a NUL, a quote, a backslash and a newline. Each of those five needs care in a
    // JSON log line to come back unchanged.
    const std::string body = "A\xe9\0\"\\\n"s;
    const std::string reply =
        Exchange(origin.Port(), "POST /echo?x=1 HTTP/1.1\r\nHOST: 127.0.0.1\r\nx-Mixed-CASE:  two  spaces \t\r\n"
                                "Accept: */*\r\nContent-Length: 6\r\nConnection: close\r\n\r\n" + body,
                 "127.0.0.2");
    EXPECT_EQ(reply, StatusReply("200 OK", "echo"));

    ASSERT_TRUE(origin.WaitForRecords(1));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 1u);
    const QvStandInRecord& record = records[0];
    EXPECT_EQ(record.kind, "request");
    EXPECT_EQ(record.listener, "plain");
    EXPECT_EQ(record.address, "127.0.0.2");
    EXPECT_EQ(record.requestLine, "POST /echo?x=1 HTTP/1.1");
    // Names keep their spelling and their order. A value loses the blanks and tabs around it and
    // keeps those inside: "  two  spaces \t" is logged as "two  spaces".
    EXPECT_EQ(record.headers, (Headers{{"HOST", "127.0.0.1"},
                                       {"x-Mixed-CASE", "two  spaces"},
                                       {"Accept", "*/*"},
                                       {"Content-Length", "6"},
                                       {"Connection", "close"}}));
    // Header() finds a name in whatever case it is asked for, and an absent field gives nullopt,
    // not an empty string.
    EXPECT_EQ(record.Header("host"), "127.0.0.1");
    EXPECT_EQ(record.Header("X-MIXED-case"), "two  spaces");
    EXPECT_EQ(record.Header("Cookie"), std::nullopt);
    EXPECT_EQ(record.bodyLength, 6u);
    EXPECT_EQ(record.body, body);
}

TEST_F(StandInsTest, KeepsTheConnectionAndReadsChunkedBodies)
{
    Connection connection("127.0.0.1", origin.Port());
    // Longer than the 4096 bytes of a body that the log keeps, so the second record shows the full
    // bodyLength of 10000 beside a body cut to its start.
    const std::string longBody = Pattern(0, 10'000);
    // The chunk extension and the trailer must be read and dropped. Left in the stream they would
    // be taken for the start of the next request on this connection. The chunks of 5 and 6 bytes
    // make "hello world", 11 bytes.
    ASSERT_TRUE(connection.Send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\n\r\n"));
    EXPECT_EQ(connection.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\necho");
    ASSERT_TRUE(connection.Send("PUT /length/3 HTTP/1.1\r\nHost: a\r\nContent-Length: 10000\r\n\r\n" + longBody));
    EXPECT_EQ(connection.ReadResponse(),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n" + Pattern(0, 3));
    // A target in absolute form is answered by its path alone: the port 1 named in it is not
    // contacted, yet the log keeps the target as it was sent.
    ASSERT_TRUE(connection.Send("GET http://127.0.0.1:1/length/10 HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(connection.ReadUntilClosed(), StatusReply("200 OK", Pattern(0, 10)));
    EXPECT_TRUE(connection.Closed());

    ASSERT_TRUE(origin.WaitForRecords(3));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bodyLength, 11u);
    EXPECT_EQ(records[0].body, "hello world");
    EXPECT_EQ(records[1].bodyLength, 10'000u);
    EXPECT_EQ(records[1].body, longBody.substr(0, 4096));
    EXPECT_EQ(records[2].requestLine, "GET http://127.0.0.1:1/length/10 HTTP/1.1");
}

// Every route, once straight to the origin and once through the proxy in
// absolute form: the proxy must hand back the very same bytes.
TEST_F(StandInsTest, RoutesAnswerTheSameDirectlyAndThroughTheProxy)
{
    struct Case {
        std::string request;  // method and target
        std::string reply;
    };
    const std::string notFound = StatusReply("404 Not Found", "status 404");
    // HEAD gets the head of the matching GET and no body. /chunked without a chunk parameter uses
    // chunks of 1000 bytes. /drop/1001 announces 1001 bytes and closes after 500, the half rounded
    // down. 204 and 304 carry neither body nor length. The target of /redirect is percent-decoded
    // before it goes into Location, so %20 comes out as a blank. The /file requests that climb
    // out, as text or escaped, get the same 404 as a name that does not exist.
    const std::vector<Case> cases = {
        {"GET /echo", StatusReply("200 OK", "echo")},
        {"HEAD /echo", HeadClosing("200 OK", {"Content-Length: 4"})},
        {"GET /length/0", StatusReply("200 OK", "")},
        {"GET /length/70000", StatusReply("200 OK", Pattern(0, 70'000))},
        {"HEAD /length/100", HeadClosing("200 OK", {"Content-Length: 100"})},
        {"GET /chunked/2500?chunk=1000", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(2500, 1000)},
        {"GET /chunked/1500", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(1500, 1000)},
        {"GET /chunked/0", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(0, 1000)},
        {"HEAD /chunked/100", HeadClosing("200 OK", {"Transfer-Encoding: chunked"})},
        {"GET /close/2500", HeadClosing("200 OK") + Pattern(0, 2500)},
        {"GET /drop/1001", HeadClosing("200 OK", {"Content-Length: 1001"}) + Pattern(0, 500)},
        {"GET /trickle/20", StatusReply("200 OK", Pattern(0, 20))},
        {"GET /status/404", notFound},
        {"DELETE /status/503", StatusReply("503 Service Unavailable", "status 503")},
        {"GET /status/204", HeadClosing("204 No Content")},
        {"GET /status/304", HeadClosing("304 Not Modified")},
        {"GET /redirect/307?to=http%3A%2F%2F127.0.0.2%3A8%2Fa%3Fb%3Dc%26d%20e",
         HeadClosing("307 Temporary Redirect", {"Location: http://127.0.0.2:8/a?b=c&d e", "Content-Length: 8"}) +
             "redirect"},
        {"GET /redirect/301?to=%2Fx", HeadClosing("301 Moved Permanently", {"Location: /x", "Content-Length: 8"}) +
                                          "redirect"},
        {"GET /chain/2", HeadClosing("302 Found", {"Location: /chain/1", "Content-Length: 5"}) + "chain"},
        {"GET /chain/0", StatusReply("200 OK", "end")},
        {"GET /tolvex-response", HeadClosing("200 OK", {"TolvexResponse: 1", "Content-Length: 6"}) + "tolvex"},
        {"GET /file/data.bin", StatusReply("200 OK", kFileContent)},
        {"GET /file/..", notFound},
        {"GET /file/.", notFound},
        {"GET /file/%2e%2e", notFound},
        {"GET /file/..%2fsecret", notFound},
        {"GET /file/..%5csecret", notFound},
        {"GET /file/data.bin%00", notFound},
        {"GET /file/missing", notFound},
        {"GET /file/", notFound},
        {"GET /nowhere", notFound},
        {"GET /length/x", notFound},
    };
    ASSERT_TRUE(StartProxy());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.request);
        const std::string method = test.request.substr(0, test.request.find(' '));
        const std::string target = test.request.substr(method.size() + 1);
        const std::string rest = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\nConnection: close\r\n\r\n";
        EXPECT_TRUE(SameBytes(Exchange(origin.Port(), method + " " + target + rest), test.reply));
        EXPECT_TRUE(SameBytes(Exchange(proxy.Port(), method + " http://" + OriginAuthority() + target + rest),
                              test.reply))
            << "through the proxy";
    }
}

TEST_F(StandInsTest, TrickleWritesOneByteAtATime)
{
    Connection connection("127.0.0.1", origin.Port());
    ASSERT_TRUE(connection.Send("GET /trickle/30 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(connection.ReadUntilClosed(), StatusReply("200 OK", Pattern(0, 30)));
    // About 80 bytes a millisecond apart: even a slow reader sees many reads.
    EXPECT_GT(connection.Reads(), 10);
}

TEST_F(StandInsTest, OriginRefusesMalformedRequestsWithoutLoggingThem)
{
    // Each request breaks one rule: no request line at all, bare LF line ends, a field without a
    // colon, a blank before the colon, an unknown HTTP version, two kinds of framing at once, a
    // negative length, a chunk size that is no hex number, CONNECT sent to an origin, and a
    // request line that is too long.
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET /echo HTTP/1.1\nHost: a\n\n",
        "GET /echo HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET /echo HTTP/1.1\r\nName : value\r\n\r\n",
        "GET /echo HTTP/2.0\r\n\r\n",
        "GET /echo HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n",
        "GET /" + std::string(70'000, 'a') + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(Exchange(origin.Port(), request), StatusReply("400 Bad Request", "status 400"));
    }
    // Sent after the ten refused requests. Once its record is there, a count of 1 shows that none
    // of the ten was logged, and the answer shows that the origin still works.
    EXPECT_EQ(Exchange(origin.Port(), "GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n"), StatusReply("200 OK", "echo"));
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().size(), 1u);
}

// curl checks the framing on its own, verifies the test authority's
// certificate for both names, and tunnels TLS through the proxy.
TEST_F(StandInsTest, CurlFetchesFromEveryListenerAndThroughTheProxy)
{
    struct Case {
        std::string url;  // with PORT and TLS_PORT for the origin's ports
        bool viaProxy;
        std::string listener;
        std::string address;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:PORT/length/3000", false, "plain", "127.0.0.1", Pattern(0, 3000)},
        {"http://127.0.0.2:PORT/chunked/3000?chunk=700", false, "plain", "127.0.0.2", Pattern(0, 3000)},
        {"http://127.0.0.1:PORT/close/5000", false, "plain", "127.0.0.1", Pattern(0, 5000)},
        {"https://localhost:TLS_PORT/close/5000", false, "tls", "127.0.0.1", Pattern(0, 5000)},
        {"https://127.0.0.2:TLS_PORT/chunked/5000?chunk=333", false, "tls", "127.0.0.2", Pattern(0, 5000)},
        {"https://127.0.0.1:TLS_PORT/file/data.bin", false, "tls", "127.0.0.1", kFileContent},
        {"http://localhost:PORT/chunked/3000", true, "plain", "127.0.0.1", Pattern(0, 3000)},
        {"https://localhost:TLS_PORT/length/5000", true, "tls", "127.0.0.1", Pattern(0, 5000)},
    };
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    const std::vector<std::string> proxyOptions{"--proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()),
                                                "--proxy-user", kProxyUser};
    // Records expected so far. A transfer adds one record at the origin, with or without the proxy
    // between, so after the wait the last record belongs to the current case.
    size_t logged = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        std::string url = test.url;
        // TLS_PORT has to be replaced first because it ends in PORT: the other way round, the
        // plain port would land behind "TLS_". Once it is gone, the second search finds nothing in
        // an https url.
        if (const size_t at = url.find("TLS_PORT"); at != std::string::npos)
            url.replace(at, 8, std::to_string(origin.TlsPort()));
        if (const size_t at = url.find("PORT"); at != std::string::npos)
            url.replace(at, 4, std::to_string(origin.Port()));
        const CurlResult result = Curl(folder, url, test.viaProxy ? proxyOptions : std::vector<std::string>{"--noproxy", "*"});
        // Status, bytes downloaded and curl's exit code, such as "200 3000 0". The closing 0 also
        // says that curl accepted the framing and, over TLS, the certificate.
        EXPECT_EQ(result.summary, "200 " + std::to_string(test.body.size()) + " 0");
        EXPECT_TRUE(SameBytes(result.body, test.body));
        ASSERT_TRUE(origin.WaitForRecords(++logged));
        const QvStandInRecord record = origin.Records().back();
        EXPECT_EQ(record.listener, test.listener);
        EXPECT_EQ(record.address, test.address);
        // The credentials are meant for the proxy alone. It has to take them off a forwarded plain
        // request, and in a tunnel they belong to the CONNECT, not to the request inside.
        EXPECT_EQ(record.Header("Proxy-Authorization"), std::nullopt);
    }
}

// Three connections in different states: one answered and kept open, one stuck in the middle of a
// request head, and one connected to the TLS port without a handshake. None of them may hold up
// the stop.
TEST_F(StandInsTest, StopsCleanlyWhileConnectionsAreOpen)
{
    Connection idle("127.0.0.1", origin.Port());
    Connection midHead("127.0.0.2", origin.Port());
    Connection tls("127.0.0.1", origin.TlsPort());
    ASSERT_TRUE(midHead.Send("GET /echo HTTP/1.1\r\nHost:"));
    ASSERT_TRUE(idle.Send("GET /echo HTTP/1.1\r\n\r\n"));
    // Waiting for this answer makes sure that the idle connection's request was handled before the
    // stop; otherwise the count of one record below would depend on timing.
    ASSERT_FALSE(idle.ReadResponse().empty());

    const auto start = std::chrono::steady_clock::now();
    origin.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(origin.StoppedCleanly());
    EXPECT_LT(took, std::chrono::milliseconds(QvStandInServer::kStopBoundMs));
    // Reading to the end is needed first, because Closed() changes only in a read.
    for (Connection* connection : {&idle, &midHead, &tls}) {
        connection->ReadUntilClosed();
        EXPECT_TRUE(connection->Closed());
    }
    EXPECT_EQ(origin.Records().size(), 1u) << "records stay readable after the stop";
}

// A test that dies without stopping its stand-ins must not leave them
// running: the end of their input pipe stops them.
TEST_F(StandInsTest, StandInsEndWhenTheirInputCloses)
{
    // With a Tolvex endpoint the input carries control lines; its end still stops the origin.
    ASSERT_TRUE(QvWriteTestFile(folder / "tolvex.json", R"({"auth": "no-finish"})"));
    // The scripts are started through QvChildProcess and not QvStandInServer, so that closing the
    // input is the only thing the test does to end them. The log option has to be given by hand
    // here.
    for (const auto& [script, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"origin.py", {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                            kCerts + "/localhost.key"}},
             {"origin.py", {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                            kCerts + "/localhost.key", "--tolvex", folder / "tolvex.json"}},
             {"proxy.py", {"--port", "0"}}}) {
        SCOPED_TRACE(script + " " + arguments.back());
        std::vector<std::string> argv{QvStandInScript(script)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {"--log", folder / (script + ".log")});
        QvChildProcess standIn;
        ASSERT_TRUE(standIn.Start("python3", argv));
        // rfind from position 0 looks only at the start of the line, so the result 0 means that it
        // begins with this text. Without a line the value is "", which gives npos and fails the
        // assertion.
        ASSERT_EQ(standIn.ReadLine(kWaitMs).value_or("").rfind("READY port=", 0), 0u);
        standIn.CloseInput();
        // Reap gives the raw wait status, not the exit code, hence the macros below: an end by a
        // signal must not pass for a clean exit.
        const std::optional<int> status = standIn.Reap(kWaitMs);
        ASSERT_TRUE(status.has_value()) << "still running with its input closed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
}

TEST_F(StandInsTest, ProxyRefusesRequestsWithoutTheRightCredentials)
{
    // No credentials, a wrong password, the right token under the wrong scheme, a token that is no
    // base64, and the right credentials in the field that is meant for the origin.
    const std::vector<std::string> credentials = {
        "",
        "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n",  // user:pass
        "Proxy-Authorization: Bearer dXNlcjpwYSBzcw==\r\n",
        "Proxy-Authorization: Basic !!!\r\n",
        "Authorization: " + kProxyUserBasic + "\r\n",
    };
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    const std::string refusal = HeadClosing("407 Proxy Authentication Required",
                                            {"Proxy-Authenticate: Basic realm=\"stand-in\"", "Content-Length: 10"}) +
                                "status 407";
    for (const std::string& credential : credentials) {
        SCOPED_TRACE(credential);
        const std::string head = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\n" + credential;
        EXPECT_EQ(Exchange(proxy.Port(), "GET http://" + OriginAuthority() + "/echo" + head + "Connection: close\r\n\r\n"),
                  refusal);
        EXPECT_EQ(Exchange(proxy.Port(), "CONNECT " + OriginAuthority() + head + "\r\n"), refusal);
    }
    // Each of the five credentials is tried with a GET and with a CONNECT, which makes ten
    // records: the proxy logs the requests it refuses for their credentials.
    ASSERT_TRUE(proxy.WaitForRecords(2 * credentials.size()));
    EXPECT_EQ(proxy.Records().size(), 2 * credentials.size());
    EXPECT_TRUE(origin.Records().empty()) << "a refused request reached the origin";
}

TEST_F(StandInsTest, ProxyForwardsInOriginFormWithoutProxyFields)
{
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    Connection connection("127.0.0.1", proxy.Port());
    // proxy-connection is written in lower case on purpose: the proxy has to recognise its own
    // fields whatever their case. X-Custom stands for the fields it must hand on.
    const std::string head = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\nProxy-Authorization: " + kProxyUserBasic +
                             "\r\nproxy-connection: keep-alive\r\nX-Custom: kept\r\n";
    ASSERT_TRUE(connection.Send("GET http://" + OriginAuthority() + "/echo?q=1" + head + "\r\n"));
    EXPECT_EQ(connection.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\necho");
    // Goes over the same connection as the GET, so the proxy must have kept it open, and must have
    // read the first answer to exactly its end.
    ASSERT_TRUE(connection.Send("POST http://" + OriginAuthority() + "/chunked/1200?chunk=500" + head +
                                "Content-Length: 5\r\nConnection: close\r\n\r\nhello"));
    EXPECT_TRUE(SameBytes(connection.ReadUntilClosed(),
                          HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(1200, 500)));

    ASSERT_TRUE(origin.WaitForRecords(2));
    ASSERT_TRUE(proxy.WaitForRecords(2));
    const std::vector<QvStandInRecord> received = origin.Records();
    const std::vector<QvStandInRecord> forwarded = proxy.Records();
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(forwarded.size(), 2u);
    // The origin sees the target without scheme and authority. Of the four fields sent, the two
    // meant for the proxy are gone and the other two are left.
    EXPECT_EQ(received[0].requestLine, "GET /echo?q=1 HTTP/1.1");
    EXPECT_EQ(received[0].headers, (Headers{{"Host", OriginAuthority()}, {"X-Custom", "kept"}}));
    EXPECT_EQ(received[1].requestLine, "POST /chunked/1200?chunk=500 HTTP/1.1");
    EXPECT_EQ(received[1].body, "hello");
    // The proxy's own log shows the request as it came in: absolute target, credentials and
    // Proxy-Connection included.
    EXPECT_EQ(forwarded[0].kind, "forward");
    EXPECT_EQ(forwarded[0].requestLine, "GET http://" + OriginAuthority() + "/echo?q=1 HTTP/1.1");
    EXPECT_EQ(forwarded[0].Header("Proxy-Authorization"), kProxyUserBasic);
    EXPECT_EQ(forwarded[0].Header("Proxy-Connection"), "keep-alive");
    EXPECT_EQ(forwarded[1].bodyLength, 5u);
}

TEST_F(StandInsTest, ProxyConnectRepliesAsConfiguredAndRelays)
{
    struct Case {
        std::vector<std::string> options;
        std::string reply;
        // Whether the proxy relays after its reply. If not, it must close without another byte.
        bool tunnels;
        bool sendEarly;  // the tunnelled request goes out with the CONNECT
    };
    const std::string refusal = HeadClosing("407 Proxy Authentication Required",
                                            {"Proxy-Authenticate: Basic realm=\"stand-in\"", "Content-Length: 10"}) +
                                "status 407";
    const std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: stand-in\r\n\r\n";
    // "extra-bytes" appends XYZ behind the blank line, so a client finds bytes after the head
    // before it has sent anything into the tunnel. "407" refuses even a client with the right
    // credentials, which the CONNECT below carries. "garbage" is no HTTP status line at all.
    const std::vector<Case> cases = {
        {{}, established, true, false},
        {{"--connect-reply", "normal"}, established, true, true},
        {{"--connect-reply", "extra-bytes"}, "HTTP/1.1 200 Connection established\r\n\r\nXYZ", true, false},
        {{"--connect-reply", "407"}, refusal, false, false},
        {{"--connect-reply", "407", "--require-auth", kProxyUser}, refusal, false, false},
        {{"--connect-reply", "garbage"}, "NONSENSE\r\n\r\n", false, false},
    };
    const std::string tunnelled = "GET /echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    const std::string connect = "CONNECT " + OriginAuthority() + " HTTP/1.1\r\nHost: " + OriginAuthority() +
                                "\r\nProxy-Authorization: " + kProxyUserBasic + "\r\n\r\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.options.empty() ? "default" : test.options[1]);
        ASSERT_TRUE(StartProxy(test.options));
        Connection connection("127.0.0.1", proxy.Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.Send(test.sendEarly ? connect + tunnelled : connect));
        // Takes exactly the expected reply. Tunnelled bytes that arrive with it stay in the
        // connection's buffer for the read further down.
        EXPECT_EQ(connection.ReadExactly(test.reply.size()), test.reply);
        // For this reply the proxy pauses before the blank line that ends the head, so a client
        // that takes its first read for the whole head is caught. The other replies are not timed.
        if (test.reply == established) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
                << "the blank line came without the pause";
        }
        // A refused CONNECT leaves the one record of the request; there is no relay to log.
        if (!test.tunnels) {
            EXPECT_EQ(connection.ReadUntilClosed(), "");
            EXPECT_TRUE(connection.Closed());
            ASSERT_TRUE(proxy.WaitForRecords(1));
            EXPECT_EQ(proxy.Records().size(), 1u);
            // Needed in this branch and at the loop's end: the next case starts the same object
            // with other options, and a running one refuses to start.
            proxy.Stop();
            continue;
        }
        if (!test.sendEarly) {
            ASSERT_TRUE(connection.Send(tunnelled));
        }
        const std::string answer = connection.ReadUntilClosed();
        EXPECT_EQ(answer, StatusReply("200 OK", "echo"));

        // The second record carries the byte counts of the whole tunnel, which are final only when
        // the tunnel has ended, so the test reads to the close before it waits for the records.
        ASSERT_TRUE(proxy.WaitForRecords(2));
        const std::vector<QvStandInRecord> records = proxy.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, "connect");
        EXPECT_EQ(records[0].requestLine, "CONNECT " + OriginAuthority() + " HTTP/1.1");
        EXPECT_EQ(records[0].Header("Host"), OriginAuthority());
        EXPECT_EQ(records[1].kind, "relay");
        EXPECT_EQ(records[1].target, OriginAuthority());
        // The counts cover the tunnelled bytes alone. Neither the CONNECT head, even when the
        // inner request was sent along with it, nor the proxy's own reply, nor the XYZ of
        // "extra-bytes" is included.
        EXPECT_EQ(records[1].bytesUp, tunnelled.size());
        EXPECT_EQ(records[1].bytesDown, answer.size());
        proxy.Stop();
    }
}

TEST_F(StandInsTest, ProxyRefusesLongAndMalformedRequestLines)
{
    ASSERT_TRUE(StartProxy());
    const std::string prefix = "GET http://" + OriginAuthority() + "/";
    const std::string version = " HTTP/1.1";
    // A request line of exactly length characters, CR LF not counted, with the path filled up with
    // "a". length must be at least the sum of prefix and version, or the unsigned subtraction
    // would wrap around.
    const auto lineOf = [&](size_t length) {
        return prefix + std::string(length - prefix.size() - version.size(), 'a') + version;
    };
    const std::string badRequest = StatusReply("400 Bad Request", "status 400");
    struct Case {
        std::string request;
        std::string reply;
    };
    // 65536 characters is the longest line the proxy takes, and that request gets the 404 of an
    // unknown path; one character more is a 400. The other cases are a line that is no HTTP, a
    // target without scheme and host, a scheme other than http, and a CONNECT target without a
    // port.
    const std::vector<Case> cases = {
        {lineOf(65'537) + "\r\n\r\n", badRequest},
        {lineOf(65'536) + "\r\nConnection: close\r\n\r\n", StatusReply("404 Not Found", "status 404")},
        {"NOT HTTP AT ALL\r\n\r\n", badRequest},
        {"GET /echo HTTP/1.1\r\nHost: a\r\n\r\n", badRequest},
        {"GET ftp://127.0.0.1/echo HTTP/1.1\r\n\r\n", badRequest},
        {"CONNECT no-port HTTP/1.1\r\n\r\n", badRequest},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.request.substr(0, 60));
        EXPECT_TRUE(SameBytes(Exchange(proxy.Port(), test.request), test.reply));
    }
}

// The Tolvex endpoint of the origin (--tolvex). Its packets are checked
// against the shared codec vectors and against packets this test writes with
// its own small writer, so the stand-in's codec is not checked by itself.

struct TestHump {
    // system, command and the attribute tags are kept without padding. Tag brings them to four
    // bytes when a packet is written, and Untag undoes it when one is read back.
    std::string system;
    std::string command;
    // A list and not a map, because the order of the attributes decides the packet's bytes.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Travels as the fourth byte of the END that closes the hump.
    u8 result = 0;

    // Compares all four members, result included, so one EXPECT_EQ on a list of humps covers
    // order, tags, data and results.
    bool operator==(const TestHump&) const = default;
    // The data of the first attribute with this tag.
    std::optional<std::string> Attribute(const std::string& tag) const
    {
        for (const auto& [name, data] : attributes) {
            if (name == tag)
                return data;
        }
        return std::nullopt;
    }
};
using Humps = std::vector<TestHump>;

constexpr u32 kAppVersion = 0x03900000;  // 3.90, as the vectors carry it

// Exactly four bytes: longer text is cut and shorter text is filled with NULs, so "A" becomes A
// and three NULs. The packet writer can join tags without separators because of this.
std::string Tag(const std::string& text)
{
    std::string tag = text.substr(0, 4);
    tag.resize(4, '\0');
    return tag;
}

// Four bytes, least significant first: U32(0x100) is 00 01 00 00. Attribute lengths and numeric
// attribute data are written this way, the app version in the packet's head is not.
std::string U32(u32 value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// Bytes 8 on of a packet of n bytes, m = n - 8: byte 8 + i is XORed with
// (((i ^ m) + i) & 0xFF) ^ 0x5A.
std::string Scrambled(std::string packet)
{
    // The key depends on position and length alone, so a second run restores the packet and the
    // same function scrambles and unscrambles. Bytes 0 to 7, the magic and the version digits,
    // stay readable. In a packet of 24 bytes m is 16, and byte 8 is XORed with ((0 ^ 16) + 0) ^
    // 0x5A = 0x4A. The packet must have at least 8 bytes, or m would wrap around.
    const size_t m = packet.size() - 8;
    for (size_t i = 0; i < m; ++i)
        packet[8 + i] = static_cast<char>(u8(packet[8 + i]) ^ ((((i ^ m) + i) & 0xFF) ^ 0x5A));
    return packet;
}

// A packet as it travels: versions 1 and 2 without the app header, 3 and 5 scrambled.
std::string TolvexPacket(int version, const Humps& humps, u8 packetByte = 0, const std::string& appId = "TNDR",
                         u32 appVersion = kAppVersion)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", version);
    // After the magic come four version digits, the app header where the version has one, the
    // humps, and a last END with the packet byte. A version 3 packet without humps is therefore 8
    // + 8 + 4 = 20 bytes long.
    std::string packet = "QvCL"s + digits;
    if (version != 1 && version != 2) {
        packet += Tag(appId);
        // Most significant byte first, the reverse of U32: 0x03900000 goes out as 03 90 00 00, as
        // the literal packet in HoldsTheGivenLoginPackets has it.
        for (int shift = 24; shift >= 0; shift -= 8)
            packet += static_cast<char>((appVersion >> shift) & 0xFF);
    }
    // Neither humps nor attributes are counted in the packet. A reader knows the end of a hump by
    // an END in the place of a tag, and the end of the packet by an END in the place of a system.
    for (const TestHump& hump : humps) {
        packet += Tag(hump.system) + Tag(hump.command);
        for (const auto& [tag, data] : hump.attributes)
            packet += Tag(tag) + U32(u32(data.size())) + data;
        // The s suffix matters: added to a plain literal, the char would move the pointer instead
        // of being appended.
        packet += "END"s + static_cast<char>(hump.result);
    }
    packet += "END"s + static_cast<char>(packetByte);
    // Comes last because the key depends on the final length of the packet.
    return version == 3 || version == 5 ? Scrambled(packet) : packet;
}

// Puts the humps a test wrote into the form in which the origin's records report them.
// QvStandInHump takes the result before the attributes, TestHump after them.
std::vector<QvStandInHump> Logged(const Humps& humps)
{
    std::vector<QvStandInHump> logged;
    for (const TestHump& hump : humps)
        logged.push_back({hump.system, hump.command, hump.result, hump.attributes});
    return logged;
}

struct Vector {
    std::string name;
    std::string outcome;  // "packet", "accepted", "plain" or the reader's result code
    std::string bytes;
};

// The shared codec vectors: "NAME OUTCOME HEX..." a line, '#' comments.
std::vector<Vector> ReadVectors()
{
    // A file that cannot be read gives an empty list and no error. TolvexStandInTest checks for
    // that in its SetUp, so that loops over the vectors cannot pass without having compared
    // anything.
    std::vector<Vector> vectors;
    const std::string text = QvReadTestFile(QV_TOLVEX_VECTORS).value_or("");
    // A line counts only when a newline ends it, so an unfinished last line would be left out.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> words;
        for (size_t at = 0, space; at < line.size(); at = space + 1) {
            // For the last word find gives npos, which min turns into the line's end; the step to
            // space + 1 then ends the loop.
            space = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, space - at));
        }
        // at() throws on a line with fewer than two words, so a damaged file is noticed and not
        // read as an empty vector.
        Vector vector{words.at(0), words.at(1), ""};
        // The hex digits may be spread over several words, which are joined in order: "5176 434c"
        // gives the four bytes QvCL. A vector without hex words has no bytes.
        for (size_t word = 2; word < words.size(); ++word) {
            for (size_t digit = 0; digit + 1 < words[word].size(); digit += 2)
                vector.bytes += static_cast<char>(std::stoi(words[word].substr(digit, 2), nullptr, 16));
        }
        vectors.push_back(vector);
    }
    return vectors;
}

// Gives a reference into vectors, which must outlive its use. For an unknown name the test is
// marked as failed, and the caller still gets a vector without bytes to go on with.
const Vector& VectorNamed(const std::vector<Vector>& vectors, const std::string& name)
{
    // Static, because the function returns a reference and a local one would be gone after the
    // return.
    static const Vector none{"missing " + name, "", ""};
    for (const Vector& vector : vectors) {
        if (vector.name == name)
            return vector;
    }
    ADD_FAILURE() << "no vector " << name;
    return none;
}

// fields holds whole header lines, each with its own CR LF, since the blank line follows at once:
// "Cookie: session=1\r\n". Without a Connection field the connection stays open, as HTTP/1.1 has
// it by default.
std::string TolvexPost(const std::string& body, const std::string& fields = "")
{
    return "POST /tolvex/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           fields + "\r\n" + body;
}

// The reply expected from the Tolvex endpoint, in the order in which it writes its fields: the
// extra ones, then the length, then Connection.
std::string Answer(const std::string& body, const std::string& fields = "", const std::string& connection = "keep-alive")
{
    return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + connection + "\r\n\r\n" + body;
}

// An unreadable packet is refused without closing, unlike a malformed HTTP request: the HTTP
// framing was intact, so the origin knows where the next request starts.
const std::string kRefused = "HTTP/1.1 400 Bad Request\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nstatus 400";
// A login by user id alone, the request behind the vector tndr-logn and most of the packets
// derived from it.
const TestHump kLogn{"TNDR", "LOGN", {{"USID", "42"}}};
// BARC is a number in four bytes while FWVR is text. In the JSON control lines the same number
// reads 305419896.
const TestHump kBegin{"AUTH", "BEGN", {{"BARC", U32(0x12345678)}, {"FWVR", "2.10B"}}};
// What the stand-in answers to AUTH BEGN by default: a device read of 16 bytes at 0x100.
const Humps kBeginAnswer{{"AUTH", "BEGN", {}}, {"AUTH", "READ", {{"ADDR", U32(0x100)}, {"DATA", U32(16)}}}};
// Control lines that answer the next request with kLogn.
const std::string kAnswerLogn =
    R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "LOGN", "attributes": [{"tag": "USID", "text": "42"}]}]})";

// Each test gets an origin with the Tolvex endpoint at the test time scale,
// whose cookie is "cookie-7".
class TolvexStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // --tolvex takes the settings as JSON text here; TolvexModelTest gives the same option the
        // path of a file.
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--tolvex", R"({"cookie": "cookie-7"})", "--time-scale",
                                  std::to_string(kQvTestTimeScale)}));
        // With no vectors, the loops over them would pass without having checked anything.
        ASSERT_FALSE(vectors.empty());
    }

    // Sends the control line and expects it to be followed.
    void Control(const std::string& line)
    {
        // A failed ASSERT leaves this helper, not the test that called it, so the test runs on and
        // the later comparisons fail as well. line must not contain a newline, because the origin
        // reads its input line by line.
        const std::optional<std::string> answer = origin.Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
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
    // The literal is split before 42 because \0 followed by digits is read as one octal escape:
    // "\042" is a quote character. The s suffix keeps the NULs, the closing one included.
    const std::string plain = "QvCL0003TNDR\x03\x90\0\0TNDRLOGNUSID\x02\0\0\0" "42END\0END\0"s;
    EXPECT_TRUE(SameBytes(Named("tndr-logn.plain").bytes, plain));
    EXPECT_TRUE(SameBytes(Named("tndr-logn").bytes, Scrambled(plain)));
    // The login packet is held against three sources: the literal above, the bytes in the file and
    // this file's own writer. An error in one of them cannot hide in the other two.
    EXPECT_TRUE(SameBytes(Named("tndr-logn").bytes, TolvexPacket(3, {kLogn})));
    for (const Vector& vector : vectors)
        EXPECT_TRUE(SameBytes(Scrambled(Scrambled(vector.bytes)), vector.bytes)) << vector.name;
}

TEST(TolvexVectorFile, IsWhatTheStandInsCodecWrites)
{
    QvChildProcess codec;
    ASSERT_TRUE(codec.Start("python3", {QvStandInScript("tolvex_codec.py")}));
    std::string written;
    // ReadLine gives each line without its newline, so it is put back for the comparison of the
    // whole text, comments included. The loop ends when no further line comes, and Reap then
    // checks that the script ended with 0.
    while (const std::optional<std::string> line = codec.ReadLine(kWaitMs))
        written += *line + "\n";
    EXPECT_EQ(codec.Reap(kWaitMs), 0);
    EXPECT_EQ(written, QvReadTestFile(QV_TOLVEX_VECTORS)) << "run sim/server/tolvex_codec.py to write the file again";
}

TEST_F(TolvexStandInTest, ReadsEveryGoodVectorAndRefusesEveryBadOneWith400)
{
    struct Good {
        const char* name;
        int version;
        Humps request;
        Humps answer;  // the default answer
    };
    // An answer follows the version of its request. The default answer repeats system and command
    // without attributes, except that AUTH BEGN gets a READ hump as well, so the three humps of
    // "three-humps" are answered by four. The request's own result is not sent back: the login in
    // "answer-results" has result 3, and its answer 0.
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
    // All vectors go over one connection, so a refused packet may neither close it nor leave bytes
    // behind that would spoil the next request.
    Connection connection("127.0.0.1", origin.Port());
    std::vector<std::pair<std::string, Humps>> expectedLog;
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        // These entries hold a packet before it is scrambled, for the codec's own comparison; they
        // are not meant to be posted.
        if (vector.outcome == "plain")
            continue;
        ASSERT_TRUE(connection.Send(TolvexPost(vector.bytes)));
        const std::string reply = connection.ReadResponse();
        // An outcome that starts with 0x is the code with which a reader rejects the packet. The
        // origin answers such a packet with a 400.
        if (vector.outcome.rfind("0x", 0) == 0) {
            EXPECT_EQ(reply, kRefused);
            // A refused packet is logged too, as a record without humps, so the log still has one
            // record for each post.
            expectedLog.emplace_back(vector.name, Humps{});
            continue;
        }
        const Good* good = std::find_if(std::begin(goods), std::end(goods),
                                        [&](const Good& g) { return vector.name == g.name; });
        // Stops the test when a good vector has no entry in goods, so one added to the file cannot
        // go untested.
        ASSERT_NE(good, std::end(goods)) << "a good vector this test does not know";
        const std::string appId = good->version == 1 ? "" : "TNDR";
        const u32 appVersion = good->version == 1 ? 0 : kAppVersion;
        EXPECT_TRUE(SameBytes(reply, Answer(TolvexPacket(good->version, good->answer, 0, appId, appVersion))));
        expectedLog.emplace_back(vector.name, good->request);
    }
    EXPECT_FALSE(connection.Closed());

    ASSERT_TRUE(origin.WaitForRecords(expectedLog.size()));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), expectedLog.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expectedLog[i].first);
        EXPECT_EQ(records[i].kind, "tolvex");
        // Connections are numbered from 1, and every post of this test used the first.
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
    // The scripted values have to give the bytes of the vectors: 305419896 is 0x12345678, the hex
    // 322e313042 is "2.10B", and an empty hex text gives an attribute of length 0. The "packet"
    // member sets the byte behind the last END.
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
        // A control line ends at its newline, so the newlines that lay out the raw literal become
        // blanks, which JSON ignores between its tokens.
        std::replace(line.begin(), line.end(), '\n', ' ');
        Control(line);
        // The posted vector decides how the scripted humps are wrapped: after the version 6
        // request the same login answer goes out unscrambled under version 6.
        ASSERT_TRUE(connection.Send(TolvexPost(Named(test.request).bytes)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(Named(test.vector).bytes)));
    }
}

TEST_F(TolvexStandInTest, FaultsShapeOneAnswer)
{
    const std::string logn = Named("tndr-logn").bytes;
    const std::string kNoop1 =
        R"({"cmd": "answer", "humps": [{"system": "TNDR", "command": "NOOP", "attributes": [{"tag": "WAIT", "u32": 1}]}]})";
    // The login packet in chunks of 16 bytes, the form in which the "chunked" fault sends it.
    // Chunked() does not fit here, as it carries the pattern and a trailer.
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
        // Given in this order before the request: an answer line sets the humps, and the fault
        // lines then change how they are sent. Several faults can meet on one answer, as in "hump
        // and packet byte".
        std::vector<std::string> controls;
        std::string reply;
        // Decides how the test reads on: to the end of the connection, or by length and then with
        // a second request.
        bool closes;
    };
    // A version fault writes the answer as that version would be written, so version 1 also loses
    // the app header. "truncated" keeps the given number of bytes or else half, and Content-Length
    // then fits the cut body. "Connection: close" announces the close in the head, while "close
    // after answering" says keep-alive and closes all the same.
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
        // A connection for each case, because some of the faults close it.
        Connection connection("127.0.0.1", origin.Port());
        ASSERT_TRUE(connection.Send(TolvexPost(logn)));
        if (test.closes) {
            EXPECT_TRUE(SameBytes(connection.ReadUntilClosed(), test.reply));
            EXPECT_TRUE(connection.Closed());
            continue;
        }
        // Read by its expected length and not with ReadResponse, since the chunked reply has no
        // Content-Length to go by.
        EXPECT_TRUE(SameBytes(connection.ReadExactly(test.reply.size()), test.reply));
        if (std::string(test.name) == "single-byte writes") {
            EXPECT_GT(connection.Reads(), 10);
        }
        // The fault was for one request: the connection goes on with the default answer.
        ASSERT_TRUE(connection.Send(TolvexPost(logn)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), defaultAnswer));
    }
}

TEST_F(TolvexStandInTest, DelaysAreScaledAndCountedInRealTime)
{
    // The delay is given in server seconds, which --time-scale shortens: at a scale of 0.1, two
    // seconds would take 0.2 in real time. Only the lower bound is checked, as a busy machine may
    // take longer.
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
    // Three things are queued before the first request: a fault for two logins, one scripted
    // answer for AUTH BEGN, and a push for two requests of whatever kind.
    Control(R"({"cmd": "fault", "fault": "hump-result", "byte": 254, "times": 2, "tags": ["TNDR", "LOGN"]})");
    Control(R"({"cmd": "answer", "tags": ["AUTH", "BEGN"], "packet": 7, "humps": [{"system": "AUTH", "command": "BEGN", "result": 253, "attributes": [{"tag": "SRVS", "text": "no"}]}]})");
    Control(R"({"cmd": "push", "count": 2, "humps": [{"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "hi"}]}]})");
    const std::string loginAnswer = TolvexPacket(3, {{"TNDR", "LOGN", {}}});
    struct Step {
        TestHump request;
        std::string answer;
    };
    // The ping takes the first push, and neither the fault nor the scripted answer, which name
    // other requests. The first login takes the second push and the first use of the fault; the
    // pushed hump is added before the fault works, so it too carries 254. AUTH BEGN takes its
    // scripted answer with packet byte 7. The second login uses up the fault, and what follows
    // gets the defaults again.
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
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection.Send(TolvexPost(Named("tndr-logn").bytes)));
        EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}}, 1))));
    }
    Control(R"({"cmd": "fault", "fault": "none"})");
    // Two posts in one send. The second is sound HTTP around bytes that are no packet, so it must
    // be refused on its own without harming the first.
    ASSERT_TRUE(connection.Send(TolvexPost(Named("tndr-logn").bytes) + TolvexPost("not a packet")));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(loginAnswer)));
    EXPECT_EQ(connection.ReadResponse(), kRefused);
    // Ten requests: six steps, three under the lasting fault and the last login, with one hump
    // each. The refused post is counted under "refused" only. Zero answers, pushes and faults mean
    // that nothing is left in the queues.
    EXPECT_EQ(origin.Control(R"({"cmd": "stats"})"),
              R"({"ok": true, "requests": 10, "refused": 1, "humps": 10, "answers": 0, "pushes": 0, "faults": 0})");
}

TEST_F(TolvexStandInTest, RefusesControlLinesItCannotFollow)
{
    // One thing is wrong in each line, often just past a limit: 256 does not fit a byte,
    // 4294967296 is one more than a u32 holds, TNDRX has five characters, "abc" has an odd number
    // of hex digits, and an attribute may have one kind of data only. QV_TOLVEX_DATA is joined
    // with its neighbours at compile time, so it has to be a string literal.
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
        EXPECT_EQ(answer->rfind(R"({"ok": false, "error": ")", 0), 0u) << line << " -> " << *answer;
    }
    // Nothing of it took hold.
    EXPECT_EQ(origin.Control(R"({"cmd": "stats"})"),
              R"({"ok": true, "requests": 0, "refused": 0, "humps": 0, "answers": 0, "pushes": 0, "faults": 0})");
    // A config line without settings changes nothing and returns the ones in force. "read" is the
    // mode the origin started with, although several refused lines tried to set another.
    const std::optional<std::string> config = origin.Control(R"({"cmd": "config"})");
    ASSERT_TRUE(config.has_value());
    EXPECT_NE(config->find(R"("auth": "read", )"), std::string::npos) << "a refused line changes no setting: " << *config;
}

TEST_F(TolvexStandInTest, AuthenticationEndsWithTheCookieOrWithoutAuthFinish)
{
    // An app id and version other than the usual ones, to see that the answers carry back what the
    // request had and not fixed values.
    const std::string begin = TolvexPacket(3, {kBegin}, 0, "CWTI", 10);
    const auto response = [](const std::string& data) {
        return TolvexPacket(3, {{"AUTH", "RRSP", {{"BARC", U32(0x12345678)}, {"DATA", data}}}}, 0, "CWTI", 10);
    };
    Connection connection("127.0.0.1", origin.Port());
    ASSERT_TRUE(connection.Send(TolvexPost(begin)));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, kBeginAnswer, 0, "CWTI", 10))));
    // Sixteen bytes, as many as the READ before asked for. In this mode the content is not looked
    // at, but a DATA of another length, "short", gets result 253 and no cookie.
    ASSERT_TRUE(connection.Send(TolvexPost(response(std::string(16, '\x5a')))));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(),
                          Answer(TolvexPacket(3, {{"AUTH", "FNSH", {{"TEXT", "cookie-7"}}}}, 0, "CWTI", 10))));
    ASSERT_TRUE(connection.Send(TolvexPost(response("short"))));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"AUTH", "FNSH", {}, 253}}, 0, "CWTI", 10))));

    // The read settings are given while no read is asked for. They are kept and show up as soon as
    // "auth" is "read" again: four bytes at address 4096.
    Control(R"({"cmd": "config", "auth": "no-finish", "read_address": 4096, "read_length": 4})");
    ASSERT_TRUE(connection.Send(TolvexPost(begin)));
    EXPECT_TRUE(SameBytes(connection.ReadResponse(), Answer(TolvexPacket(3, {{"AUTH", "BEGN", {}}}, 0, "CWTI", 10))));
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
    // Three requests in one send. The last one asks for the close, which is what ends
    // ReadUntilClosed. The expected text joins the answers in the order of the requests.
    ASSERT_TRUE(first.Send(TolvexPost(logn) + TolvexPost(ping) + TolvexPost(logn, "Connection: close\r\n")));
    // A ping without attributes is answered by the very same packet, so ping serves as request and
    // as answer.
    EXPECT_EQ(first.ReadUntilClosed(), Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}})) + Answer(ping) +
                                           Answer(TolvexPacket(3, {{"TNDR", "LOGN", {}}}), "", "close"));
    EXPECT_TRUE(first.Closed());
    Connection second("127.0.0.2", origin.Port());
    ASSERT_TRUE(second.Send(TolvexPost(ping, "Cookie: session=1\r\n")));
    EXPECT_EQ(second.ReadResponse(), Answer(ping));

    ASSERT_TRUE(origin.WaitForRecords(4));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 4u);
    // Numbers go by connection and not by request: the three pipelined posts share number 1.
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
    // "@" makes curl send the file's content. --data-binary is needed because --data drops
    // carriage returns and newlines from a file, which would damage a packet.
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

// The server model of the Tolvex endpoint: device authentication, the
// firmware query and access, logins and pings, driven with the sample
// configuration of net/tests/data/tolvex/. Answers are read back with the
// test's own packet reader, and the device is the test's own copy of the
// sample store.

constexpr u32 kEsn = 0x12345678;
const std::string kTolvexData = QV_TOLVEX_DATA;

// GoogleTest finds this function by its name and uses it when a comparison of humps fails. It
// prints the size of the data and not the bytes, so that firmware blocks of 1024 bytes do not
// flood the output.
void PrintTo(const TestHump& hump, std::ostream* out)
{
    *out << hump.system << " " << hump.command << " result " << int(hump.result);
    for (const auto& [tag, data] : hump.attributes)
        *out << " " << tag << "(" << data.size() << " bytes)";
}

// Takes off the NULs that Tag adds. A tag of four characters has none; find then gives npos and
// the whole tag is returned.
std::string Untag(const std::string& tag)
{
    return tag.substr(0, tag.find('\0'));
}

// The reverse of U32: 00 01 00 00 gives 0x100. An absent attribute, or data that is not four bytes
// long, gives 0, so the caller cannot tell these from a real 0.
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

// Reads an answer in steps and returns early with what is known so far: status 0 for bytes that
// are no HTTP response, the status alone for one other than 200 or for a packet that is not
// version 3. packetByte changes only when the packet's closing END was reached, so -1 marks an
// answer that could not be read to its end.
ReadAnswer ReadTolvexAnswer(const std::string& response)
{
    ReadAnswer answer;
    const size_t bodyAt = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 ", 0) != 0 || bodyAt == std::string::npos)
        return answer;
    answer.status = std::stoi(response.substr(9, 3));
    std::string packet = response.substr(bodyAt + 4);
    // Sixteen bytes are the smallest head: eight for magic and version, eight for app id and app
    // version. The check comes before Scrambled, which relies on a packet of at least eight bytes.
    if (answer.status != 200 || packet.size() < 16 || packet.compare(0, 8, "QvCL0003") != 0)
        return answer;
    packet = Scrambled(packet);
    size_t at = 16;
    // Takes the next four bytes, or returns false and leaves at where it is when fewer are left.
    // at starts at 16 and moves only over bytes that are there, so the subtraction cannot wrap
    // around.
    const auto word = [&](std::string& out) {
        if (packet.size() - at < 4)
            return false;
        out = packet.substr(at, 4);
        at += 4;
        return true;
    };
    for (std::string system, command; word(system);) {
        // In the place of a system, END closes the packet, and its fourth byte is the packet's
        // result.
        if (system.compare(0, 3, "END") == 0) {
            answer.packetByte = u8(system[3]);
            return answer;
        }
        if (!word(command))
            break;
        TestHump hump{Untag(system), Untag(command), {}, 0};
        std::string tag, length;
        while (word(tag) && tag.compare(0, 3, "END") != 0) {
            // A length that cannot be read becomes the largest u32, which the check below rejects
            // as more than the packet has left.
            const u32 size = word(length) ? U32Of(length) : ~0u;
            if (size > packet.size() - at)
                return answer;
            hump.attributes.emplace_back(Untag(tag), packet.substr(at, size));
            at += size;
        }
        hump.result = tag.size() == 4 ? u8(tag[3]) : 0;
        answer.humps.push_back(hump);
    }
    // The bytes ran out before the packet's END, so the humps read so far are not handed out.
    answer.humps.clear();
    return answer;
}

// The test's device: a copy of the sample store that takes the server's
// writes and answers its reads with AUTH RRSP humps, a read at failAt with
// result 251 and no DATA.
struct TestDevice {
    // A copy in memory: the server's writes change this object and not the sample file, and
    // assigning TestDevice{} brings back the first state.
    std::string store = QvReadTestFile(kTolvexData + "/store-12345678.bin").value_or("");
    // Address of the one READ that shall fail. While it is unset, the comparison in Serve is false
    // for each address.
    std::optional<u32> failAt;

    // Works through the commands in order, so a READ behind a WRTE in the same answer already
    // gives the new bytes. Commands other than reads and writes, such as WAIT or FNSH, give no
    // answer, and an empty result is what ends the loop in Converse.
    Humps Serve(const Humps& commands)
    {
        Humps answers;
        for (const TestHump& command : commands) {
            const u32 address = U32Of(command.Attribute("ADDR"));
            // Both kinds of write are stored the same way. The device does not answer them; the
            // server sees their effect through the READ that follows.
            if (command.command == "WRTE" || command.command == "WRTV") {
                const std::string data = command.Attribute("DATA").value_or("");
                EXPECT_LE(address + data.size(), store.size());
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

const TestHump kDeviceBegin{"AUTH", "BEGN", {{"BARC", U32(kEsn)}, {"FWVR", "2.10B"}}};
const TestHump kFirmwareQuery{"TNDR", "GTFW", {{"FWVR", "2100"}}};

// Post sends one packet and reads one answer, Converse repeats that with the device's replies
// until the server asks for nothing more, and Authenticate is a conversation opened with
// kDeviceBegin, from which it takes the cookie. Unless a test names another connection, all of it
// runs over the one opened in SetUp, on an origin that keeps its sessions for the length of the
// test.
class TolvexModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--tolvex", kTolvexData + "/standin-sample.json",
                                  "--time-scale", std::to_string(kQvTestTimeScale)}));
        // Made here and not as a plain member, because the port is known only after the start.
        connection = std::make_unique<Connection>("127.0.0.1", origin.Port());
        // The sample store reads as empty when its file is not found, and the reads and writes
        // against it would then go past its end.
        ASSERT_FALSE(device.store.empty());
    }

    void Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin.Control(line);
        ASSERT_TRUE(answer.has_value()) << line;
        EXPECT_EQ(answer->rfind(R"({"ok": true)", 0), 0u) << line << " -> " << *answer;
    }

    ReadAnswer Post(Connection& on, const Humps& humps, const std::string& cookie = "")
    {
        // Written as version 3, the one version ReadTolvexAnswer can read. cookie is the whole
        // "NAME=value" text, and an empty one leaves the field out instead of sending it without a
        // value.
        EXPECT_TRUE(on.Send(TolvexPost(TolvexPacket(3, humps), cookie.empty() ? "" : "Cookie: " + cookie + "\r\n")));
        return ReadTolvexAnswer(on.ReadResponse());
    }
    ReadAnswer Post(const Humps& humps, const std::string& cookie = "") { return Post(*connection, humps, cookie); }

    // Posts the request, then the device's answers to each answer until one
    // asks for nothing; every answer of the conversation, in order.
    std::vector<ReadAnswer> Converse(const Humps& request, const std::string& cookie = "")
    {
        std::vector<ReadAnswer> answers{Post(request, cookie)};
        // The condition serves the last answer and goes on while that gives something to send. The
        // limit of 200 answers ends the loop if a server keeps on asking.
        for (Humps reads; answers.size() < 200 && !(reads = device.Serve(answers.back().humps)).empty();)
            answers.push_back(Post(reads, cookie));
        return answers;
    }

    // The cookie of a whole authentication, empty when it gave none.
    std::string Authenticate()
    {
        // Converse returns at least one answer, so back() is valid. The cookie is the TEXT of the
        // last hump of the last answer; a refusal has none and gives the empty string, which the
        // tests check before they use it.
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
    const ReadAnswer begun = Post({kDeviceBegin});
    const Humps identityRead{{"AUTH", "BEGN", {}}, {"AUTH", "READ", {{"ADDR", U32(0)}, {"DATA", U32(64)}}}};
    ASSERT_EQ(begun.humps, identityRead);
    // The device's answer may come on another connection: BARC finds the conversation.
    Connection other("127.0.0.2", origin.Port());
    const ReadAnswer nonceStep = Post(other, device.Serve(begun.humps));
    ASSERT_EQ(nonceStep.humps.size(), 2u);
    const std::string nonce = nonceStep.humps[0].Attribute("DATA").value_or("");
    // The server makes up the nonce, so it is taken from the answer and only its length is fixed.
    // The READ that follows asks for the same 16 bytes at 0x100, which shows the server whether
    // the device took the write.
    EXPECT_EQ(nonceStep.humps[0], (TestHump{"AUTH", "WRTE", {{"ADDR", U32(0x100)}, {"DATA", nonce}}}));
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(nonceStep.humps[1], (TestHump{"AUTH", "READ", {{"ADDR", U32(0x100)}, {"DATA", U32(16)}}}));
    const ReadAnswer finished = Post(device.Serve(nonceStep.humps));
    ASSERT_EQ(finished.humps.size(), 2u);
    EXPECT_EQ(finished.humps[0], (TestHump{"AUTH", "WAIT", {{"DATA", U32(1000)}}}));
    const std::string cookie = finished.humps[1].Attribute("TEXT").value_or("");
    EXPECT_EQ(cookie.rfind("SESSION_ID=", 0), 0u) << cookie;
    // Eleven characters of "SESSION_ID=" and 32 hex digits, 43 in all.
    EXPECT_EQ(cookie.size(), 11u + 32u);
    EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef", 11), std::string::npos) << cookie;

    // Each authentication hands out a fresh nonce and a fresh cookie.
    EXPECT_NE(Authenticate(), cookie);
    // An authentication takes three posts: the begin, the answer to the first read and the answer
    // to the second. Two of them make six records.
    ASSERT_TRUE(origin.WaitForRecords(6));
    const std::vector<QvStandInRecord> records = origin.Records();
    EXPECT_EQ(records[0].humps, Logged({kDeviceBegin}));
    EXPECT_EQ(records[2].answerHumps.back().command, "FNSH");
    EXPECT_EQ(records[1].connection, 2u);
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // The server checks two reads in an authentication, the identity and the nonce, so two
    // authentications make four passed checks.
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
    // The ESN differs by one and the firmware version by its last letter. The two cases with begun
    // answer an open read, once with the wrong bytes and once with a failure. The last one sends
    // the right bytes, but no read is open.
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
        // Brings back mode and refusal text before each case, because a setting from an earlier
        // case stays in force.
        Control(R"({"cmd": "config", "auth": "device", "refusal": ")" + refusal + R"("})");
        if (*test.setting != '\0') {
            Control(R"({"cmd": "config", )"s + test.setting + "}");
        }
        if (test.begun) {
            // The two humps are the begin and the first read, so a conversation is now open for
            // the request to answer.
            ASSERT_EQ(Post({kDeviceBegin}).humps.size(), 2u);
        }
        EXPECT_EQ(Post({test.request}).humps, Humps{test.answer});
    }
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // Only the two answers to an open read count as failed checks; the refused begins and the
    // answer outside a conversation add none.
    EXPECT_NE(model->find(R"("checks": {"passed": 0, "failed": 2, )"), std::string::npos) << *model;
    EXPECT_NE(model->find(R"("cookies": [])"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FirmwareQueryNeedsACookieTheServerIssued)
{
    const TestHump offer{"FIRM", "SKRU", {{"OPER", U32(1)}, {"NTFY", "A firmware update is ready for your device."}}};
    const TestHump forbidden{"TNDR", "GTFW", {}, 254};
    EXPECT_EQ(Post({kFirmwareQuery}).humps, Humps{forbidden});
    // Has the shape of a real cookie but was not handed out by this origin, so the origin must
    // look it up and not just check its form.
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
    // The first 43 characters are a well-formed cookie and the rest is the part with CR LF. The
    // request below sends just the well-formed part, which must not be accepted either.
    EXPECT_EQ(injected.substr(43), "\r\nX-Injected: 1");
    EXPECT_EQ(Post({kFirmwareQuery}, injected.substr(0, 43)).humps, Humps{forbidden});

    for (const int status : {403, 503}) {
        Control(R"({"cmd": "config", "no_cookie": )" + std::to_string(status) + "}");
        // With an HTTP status as setting, a request without a valid cookie gets that status and no
        // packet, while one with a valid cookie is answered as before.
        EXPECT_EQ(Post({kFirmwareQuery}).status, status);
        EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{changed}) << status;
    }
    // A server that lost its sessions refuses the cookie it issued.
    Control(R"({"cmd": "config", "no_cookie": 254})");
    // One cookie is forgotten, the one from the first authentication; the one with CR LF was not
    // kept.
    EXPECT_EQ(origin.Control(R"({"cmd": "forget-cookies"})"), R"({"ok": true, "forgotten": 1})");
    EXPECT_EQ(Post({kFirmwareQuery}, cookie).humps, Humps{forbidden});
}

TEST_F(TolvexModelTest, FirmwareAccessWritesTheImageInBlocksAndChecksEachRead)
{
    const std::string image = QvReadTestFile(kTolvexData + "/firmware-64k.bin").value_or("");
    ASSERT_EQ(image.size(), 65536u);
    for (const std::string write : {"WRTE", "WRTV"}) {
        SCOPED_TRACE(write);
        // Starts each round from the untouched store, so the image found at the end was written in
        // this round.
        device = TestDevice{};
        Control(R"({"cmd": "config", "access_script": ")"s + (write == "WRTE" ? "write-64k" : "write-64k-verified") +
                R"("})");
        const std::string cookie = Authenticate();
        ASSERT_EQ(Post({kFirmwareQuery}, cookie).humps.size(), 1u);
        const std::vector<ReadAnswer> answers = Converse({{"FIRM", "SKRU", {{"TEXT", "ack"}}}}, cookie);
        // Four answers with 16 blocks of 1024 bytes each cover the image, 4 * 16 * 1024 = 65536,
        // and the fifth closes the access with SKRD.
        ASSERT_EQ(answers.size(), 5u);
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(answers[i].humps.size(), 17u) << i;
            for (size_t block = 0; block < 16; ++block) {
                // The image starts at 0x1000 in the store: block 0 of the second answer (i = 1)
                // goes to 0x1000 + 16 * 1024 = 0x5000 and holds the image from offset 0x4000.
                const u32 address = 0x1000 + u32(i * 16 + block) * 1024;
                EXPECT_EQ(answers[i].humps[block],
                          (TestHump{"FIRM", write, {{"ADDR", U32(address)}, {"DATA", image.substr(address - 0x1000, 1024)}}}));
            }
            // Behind its 16 writes, each answer reads back the last block it wrote: for i = 0 the
            // one at 0x1000 + 15 * 1024 = 0x4C00.
            EXPECT_EQ(answers[i].humps[16],
                      (TestHump{"FIRM", "READ", {{"ADDR", U32(0x1000 + u32(i * 16 + 15) * 1024)}, {"DATA", U32(1024)}}}));
        }
        EXPECT_EQ(answers[4].humps, (Humps{{"FIRM", "SKRD", {}}}));
        EXPECT_TRUE(SameBytes(device.store.substr(0x1000, image.size()), image));
    }
    const std::optional<std::string> model = origin.Control(R"({"cmd": "model"})");
    ASSERT_TRUE(model.has_value());
    // In each of the two rounds the authentication checks two reads and the access four, so 2 * (2
    // + 4) = 12.
    EXPECT_NE(model->find(R"("checks": {"passed": 12, "failed": 0, )"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FailedReadsEndTheAccessNormallyAndReportsAreKept)
{
    const std::string cookie = Authenticate();
    // Block 31 is the last of the second answer: 4096 + 31 * 1024 = 35840, the address that the
    // model lists under its failures below.
    device.failAt = 0x1000 + 31 * 1024;  // the read of the second answer
    const std::vector<ReadAnswer> answers = Converse({{"FIRM", "SKRU", {{"TEXT", "ack"}}}}, cookie);
    // The first answer's read succeeds, the second's fails, and the third answer is already the
    // SKRD: the server writes no further block after the failure.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].humps, (Humps{{"FIRM", "SKRD", {}}}));
    // The client's report of the failure is kept and answered with an empty packet.
    const ReadAnswer reported = Post({{"FIRM", "SKRD", {}, 1}}, cookie);
    EXPECT_TRUE(reported.humps.empty());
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
    // The number kept is the result with which the client sent its SKRD hump.
    EXPECT_NE(model->find(R"("reports": [1])"), std::string::npos) << *model;
}

TEST_F(TolvexModelTest, FirmwareUpdateRequestsRunTheirScriptAndDropsCutTheConversation)
{
    for (const char* command : {"GETL", "GETV"}) {
        SCOPED_TRACE(command);
        device = TestDevice{};
        // No cookie is needed for these requests, as the device is named by BARC in the request
        // itself.
        const std::vector<ReadAnswer> answers = Converse({{"FIRM", command, {{"BARC", U32(kEsn)}, {"FWVR", "2.10B"}}}});
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0].humps.front(), (TestHump{"FIRM", command, {}}));
        // The script writes in larger blocks than the access above: the read at the end of the
        // first answer covers 16384 bytes at 0x1000 + 16384 = 0x5000.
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
    // Sent without Post, which would try to read an answer; here the connection has to close
    // without one.
    ASSERT_TRUE(connection->Send(TolvexPost(TolvexPacket(3, device.Serve(second.humps)))));
    EXPECT_EQ(connection->ReadUntilClosed(), "");
    EXPECT_TRUE(connection->Closed());
}

TEST_F(TolvexModelTest, LoginsAnswerTheAccountOrItsFailure)
{
    const std::string name = "J\xc3\xbcrgen Gro\xc3\x9f";
    // GRPS is a list in which a NUL ends each name and one more NUL ends the list. The account
    // without groups below has just that last NUL.
    const TestHump jurgen{"TNDR", "LOGN", {{"USID", "4242"}, {"MGCK", "0123456789abcdef"}, {"GRPS", "Beta\0Dealer\0\0"s}}};
    struct Case {
        const char* name;
        TestHump request;
        TestHump answer;
    };
    // 177 means that the account was found but the password is wrong or absent, 176 that there is
    // no such account or that none was named. Names are compared by their bytes, so a spelling
    // without the accents is another name, and the user id 424 does not match 4242 by its start.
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
    // The first case shows the preset wait of 60. From the second on ping_wait stays 300, which is
    // 2C 01 00 00 on the wire: "short-wait" sends its first two bytes, "empty-wait" an attribute
    // without data, and "echo" no attribute at all.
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
        // One packet carries a ping and a NOOP, and the setting has to shape the answers to both
        // in the same way.
        EXPECT_EQ(Post({{"TNDR", "PING", {{"USID", "17"}, {"XESN", U32(kEsn)}}}, {"TNDR", "NOOP", {}}}).humps,
                  (Humps{{"TNDR", "PING", test.attributes}, {"TNDR", "NOOP", test.attributes}}));
    }
}

// The launcher on its own, with small scripts that misbehave on purpose.
// The web dispatch page: release lists by group from a settings file in the
// test's folder, the other pages' small bodies, and the switches, set at run
// time by control lines.
class DispatchPageTest : public ::testing::Test {
protected:
    static constexpr const char* kDefaultList = "<?xml version=\"1.0\"?>\n<tandrel><default/></tandrel>\n";
    static constexpr const char* kBetaList = "<?xml version=\"1.0\"?>\n<tandrel><beta/></tandrel>\n";
    static constexpr const char* kAccentList = "<tandrel><accent/></tandrel>";
    static constexpr const char* kAmpList = "<tandrel><amp/></tandrel>";

    void SetUp() override
    {
        ASSERT_EQ(::mkdir((folder / "lists").c_str(), 0700), 0);
        for (const auto& [name, text] : {std::pair{"default.cfg", kDefaultList}, std::pair{"beta.cfg", kBetaList},
                                         std::pair{"accent.cfg", kAccentList}, std::pair{"amp.cfg", kAmpList}})
            ASSERT_TRUE(QvWriteTestFile(folder / ("lists/"s + name), text));
        // The second group name is a single accented letter, which a query carries as %C3%A9. The
        // third contains "&" and "=", so it arrives whole only from a client that escapes them.
        ASSERT_TRUE(QvWriteTestFile(folder / "lists/dispatch.json",
                                    R"({"default_list": "default.cfg", "lists": {"Beta Team": "beta.cfg",)"
                                    R"( "\u00e9": "accent.cfg", "a&usid=x": "amp.cfg"}})"));
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--dispatch", folder / "lists/dispatch.json", "--files",
                                  folder / "lists", "--time-scale", std::to_string(kQvTestTimeScale)}));
    }

    // The control line's answer; a test failure when it was not followed.
    std::string Control(const std::string& line)
    {
        // Returns the answer as well, because a line without settings reports the ones in force.
        // If no answer came, the text "no answer" fails the check and shows in its message.
        const std::string answer = origin.Control(line).value_or("no answer");
        EXPECT_EQ(answer.rfind(R"({"ok": true)", 0), 0u) << line << " -> " << answer;
        return answer;
    }

    // One GET of the page with this query on a fresh connection, whole reply.
    std::string Get(const std::string& query)
    {
        // query goes into the request line as it is, so a test decides itself which characters are
        // escaped.
        return Exchange("GET /dispatch/tandrel.html?" + query + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    }

    std::string Exchange(const std::string& request)
    {
        Connection connection("127.0.0.1", origin.Port());
        EXPECT_TRUE(connection.Send(request));
        const std::string reply = connection.ReadUntilClosed();
        EXPECT_TRUE(connection.Closed());
        return reply;
    }

    static std::string Reply(const std::string& status, const std::string& type, const std::string& body)
    {
        // The dispatch page writes Content-Type before Content-Length, and the comparison is byte
        // for byte.
        return HeadClosing(status, {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}) + body;
    }

    static std::string SmallPage(const std::string& page)
    {
        return Reply("200 OK", "text/html", "<html><body><p>" + page + "</p></body></html>\n");
    }

    static std::string Missing() { return Reply("404 Not Found", "text/plain", "status 404"); }

    QvTempFolder folder;
    QvStandInServer origin;
};

TEST_F(DispatchPageTest, AnswersEachPageAndLogsItsRawQuery)
{
    struct Case {
        std::string query;
        std::string reply;
        // nullopt when the query has no group at all, an empty string for "group=" without a
        // value.
        std::optional<std::string> group;  // as logged, decoded
    };
    // Groups are matched exactly: "beta team" in lower case falls back to the default list, like
    // an unknown or an empty group. "defs" gives the same lists as "releases". The other pages
    // answer with their own name, and a query without a page is a 404.
    const std::vector<Case> cases = {
        {"appid=2097217542&deviceid=4294967295&lang=en_US&page=releases", Reply("200 OK", "text/xml", kDefaultList),
         std::nullopt},
        {"group=Beta%20Team&lang=en_US&page=releases", Reply("200 OK", "text/xml", kBetaList), "Beta Team"},
        {"group=%C3%A9&page=releases", Reply("200 OK", "text/xml", kAccentList), "\xc3\xa9"},
        {"group=a%26usid%3Dx&page=releases", Reply("200 OK", "text/xml", kAmpList), "a&usid=x"},
        // An unescaped "&" splits the value: group "a" has no list of its own.
        {"group=a&usid=x&page=releases", Reply("200 OK", "text/xml", kDefaultList), "a"},
        {"group=beta%20team&page=releases", Reply("200 OK", "text/xml", kDefaultList), "beta team"},
        {"group=&page=releases", Reply("200 OK", "text/xml", kDefaultList), ""},
        {"action=direct&page=download&releaseid=12", SmallPage("download"), std::nullopt},
        {"esn=00001234&page=support&productid=1638401", SmallPage("support"), std::nullopt},
        {"page=account&usid=77", SmallPage("account"), std::nullopt},
        {"page=newaccount", SmallPage("newaccount"), std::nullopt},
        {"page=forgot", SmallPage("forgot"), std::nullopt},
        {"page=defs", Reply("200 OK", "text/xml", kDefaultList), std::nullopt},
        {"group=Beta%20Team&lang=en_US&page=defs", Reply("200 OK", "text/xml", kBetaList), "Beta Team"},
        {"appid=1", Missing(), std::nullopt},
        {"", Missing(), std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].query);
        EXPECT_TRUE(SameBytes(Get(cases[i].query), cases[i].reply));
        // The wait is needed because a reply can be here before its record is in the log.
        ASSERT_TRUE(origin.WaitForRecords(i + 1));
        const QvStandInRecord record = origin.Records().back();
        EXPECT_EQ(record.kind, "dispatch");
        // The query is kept raw and the group decoded, so a test can check the client's escaping
        // and its meaning separately.
        EXPECT_EQ(record.query, cases[i].query);
        EXPECT_EQ(record.group, cases[i].group);
        EXPECT_EQ(record.requestLine, "GET /dispatch/tandrel.html?" + cases[i].query + " HTTP/1.1");
    }
}

// curl fetches a list over TLS, and the connection serves further requests.
TEST_F(DispatchPageTest, ServesTheListsOverTlsAndKeepsTheConnection)
{
    const std::string base = "https://localhost:" + std::to_string(origin.TlsPort()) + "/dispatch/tandrel.html";
    const CurlResult result = Curl(folder, base + "?group=Beta%20Team&page=releases", {"--noproxy", "*"});
    EXPECT_EQ(result.summary, "200 " + std::to_string(std::string(kBetaList).size()) + " 0");
    EXPECT_EQ(result.body, kBetaList);
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().back().listener, "tls");

    Connection connection("127.0.0.1", origin.Port());
    // Both requests go out in one send, and each answer is cut from the stream by its length,
    // which shows that the first one did not end the connection.
    ASSERT_TRUE(connection.Send("GET /dispatch/tandrel.html?page=forgot HTTP/1.1\r\nHost: a\r\n\r\n"
                                "GET /dispatch/tandrel.html?page=releases HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_NE(connection.ReadResponse().find("<p>forgot</p>"), std::string::npos);
    EXPECT_TRUE(connection.ReadResponse().ends_with(kDefaultList));
    EXPECT_FALSE(connection.Closed());
}

TEST_F(DispatchPageTest, SwitchesShapeTheAnswer)
{
    const std::string list = kBetaList;
    // Announces the whole list while only half of it follows, so a client can notice the cut by
    // the length alone.
    const std::string cutHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(list.size()) +
        "\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string settings;
        std::string query;
        std::string reply;
    };
    // A fault takes the place of the one set before it. "wrong-root" changes the two pages that
    // send lists and leaves "support" as it is. A download without its length ends with the
    // connection, so the client cannot tell a full file from a cut one.
    const std::vector<Case> cases = {
        {R"("fault": "status", "status": 404)", "page=releases", Missing()},
        {R"("fault": "status", "status": 500)", "page=download",
         Reply("500 Internal Server Error", "text/plain", "status 500")},
        {R"("fault": "cut")", "group=Beta%20Team&page=releases", cutHead + list.substr(0, list.size() / 2)},
        {R"("fault": "wrong-root")", "group=Beta%20Team&page=releases",
         Reply("200 OK", "text/xml", "<?xml version=\"1.0\"?>\n<wrongroot><beta/></wrongroot>\n")},
        {R"("fault": "wrong-root")", "page=support", SmallPage("support")},
        {R"("fault": "wrong-root")", "group=Beta%20Team&page=defs",
         Reply("200 OK", "text/xml", "<?xml version=\"1.0\"?>\n<wrongroot><beta/></wrongroot>\n")},
        {R"("fault": "none")", "page=releases", Reply("200 OK", "text/xml", kDefaultList)},
        // A slow body arrives in pieces, the same bytes in the end.
        {R"("slow": 1)", "group=Beta%20Team&page=defs", Reply("200 OK", "text/xml", kBetaList)},
        // A release's file, with its length or ending with the connection.
        {R"("downloads": {"7": {"file": "beta.cfg"}})", "action=direct&page=download&releaseid=7",
         Reply("200 OK", "application/octet-stream", kBetaList)},
        {R"("downloads": {"7": {"file": "beta.cfg", "length": false}})", "action=direct&page=download&releaseid=7",
         HeadClosing("200 OK", {"Content-Type: application/octet-stream"}) + kBetaList},
    };
    size_t logged = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings);
        Control(R"({"cmd": "dispatch", )" + test.settings + "}");
        EXPECT_TRUE(SameBytes(Get(test.query), test.reply));
        ASSERT_TRUE(origin.WaitForRecords(++logged));
    }
}

TEST_F(DispatchPageTest, WrongRootKeepsThePrologAndRenamesOnlyTheRoot)
{
    // The root's name also stands in a comment, in the DOCTYPE and in an inner element. Replacing
    // the text wherever it occurs would change those too, and then the answer would differ in more
    // than its root.
    ASSERT_TRUE(QvWriteTestFile(folder / "lists/prolog.cfg",
                                "<?xml version=\"1.0\"?>\n<!-- <tandrel> -->\n<!DOCTYPE tandrel>\n"
                                "<tandrel a=\"1\"><tandrel/></tandrel>\n"));
    Control(R"({"cmd": "dispatch", "default_list": "prolog.cfg", "fault": "wrong-root"})");
    EXPECT_TRUE(SameBytes(Get("page=releases"),
                          Reply("200 OK", "text/xml",
                                "<?xml version=\"1.0\"?>\n<!-- <tandrel> -->\n<!DOCTYPE tandrel>\n"
                                "<wrongroot a=\"1\"><tandrel/></wrongroot>\n")));
}

TEST_F(DispatchPageTest, TimesCountsTheRequestsAFaultAndDelayHit)
{
    // "times" counts requests and covers fault and delay together: two requests wait one scaled
    // second each, hence the lower bound of twice the scale below.
    Control(R"({"cmd": "dispatch", "fault": "status", "status": 500, "delay": 1, "times": 2})");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Get("page=forgot"), Reply("500 Internal Server Error", "text/plain", "status 500")) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(2 * kQvTestTimeScale));
    EXPECT_EQ(Get("page=forgot"), SmallPage("forgot"));
    // Once the two requests are used up, the fault is back to "none" and the count to 0, and the
    // third request is answered in the normal way.
    const std::string settings = Control(R"({"cmd": "dispatch"})");
    EXPECT_NE(settings.find(R"("fault": "none")"), std::string::npos) << settings;
    EXPECT_NE(settings.find(R"("times": 0)"), std::string::npos) << settings;
    ASSERT_TRUE(origin.WaitForRecords(3));
    const std::vector<QvStandInRecord> records = origin.Records();
    EXPECT_EQ(records[0].faults, (std::vector<std::string>{"delay", "status"}));
    EXPECT_TRUE(records[2].faults.empty());
}

// A silent page holds its connection and nothing else: other requests are
// answered meanwhile, and the stop ends the held connection in its bound.
TEST_F(DispatchPageTest, SilentPageHoldsTheConnectionUntilTheServerStops)
{
    Control(R"({"cmd": "dispatch", "fault": "silent", "times": 1})");
    Connection plain("127.0.0.1", origin.Port());
    ASSERT_TRUE(plain.Send("GET /dispatch/tandrel.html?page=releases HTTP/1.1\r\nHost: a\r\n\r\n"));
    // The request is logged although no answer is sent. Waiting for the record makes sure that the
    // single use of the fault went to this connection and not to the requests that follow.
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().back().faults, std::vector<std::string>{"silent"});
    // Gives a byte 300 ms to arrive. That none came and Closed() is still false shows that the
    // connection is held open and has not been dropped.
    EXPECT_EQ(plain.ReadExactly(1, 300), "");
    EXPECT_FALSE(plain.Closed());

    EXPECT_EQ(Get("page=releases"), Reply("200 OK", "text/xml", kDefaultList));
    EXPECT_EQ(Exchange("GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n"), StatusReply("200 OK", "echo"));

    const auto start = std::chrono::steady_clock::now();
    origin.Stop();
    EXPECT_TRUE(origin.StoppedCleanly());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(QvStandInServer::kStopBoundMs));
    EXPECT_EQ(plain.ReadUntilClosed(), "");
    EXPECT_TRUE(plain.Closed());
}

TEST_F(DispatchPageTest, RefusedSettingsChangeNothing)
{
    // Two lines pair a valid "cut" with a file that does not exist: had the first half taken hold,
    // the list fetched at the end would be cut in two. The last line is a command of the Tolvex
    // endpoint, which this origin was started without.
    const std::vector<std::string> lines = {
        R"({"cmd": "dispatch", "fault": "status", "status": 200})",
        R"({"cmd": "dispatch", "fault": "slow"})",
        R"({"cmd": "dispatch", "delay": -1})",
        R"({"cmd": "dispatch", "times": 1.5})",
        R"({"cmd": "dispatch", "lists": {"x": 3}})",
        R"({"cmd": "dispatch", "fault": "cut", "lists": {"x": "missing.cfg"}})",
        R"({"cmd": "dispatch", "fault": "cut", "default_list": "missing.cfg"})",
        R"({"cmd": "dispatch", "colour": "red"})",
        R"({"cmd": "dispatch", "downloads": {"7": {"file": "beta.cfg", "length": 1}}})",
        R"({"cmd": "fault", "fault": "garbage"})",
    };
    for (const std::string& line : lines) {
        const std::string answer = origin.Control(line).value_or("no answer");
        EXPECT_EQ(answer.rfind(R"({"ok": false, "error": )", 0), 0u) << line << " -> " << answer;
    }
    EXPECT_EQ(Get("group=Beta%20Team&page=releases"), Reply("200 OK", "text/xml", kBetaList));
}

TEST_F(DispatchPageTest, StartRefusesSettingsItCannotUse)
{
    // Two settings given as JSON text and one as the path of a file that does not exist.
    for (const std::string& settings :
         {R"({"default_list": "missing.cfg"})"s, R"({"fault": "slow"})"s, folder / "missing.json"}) {
        SCOPED_TRACE(settings);
        // A server object of its own, because the one of the fixture is already running and
        // refuses a second start for that reason alone.
        QvStandInServer refused;
        EXPECT_FALSE(refused.Start(QvStandInScript("origin.py"),
                                   {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                    kCerts + "/localhost.key", "--dispatch", settings}));
    }
}

class StandInLauncherTest : public ::testing::Test {
protected:
    // Arguments with which origin.py starts, plus the ones under test, so a failed start can be
    // put down to the added ones.
    static std::vector<std::string> OriginArguments(const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem",
                                           "--key", kCerts + "/localhost.key"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // The counter gives each script of a test a file of its own, script1.py and so on; a test that
    // runs two would otherwise overwrite the first.
    std::string Script(const std::string& text)
    {
        const std::string path = folder / ("script" + std::to_string(++scripts) + ".py");
        EXPECT_TRUE(QvWriteTestFile(path, text));
        return path;
    }

    QvTempFolder folder;
    int scripts = 0;
};

TEST_F(StandInLauncherTest, StartFailsWhenTheScriptEndsOrStaysSilent)
{
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> arguments;
        int readyMs;
        bool waitsTheBound;  // no end of output tells the launcher to give up early
    };
    // "no port" prints a ready line that names a TLS port only and then keeps running, so the
    // launcher has to give up on the line itself. "silent" is the one case that runs into its
    // time-out, which is why its bound is short.
    const std::vector<Case> cases = {
        {"bad option", QvStandInScript("origin.py"), {"--no-such-option"}, kWaitMs, false},
        {"bad Tolvex setting", QvStandInScript("origin.py"), OriginArguments({"--tolvex", R"({"auth": "maybe"})"}),
         kWaitMs, false},
        {"missing Tolvex configuration", QvStandInScript("origin.py"),
         OriginArguments({"--tolvex", folder / "missing.json"}), kWaitMs, false},
        {"missing device image", QvStandInScript("origin.py"),
         OriginArguments({"--tolvex", R"({"devices": [{"esn": 1, "firmware": "1.00", "image": "missing.bin"}]})"}),
         kWaitMs, false},
        {"missing script", folder / "missing.py", {}, kWaitMs, false},
        {"exits at once", Script("import sys\nsys.exit(3)\n"), {}, kWaitMs, false},
        {"other output", Script("print('HELLO port=80', flush=True)\n"), {}, kWaitMs, false},
        {"no port", Script("import time\nprint('READY tls_port=5', flush=True)\ntime.sleep(60)\n"), {}, kWaitMs, false},
        {"silent", Script("import time\ntime.sleep(60)\n"), {}, 700, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QvStandInServer server;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(server.Start(test.script, test.arguments, test.readyMs));
        const auto took = std::chrono::steady_clock::now() - start;
        if (test.waitsTheBound) {
            EXPECT_GE(took, std::chrono::milliseconds(test.readyMs));
        }
        // For a bound of 20000 ms the limit is 15000, below the bound itself, so Start must have
        // noticed the failure before its time ran out. For the silent script it is 700 / 2 + 5000
        // = 5350 ms, which leaves time to end the script.
        EXPECT_LT(took, std::chrono::milliseconds(test.readyMs / 2 + 5000));
        // A failed start leaves the object as a fresh one: no port and no records.
        EXPECT_EQ(server.Port(), 0);
        EXPECT_TRUE(server.Records().empty());
    }
}

TEST_F(StandInLauncherTest, StopKillsAStandInThatIgnoresSigterm)
{
    QvStandInServer server;
    // The signal is ignored before the ready line goes out, so the stop cannot reach the script
    // while SIGTERM would still end it.
    ASSERT_TRUE(server.Start(Script("import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                    "print('READY port=4242', flush=True)\ntime.sleep(60)\n"),
                             {}));
    EXPECT_EQ(server.Port(), 4242);
    EXPECT_EQ(server.TlsPort(), 0);
    EXPECT_FALSE(server.Start(QvStandInScript("origin.py"), {})) << "a second start while running";
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // The script outlasts the whole stop bound and has to be killed, so the limit adds three
    // seconds for that on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(QvStandInServer::kStopBoundMs + 3000));
    EXPECT_FALSE(server.StoppedCleanly());
    // A second stop, with nothing left running, has to return without harm.
    server.Stop();
}

TEST_F(StandInLauncherTest, ControlWritesALineAndReadsTheAnswerLine)
{
    QvStandInServer server;
    // flush is needed in these scripts because Python holds back what it prints to a pipe; the
    // launcher would wait for a ready line that stays in the script's buffer.
    ASSERT_TRUE(server.Start(Script("import sys\nprint('READY port=1', flush=True)\n"
                                    "for line in sys.stdin:\n    print('got ' + line.rstrip('\\n'), flush=True)\n"),
                             {}));
    EXPECT_EQ(server.Control("first"), "got first");
    EXPECT_EQ(server.Control(R"({"cmd": "stats"})"), R"(got {"cmd": "stats"})");

    QvStandInServer mute;
    ASSERT_TRUE(mute.Start(Script("import time\nprint('READY port=1', flush=True)\ntime.sleep(60)\n"), {}));
    const auto start = std::chrono::steady_clock::now();
    // The script does not read its input, but the pipe takes the short line, so what runs out is
    // the wait for the answer.
    EXPECT_EQ(mute.Control("anyone?", 300), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "it waited for an answer";
    mute.Stop();
    EXPECT_EQ(mute.Control("stopped"), std::nullopt);
}

TEST_F(StandInLauncherTest, RecordsAreReadFromWholeLogLines)
{
    // Three good lines, ten that cannot be read as a record, and a last one without its closing
    // brace and newline. The ten have one defect each: a list or a text of the wrong type, an
    // attribute without data, a length that is negative or a fraction, a header without a value,
    // or a number one above the largest u64. Members unknown to the reader, such as "extra", do
    // not spoil a line.
    const char* log = R"LOG({"kind": "relay", "target": "h:1", "bytes_up": 12, "bytes_down": 18446744073709551615, "extra": [true, false, null, {"a": []}]}
{"kind":"request","headers":[["A","\u00e9\u0000\"\\\/\b\f\n\r\t"],["b","\ud83d\ude00\u20ac"]],"body_length":3,"body":"x"}
{"kind": "tolvex", "connection": 3, "humps": [{"system": "TNDR", "command": "LOGN", "result": 254, "attributes": [{"tag": "USID", "data": "4\u0000"}, {"tag": "EMPT", "data": ""}]}, {"system": "AUTH", "command": "BEGN", "result": 0, "attributes": []}], "answer": {"status": 200, "humps": [{"system": "AUTH", "command": "READ", "result": 0, "attributes": [{"tag": "ADDR", "data": "\u0000\u0001\u0000\u0000", "u32": 256}]}]}, "notes": ["a", ""]}
{"kind": "tolvex", "answer": {"humps": {}}}
{"kind": "tolvex", "notes": [1]}
not json
{"kind": "tolvex", "humps": [{"system": 1}]}
{"kind": "tolvex", "humps": [{"attributes": [{"tag": "A"}]}]}
{"kind": "tolvex", "humps": {}}
{"kind": "request", "body_length": -1}
{"kind": "request", "body_length": 1.5}
{"kind": "request", "headers": [["A"]]}
{"kind": "relay", "bytes_up": 18446744073709551616}
{"kind": "relay")LOG";
    QvStandInServer server;
    ASSERT_TRUE(QvWriteTestFile(folder / "log.jsonl", log));
    // The launcher appends "--log" and a path to the script's arguments. The script copies the
    // prepared text there before it reports ready, so the records are in place when Start returns.
    ASSERT_TRUE(server.Start(Script("import shutil, sys, time\n"
                                    "shutil.copyfile(sys.argv[1], sys.argv[sys.argv.index('--log') + 1])\n"
                                    "print('READY port=1 tls_port=2', flush=True)\ntime.sleep(60)\n"),
                             {folder / "log.jsonl"}));
    EXPECT_EQ(server.TlsPort(), 2);
    const std::vector<QvStandInRecord> records = server.Records();
    ASSERT_EQ(records.size(), 13u) << "the unfinished last line is left out";
    EXPECT_EQ(records[0].kind, "relay");
    EXPECT_EQ(records[0].target, "h:1");
    EXPECT_EQ(records[0].bytesUp, 12u);
    EXPECT_EQ(records[0].bytesDown, UINT64_MAX);
    EXPECT_EQ(records[1].kind, "request");
    EXPECT_EQ(records[1].Header("a"), "\xe9\0\"\\/\b\f\n\r\t"s);
    EXPECT_EQ(records[1].Header("B"), "\xF0\x9F\x98\x80\xE2\x82\xAC");
    EXPECT_EQ(records[1].bodyLength, 3u);
    EXPECT_EQ(records[1].body, "x");
    EXPECT_EQ(records[2].kind, "tolvex");
    EXPECT_EQ(records[2].connection, 3u);
    EXPECT_EQ(records[2].humps, (std::vector<QvStandInHump>{{"TNDR", "LOGN", 254, {{"USID", "4\0"s}, {"EMPT", ""}}},
                                                            {"AUTH", "BEGN", 0, {}}}));
    EXPECT_EQ(records[2].answerHumps, (std::vector<QvStandInHump>{{"AUTH", "READ", 0, {{"ADDR", "\0\x01\0\0"s}}}}));
    EXPECT_EQ(records[2].notes, (std::vector<std::string>{"a", ""}));
    // A line that cannot be read is kept as an "unparsed" record with its text as body, without
    // the newline, so one bad line neither vanishes nor hides the lines after it.
    for (size_t i = 3; i < records.size(); ++i) {
        EXPECT_EQ(records[i].kind, "unparsed") << records[i].body;
        EXPECT_EQ(records[i].body.find('\n'), std::string::npos);
    }
    EXPECT_EQ(records[5].body, "not json");
}

}  // namespace
