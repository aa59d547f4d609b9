/*
 * Carries byte messages over Unix stream sockets, one message to a connection. SendBytes connects,
 * checks who listens and writes. On the other side Listener::Bind claims the path, Accept or
 * AcceptPending hands out a Connection, and ReadAll gathers bytes until the peer closes. Sending
 * and reading turn a deadline on the steady clock into a fresh timeout before each wait. Accept
 * and ReadAll also watch the listener's wake event, so that Wake can end their wait.
 */
#include "QvIpcSocket.h"

#include "fs/QvFsDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace qvipc {

namespace {

using qvfs::DescriptorGuard;

constexpr int kBacklog = 8;

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    if (!FitsSocketAddress(path))
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Milliseconds left until the deadline, rounded up, for poll; 0 once passed.
int MsLeft(Deadline deadline)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : int(left);
}

// Rounded up to microseconds and split: 1.5 s left gives 1 s and 500,000 µs. A passed deadline
// gives 1 µs.
timeval TimeLeft(Deadline deadline)
{
    const auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now).count();
    if (left < 1)
        left = 1;  // 0 would mean no limit
    return timeval{time_t(left / 1'000'000), suseconds_t(left % 1'000'000)};
}

// On Linux this timeout also bounds a connect that waits for room in the listener's queue, so
// ConnectTo uses it too.
bool SetSendTimeout(int descriptor, Deadline deadline)
{
    const timeval left = TimeLeft(deadline);
    return setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &left, sizeof left) == 0;
}

bool PeerCredentials(int descriptor, ucred& credentials)
{
    socklen_t size = sizeof credentials;
    return getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials;
}

// Connects within the deadline: ENOENT and ECONNREFUSED mean nobody listens.
SendResult ConnectTo(const std::string& path, Deadline deadline, DescriptorGuard& out)
{
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return SendResult::kFailed;
    DescriptorGuard descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (descriptor.Get() < 0)
        return SendResult::kFailed;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline || !SetSendTimeout(descriptor.Get(), deadline))
            return SendResult::kFailed;
        if (connect(descriptor.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno == ENOENT || errno == ECONNREFUSED)
            return SendResult::kNoListener;
        if (errno != EINTR)
            return SendResult::kFailed;
    }
    // Here kDelivered only means connected; SendBytes goes on from it.
    out.Reset(descriptor.Release());
    return SendResult::kDelivered;
}

bool WriteAll(int descriptor, const std::vector<std::uint8_t>& bytes, Deadline deadline)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (std::chrono::steady_clock::now() >= deadline || !SetSendTimeout(descriptor, deadline))
            return false;
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default
        // would end the process.
        const ssize_t count = send(descriptor, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count > 0)
            written += std::size_t(count);
        else if (count < 0 && errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

bool FitsSocketAddress(const std::string& path)
{
    // The size stays below that of sun_path (108 bytes on Linux) to leave a place for the ending
    // NUL: 107 fits, 108 does not.
    return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path) && path.find('\0') == std::string::npos;
}

SendResult SendBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, Deadline deadline,
                     pid_t* listenerPid)
{
    DescriptorGuard descriptor(-1);
    if (const SendResult result = ConnectTo(path, deadline, descriptor); result != SendResult::kDelivered)
        return result;
    ucred credentials{};
    if (!PeerCredentials(descriptor.Get(), credentials))
        return SendResult::kFailed;
    // Set before the user check, so the caller learns the pid with kOtherUser as well.
    if (listenerPid != nullptr)
        *listenerPid = credentials.pid;
    // Nothing is written before this test, so another user's listener receives no byte of the
    // message.
    if (credentials.uid != geteuid())
        return SendResult::kOtherUser;
    return WriteAll(descriptor.Get(), bytes, deadline) ? SendResult::kDelivered : SendResult::kFailed;
}

Connection::Connection(int descriptor, uid_t peerUid) : descriptor(descriptor), peerUid(peerUid) {}

Connection::~Connection()
{
    close(descriptor);
}

std::unique_ptr<Listener> Listener::Bind(const std::string& path, Deadline deadline, BindResult& result)
{
    result = BindResult::kFailed;
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    DescriptorGuard descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (descriptor.Get() < 0)
        return nullptr;
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (bind(descriptor.Get(), generic, sizeof address) != 0) {
        if (errno != EADDRINUSE)
            return nullptr;
        // Someone's socket file is there: replace it only when nobody listens.
        DescriptorGuard probe(-1);
        // A socket file outlives its process, so bind alone cannot tell a live listener from a
        // leftover. A connection that succeeds means busy; a refused one means that the file can
        // go.
        const SendResult probed = ConnectTo(path, deadline, probe);
        if (probed == SendResult::kDelivered) {
            result = BindResult::kBusy;
            return nullptr;
        }
        if (probed != SendResult::kNoListener || (unlink(path.c_str()) != 0 && errno != ENOENT) ||
            bind(descriptor.Get(), generic, sizeof address) != 0)
            return nullptr;
    }
    struct stat status{};
    // chmod comes before listen, so no connection can be made until the file has its mode. stat
    // notes which file this is, for the destructor.
    if (chmod(path.c_str(), 0600) != 0 || listen(descriptor.Get(), kBacklog) != 0 || stat(path.c_str(), &status) != 0)
        return nullptr;
    DescriptorGuard wakeEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeEvent.Get() < 0)
        return nullptr;
    result = BindResult::kBound;
    return std::unique_ptr<Listener>(
        new Listener(descriptor.Release(), wakeEvent.Release(), path, status.st_dev, status.st_ino));
}

Listener::Listener(int socket, int wakeEvent, std::string path, dev_t device, ino_t inode)
    : socket(socket), wakeEvent(wakeEvent), path(std::move(path)), device(device), inode(inode)
{
}

Listener::~Listener()
{
    // The path may by now name another listener's file; device and inode show whether it is still
    // this one's. The check and the unlink come before the closing, while a probe from another
    // Bind still finds a listener.
    struct stat status{};
    if (stat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode)
        unlink(path.c_str());
    close(socket);
    close(wakeEvent);
}

void Listener::Wake()
{
    // Adding to the counter makes the event readable, and nothing here reads it back, so later
    // waits in Accept and ReadAll end with kWoken too. A full counter fails the write but is
    // readable already.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeEvent, &one, sizeof one);
}

Listener::Outcome Listener::Accept(std::unique_ptr<Connection>& connection)
{
    for (;;) {
        pollfd waits[2] = {{wakeEvent, POLLIN, 0}, {socket, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Outcome::kFailed;
        }
        if (waits[0].revents != 0)
            return Outcome::kWoken;
        if ((waits[1].revents & (POLLERR | POLLNVAL)) != 0)
            return Outcome::kFailed;
        // kTimedOut from AcceptPending means that no connection was there to take, so the wait
        // starts again.
        if (const Outcome outcome = AcceptPending(connection); outcome != Outcome::kTimedOut)
            return outcome;
    }
}

// Does not wait, as the socket is non-blocking; an empty queue answers kTimedOut. A peer whose
// credentials cannot be read is dropped and the next one tried.
Listener::Outcome Listener::AcceptPending(std::unique_ptr<Connection>& connection)
{
    for (;;) {
        const int accepted = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Outcome::kTimedOut : Outcome::kFailed;
        }
        ucred credentials{};
        if (!PeerCredentials(accepted, credentials)) {
            close(accepted);
            continue;
        }
        connection = std::make_unique<Connection>(accepted, credentials.uid);
        return Outcome::kDone;
    }
}

Listener::Outcome Listener::ReadAll(const Connection& connection, Deadline deadline, std::size_t maxBytes,
                                    std::vector<std::uint8_t>& bytes)
{
    // On an outcome other than kDone, bytes may hold a part of the message.
    bytes.clear();
    std::uint8_t chunk[4096];
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Outcome::kTimedOut;
        pollfd waits[2] = {{wakeEvent, POLLIN, 0}, {connection.Descriptor(), POLLIN, 0}};
        const int ready = poll(waits, 2, MsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Outcome::kFailed;
        }
        if (waits[0].revents != 0)
            return Outcome::kWoken;
        if (ready == 0)
            return Outcome::kTimedOut;
        // One byte over the limit is asked for to notice excess: with maxBytes 100, byte 101 gives
        // kTooLarge. The extra byte also keeps room from reaching 0 at the limit, where recv would
        // return 0 and look like the peer's close.
        const std::size_t room = maxBytes + 1 - bytes.size();
        const ssize_t count = recv(connection.Descriptor(), chunk, room < sizeof chunk ? room : sizeof chunk, 0);
        if (count == 0)
            return Outcome::kDone;
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return Outcome::kFailed;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
        if (bytes.size() > maxBytes)
            return Outcome::kTooLarge;
    }
}

}  // namespace qvipc
