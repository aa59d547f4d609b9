// The HTTP response parser on byte streams: every stream fed whole, byte by
// byte and cut in two at every position gives the same transcript of events;
// then the redirect budget, cancelling, the status-line test and traces.
#include "QvCaptureSink.h"
#include "QvHttpResponseParser.h"
#include "QvTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Transcript = std::vector<std::string>;

// Records what the parser reports as lines: "<event in hex> <data>" (data
// events joined into one "data" line however they were cut; the length event
// as a number) and one line per other report.
class RecordingEvents : public IQvHttpResponseEvents {
public:
    i32 OnResponseEvent(i32 event, u8* data, u32 length) override
    {
        const std::string text(reinterpret_cast<const char*>(data), length);
        if (event == kQvNetEvtData) {
            // rfind at position 0 tests for a prefix. Data that follows data is appended, so "hel"
            // and "lo" give the line "data hello", the same as one piece would; any other report
            // in between starts a new line.
            if (!lines.empty() && lines.back().rfind("data ", 0) == 0)
                lines.back() += text;
            else
                lines.push_back("data " + text);
            // Returned to the parser as the verdict on this piece, which lets a test cancel a
            // response in the middle of its body.
            return answerToData;
        }
        char code[16];
        // Error codes have the top bit set, so the value is printed as unsigned and appears as,
        // for instance, "8000200F".
        std::snprintf(code, sizeof code, "%X", static_cast<u32>(event));
        std::string line = code;
        if (event == kQvNetEvtHttpLength) {
            u32 announced = 0;
            EXPECT_EQ(length, sizeof announced);
            // The length event carries a u32 in memory form, not digits. Copying it avoids any
            // demand on the alignment of the parser's buffer.
            std::memcpy(&announced, data, sizeof announced);
            line += " " + std::to_string(announced);
        } else if (!text.empty()) {
            line += " " + text;
        }
        lines.push_back(line);
        return 0;
    }
    // The parser cannot see from the bytes that an answer belongs to HEAD, so it asks here; with
    // true it expects no body even if a length is announced.
    bool AnswersHeadRequest() override { return head; }
    void OnProxyChallenge(const QvStringEx& challenge) override
    {
        lines.push_back(std::string("challenge ") + static_cast<const char*>(challenge));
    }
    void OnLastResponseOnConnection() override { lines.push_back("last"); }
    void OnMustShutDown() override { lines.push_back("shut down"); }
    void OnRedirect(const QvStringEx& location, bool seeOther) override
    {
        lines.push_back(std::string("redirect ") + static_cast<const char*>(location) + (seeOther ? " get" : ""));
        // Reset is called from inside the parser's own callback, so the parser must cope with
        // being reset at this point. Without it the parser skips whatever follows the redirect.
        if (parser != nullptr)
            parser->Reset();  // as a client that sends the redirect on the same connection
    }

    Transcript lines;
    bool head = false;
    i32 answerToData = 0;
    // Null in the table tests, where a redirect therefore ends the transcript. HttpParserTest sets
    // it.
    QvHttpResponseParser* parser = nullptr;
};

// A stream and the one transcript it must give however it is cut. The name also becomes part of
// the test's name.
struct ParserCase {
    const char* name;
    std::string stream;
    bool connectionEnds;  // the connection ends after the stream
    // Broken framing, such as "Content-Length: 12x" or a chunk size of "zz", gives "8000200F" and
    // "shut down", and the rest of the stream is dropped. A stream that merely stops too early
    // gives "8000200F" alone.
    Transcript expected;
    // Comes last with a default, so only the HEAD case has to name it.
    bool head = false;
};

// Feeds the stream in pieces ending at the cut positions given, then the rest.
Transcript Parse(const ParserCase& c, const std::vector<std::size_t>& cuts)
{
    // Must be declared before the parser, which is built on it and reports to it.
    RecordingEvents events;
    events.head = c.head;
    QvHttpResponseParser parser(events);
    // Feed takes writable bytes, so each parse works on a copy and the case stays intact for the
    // next cut.
    std::string stream = c.stream;
    std::size_t at = 0;
    // The cuts must be in ascending order and within the stream. The end of the stream is added as
    // the last one, so an empty list feeds everything at once.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        // Skips empty pieces, so a cut at 0 or a repeated cut does no harm.
        if (end > at) {
            // Feed answers kQvOK for malformed streams too; their failure is visible only in the
            // events.
            EXPECT_EQ(parser.Feed(reinterpret_cast<u8*>(stream.data()) + at, static_cast<u32>(end - at)), kQvOK);
        }
        at = std::max(at, end);
    }
    // The end of the connection completes a body without a length, but makes one that is shorter
    // than announced, or a half-read header block, a bad response. After a stray blank line alone
    // it reports nothing.
    if (c.connectionEnds)
        parser.ConnectionEnded(true);
    return events.lines;
}

// The globals here are initialized in the order they are defined, and the chunked head and the
// table are built from this one, so it must stay above them.
const std::string kKeepAlive = "Connection: keep-alive\r\n";
// Sizes after this head are hexadecimal in either case, and extensions and blanks are ignored: in
// the table "1a;name=value" opens a chunk of 26 bytes and "A " one of 10. Trailer lines after the
// last chunk are read but not reported.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kKeepAlive + "\r\n";
// Has to match the head above line by line, since each header is reported in the order it arrives.
const Transcript kChunkedHeadEvents = {"200A HTTP/1.1 200 OK", "201A Transfer-Encoding: chunked",
                                       "201A Connection: keep-alive"};
// "X-Long: " has 8 bytes, so this value fills a line to exactly kMaxLineBytes without its line
// ending. The table uses it as the longest line that is read, and with one more "v" as the
// shortest that is malformed.
const std::string kLongValue(QvHttpResponseParser::kMaxLineBytes - std::strlen("X-Long: "), 'v');

// Lets table entries share the events of the chunked head and add their own.
Transcript Join(std::initializer_list<Transcript> parts)
{
    Transcript joined;
    for (const Transcript& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// In the transcripts "201A" is a header line, "2019" an announced length and "201B" completion.
// "last" comes at the end of the header block, before the data, unless the answer says keep-alive.
// A 100 gives neither "last" nor "201B", because the final answer is still to come. Bodies of
// errors and redirects are consumed but not shown, so the bytes after them are read from the right
// place. A 407 reports one challenge, at the end of its headers, and Basic wins whichever order
// the headers come in.
const ParserCase kCases[] = {
    {"content length 0 completes at the end of the header block",
     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 0", "2019 0", "201A Connection: keep-alive", "201B"}},
    {"a folded value is joined by one blank",
     "HTTP/1.1 200 OK\r\nX-Folded: first  \r\n   second\r\n\tthird\r\nContent-Length: 2\r\n" + kKeepAlive + "\r\nok",
     false,
     {"200A HTTP/1.1 200 OK", "201A X-Folded: first second third", "201A Content-Length: 2", "2019 2",
      "201A Connection: keep-alive", "data ok", "201B"}},
    {"one chunk with a trailer, then a second response",
     kChunkedHead + "5\r\nhello\r\n0\r\nX-Trailer: done\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + kKeepAlive +
         "\r\nabc",
     false,
     Join({kChunkedHeadEvents,
           {"data hello", "201B", "200A HTTP/1.1 200 OK", "201A Content-Length: 3", "2019 3",
            "201A Connection: keep-alive", "data abc", "201B"}})},
    {"chunk sizes in either case with extensions",
     kChunkedHead + "1a;name=value\r\n" + std::string(26, 'x') + "\r\nA \r\n" + std::string(10, 'y') + "\r\n0\r\n\r\n",
     false,
     Join({kChunkedHeadEvents, {"data " + std::string(26, 'x') + std::string(10, 'y'), "201B"}})},
    {"chunked wins over a Content-Length",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n" + kKeepAlive + "\r\n3\r\nabc\r\n0\r\n\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 100", "2019 100", "201A Transfer-Encoding: chunked",
      "201A Connection: keep-alive", "data abc", "201B"}},
    {"a 404 body is not raised",
     "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n" + kKeepAlive + "\r\nnot found",
     false,
     {"8000201B HTTP/1.1 404 Not Found", "201A Content-Length: 9", "2019 9", "201A Connection: keep-alive", "201B"}},
    {"a status outside the table is malformed",
     "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 3\r\n" + kKeepAlive + "\r\ntea",
     false,
     {"8000200F HTTP/1.1 418 I'm a teapot", "201A Content-Length: 3", "2019 3", "201A Connection: keep-alive",
      "201B"}},
    {"the Basic challenge replaces another scheme's",
     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"a\"\r\n"
     "Proxy-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"8000201E HTTP/1.1 407 Proxy Authentication Required", "201A Proxy-Authenticate: Digest realm=\"a\"",
      "201A Proxy-Authenticate: Basic realm=\"b\"", "201A Content-Length: 0", "2019 0", "201A Connection: keep-alive",
      "challenge Basic realm=\"b\"", "201B"}},
    {"a later non-Basic challenge does not replace the first",
     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"b\"\r\n"
     "Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"8000201E HTTP/1.1 407 Proxy Authentication Required", "201A Proxy-Authenticate: Basic realm=\"b\"",
      "201A Proxy-Authenticate: Negotiate", "201A Content-Length: 0", "2019 0", "201A Connection: keep-alive",
      "challenge Basic realm=\"b\"", "201B"}},
    {"a TolvexResponse header",
     "HTTP/1.1 200 OK\r\nTolvexResponse: 1\r\nContent-Length: 6\r\n" + kKeepAlive + "\r\ntolvex",
     false,
     {"200A HTTP/1.1 200 OK", "201A TolvexResponse: 1", "8000205A", "201A Content-Length: 6", "2019 6",
      "201A Connection: keep-alive", "data tolvex", "201B"}},
    {"a body without length runs to the end of the connection",
     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst read, second read, third read",
     true,
     {"200A HTTP/1.1 200 OK", "201A Connection: close", "last", "data first read, second read, third read", "201B"}},
    {"without a Connection header the connection is not reused",
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 1", "2019 1", "last", "data x", "201B"}},
    {"Connection listing close",
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: Upgrade, Close\r\n\r\nx",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 1", "2019 1", "201A Connection: Upgrade, Close", "last", "data x",
      "201B"}},
    {"a 204 ends at its header block",
     "HTTP/1.1 204 No Content\r\n" + kKeepAlive + "\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n" + kKeepAlive + "\r\nx",
     false,
     {"200E HTTP/1.1 204 No Content", "201A Connection: keep-alive", "201B", "200A HTTP/1.1 200 OK",
      "201A Content-Length: 1", "2019 1", "201A Connection: keep-alive", "data x", "201B"}},
    {"a 304 ends at its header block whatever its length",
     "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n" + kKeepAlive + "\r\n",
     false,
     {"2016 HTTP/1.1 304 Not Modified", "201A Content-Length: 100", "2019 100", "201A Connection: keep-alive",
      "201B"}},
    {"the answer to HEAD ends at its header block",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + kKeepAlive + "\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 100", "2019 100", "201A Connection: keep-alive", "201B"},
     true},
    {"a body cut short by the end of the connection never completes",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + kKeepAlive + "\r\nabc",
     true,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 10", "2019 10", "201A Connection: keep-alive", "data abc",
      "8000200F"}},
    {"a chunked body cut short never completes",
     kChunkedHead + "5\r\nhel",
     true,
     Join({kChunkedHeadEvents, {"data hel", "8000200F"}})},
    {"a header block cut short",
     "HTTP/1.1 200 OK\r\nContent-Le",
     true,
     {"200A HTTP/1.1 200 OK", "8000200F"}},
    {"an idle connection that ends is no response", "\r\n", true, {}},
    {"a 302 ends in a redirect and its body is not raised",
     "HTTP/1.1 302 Found\r\nLocation: /next?a=%2F\r\nContent-Length: 4\r\n" + kKeepAlive + "\r\nmove",
     false,
     {"2014 HTTP/1.1 302 Found", "201A Location: /next?a=%2F", "201A Content-Length: 4", "2019 4",
      "201A Connection: keep-alive", "redirect /next?a=%2F"}},
    {"a 303 redirect is followed with GET",
     "HTTP/1.1 303 See Other\r\nLocation: http://other/x\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"2015 HTTP/1.1 303 See Other", "201A Location: http://other/x", "201A Content-Length: 0", "2019 0",
      "201A Connection: keep-alive", "redirect http://other/x get"}},
    {"a redirect whose body runs to the end of the connection",
     "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nConnection: close\r\n\r\nmoved",
     true,
     {"2013 HTTP/1.1 301 Moved Permanently", "201A Location: /x", "201A Connection: close", "last", "redirect /x"}},
    {"a 305 is not followed and its body is not raised",
     "HTTP/1.1 305 Use Proxy\r\nLocation: http://proxy/\r\nContent-Length: 3\r\n" + kKeepAlive + "\r\nabc",
     false,
     {"2017 HTTP/1.1 305 Use Proxy", "201A Location: http://proxy/", "201A Content-Length: 3", "2019 3",
      "201A Connection: keep-alive", "201B"}},
    {"a 100 Continue is followed by the final answer",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + kKeepAlive + "\r\nok",
     false,
     {"2007 HTTP/1.1 100 Continue", "200A HTTP/1.1 200 OK", "201A Content-Length: 2", "2019 2",
      "201A Connection: keep-alive", "data ok", "201B"}},
    {"lines ended by LF alone",
     "HTTP/1.1 200 OK\nContent-Length: 2\nConnection: keep-alive\n\nok",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 2", "2019 2", "201A Connection: keep-alive", "data ok", "201B"}},
    {"a malformed status line raises no status event",
     "HTTP/1.1 OK\r\nContent-Length: 2\r\n" + kKeepAlive + "\r\nok",
     false,
     {"201A Content-Length: 2", "2019 2", "201A Connection: keep-alive", "data ok", "201B"}},
    {"a Content-Length that is not a number",
     "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n" + kKeepAlive + "\r\nHTTP/1.1 200 OK\r\n\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 12x", "8000200F", "shut down"}},
    {"a Content-Length beyond 32 bits",
     "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n" + kKeepAlive + "\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A Content-Length: 4294967296", "8000200F", "shut down"}},
    {"a chunk-size line without a hexadecimal digit",
     kChunkedHead + "zz\r\nabc",
     false,
     Join({kChunkedHeadEvents, {"8000200F", "shut down"}})},
    {"a chunk size beyond 32 bits",
     kChunkedHead + "100000000\r\n",
     false,
     Join({kChunkedHeadEvents, {"8000200F", "shut down"}})},
    {"a header line of 64 KiB is read",
     "HTTP/1.1 200 OK\r\nX-Long: " + kLongValue + "\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "201A X-Long: " + kLongValue, "201A Content-Length: 0", "2019 0",
      "201A Connection: keep-alive", "201B"}},
    {"a longer header line is malformed",
     "HTTP/1.1 200 OK\r\nX-Long: " + kLongValue + "v\r\nContent-Length: 0\r\n" + kKeepAlive + "\r\n",
     false,
     {"200A HTTP/1.1 200 OK", "8000200F", "shut down"}},
    {"a longer chunk-size line is malformed",
     kChunkedHead + "5;" + std::string(QvHttpResponseParser::kMaxLineBytes, 'e') + "\r\nhello\r\n0\r\n\r\n",
     false,
     Join({kChunkedHeadEvents, {"8000200F", "shut down"}})},
};

class HttpParserTableTest : public ::testing::TestWithParam<ParserCase> {
protected:
    // Each case is parsed many times over, and without this the parser's traces would flood the
    // console.
    void SetUp() override { QvSetConsoleTrace(false); }
};

TEST_P(HttpParserTableTest, SameEventsHoweverTheStreamIsCut)
{
    const ParserCase& c = GetParam();
    // The whole stream is checked first against the expected text, so a wrong rule shows here and
    // a wrong resumption only in the checks below.
    EXPECT_EQ(Parse(c, {}), c.expected) << "fed whole";

    // Cuts at 1 to size - 1 make one piece for each byte, so every state of the parser has to
    // survive the end of a call.
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < c.stream.size(); ++at)
        everyByte.push_back(at);
    EXPECT_EQ(Parse(c, everyByte), c.expected) << "fed byte by byte";

    // Long streams are cut at a stride, and at every position near the end
    // of the head.
    const std::size_t stride = c.stream.size() > 4096 ? 997 : 1;
    // Not found for streams that end their lines with LF alone or stop within the head; these are
    // short and are cut everywhere anyway.
    const std::size_t headEnd = c.stream.find("\r\n\r\n");
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
        // The 8 is added to the cut, not taken from headEnd, because the unsigned difference would
        // wrap for a small headEnd. With headEnd at 70000 this keeps the cuts from 69992 to 70008.
        const bool nearHeadEnd = headEnd != std::string::npos && cut + 8 >= headEnd && cut <= headEnd + 8;
        if (cut % stride != 0 && !nearHeadEnd)
            continue;
        const Transcript got = Parse(c, {cut});
        // Stops at the first cut that differs and prints only its position. A fault in resuming
        // tends to break many cuts, and the long transcripts would bury the message.
        if (got != c.expected) {
            ADD_FAILURE() << "cut at " << cut;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HttpParserTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParserCase>& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "a 404 body is not raised" becomes
                             // "a_404_body_is_not_raised". Names must be unique after this change
                             // too, so two cases must not differ in punctuation alone.
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// Keeps one parser for a whole test, so that what it remembers between responses, such as the
// redirect budget, can be checked over several calls.
class HttpParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        // Makes each reported redirect reset the parser, as if the next request went out on the
        // same connection.
        events.parser = &parser;
    }

    // Takes the stream by value because Feed wants writable bytes. The copy is gone when this
    // returns, so a response split over two calls also relies on the parser keeping no pointer
    // into the first piece.
    i32 Feed(std::string stream)
    {
        return parser.Feed(reinterpret_cast<u8*>(stream.data()), static_cast<u32>(stream.size()));
    }

    // Must stay above the parser: members are initialized in order of declaration, and the parser
    // is given a reference to this one.
    RecordingEvents events;
    QvHttpResponseParser parser{events};
};

// With a length of 0 the answer is complete at the end of its headers, so each Feed of it is one
// whole redirect.
const std::string kRedirectAnswer =
    "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
const std::string kOkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";

TEST_F(HttpParserTest, TheTenthRedirectInARowEndsTheConnection)
{
    // The parser is reset after each of these, so the test also shows that Reset does not refill
    // the budget; if it did, the tenth would be followed as well.
    for (int redirect = 1; redirect <= 9; ++redirect)
        ASSERT_EQ(Feed(kRedirectAnswer), kQvOK);
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "redirect /again"), 9);

    events.lines.clear();
    ASSERT_EQ(Feed(kRedirectAnswer), kQvOK);
    // The limit is recognized at the status line: the shutdown comes first, then the status event
    // without its text, then the limit error. The headers are no longer reported and no redirect
    // is raised.
    EXPECT_EQ(events.lines, (Transcript{"shut down", "2014", "80002015"}));

    // Ignored until the client starts a new response.
    events.lines.clear();
    // As the tenth redirect was not raised, nothing has reset the parser, so even a well-formed
    // answer is dropped without an event, and Feed still answers kQvOK.
    ASSERT_EQ(Feed(kOkAnswer), kQvOK);
    EXPECT_TRUE(events.lines.empty());
}

TEST_F(HttpParserTest, AnAnswerBelow300RefillsTheBudget)
{
    // Nine redirects and a 200, twice, make 18 redirects but never ten in a row. Without the
    // refill the first one of the second round would be the tenth and end the connection.
    for (int round = 0; round < 2; ++round) {
        for (int redirect = 1; redirect <= 9; ++redirect)
            ASSERT_EQ(Feed(kRedirectAnswer), kQvOK);
        ASSERT_EQ(Feed(kOkAnswer), kQvOK);
    }
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "redirect /again"), 18);
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(), "80002015"), 0);
}

TEST_F(HttpParserTest, TheRestOfARedirectsDataIsSkipped)
{
    events.parser = nullptr;  // the client waits for a new connection
    // The answer after the redirect is dropped both when it shares a piece with it and when it
    // comes in a later call, so the state outlasts the call.
    ASSERT_EQ(Feed(kRedirectAnswer + kOkAnswer), kQvOK);
    ASSERT_EQ(Feed(kOkAnswer), kQvOK);
    EXPECT_EQ(events.lines.back(), "redirect /again");
}

TEST_F(HttpParserTest, CancellingADataEventDropsTheRest)
{
    events.answerToData = kQvErrCancelled;
    // Two of the four announced bytes arrive, and the answer to their data event is handed on as
    // the result of Feed.
    EXPECT_EQ(Feed("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nab"), kQvErrCancelled);
    // The cancellation is returned only once; later bytes are swallowed with kQvOK.
    EXPECT_EQ(Feed("cd"), kQvOK);
    // For a response that was not cancelled, ending here two bytes short would raise a bad
    // response. After a cancel it must stay silent, so the data remains the last line.
    parser.ConnectionEnded(true);
    EXPECT_EQ(events.lines.back(), "data ab");
}

TEST_F(HttpParserTest, TracesOfAStrangeStatusAndOfARedirect)
{
    // Must exist before the first Feed, since it holds only what is traced while it is there.
    QvCaptureSink sink;
    // A 418 is a complete response though its status is not in the table, so the next one can
    // follow on the same parser without a reset.
    ASSERT_EQ(Feed("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"), kQvOK);
    ASSERT_EQ(Feed("HTTP/1.1 301 Moved\r\nLocation: /there?x=1\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
              kQvOK);
    const auto lines = sink.Lines();
    // Exactly two lines: one for the strange status, one for the redirect. The assertion also
    // guards the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Totally invalid error response from HTTP.\n");
    EXPECT_EQ(lines[1].text, "Redirecting to: /there?x=1\n");
    EXPECT_EQ(lines[0].level, 2u);
    EXPECT_EQ(lines[1].level, 2u);
}

struct StatusLineCase {
    const char* line;
    bool valid;
    u32 status;
};

TEST(HttpParseStatusTest, StatusLines)
{
    // A valid line has "HTTP/" in either case, a version with a dot, blanks, digits and a blank
    // after them. So "HTTP/1.0 404 " passes with nothing behind the blank, while "HTTP/1.1 200"
    // fails for lack of it. A number too large for 32 bits is still valid and is held at
    // 0xFFFFFFFF. That is also the status of an invalid line, so only the return value tells the
    // two apart.
    const StatusLineCase cases[] = {
        {"HTTP/1.1 200 OK", true, 200},
        {"HTTP/1.0 404 ", true, 404},
        {"HTTP/1.1  200\tConnection established", true, 200},
        {"http/1.1 302 found", true, 302},
        {"HTTP/1.1 99999999999 Huge", true, 0xFFFFFFFFu},
        {"HTTP/1.1 200", false, 0xFFFFFFFFu},
        {"HTTP/11 200 OK", false, 0xFFFFFFFFu},
        {"HTTP/1.1200 OK", false, 0xFFFFFFFFu},
        {"HTTP/1.1 OK 200", false, 0xFFFFFFFFu},
        {"ICY 200 OK", false, 0xFFFFFFFFu},
        {"", false, 0xFFFFFFFFu},
    };
    for (const StatusLineCase& c : cases) {
        // A start value that no case expects, so a call that left the status unwritten would fail.
        u32 status = 7;
        EXPECT_EQ(QvHttpResponseParser::ParseStatus(c.line, status), c.valid) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
    }
}

TEST(HttpStatusEventTest, TableEdges)
{
    // Picks the codes on both sides of where the known ones stop: 206 and 207, 307 and 308, 417
    // and 418, 505 and 506. The outer code of each pair must give the bad-response error and not a
    // neighbour's event. 306 lies inside its range and has an error of its own.
    const std::pair<u32, i32> cases[] = {
        {100, kQvNetEvtHttpContinue}, {200, kQvNetEvtHttpOk},           {206, kQvNetEvtHttpPartialContent},
        {207, kQvNetErrBadResponse},  {306, kQvNetErrHttpUnusedRedirect}, {307, kQvNetEvtHttpTemporaryRedirect},
        {308, kQvNetErrBadResponse},  {400, kQvNetErrHttpBadRequest},    {417, kQvNetErrHttpExpectationFailed},
        {418, kQvNetErrBadResponse},  {500, kQvNetErrHttpInternalServerError},
        {505, kQvNetErrHttpVersionNotSupported}, {506, kQvNetErrBadResponse},
    };
    for (const auto& [status, event] : cases)
        EXPECT_EQ(QvHttpResponseParser::StatusEvent(status), event) << status;
}

}  // namespace
