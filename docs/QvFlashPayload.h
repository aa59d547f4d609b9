// QvFlashPayload: the payload side of a flash image: a payload stream read
// whole, bytes kept as a new memory stream, a zlib stream inflated into one
// while its MD5 digest is checked, and the payload deflated at level 9 or
// digested for writing. Only QvDocFlash uses it. Functions over the caller's
// buffers; any thread.
#pragma once

#include "IQvFile.h"
#include "QvMD5.h"
#include "QvTypes.h"

#include <memory>

struct QvPayloadBytes {
    std::unique_ptr<u8[]> data;
    size_t size = 0;
};

class QvFlashPayload {
public:
    static constexpr size_t kDigestBytes = QvMD5::kBytes;

    // Deflate's best ratio is about 1032 to 1, so no stream of n bytes
    // inflates beyond this (the slack covers the headers of tiny streams).
    static constexpr u64 MostInflated(u32 packedSize) { return u64(packedSize) * 1032 + 1024; }

    // size bytes, not cleared; data is null when memory cannot be had.
    static QvPayloadBytes Allocate(size_t size);
    // Opens the stream for reading, reads it whole and closes it. A short
    // read fails with the stream's code, or end of file when it gives none.
    [[nodiscard]] static QvResult ReadWhole(IQvFile* stream, QvPayloadBytes& out);
    // A new, closed memory stream holding count bytes.
    [[nodiscard]] static QvResult KeepInMemory(const u8* bytes, size_t count, std::unique_ptr<IQvFile>& out);
    // A copy of the stream's bytes in a new memory stream; null when the
    // stream is null or cannot be read whole.
    static std::unique_ptr<IQvFile> Copy(IQvFile* source);

    // Inflates a zlib stream into a new, closed memory stream and checks the
    // MD5 digest of what it produced: kQvDocErrDamagedStream for a stream
    // that is damaged, ends early or inflates to more than statedSize;
    // kQvErrOutOfMemory when memory runs out; kQvDocErrBadFile for a digest that differs; kQvErrFailure when MD5
    // cannot be computed. out is set only on success.
    [[nodiscard]] static QvResult Inflate(const u8* packed, u32 packedSize, u32 statedSize, const u8* digest,
                                          std::unique_ptr<IQvFile>& out);
    // The payload as a zlib stream at level 9.
    [[nodiscard]] static QvResult Deflate(const u8* payload, size_t size, QvPayloadBytes& packed);
    // kQvErrFailure (with a warning traced) when MD5 cannot be computed.
    [[nodiscard]] static QvResult Digest(const u8* payload, size_t size, u8 (&digest)[kDigestBytes]);
};
