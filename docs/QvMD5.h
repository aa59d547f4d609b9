// QvMD5: MD5 digests (RFC 1321) for the flash image's payload check, through
// OpenSSL's EVP interface (its types stay in the source file). One object
// digests one message, fed in pieces; one thread at a time.
#pragma once

#include "QvTypes.h"

#include <cstddef>
#include <memory>

class QvMD5 {
public:
    static constexpr size_t kBytes = 16;

    QvMD5();
    ~QvMD5();
    QvMD5(const QvMD5&) = delete;
    QvMD5& operator=(const QvMD5&) = delete;

    // Each answers false when the library refuses the algorithm (a
    // configuration that forbids MD5); the digest is then not to be used.
    [[nodiscard]] bool Start();
    [[nodiscard]] bool Add(const void* data, size_t size);
    [[nodiscard]] bool Finish(u8 (&digest)[kBytes]);

    // The digest of one whole message.
    [[nodiscard]] static bool Compute(const void* data, size_t size, u8 (&digest)[kBytes]);

private:
    struct Context;
    std::unique_ptr<Context> context;
};
