// QvHttpResponseParser: reads HTTP/1.1 responses byte by byte, in pieces of
// any size as a connection delivers them: the status line, header lines with
// folded continuations, and the body by Content-Length, chunked, or up to the
// end of the connection. What it finds goes to an IQvHttpResponseEvents; it
// keeps the redirect budget across responses. Owned by the HTTP client and
// fed only on the connection's read thread.
#pragma once

#include "QvNetCodes.h"
#include "QvStringEx.h"

#include <string>

// What the parser reports; called on the thread that feeds it.
class IQvHttpResponseEvents {
public:
    virtual ~IQvHttpResponseEvents() = default;
    // An event for the owner of the request (status, header line, body
    // length, body bytes, completion, failures); answers the owner's answer.
    [[nodiscard]] virtual i32 OnResponseEvent(i32 event, u8* data, u32 length) = 0;
    // Whether the response being read answers a HEAD request.
    virtual bool AnswersHeadRequest() = 0;
    // A header block ended after a proxy challenge.
    virtual void OnProxyChallenge(const QvStringEx& challenge) = 0;
    // The server ends the connection after this response: no further
    // request may use it.
    virtual void OnLastResponseOnConnection() = 0;
    // The stream cannot be read on (malformed, or the redirect budget ran
    // out): the connection must be shut down. The parser ignores everything
    // until Reset.
    virtual void OnMustShutDown() = 0;
    // A redirect response ended. location is the value as the server wrote
    // it; with seeOther the redirect is followed with GET and no body. The
    // parser skips what follows until Reset.
    virtual void OnRedirect(const QvStringEx& location, bool seeOther) = 0;
};

// The proxy challenge of one response head: the first Proxy-Authenticate
// value, replaced by a later one beginning "Basic", the only scheme whose
// credentials can be set. Kept by whoever reads the head, on its thread.
class QvProxyChallenge {
public:
    void Offer(const QvStringEx& value);
    // True, with the challenge, when one was offered; it is forgotten.
    bool Take(QvStringEx& challenge);
    void Clear();

private:
    bool seen = false;
    QvStringEx text;
};

class QvHttpResponseParser {
public:
    // Longer header, chunk-size and trailer lines make a response malformed.
    static constexpr u32 kMaxLineBytes = 64 * 1024;
    static constexpr u32 kRedirectBudget = 10;

    explicit QvHttpResponseParser(IQvHttpResponseEvents& events);

    // Forgets the response being read, not the redirect budget: the next
    // byte begins a status line.
    void Reset();
    // Reads the bytes; kQvErrCancelled when the owner answered an event so
    // (the rest is dropped), else 0.
    [[nodiscard]] i32 Feed(u8* data, u32 length);
    // The connection ended: a body that runs to the end of the connection
    // is complete now. A response cut short raises kQvNetErrBadResponse when
    // reportIncomplete is set and never completes.
    void ConnectionEnded(bool reportIncomplete);

    // True, with the code, for a line that starts "HTTP/" (without regard
    // to case), a digit, ".", a digit, whitespace, then digits followed by
    // whitespace; otherwise false with status 0xFFFFFFFF.
    static bool ParseStatus(const QvStringEx& line, u32& status);
    // The status event of a status code; kQvNetErrBadResponse for a code
    // outside the table.
    [[nodiscard]] static i32 StatusEvent(u32 status);
    // True, with the trimmed name and value, for a header line that holds a
    // colon.
    static bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value);

private:
    enum class State {
        kHeaderLine,       // reading a header line
        kHeaderLineEnded,  // the next byte tells whether the line continues
        kChunkSize,
        kBody,
        kChunkTrailer,     // after the last chunk, up to the empty line
        kRedirectPending,  // skipped until Reset
        kStopped,          // skipped until Reset
    };
    enum class BodyMode { kUntilClose, kByLength, kChunked };
    enum class Disposition { kDeliver, kFollowRedirect, kDiscard };

    // Each reads from data and answers the bytes it used.
    u32 ParseHeaderBytes(const u8* data, u32 length);
    u32 ParseChunkLineBytes(const u8* data, u32 length);
    u32 ParseBodyBytes(u8* data, u32 length);

    void AppendToLine(char c);
    void ProcessLine();
    void HandleStatus(const std::string& line);
    void AddParseHeaderLine(const std::string& line);
    void CheckSetProxyAuth(const QvStringEx& challenge);
    void HeaderBlockEnded();
    void ChunkSizeLineEnded();
    void Complete();
    void Malformed();
    void Stop();
    [[nodiscard]] i32 Raise(i32 event, u8* data = nullptr, u32 length = 0);

    IQvHttpResponseEvents& events;
    u32 redirectBudget = kRedirectBudget;
    bool halted = false;     // Feed returns at once: cancelled, stopped or redirected
    bool cancelled = false;  // the owner answered kQvErrCancelled during this Feed

    // The response being read.
    State state = State::kHeaderLine;
    BodyMode bodyMode = BodyMode::kUntilClose;
    Disposition disposition = Disposition::kDeliver;
    u32 status = 0;
    u32 bodyLength = 0;  // of the body or of the current chunk
    u32 expected = 0;    // bytes of it still to come
    bool lengthSeen = false;
    bool started = false;         // a byte of this response has come
    bool statusLineDone = false;  // the first line has been read
    bool connectionHeaderSeen = false;
    bool connectionClose = false;
    QvProxyChallenge proxyChallenge;
    QvStringEx location;
    bool seeOther = false;
    std::string line;
};
