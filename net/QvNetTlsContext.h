// The process-wide TLS client context shared read-only by every TLS socket:
// made by the first initialised network object from its TLS settings, freed
// by the last one's UnInit. Init and UnInit run on the application's main
// thread; sockets read the context on their read threads.
#pragma once

#include "QvTypes.h"

class QvNetwork;
struct ssl_ctx_st;

class QvNetTlsContext {
public:
    // Nothing when the context exists. Otherwise makes it: the default
    // minimum protocol version, peer verification always on, the network
    // object's key, certificate and CA files (default trust locations without
    // a CA file). kQvNetErrSslSetup, traced at level 2, when a file cannot
    // be used; no context is kept then.
    [[nodiscard]] static QvResult SSLInit(QvNetwork* network);
    // Frees the context when there is one; 0.
    [[nodiscard]] static QvResult SSLUninit();
    // The context, or null before SSLInit.
    static ssl_ctx_st* Get();
};
