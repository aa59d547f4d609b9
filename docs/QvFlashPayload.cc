/*
 * Moves payload bytes between streams, heap buffers and zlib form, with MD5 as the check on what
 * was inflated. Copy chains ReadWhole and KeepInMemory, while Inflate writes straight into a new
 * memory stream and Deflate into a buffer from Allocate. Streams and buffers are built in locals
 * and moved to the caller's parameter as the last step, so a failure leaves that parameter as it
 * was. Nothing is kept between calls.
 */
#include "QvFlashPayload.h"

#include "QvDocFileType.h"
#include "QvMemoryFile.h"
#include "QvScopeExit.h"
#include "QvTrace.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Inflated bytes pass through a window this large on their way into the
// memory stream, while it is still in the cache.
constexpr size_t kInflateWindow = 32 * 1024;

// Common exit for an MD5 step that answers false, so Inflate and Digest trace and report it alike.
[[nodiscard]] QvResult DigestRefused()
{
    _Trace("Flash image: the MD5 digest cannot be computed\n", 2);
    return kQvErrFailure;
}

}  // namespace

QvPayloadBytes QvFlashPayload::Allocate(size_t size)
{
    // An empty payload still gets a block, so that every pointer handed to
    // zlib is valid.
    return QvPayloadBytes{std::unique_ptr<u8[]>(new (std::nothrow) u8[size > 0 ? size : 1]), size};
}

QvResult QvFlashPayload::ReadWhole(IQvFile* stream, QvPayloadBytes& out)
{
    if (const QvResult result = stream->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false);
        QvFailed(result))
        return result;
    // Registered only once Open has succeeded, so each later return closes the stream.
    QvScopeExit close([stream] { static_cast<void>(stream->Close()); });
    i64 size = 0;
    if (const QvResult result = stream->GetSize(size); QvFailed(result))
        return result;
    // A size that size_t cannot hold would be cut by the cast below and give too small a block.
    if (size < 0 || u64(size) > SIZE_MAX)
        return kQvErrOutOfMemory;
    QvPayloadBytes bytes = Allocate(size_t(size));
    if (!bytes.data)
        return kQvErrOutOfMemory;
    if (stream->Read(bytes.data.get(), bytes.size) != bytes.size) {
        // Fetched before the scope exit closes the stream, since the return value is computed
        // first.
        const QvResult cause = stream->GetLastRWError();
        return QvFailed(cause) ? cause : kQvFileErrEndOfFile;
    }
    out = std::move(bytes);
    return kQvOK;
}

QvResult QvFlashPayload::KeepInMemory(const u8* bytes, size_t count, std::unique_ptr<IQvFile>& out)
{
    auto memory = std::make_unique<QvMemoryFile>();
    if (const QvResult result = memory->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true);
        QvFailed(result))
        return result;
    const bool written = memory->Write(bytes, count) == count;
    // The error is taken before Close, and Close runs on both paths.
    const QvResult cause = memory->GetLastRWError();
    static_cast<void>(memory->Close());
    if (!written)
        return QvFailed(cause) ? cause : kQvErrOutOfMemory;
    out = std::move(memory);
    return kQvOK;
}

std::unique_ptr<IQvFile> QvFlashPayload::Copy(IQvFile* source)
{
    QvPayloadBytes bytes;
    std::unique_ptr<IQvFile> copy;
    // KeepInMemory sets copy only on success, so its result can be dropped: a null copy already
    // tells the caller.
    if (source != nullptr && QvSucceeded(ReadWhole(source, bytes)))
        static_cast<void>(KeepInMemory(bytes.data.get(), bytes.size, copy));
    return copy;
}

QvResult QvFlashPayload::Inflate(const u8* packed, u32 packedSize, u32 statedSize, const u8* digest,
                                 std::unique_ptr<IQvFile>& out)
{
    auto memory = std::make_unique<QvMemoryFile>();
    if (const QvResult result = memory->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true);
        QvFailed(result))
        return result;
    // The stated size at once, so that writing never moves the bytes again.
    if (QvFailed(memory->SetPosition(statedSize, IQvFile::QvFILE_SEEK_START)) || QvFailed(memory->SetEOF()) ||
        QvFailed(memory->SetPosition(0, IQvFile::QvFILE_SEEK_START)))
        return kQvErrOutOfMemory;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return kQvErrOutOfMemory;
    // Set up after inflateInit succeeded; from here each return frees zlib's state.
    QvScopeExit end([&stream] { inflateEnd(&stream); });
    QvMD5 md5;
    if (!md5.Start())
        return DigestRefused();

    // inflate only reads its input; the cast is there because zlib may declare next_in without
    // const.
    stream.next_in = const_cast<u8*>(packed);
    stream.avail_in = packedSize;
    u8 window[kInflateWindow];
    u64 produced = 0;
    int status = Z_OK;
    // All input is offered at once, so a pass ends on a full window or at the end of the stream.
    // Input that stops early makes inflate answer Z_BUF_ERROR, which leaves through the damaged
    // case instead of looping forever.
    while (status != Z_STREAM_END) {
        stream.next_out = window;
        stream.avail_out = sizeof window;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            return kQvErrOutOfMemory;
        if (status != Z_OK && status != Z_STREAM_END)
            return kQvDocErrDamagedStream;  // bad data, a dictionary, or input ended early
        const size_t count = sizeof window - stream.avail_out;
        // Tested before the write, so the stream never outgrows its stated size. With 40000
        // stated, a first window of 32768 passes, and a second of 10000 would make 42768 and is
        // refused.
        if (produced + count > statedSize)
            return kQvDocErrDamagedStream;
        if (memory->Write(window, count) != count)
            return kQvErrOutOfMemory;
        // Hashing the same window spares a second pass over the payload.
        if (!md5.Add(window, count))
            return DigestRefused();
        produced += count;
    }
    // A stream shorter than stated is what it is; the digest decides.
    if (produced < statedSize && QvFailed(memory->SetEOF()))
        return kQvErrOutOfMemory;
    u8 actual[kDigestBytes];
    if (!md5.Finish(actual))
        return DigestRefused();
    if (std::memcmp(actual, digest, kDigestBytes) != 0)
        return kQvDocErrBadFile;
    static_cast<void>(memory->Close());
    out = std::move(memory);
    return kQvOK;
}

QvResult QvFlashPayload::Deflate(const u8* payload, size_t size, QvPayloadBytes& packed)
{
    // compressBound is the worst case, so one call is enough. length goes in as the capacity and
    // comes back as the bytes used; the block itself is not shrunk.
    QvPayloadBytes bytes = Allocate(compressBound(size));
    if (!bytes.data)
        return kQvErrOutOfMemory;
    uLongf length = bytes.size;
    if (compress2(bytes.data.get(), &length, payload, size, Z_BEST_COMPRESSION) != Z_OK)
        return kQvErrOutOfMemory;
    bytes.size = length;
    packed = std::move(bytes);
    return kQvOK;
}

QvResult QvFlashPayload::Digest(const u8* payload, size_t size, u8 (&digest)[kDigestBytes])
{
    return QvMD5::Compute(payload, size, digest) ? kQvOK : DigestRefused();
}
