/*
 * Builds one OpenSSL client context under a mutex and publishes it through an atomic pointer, so
 * Get reads it without locking. SSLInit keeps the new context in a local owner while LoadFiles
 * adds key, certificate and trust files, and stores it only once peer verification is on; an early
 * return frees it. SSLUninit swaps the pointer for null and frees what was there.
 */
#include "QvNetTlsContext.h"

#include "QvNetCodes.h"
#include "QvNetwork.h"
#include "QvTrace.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::mutex contextMutex;
std::atomic<SSL_CTX*> sharedContext{nullptr};

// Copies the network object's pass phrase into the library's buffer.
int PasswordCallback(char* buffer, int size, int, void* userData)
{
    if (userData == nullptr || buffer == nullptr || size <= 0)
        return 0;
    const QvStringEx password = static_cast<QvNetwork*>(userData)->GetSecurityPassword();
    // The last byte is kept for the terminator, so a buffer of 1024 takes at most 1023 bytes.
    const int length = std::min<int>(static_cast<int>(password.LengthBytes()), size - 1);
    std::memcpy(buffer, static_cast<const char*>(password), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}

[[nodiscard]] QvResult Refuse(const char* what)
{
    QvStringEx line;
    line.FormatSPrint("TLS: %s\n", what);
    _Trace(line, 2);
    // OpenSSL's error queue belongs to the thread; a leftover entry could be taken for the failure
    // of a later TLS call on it.
    ERR_clear_error();
    return kQvNetErrSslSetup;
}

[[nodiscard]] QvResult LoadFiles(SSL_CTX* context, QvNetwork* network)
{
    const QvStringEx keyFile = network->GetSecurityKeyFile();
    const QvStringEx certificateFile = network->GetSecurityCertificateFile();
    const QvStringEx caFile = network->GetSecurityCAFile();
    if (!keyFile.IsEmpty() && SSL_CTX_use_PrivateKey_file(context, static_cast<const char*>(keyFile), SSL_FILETYPE_PEM) != 1)
        return Refuse("the key file cannot be loaded");
    if (!certificateFile.IsEmpty() &&
        SSL_CTX_use_certificate_file(context, static_cast<const char*>(certificateFile), SSL_FILETYPE_PEM) != 1)
        return Refuse("the certificate file cannot be loaded");
    // The pair can be compared only once both are loaded, and the check would fail with just one
    // of them.
    if (!keyFile.IsEmpty() && !certificateFile.IsEmpty() && SSL_CTX_check_private_key(context) != 1)
        return Refuse("the key does not belong to the certificate");
    // A CA file replaces the default trust locations; it does not add to them.
    if (!caFile.IsEmpty()) {
        if (SSL_CTX_load_verify_locations(context, static_cast<const char*>(caFile), nullptr) != 1)
            return Refuse("the CA file cannot be loaded");
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        return Refuse("the default trust locations cannot be used");
    }
    return kQvOK;
}

}  // namespace

QvResult QvNetTlsContext::SSLInit(QvNetwork* network)
{
    std::lock_guard<std::mutex> lock(contextMutex);
    if (sharedContext.load() != nullptr)
        return kQvOK;
    if (network == nullptr || OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                               nullptr) != 1)
        return Refuse("the library cannot be initialised");
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (context == nullptr)
        return Refuse("no client context");
    // Has to be in place before LoadFiles, where OpenSSL asks for the pass phrase of an encrypted
    // key.
    SSL_CTX_set_default_passwd_cb(context.get(), PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(context.get(), network);
    const QvResult loaded = LoadFiles(context.get(), network);
    // The pass phrase is only needed while the key loads.
    SSL_CTX_set_default_passwd_cb_userdata(context.get(), nullptr);
    if (QvFailed(loaded))
        return loaded;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Ownership passes to the shared pointer here, and SSLUninit is what frees it.
    sharedContext.store(context.release());
    return kQvOK;
}

QvResult QvNetTlsContext::SSLUninit()
{
    std::lock_guard<std::mutex> lock(contextMutex);
    // SSL_CTX_free accepts null, so a call without a context does nothing.
    SSL_CTX_free(sharedContext.exchange(nullptr));
    return kQvOK;
}

ssl_ctx_st* QvNetTlsContext::Get()
{
    return sharedContext.load();
}
