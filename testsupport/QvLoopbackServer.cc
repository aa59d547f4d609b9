/*
 * Start prepares the TLS context, the stop pipe and the listening socket, and only then starts the
 * thread that executes Run. Run accepts one connection, hands it to Serve, which picks the plain
 * or the TLS path, then closes it and counts it before it accepts the next. What tests read
 * (received bytes, server name, counters) is guarded by mutex, and changed announces new bytes,
 * finished connections and the release of a held reply. The destructor has to wake the thread
 * wherever it blocks: in poll through the pipe, in a socket call through shutdown, in the wait for
 * a reply through changed.
 */
#include "QvLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace {

SSL_CTX* Context(void* context)
{
    return static_cast<SSL_CTX*>(context);
}

bool SendAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it
        // SIGPIPE could end the whole test process.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Binds fd to an ephemeral port of 127.0.0.1; that port, or 0 on failure.
std::uint16_t BindLoopback(int fd)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A failed socket call is caught here too, so callers pass its result on unchecked. Binding to
    // port 0 lets the kernel choose, and getsockname reads the choice back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The pattern in pieces of a multiple of its period, so a sender can go on
// from any offset: the byte at offset i is kPattern[i % kPeriod + j].
constexpr std::size_t kPeriod = 23;
// 23 * 2849 = 65527 bytes, which also fits the int that SSL_write takes.
constexpr std::size_t kPiece = kPeriod * 2849;

const std::vector<char>& PatternBuffer()
{
    static const std::vector<char> bytes = [] {
        // One period more than a piece: a full piece may start up to 22 bytes in, and 22 + 65527
        // still lies inside the buffer.
        std::vector<char> made(kPiece + kPeriod);
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = QvLoopbackServer::PatternByte(i);
        return made;
    }();
    return bytes;
}

// Sends length pattern bytes through send(offset, piece, size), which
// answers the bytes it sent or 0 or less on failure.
template <class Send>
bool SendPattern(std::size_t length, Send send)
{
    const std::vector<char>& bytes = PatternBuffer();
    std::size_t done = 0;
    while (done < length) {
        const std::size_t size = std::min(length - done, kPiece);
        // The start follows the count already sent: after 100 bytes, 100 % 23 = 8, so the next
        // piece begins with 'I', the pattern byte of position 100.
        const long sent = send(bytes.data() + done % kPeriod, size);
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

QvLoopbackServer::QvLoopbackServer(Options options) : options(std::move(options)) {}

QvLoopbackServer::~QvLoopbackServer()
{
    // Set before the lock below is taken. Run stores currentFd under that lock and then tests
    // stopping, so a connection accepted just now is either shut down here or not served.
    stopping = true;
    // The byte makes poll in Run return. The negation uses the result, since GCC can warn about an
    // ignored write even through a cast to void.
    if (stopPipe[1] >= 0)
        static_cast<void>(!::write(stopPipe[1], "x", 1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // shutdown ends a blocked read or write but leaves the descriptor open; the serving thread
        // remains the one that closes it.
        if (currentFd >= 0)
            ::shutdown(currentFd, SHUT_RDWR);
        changed.notify_all();
    }
    if (thread.joinable())
        thread.join();
    // Closed after the join, because Run polls these descriptors until it returns.
    for (int fd : {listenFd, stopPipe[0], stopPipe[1]})
        if (fd >= 0)
            ::close(fd);
    SSL_CTX_free(Context(context));
}

bool QvLoopbackServer::Start()
{
    if (options.tls) {
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        // Stored before the checks, so the destructor frees the context when a later step fails.
        context = made;
        if (made == nullptr || SSL_CTX_use_certificate_chain_file(made, options.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(made, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        if (!options.clientCAFile.empty()) {
            if (SSL_CTX_load_verify_locations(made, options.clientCAFile.c_str(), nullptr) != 1)
                return false;
            // With SSL_VERIFY_PEER alone, a client that sends no certificate would still be
            // accepted.
            SSL_CTX_set_verify(made, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
    }
    if (::pipe(stopPipe) != 0)
        return false;
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t bound = BindLoopback(listenFd);
    if (bound == 0 || ::listen(listenFd, 8) != 0)
        return false;
    port = bound;
    // Last step: the thread reads the descriptors and the context without a lock, so they must be
    // final by now.
    thread = std::thread([this] { Run(); });
    return true;
}

std::uint16_t QvLoopbackServer::ClosedPort()
{
    // The socket is bound but never put into the listening state, so a connection attempt to the
    // port finds no listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = BindLoopback(fd);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void QvLoopbackServer::Run()
{
    while (!stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Tested before the listening socket, so a stop wins over a client that is already
        // waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            currentFd = fd;
        }
        if (!stopping)
            Serve(fd);
        // Clearing currentFd and closing share one lock; otherwise the destructor could shut down
        // a descriptor number that has been reused.
        std::lock_guard<std::mutex> lock(mutex);
        currentFd = -1;
        ::close(fd);
        // Counts each accepted connection, including one whose handshake or request head failed.
        ++served;
        changed.notify_all();
    }
}

void QvLoopbackServer::Serve(int fd)
{
    if (!options.replyPieces.empty() && !AnswerRequestHead(fd))
        return;
    if (options.tls)
        ServeTls(fd);
    else
        ServePlain(fd);
}

void QvLoopbackServer::Record(const char* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex);
    received.append(data, length);
    changed.notify_all();
}

void QvLoopbackServer::ReadRawUntilEnd(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        Record(buffer, static_cast<std::size_t>(count));
    }
}

bool QvLoopbackServer::AnswerRequestHead(int fd)
{
    // One byte at a time, so that nothing after the head is taken.
    std::string head;
    // The size test comes first because size() - 4 would wrap around on a shorter head.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        char c = 0;
        if (::recv(fd, &c, 1, 0) != 1)
            return false;
        head += c;
    }
    // Recorded before the wait below, so a test can see that the request arrived and act before it
    // calls ReleaseReply.
    Record(head.data(), head.size());
    if (options.replyWhenReleased) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return replyReleased || stopping; });
        if (!replyReleased)
            return false;
    }
    const int on = 1;
    // Without TCP_NODELAY the kernel could hold back a small piece and merge it with the next one.
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    for (std::size_t i = 0; i < options.replyPieces.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string& piece = options.replyPieces[i];
        if (!SendAll(fd, piece.data(), piece.size()))
            return false;
    }
    return true;
}

void QvLoopbackServer::ServePlain(int fd)
{
    switch (options.behaviour) {
    case Behaviour::kCloseAtOnce:
        return;
    case Behaviour::kSendThenIdle:
    case Behaviour::kSendThenClose: {
        // SendAll sends the whole piece or fails, so its bool becomes the full size or 0.
        const bool sent = SendPattern(options.sendBytes, [fd](const char* data, std::size_t size) -> long {
            return SendAll(fd, data, size) ? static_cast<long>(size) : 0;
        });
        if (!sent || options.behaviour == Behaviour::kSendThenClose)
            return;
        ReadRawUntilEnd(fd);
        return;
    }
    case Behaviour::kEcho:
    case Behaviour::kNeverHandshake:
        break;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        Record(buffer, static_cast<std::size_t>(count));
        if (options.behaviour == Behaviour::kEcho && !SendAll(fd, buffer, static_cast<std::size_t>(count)))
            return;
    }
}

void QvLoopbackServer::ServeTls(int fd)
{
    if (options.behaviour == Behaviour::kNeverHandshake) {
        // The client's unanswered handshake bytes end up in Received.
        ReadRawUntilEnd(fd);
        return;
    }
    SSL* ssl = SSL_new(Context(context));
    if (ssl == nullptr)
        return;
    SSL_set_fd(ssl, fd);
    // After a failed handshake the connection stays open until the client ends it. Closing with
    // unread bytes can reset a TCP connection, and the client could then lose an alert on its way.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        ReadRawUntilEnd(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        // Each handshake replaces the name; a client without SNI leaves it empty.
        serverName = name != nullptr ? name : "";
        ++handshakes;
    }
    bool open = true;
    if (options.behaviour == Behaviour::kSendThenIdle || options.behaviour == Behaviour::kSendThenClose) {
        open = SendPattern(options.sendBytes, [ssl](const char* data, std::size_t size) -> long {
            return SSL_write(ssl, data, static_cast<int>(size));
        });
        if (options.behaviour == Behaviour::kSendThenClose)
            open = false;
    }
    if (options.behaviour == Behaviour::kCloseAtOnce)
        open = false;
    char buffer[4096];
    while (open) {
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        if (count <= 0)
            break;
        Record(buffer, static_cast<std::size_t>(count));
        if (options.behaviour == Behaviour::kEcho)
            open = SSL_write(ssl, buffer, count) == count;
    }
    // A single call does not wait for the client's close_notify. The socket stays open past
    // SSL_free, since SSL_set_fd does not hand over ownership; Run closes it.
    static_cast<void>(SSL_shutdown(ssl));
    // OpenSSL's error queue belongs to the thread, which goes on to serve the next connection, so
    // leftovers are dropped here.
    ERR_clear_error();
    SSL_free(ssl);
}

std::string QvLoopbackServer::Received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::string QvLoopbackServer::ServerName() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return serverName;
}

int QvLoopbackServer::HandshakesDone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return handshakes;
}

void QvLoopbackServer::ReleaseReply()
{
    std::lock_guard<std::mutex> lock(mutex);
    replyReleased = true;
    changed.notify_all();
}

bool QvLoopbackServer::WaitForServed(int count, int realMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Record wakes this wait too, so the predicate decides; on a timeout its last value is the
    // result.
    return changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return served >= count; });
}
