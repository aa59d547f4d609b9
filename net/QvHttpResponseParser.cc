/*
 * Turns response bytes into events through a state machine that Feed drives. Header bytes gather
 * in line until the byte after a line end shows that no continuation follows; ProcessLine then
 * takes the first line as the status line and later ones as headers, which choose how the body is
 * measured (bodyMode) and what becomes of it (disposition). HeaderBlockEnded picks the next state,
 * and Complete either hands over a redirect or resets for the next response, which may sit in the
 * same buffer. A callback can stop the parser midway, so code that would move the state on
 * afterwards checks halted first.
 */
#include "QvHttpResponseParser.h"

#include "QvTrace.h"
#include "text/QvTextAscii.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Trimmed(const std::string& text)
{
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && IsWhitespace(text[first]))
        ++first;
    while (end > first && IsWhitespace(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // The view's substr clamps to the text's length, so a text shorter than the prefix compares
    // unequal instead of reading past its end.
    return qvtext::EqualsNoCase(std::string_view(text).substr(0, std::strlen(prefix)), prefix);
}

// Whether a comma-separated header value lists the token.
bool ListsToken(const std::string& value, const char* token)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::size_t length = comma == std::string::npos ? std::string::npos : comma - start;
        if (qvtext::EqualsNoCase(Trimmed(value.substr(start, length)), token))
            return true;
        if (comma == std::string::npos)
            return false;
        // At most value.size(), which substr accepts: "a," ends with one empty item.
        start = comma + 1;
    }
}

// A decimal number of at most 32 bits and nothing else.
bool ParseLength(const std::string& text, u32& value)
{
    if (text.empty())
        return false;
    u64 number = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            return false;
        number = number * 10 + static_cast<u64>(c - '0');
        // Checked after each digit, so the 64-bit sum cannot wrap: 4294967295 passes, 4294967296
        // is refused.
        if (number > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<u32>(number);
    return true;
}

// The hexadecimal digits a chunk-size line begins with, as far as they go;
// false when there are none or they exceed 32 bits.
bool ParseChunkSize(const std::string& text, u32& value)
{
    u64 number = 0;
    std::size_t digits = 0;
    // Stops at the first other character, so a chunk extension is ignored: "1a;x=y" gives 26.
    for (; digits < text.size() && qvtext::HexDigitValue(text[digits]) >= 0; ++digits) {
        number = number * 16 + static_cast<u64>(qvtext::HexDigitValue(text[digits]));
        if (number > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<u32>(number);
    return digits > 0;
}

// "HTTP/", a digit, ".", a digit, whitespace, then digits followed by
// whitespace; the digits are the code (0xFFFFFFFF beyond 32 bits).
bool ParseStatusText(const std::string& text, u32& status)
{
    status = 0xFFFFFFFFu;
    // The size test comes first because it makes the fixed indexes 5 to 8 valid; "HTTP/1.1 " is
    // the shortest text to pass.
    if (text.size() < 9 || !StartsWithNoCase(text, "HTTP/") || !IsDigit(text[5]) || text[6] != '.' ||
        !IsDigit(text[7]) || !IsWhitespace(text[8]))
        return false;
    std::size_t at = 8;
    while (at < text.size() && IsWhitespace(text[at]))
        ++at;
    const std::size_t digits = at;
    u64 code = 0;
    // Clamping at each digit keeps an overlong code from wrapping round to a valid one. In
    // "HTTP/1.1 200 OK" the digits start at 9 and the loop stops at 12, on the blank the next test
    // requires.
    for (; at < text.size() && IsDigit(text[at]); ++at)
        code = std::min<u64>(code * 10 + static_cast<u64>(text[at] - '0'), 0xFFFFFFFFu);
    if (at == digits || at == text.size() || !IsWhitespace(text[at]))
        return false;
    status = static_cast<u32>(code);
    return true;
}

u8* Bytes(std::string& text)
{
    return reinterpret_cast<u8*>(text.data());
}

}  // namespace

QvHttpResponseParser::QvHttpResponseParser(IQvHttpResponseEvents& events) : events(events) {}

void QvProxyChallenge::Offer(const QvStringEx& value)
{
    // With "Digest a", "Basic b", "Digest c" offered in turn, "Basic b" is kept. The length test
    // keeps values shorter than the scheme name out of the comparison.
    if (!seen || (value.LengthChars() >= 5 && value.CompareNoCase("Basic", 5) == 0)) {
        text = value;
        seen = true;
    }
}

bool QvProxyChallenge::Take(QvStringEx& challenge)
{
    if (!seen)
        return false;
    challenge = text;
    Clear();
    return true;
}

void QvProxyChallenge::Clear()
{
    seen = false;
    text = "";
}

bool QvHttpResponseParser::SplitHeaderLine(const std::string& line, std::string& name, std::string& value)
{
    // Splits at the first colon, so a value may hold more of them, as the URL in a Location header
    // does.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    name = Trimmed(line.substr(0, colon));
    value = Trimmed(line.substr(colon + 1));
    return true;
}

bool QvHttpResponseParser::ParseStatus(const QvStringEx& line, u32& status)
{
    return ParseStatusText(std::string(static_cast<const char*>(line), line.LengthBytes()), status);
}

i32 QvHttpResponseParser::StatusEvent(u32 status)
{
    static constexpr struct {
        u32 status;
        i32 event;
    } kEvents[] = {
        {100, kQvNetEvtHttpContinue},         {101, kQvNetEvtHttpSwitchingProtocols},
        {200, kQvNetEvtHttpOk},               {201, kQvNetEvtHttpCreated},
        {202, kQvNetEvtHttpAccepted},         {203, kQvNetEvtHttpNonAuthoritative},
        {204, kQvNetEvtHttpNoContent},        {205, kQvNetEvtHttpResetContent},
        {206, kQvNetEvtHttpPartialContent},   {300, kQvNetEvtHttpMultipleChoices},
        {301, kQvNetEvtHttpMovedPermanently}, {302, kQvNetEvtHttpFound},
        {303, kQvNetEvtHttpSeeOther},         {304, kQvNetEvtHttpNotModified},
        {305, kQvNetEvtHttpUseProxy},         {306, kQvNetErrHttpUnusedRedirect},
        {307, kQvNetEvtHttpTemporaryRedirect},
    };
    for (const auto& row : kEvents) {
        if (row.status == status)
            return row.event;
    }
    // Relies on the error constants running in step with the codes: 404 gives
    // kQvNetErrHttpBadRequest + 4, and 503 below gives kQvNetErrHttpInternalServerError + 3.
    if (status >= 400 && status <= 417)
        return kQvNetErrHttpBadRequest + static_cast<i32>(status - 400);
    if (status >= 500 && status <= 505)
        return kQvNetErrHttpInternalServerError + static_cast<i32>(status - 500);
    return kQvNetErrBadResponse;
}

// Leaves halted alone, so a Reset made from within a callback does not make a halted Feed read the
// rest of its old bytes.
void QvHttpResponseParser::Reset()
{
    state = State::kHeaderLine;
    bodyMode = BodyMode::kUntilClose;
    disposition = Disposition::kDeliver;
    status = 0;
    bodyLength = 0;
    expected = 0;
    lengthSeen = false;
    started = false;
    statusLineDone = false;
    connectionHeaderSeen = false;
    connectionClose = false;
    proxyChallenge.Clear();
    location = "";
    seeOther = false;
    line.clear();
}

i32 QvHttpResponseParser::Feed(u8* data, u32 length)
{
    // Both flags belong to one call. A stop lasts across calls through state instead: kStopped and
    // kRedirectPending halt the loop again before a byte is read.
    halted = false;
    cancelled = false;
    u32 at = 0;
    while (at < length && !halted) {
        switch (state) {
        case State::kHeaderLine:
        case State::kHeaderLineEnded:
            at += ParseHeaderBytes(data + at, length - at);
            break;
        case State::kChunkSize:
        case State::kChunkTrailer:
            at += ParseChunkLineBytes(data + at, length - at);
            break;
        case State::kBody:
            at += ParseBodyBytes(data + at, length - at);
            break;
        case State::kRedirectPending:
        case State::kStopped:
            halted = true;
            break;
        }
    }
    return cancelled ? kQvErrCancelled : kQvOK;
}

void QvHttpResponseParser::ConnectionEnded(bool reportIncomplete)
{
    halted = false;
    // Only a body without a length or chunks ends properly here; one still short of its length
    // falls through to the failure below.
    if (state == State::kBody && bodyMode == BodyMode::kUntilClose) {
        Complete();
        return;
    }
    // A connection that closes between responses is no error: started is set only when a character
    // enters line, so stray line ends do not count.
    if (state == State::kRedirectPending || state == State::kStopped || !started)
        return;
    Stop();
    if (reportIncomplete) {
        _Trace("HTTP response cut short by the end of the connection.\n", 2);
        static_cast<void>(Raise(kQvNetErrBadResponse));
    }
}

u32 QvHttpResponseParser::ParseHeaderBytes(const u8* data, u32 length)
{
    u32 used = 0;
    // The state test hands the remaining bytes back to Feed once the headers end. After a response
    // without a body the state is kHeaderLine again, and the loop goes straight on to the next
    // status line.
    while (used < length && !halted && (state == State::kHeaderLine || state == State::kHeaderLineEnded)) {
        const char c = static_cast<char>(data[used++]);
        if (c == '\n') {
            // A bare LF ends a line as CR LF does.
            if (state == State::kHeaderLineEnded)
                ProcessLine();
            if (halted)
                break;
            // Still filled means this LF ended the line, whose fate the next byte decides. Empty
            // means a blank line: for "A: b\r\n\r\n" the second CR processes the header and the
            // last LF arrives here with nothing gathered.
            if (!line.empty())
                state = State::kHeaderLineEnded;
            else if (statusLineDone)
                HeaderBlockEnded();
            // An empty line before the status line is skipped.
        } else if (c == '\r') {
            if (state == State::kHeaderLineEnded) {
                ProcessLine();
                // ProcessLine may have set kStopped; overwriting that would let the next Feed read
                // on.
                if (!halted)
                    state = State::kHeaderLine;
            }
        } else if (IsBlank(c)) {
            // A continuation when a line has ended; runs of blanks become one.
            state = State::kHeaderLine;
            // Blanks at the start of an empty line are dropped, and a fold joins with one space:
            // "A: b", line end, tab, "c" becomes "A: b c".
            if (!line.empty() && line.back() != ' ')
                AppendToLine(' ');
        } else {
            if (state == State::kHeaderLineEnded) {
                ProcessLine();
                if (halted)
                    break;
                // Set before the append, which may itself stop the parser on an overlong line.
                state = State::kHeaderLine;
            }
            AppendToLine(c);
        }
    }
    return used;
}

// Reads the lines around chunk data. For "5\r\nhello\r\n0\r\n\r\n" it reads the size 5, leaves
// "hello" to ParseBodyBytes, passes over the empty line after it, takes 0 as the last chunk and
// completes at the final empty line.
u32 QvHttpResponseParser::ParseChunkLineBytes(const u8* data, u32 length)
{
    u32 used = 0;
    while (used < length && !halted && (state == State::kChunkSize || state == State::kChunkTrailer)) {
        const char c = static_cast<char>(data[used++]);
        if (c == '\r')
            continue;
        if (c != '\n') {
            AppendToLine(c);
            continue;
        }
        if (state == State::kChunkSize) {
            ChunkSizeLineEnded();
            line.clear();
        } else if (line.empty()) {
            Complete();
        } else {
            line.clear();  // a trailer line: ignored
        }
    }
    return used;
}

u32 QvHttpResponseParser::ParseBodyBytes(u8* data, u32 length)
{
    // Never takes more than the body still owes, so bytes after it stay for the next chunk line or
    // response: with 10 expected and 4 at hand, 4 are used and 6 remain.
    const u32 count = bodyMode == BodyMode::kUntilClose ? length : std::min(expected, length);
    if (disposition == Disposition::kDeliver && count > 0)
        static_cast<void>(Raise(kQvNetEvtData, data, count));
    // After a cancelled data event the state must stay kStopped. A body that runs to the close has
    // no count to keep; ConnectionEnded completes it.
    if (halted || bodyMode == BodyMode::kUntilClose)
        return count;
    expected -= count;
    if (expected == 0) {
        if (bodyMode == BodyMode::kChunked)
            state = State::kChunkSize;
        else
            Complete();
    }
    return count;
}

void QvHttpResponseParser::AppendToLine(char c)
{
    started = true;
    // The limit covers the joined line with its continuations: 65536 bytes fit, the next one makes
    // the response malformed.
    if (line.size() >= kMaxLineBytes) {
        Malformed();
        return;
    }
    line += c;
}

void QvHttpResponseParser::ProcessLine()
{
    if (!statusLineDone) {
        statusLineDone = true;
        HandleStatus(line);
    } else {
        AddParseHeaderLine(line);
    }
    // Cleared last, because the handlers above receive line itself by reference.
    line.clear();
}

void QvHttpResponseParser::HandleStatus(const std::string& text)
{
    u32 code = 0;
    // Takes the line untrimmed, since the parse needs whitespace after the code; the owner gets a
    // trimmed copy below.
    if (!ParseStatusText(text, code))
        return;
    status = code;
    const i32 event = StatusEvent(code);
    if (event == kQvNetErrBadResponse)
        _Trace("Totally invalid error response from HTTP.\n", 2);
    if (code >= 300 && code < 400) {
        // Counts 3xx responses in a row, with or without a Location: nine pass, the tenth stops
        // the parser. Any other parsed status restores the budget.
        if (--redirectBudget == 0) {
            redirectBudget = kRedirectBudget;
            Stop();
            events.OnMustShutDown();
            static_cast<void>(Raise(event));
            static_cast<void>(Raise(kQvNetErrRedirectLimit));
            return;
        }
    } else {
        redirectBudget = kRedirectBudget;
        // The body is still read to its end, to find where the next response starts, but raises no
        // data events.
        if (code >= 400)
            disposition = Disposition::kDiscard;
    }
    std::string statusLine = Trimmed(text);
    static_cast<void>(Raise(event, Bytes(statusLine), static_cast<u32>(statusLine.size())));
}

void QvHttpResponseParser::AddParseHeaderLine(const std::string& text)
{
    std::string headerLine = Trimmed(text);
    static_cast<void>(Raise(kQvNetEvtHttpHeader, Bytes(headerLine), static_cast<u32>(headerLine.size())));
    std::string name, value;
    if (halted || !SplitHeaderLine(headerLine, name, value))
        return;
    if (qvtext::EqualsNoCase(name, "Connection") || qvtext::EqualsNoCase(name, "Proxy-Connection")) {
        connectionHeaderSeen = true;
        connectionClose = ListsToken(value, "close");
    } else if (qvtext::EqualsNoCase(name, "Content-Length")) {
        // Chunked framing wins in either order: a length after it is ignored, and one before it is
        // overridden below.
        if (bodyMode == BodyMode::kChunked)
            return;
        u32 announced = 0;
        if (!ParseLength(value, announced)) {
            Malformed();
            return;
        }
        bodyMode = BodyMode::kByLength;
        bodyLength = announced;
        expected = announced;
        lengthSeen = true;
        // The owner gets a pointer to the member itself; the count of bytes to come is kept apart
        // in expected.
        static_cast<void>(Raise(kQvNetEvtHttpLength, reinterpret_cast<u8*>(&bodyLength), sizeof bodyLength));
    } else if (qvtext::EqualsNoCase(name, "Transfer-Encoding")) {
        if (qvtext::EqualsNoCase(value, "chunked")) {
            bodyMode = BodyMode::kChunked;
            bodyLength = 0;
            expected = 0;
        } else if (qvtext::EqualsNoCase(value, "identity") && lengthSeen) {
            bodyMode = BodyMode::kByLength;
        } else {
            bodyMode = BodyMode::kUntilClose;
        }
    } else if (qvtext::EqualsNoCase(name, "Location")) {
        if (status == 300 || status == 301 || status == 302 || status == 303 || status == 307) {
            // From here the body is skipped, and Complete reports the redirect in place of
            // completion.
            disposition = Disposition::kFollowRedirect;
            seeOther = status == 303;
            location = value.c_str();
            _Trace(QvStringEx("Redirecting to: ") + location + "\n", 2);
        } else if (status == 305 || status == 306) {
            disposition = Disposition::kDiscard;
        }
    } else if (qvtext::EqualsNoCase(name, "Proxy-Authenticate")) {
        CheckSetProxyAuth(value.c_str());
    } else if (qvtext::EqualsNoCase(name, "TolvexResponse")) {
        static_cast<void>(Raise(kQvNetErrTolvexResponse));
    }
}

void QvHttpResponseParser::CheckSetProxyAuth(const QvStringEx& text)
{
    proxyChallenge.Offer(text);
}

void QvHttpResponseParser::HeaderBlockEnded()
{
    QvStringEx recorded;
    // Must come before the interim branch, whose Reset would forget the challenge.
    if (proxyChallenge.Take(recorded))
        events.OnProxyChallenge(recorded);
    if (status >= 100 && status < 200) {
        Reset();  // an interim answer: the final one follows
        return;
    }
    const bool noBody = status == 204 || status == 304 || events.AnswersHeadRequest();
    // Without a Connection or Proxy-Connection header the connection counts as ending too. The
    // notice goes out before Complete, so the owner knows it by the time completion or a redirect
    // is reported.
    if (!connectionHeaderSeen || connectionClose || (!noBody && bodyMode == BodyMode::kUntilClose))
        events.OnLastResponseOnConnection();
    // An empty body completes now; in kBody it would wait for a further byte that may not come.
    if (noBody || (bodyMode == BodyMode::kByLength && expected == 0)) {
        Complete();
        return;
    }
    state = bodyMode == BodyMode::kChunked ? State::kChunkSize : State::kBody;
}

void QvHttpResponseParser::ChunkSizeLineEnded()
{
    const std::string text = Trimmed(line);
    if (text.empty())
        return;  // the line end after a chunk's data
    u32 size = 0;
    if (!ParseChunkSize(text, size)) {
        Malformed();
        return;
    }
    if (size == 0) {
        state = State::kChunkTrailer;
        return;
    }
    bodyLength = size;
    expected = size;
    state = State::kBody;
}

void QvHttpResponseParser::Complete()
{
    if (disposition == Disposition::kFollowRedirect) {
        state = State::kRedirectPending;
        halted = true;
        // A copy, because a Reset from within OnRedirect clears location. The state is set first
        // for the same reason: it must not overwrite what that Reset leaves.
        const QvStringEx target = location;
        events.OnRedirect(target, seeOther);
        return;
    }
    // Comes before the event, so that a cancelling answer leaves kStopped in place.
    Reset();
    static_cast<void>(Raise(kQvNetEvtHttpComplete));
}

void QvHttpResponseParser::Malformed()
{
    _Trace("Malformed HTTP response; the connection is shut down.\n", 2);
    Stop();
    static_cast<void>(Raise(kQvNetErrBadResponse));
    events.OnMustShutDown();
}

void QvHttpResponseParser::Stop()
{
    state = State::kStopped;
    halted = true;
}

i32 QvHttpResponseParser::Raise(i32 event, u8* data, u32 length)
{
    const i32 answer = events.OnResponseEvent(event, data, length);
    // Turns the owner's cancellation into a lasting stop; the parser acts on no other answer.
    if (answer == kQvErrCancelled) {
        cancelled = true;
        Stop();
    }
    return answer;
}
