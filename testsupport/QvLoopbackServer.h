// A TCP or TLS server on an ephemeral port of 127.0.0.1 for the network
// tests and benchmarks. It serves one connection at a time on its own thread
// with one behaviour, records the name each client sent by SNI and every
// byte it received, and stops (joined) when destroyed. It shares no code
// with the client library: POSIX sockets and OpenSSL's server calls only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QvLoopbackServer {
public:
    enum class Behaviour {
        kEcho,            // send back whatever arrives
        kCloseAtOnce,     // close right after accept (and handshake)
        kSendThenIdle,    // send sendBytes, then only read
        kSendThenClose,   // send sendBytes, then close
        kNeverHandshake,  // accept, never answer the TLS handshake
    };

    struct Options {
        Behaviour behaviour = Behaviour::kEcho;
        std::size_t sendBytes = 0;
        bool tls = false;
        std::string certificateFile;  // the server's identity (PEM)
        std::string keyFile;
        std::string clientCAFile;     // when set, a client certificate from it is required
        // When not empty, each connection first reads a request head through
        // its blank line (recorded as received) and answers with these
        // pieces, one send each, a pause between them, before the behaviour
        // and any handshake begin: a proxy's answer to CONNECT.
        std::vector<std::string> replyPieces;
        // The answer waits until ReleaseReply, so that a test can act while
        // the client waits for it.
        bool replyWhenReleased = false;
    };

    explicit QvLoopbackServer(Options options);
    ~QvLoopbackServer();
    QvLoopbackServer(const QvLoopbackServer&) = delete;
    QvLoopbackServer& operator=(const QvLoopbackServer&) = delete;

    // False when the socket, the TLS setup or the thread failed.
    bool Start();
    std::uint16_t Port() const { return port; }

    // Everything received from clients: application data after a completed
    // handshake, raw bytes otherwise.
    std::string Received() const;
    std::string ServerName() const;
    int HandshakesDone() const;
    // Waits (real time) until this many connections were served to the end.
    bool WaitForServed(int count, int realMs = 20'000) const;
    // Lets the answers held by replyWhenReleased go, now and from now on.
    void ReleaseReply();

    // The byte sent at a position by the sending behaviours.
    static char PatternByte(std::size_t index) { return static_cast<char>('A' + index % 23); }
    // A port of 127.0.0.1 that nothing listens on: bound and released at
    // once. 0 when no port could be had.
    static std::uint16_t ClosedPort();

private:
    void Run();
    void Serve(int fd);
    void ServePlain(int fd);
    void ServeTls(int fd);
    void Record(const char* data, std::size_t length);
    void ReadRawUntilEnd(int fd);
    bool AnswerRequestHead(int fd);

    Options options;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    void* context = nullptr;  // SSL_CTX*
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int currentFd = -1;
    std::string received;
    std::string serverName;
    int handshakes = 0;
    int served = 0;
    bool replyReleased = false;
};
