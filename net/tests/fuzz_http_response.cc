// Feeds response bytes to the HTTP response parser. The input's first byte
// gives the number of split sizes that follow it (its low three bits) and
// whether the responses answer HEAD (bit 3); the rest is the stream, fed
// whole and in pieces of those sizes in turn, then the connection ends.
// Checks: the events do not depend on the split points, no header line
// exceeds the line limit, and no more body bytes come out than went in.
#include "QvHttpResponseParser.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "HTTP parser property broken: %s\n", what);
        std::abort();
    }
}

// A flat transcript: one entry per report, data events joined.
class Transcript : public IQvHttpResponseEvents {
public:
    explicit Transcript(bool head) : head(head) {}

    i32 OnResponseEvent(i32 event, u8* data, u32 length) override
    {
        if (event == kQvNetEvtData) {
            bodyBytes += length;
            if (!text.empty() && lastWasData) {
                text.append(reinterpret_cast<const char*>(data), length);
                return 0;
            }
        }
        if (event == kQvNetEvtHttpHeader)
            Check(length <= QvHttpResponseParser::kMaxLineBytes, "header lines stay within the limit");
        lastWasData = event == kQvNetEvtData;
        text += "\n" + std::to_string(event) + ":";
        text.append(reinterpret_cast<const char*>(data), data != nullptr ? length : 0);
        return 0;
    }
    bool AnswersHeadRequest() override { return head; }
    void OnProxyChallenge(const QvStringEx& challenge) override { Note("challenge", challenge); }
    void OnLastResponseOnConnection() override { Note("last", ""); }
    void OnMustShutDown() override { Note("shut down", ""); }
    void OnRedirect(const QvStringEx& location, bool seeOther) override
    {
        Note(seeOther ? "redirect get" : "redirect", location);
    }

    std::string text;
    std::size_t bodyBytes = 0;

private:
    void Note(const char* what, const QvStringEx& value)
    {
        lastWasData = false;
        text += std::string("\n") + what + ":" + static_cast<const char*>(value);
    }

    bool head;
    bool lastWasData = false;
};

Transcript Parse(const Bytes& stream, const Bytes& sizes, bool head)
{
    Transcript transcript(head);
    QvHttpResponseParser parser(transcript);
    Bytes copy = stream;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < copy.size(); ++turn) {
        const std::size_t size =
            sizes.empty() ? copy.size() : std::min<std::size_t>(copy.size() - at, 1 + sizes[turn % sizes.size()]);
        static_cast<void>(parser.Feed(copy.data() + at, static_cast<u32>(size)));
        at += size;
    }
    parser.ConnectionEnded(true);
    return transcript;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    QvSetConsoleTrace(false);
    const bool head = (data[0] & 0x08) != 0;
    const std::size_t splitCount = std::min<std::size_t>(data[0] & 0x07, size - 1);
    const Bytes sizes(data + 1, data + 1 + splitCount);
    const Bytes stream(data + 1 + splitCount, data + size);

    const Transcript whole = Parse(stream, {}, head);
    const Transcript split = Parse(stream, sizes, head);
    const Transcript byByte = Parse(stream, {0}, head);
    Check(whole.text == split.text, "events do not depend on the split points");
    Check(whole.text == byByte.text, "events do not depend on feeding byte by byte");
    Check(whole.bodyBytes <= stream.size(), "no more body bytes than came in");
    return 0;
}
