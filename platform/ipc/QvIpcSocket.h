// Unix stream sockets of the per-user registry: a sender connects to another
// program's socket, checks that the listener runs as this user, writes one
// frame and closes; a listener accepts one connection at a time and reads
// one frame within a deadline. Every wait ends at an absolute deadline on the
// monotonic clock or, for the listener, at a wake-up from any thread. A
// listener may instead be watched on a run loop, taking each connection as
// its socket becomes readable. The listener object is owned by the thread
// that accepts; Wake may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvipc {

using Deadline = std::chrono::steady_clock::time_point;

// True when path fits a Unix socket address.
bool FitsSocketAddress(const std::string& path);

enum class SendResult {
    kDelivered,   // connected to a listener of this user and wrote every byte
    kNoListener,  // no socket file, or nobody listens on it
    kOtherUser,   // the listener runs as another user; nothing was written
    kFailed,      // the deadline passed or the system refused
};

// Connects, checks the listener's user, writes bytes (none: only the check)
// and closes. *listenerPid (when not null) receives the listener's process
// id whenever the connection was made.
[[nodiscard]] SendResult SendBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                   Deadline deadline, pid_t* listenerPid);

// One accepted connection; closes its descriptor when it goes.
class Connection {
public:
    Connection(int descriptor, uid_t peerUid);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uid_t PeerUid() const { return peerUid; }
    int Descriptor() const { return descriptor; }

private:
    int descriptor;
    uid_t peerUid;
};

class Listener {
public:
    enum class BindResult {
        kBound,
        kBusy,    // a live listener owns the path; it is left alone
        kFailed,  // errno tells why
    };

    // Listens on path, a socket file of mode 0600. An existing socket file
    // is replaced only when a connect to it, tried until the deadline, is
    // refused.
    static std::unique_ptr<Listener> Bind(const std::string& path, Deadline deadline, BindResult& result);
    // Closes the socket and removes its file when the path still names it.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    enum class Outcome { kDone, kWoken, kTimedOut, kTooLarge, kFailed };

    // Waits for the next connection (kDone, with *connection set), a wake-up
    // (kWoken) or a failure of the socket (kFailed).
    [[nodiscard]] Outcome Accept(std::unique_ptr<Connection>& connection);
    // Without waiting: the connection that waits (kDone, with *connection
    // set), none (kTimedOut) or a failure of the socket (kFailed). For a
    // caller that watches Descriptor() for readability.
    [[nodiscard]] Outcome AcceptPending(std::unique_ptr<Connection>& connection);
    int Descriptor() const { return socket; }
    // Reads until the peer closes (kDone), the deadline passes (kTimedOut), a
    // wake-up comes (kWoken) or more than maxBytes arrive (kTooLarge); at most
    // maxBytes + 1 bytes are ever held.
    [[nodiscard]] Outcome ReadAll(const Connection& connection, Deadline deadline, std::size_t maxBytes,
                                  std::vector<std::uint8_t>& bytes);

    // Makes the current and every later wait answer kWoken. Any thread.
    void Wake();

private:
    Listener(int socket, int wakeEvent, std::string path, dev_t device, ino_t inode);

    int socket;
    int wakeEvent;
    std::string path;
    dev_t device;
    ino_t inode;
};

}  // namespace qvipc
