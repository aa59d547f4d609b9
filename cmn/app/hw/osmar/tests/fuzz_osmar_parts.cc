// Feeds arbitrary images of both forms to the Osmar gatherer and cuts what
// it gathers into pieces. The input's first byte picks the options (bits
// 0-1 the selector from 0 to 3, bit 2 keep the patches), the second the
// number of records (0 to 3, 0 for the older tagged form) that follow as
// three words each (type modulo 4, offset, length); the rest is the image,
// copied to a buffer of its exact size so that a read past it is caught.
// Checks: a failure leaves the parts as they were; each gathered part is
// no longer than the image; the model-default length lies inside the
// buffer; every piece lies inside the buffer, is 1 to 128 bytes long and
// ends at the first F7 after its first byte, or at 128 bytes or the end.
#include "QvHWUpdateOptions.h"
#include "QvMemoryFile.h"
#include "QvOsmarParts.h"
#include "QvOsmarProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "Osmar gathering property broken: %s\n", what);
        std::abort();
    }
}

u32 Word(const u8* bytes)
{
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | u32(bytes[3]);
}

void CheckPieces(const std::vector<u8>& bytes)
{
    const std::span<const u8> all(bytes);
    for (size_t at = 0; at < all.size();) {
        const std::span<const u8> rest = all.subspan(at);
        const size_t length = QvOsmarPieceLength(rest);
        Check(length >= 1 && length <= kQvOsmarLongestPiece && length <= rest.size(), "piece length");
        for (size_t i = 1; i + 1 < length; ++i)
            Check(rest[i] != 0xF7, "piece runs past an F7");
        Check(rest[length - 1] == 0xF7 || length == kQvOsmarLongestPiece || length == rest.size(), "piece end");
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    constexpr size_t kRecordBytes = 12;
    if (size < 2)
        return 0;
    u32 options = u32(data[0] & 0x3) << 24;
    if ((data[0] & 0x4) != 0)
        options |= QvHWUPDATEOPTION_KEEPPATCHES;
    const size_t recordCount = data[1] % 4;
    if (size < 2 + recordCount * kRecordBytes)
        return 0;
    QvArray<QvDocFlash::DINF_CK> records(8, 8);
    const u8* at = data + 2;
    for (size_t i = 0; i < recordCount; ++i, at += kRecordBytes)
        records.Append({Word(at) % 4, 0, Word(at + 4), Word(at + 8)});

    const std::vector<u8> bytes(at, data + size);
    QvMemoryFileStatic image(bytes.data(), bytes.size());
    if (QvFailed(image.Open(true, 0, false, false)))
        return 0;
    QvOsmarParts parts;
    parts.bytes = {0x12, 0x34};
    parts.modelDefaultLength = 1;
    const QvResult result = QvGatherOsmarParts(image, records, options, parts);
    static_cast<void>(image.Close());
    if (QvFailed(result)) {
        Check(parts.bytes == std::vector<u8>{0x12, 0x34} && parts.modelDefaultLength == 1, "failure changed parts");
        return 0;
    }
    Check(parts.modelDefaultLength <= parts.bytes.size(), "model defaults past the buffer");
    Check(parts.modelDefaultLength <= bytes.size() && parts.bytes.size() - parts.modelDefaultLength <= bytes.size(),
          "part longer than the image");
    CheckPieces(parts.bytes);
    return 0;
}
