// Feeds a proxy's reply to CONNECT to its reader. The input's first byte
// gives the number of split sizes that follow it (its low three bits); the
// rest is the reply, fed whole, in pieces of those sizes in turn, and byte by
// byte, each piece from a buffer of exactly its size so that a read past it
// is caught. Checks: the outcome and the challenge are those of the bytes
// read up to the outcome fed whole, an outcome once reached stays, a tunnel
// is accepted only at a line end, and a challenge comes only with a
// refusal, once.
#include "QvNetClientProtocolProxy.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Outcome = QvProxyConnectReply::Outcome;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "proxy reply reader property broken: %s\n", what);
        std::abort();
    }
}

struct Result {
    Outcome outcome = Outcome::kIncomplete;
    bool handed = false;
    std::string challenge;
    std::size_t endedAt = 0;  // bytes fed when the outcome was reached
};

Result Read(const Bytes& reply, const Bytes& sizes)
{
    QvProxyConnectReply reader;
    reader.Reset();
    Result result;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < reply.size(); ++turn) {
        const std::size_t size =
            sizes.empty() ? reply.size() : std::min<std::size_t>(reply.size() - at, 1 + sizes[turn % sizes.size()]);
        const std::unique_ptr<u8[]> piece(new u8[size]);
        std::copy(reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + size), piece.get());
        const Outcome outcome = reader.Read(piece.get(), static_cast<u32>(size));
        at += size;
        if (result.outcome != Outcome::kIncomplete)
            Check(outcome == result.outcome, "an outcome once reached stays");
        else if (outcome != Outcome::kIncomplete) {
            result.outcome = outcome;
            result.endedAt = at;
        }
    }
    QvStringEx challenge;
    result.handed = reader.TakeChallenge(challenge);
    if (result.handed)
        result.challenge.assign(static_cast<const char*>(challenge), challenge.LengthBytes());
    Check(!reader.TakeChallenge(challenge), "a challenge is handed once");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    QvSetConsoleTrace(false);
    const std::size_t splitCount = std::min<std::size_t>(data[0] & 0x07, size - 1);
    const Bytes sizes(data + 1, data + 1 + splitCount);
    const Bytes reply(data + 1 + splitCount, data + size);

    for (const Bytes& split : {Bytes{}, sizes, Bytes{0}}) {
        const Result fed = Read(reply, split);
        // Bytes after the end of the reply belong to the next read's owner
        // (the handshake), so the outcome may only depend on those before.
        const std::size_t seen = fed.outcome == Outcome::kIncomplete ? reply.size() : fed.endedAt;
        const Result reference = Read(Bytes(reply.begin(), reply.begin() + static_cast<long>(seen)), {});
        Check(fed.outcome == reference.outcome, "the outcome depends only on the bytes read up to it");
        Check(fed.handed == reference.handed && fed.challenge == reference.challenge,
              "the challenge depends only on the bytes read up to it");
        if (fed.outcome == Outcome::kAccepted)
            Check(reply[seen - 1] == '\n', "a tunnel opens only at a line end");
        if (fed.handed)
            Check(fed.outcome == Outcome::kRefused, "a challenge comes only with a refusal");
    }
    return 0;
}
