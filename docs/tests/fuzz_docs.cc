// Arbitrary bytes as a flash image and as an IFF file. A flash image that
// loads with a payload must save and load back to the same payload, an empty
// one too; the IFF walk descends into every list it finds and searches the
// common chunk ids.
// The sanitizers report everything else.
#include "QvDocFlash.h"
#include "QvDocIFF.h"
#include "QvMemoryFile.h"

#include <cstdint>
#include <vector>

namespace {

constexpr i32 kMostContainers = 64;
constexpr int kDeepest = 8;

std::vector<u8> Payload(IQvFile* image)
{
    std::vector<u8> bytes;
    i64 size = 0;
    if (QvFailed(image->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        __builtin_trap();
    if (QvSucceeded(image->GetSize(size))) {
        bytes.resize(size_t(size));
        if (image->Read(bytes.data(), bytes.size()) != bytes.size())
            __builtin_trap();
    }
    static_cast<void>(image->Close());
    return bytes;
}

void LoadFlash(const uint8_t* data, size_t size)
{
    QvMemoryFileStatic file(data, size);
    if (QvFailed(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        return;
    QvDocFlash doc(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    if (QvFailed(doc.LoadFromStream(&file)) || doc.GetImageFile() == nullptr)
        return;
    const std::vector<u8> payload = Payload(doc.GetImageFile());

    QvMemoryFile saved;
    if (QvFailed(saved.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        QvFailed(doc.SaveToStream(&saved)))
        return;
    QvDocFlash again(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    if (QvFailed(again.LoadFromStream(&saved)) || again.GetImageFile() == nullptr ||
        Payload(again.GetImageFile()) != payload)
        __builtin_trap();
}

void WalkChunks(QvDocIFF& iff, IQvFile* file, u32 id)
{
    u8 buffer[64];
    _QvIFF_FileChunkInfo chunk{};
    if (QvFailed(iff.SeekReadChunk(file, id, 0, buffer, sizeof buffer, &chunk)))
        return;
    for (i32 i = 0; i < kMostContainers && QvSucceeded(iff.SeekChunkAfter(file, id, chunk, &chunk)); ++i)
        static_cast<void>(file->Read(buffer, chunk.size < sizeof buffer ? chunk.size : sizeof buffer));
    static_cast<void>(iff.SeekChunk(file, id, -1, &chunk));
}

void Walk(QvDocIFF& iff, IQvFile* file, int depth)
{
    for (i32 index = 0; index < kMostContainers; ++index) {
        _QvIFF_FileContInfo list{};
        if (QvFailed(iff.SeekContainer(file, QvFourCC("LIST"), 0, index, &list)))
            break;
        if (depth < kDeepest && QvSucceeded(iff.ReadDescend(file, list))) {
            Walk(iff, file, depth + 1);
            static_cast<void>(iff.ReadAscend(file));
        }
    }
    for (u32 id : {QvFourCC("HEAD"), QvFourCC("dinf"), QvFourCC("data"), QvFourCC("TEXT")})
        WalkChunks(iff, file, id);
}

void WalkIFF(const uint8_t* data, size_t size)
{
    QvMemoryFileStatic file(data, size);
    if (QvFailed(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        return;
    QvDocIFF iff;
    u32 type = 0;
    if (QvSucceeded(iff.IFFLoadFromStream(&file, &type)))
        Walk(iff, &file, 0);
    static_cast<void>(iff.IFFTryFile(&file, size / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadFlash(data, size);
    WalkIFF(data, size);
    return 0;
}
