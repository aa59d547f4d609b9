// Feeds bytes to the Tolvex packet reader twice: as they come, and scrambled
// first (so that fuzzed plain humps reach the reader of versions 3 and 5).
// Checks: a failure is one of the reader's codes and hands out no hump; a
// packet read is written again and read back to the same humps.
#include "QvTolvexCodes.h"
#include "QvTolvexPacket.h"
#include "QvTrace.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "Tolvex reader property broken: %s\n", what);
        std::abort();
    }
}

u32 AttributeBytes(const QvTolvexPacket::ReadResult& read)
{
    u32 total = 0;
    for (const auto& hump : read.humps)
        for (const QvTolvexAttrib* attribute = hump->GetFirstAttribute(); attribute != nullptr;
             attribute = attribute->GetNext())
            total += attribute->GetDataLength();
    return total;
}

void ReadOnce(std::vector<u8> bytes)
{
    QvTolvexPacket::ReadResult read;
    const QvResult result = QvTolvexPacket::Read(bytes.data(), static_cast<u32>(bytes.size()), read);
    if (QvFailed(result)) {
        Check(result == kQvTolvexErrBadPacket || result == kQvTolvexErrBadAttribute, "unknown failure code");
        Check(read.humps.empty(), "humps handed out after a failure");
        return;
    }
    Check(AttributeBytes(read) <= bytes.size(), "more attribute bytes than input");
    if (read.humps.empty() || read.humps[0]->GetTolvexVersion() < 3)
        return;
    for (std::size_t i = 0; i + 1 < read.humps.size(); ++i)
        read.humps[i]->SetNext(read.humps[i + 1].get());
    QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
    Check(QvSucceeded(QvTolvexPacket::Write(read.humps[0].get(), packet)), "writing what was read");
    QvTolvexPacket::ReadResult again;
    Check(QvSucceeded(QvTolvexPacket::Read(packet.GetBufferPtr(), static_cast<u32>(packet.GetDataSize()), again)),
          "reading what was written");
    Check(again.humps.size() == read.humps.size(), "hump count changed on the way round");
    Check(AttributeBytes(again) == AttributeBytes(read), "attribute bytes changed on the way round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    std::vector<u8> bytes(data, data + size);
    ReadOnce(bytes);
    if (QvSucceeded(QvTolvexPacket::EncryptDecrypt(bytes.data(), static_cast<u32>(bytes.size()))))
        ReadOnce(bytes);
    return 0;
}
