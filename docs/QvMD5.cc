/*
 * Computes MD5 through one OpenSSL context per object: Start, then Add for each piece, then
 * Finish. A context that could not be allocated stays null, and each step then answers false.
 */
#include "QvMD5.h"

#include <openssl/evp.h>

// Sole owner of the OpenSSL context; a copy would free it twice.
struct QvMD5::Context {
    Context() : digest(EVP_MD_CTX_new()) {}
    ~Context() { EVP_MD_CTX_free(digest); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    EVP_MD_CTX* digest;
};

QvMD5::QvMD5() : context(std::make_unique<Context>()) {}

QvMD5::~QvMD5() = default;

bool QvMD5::Start()
{
    return context->digest != nullptr && EVP_DigestInit_ex(context->digest, EVP_md5(), nullptr) == 1;
}

bool QvMD5::Add(const void* data, size_t size)
{
    return context->digest != nullptr && EVP_DigestUpdate(context->digest, data, size) == 1;
}

bool QvMD5::Finish(u8 (&digest)[kBytes])
{
    // Finished into a local buffer, so the caller's digest changes only on success.
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context->digest == nullptr || EVP_DigestFinal_ex(context->digest, result, &length) != 1 || length != kBytes)
        return false;
    for (size_t i = 0; i < kBytes; ++i)
        digest[i] = result[i];
    return true;
}

bool QvMD5::Compute(const void* data, size_t size, u8 (&digest)[kBytes])
{
    QvMD5 md5;
    return md5.Start() && md5.Add(data, size) && md5.Finish(digest);
}
