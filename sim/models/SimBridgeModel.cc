/*
 * Relays raw bytes between the device's host side and one connected socket peer, driven by run
 * loop watches. AcceptPeers takes connections and AdoptOrRefuse keeps at most one; ServePeer then
 * reads the peer's bytes into the context's output and flushes what is waiting for it. Receive
 * queues host bytes in unsent and tries to send at once, and a write watch exists only while some
 * remain. Start must succeed before anything else runs, as it sets the context, loop and listener
 * that the rest use.
 */
#include "SimBridgeModel.h"

#include "SimElementReader.h"

#include "QvClock.h"
#include "QvRuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a stale socket file's connect may take before it counts as live.
constexpr u32 kStaleProbeMs = 1000;

}  // namespace

std::string SimBridgeOptions::Describe() const
{
    return ", socket " + socketPath;
}

std::shared_ptr<const SimModelOptions> SimBridgeOptions::Read(SimElementReader& element)
{
    auto options = std::make_shared<SimBridgeOptions>();
    const std::string socket = element.RequiredText("socket");
    // "amp" and "/run/amp" pass; "run/amp" fails, since a relative path with a slash is neither a
    // plain name nor absolute.
    if (socket.empty() || socket == "." || socket == ".." ||
        (socket[0] != '/' && socket.find('/') != std::string::npos))
        element.Fail("\"socket\" of <midi> is neither an absolute path nor a name: \"" + socket + "\"");
    options->socketPath = socket;
    if (socket[0] != '/') {
        QvStringEx folder;
        if (!QvGetRuntimeFolder(folder))
            element.Fail("no runtime folder for the socket \"" + socket + "\"");
        options->socketPath = std::string(static_cast<const char*>(folder)) + "/" + socket;
    }
    // Tested after the runtime folder is joined on, because the whole path has to fit, not just
    // the name.
    if (!qvipc::FitsSocketAddress(options->socketPath))
        element.Fail("\"socket\" of <midi> does not fit a Unix socket address: " + options->socketPath);
    return options;
}

SimBridgeModel::SimBridgeModel(const SimMidiEntry& settings)
    : socketPath(static_cast<const SimBridgeOptions&>(*settings.options).socketPath)
{
}

bool SimBridgeModel::Start(SimModelContext& contextIn, std::string& error)
{
    context = &contextIn;
    loop = context->Loop();
    qvipc::Listener::BindResult result;
    listener = qvipc::Listener::Bind(socketPath, QvClock::After(kStaleProbeMs), result);
    if (!listener) {
        error =
            "socket " + socketPath +
            (result == qvipc::Listener::BindResult::kBusy ? ": another listener owns it"
                                                          : ": cannot listen: " + std::string(std::strerror(errno)));
        return false;
    }
    listenerWatch = loop->AddWatch(listener->Descriptor(), POLLIN, [this](short) { AcceptPeers(); });
    if (listenerWatch == 0) {
        error = "socket " + socketPath + ": the server thread cannot watch it";
        return false;
    }
    return true;
}

void SimBridgeModel::AcceptPeers()
{
    // One wake may stand for several waiting peers, so it accepts until none is pending.
    for (;;) {
        std::unique_ptr<qvipc::Connection> connection;
        const qvipc::Listener::Outcome outcome = listener->AcceptPending(connection);
        if (outcome == qvipc::Listener::Outcome::kTimedOut)
            return;
        if (outcome != qvipc::Listener::Outcome::kDone) {
            context->Log("bridge: the socket failed; no more peers");
            // Ends only the accepting; a peer already connected keeps its own watch and is still
            // served.
            loop->RemoveWatch(listenerWatch);
            return;
        }
        AdoptOrRefuse(std::move(connection));
    }
}

void SimBridgeModel::AdoptOrRefuse(std::unique_ptr<qvipc::Connection> connection)
{
    // Both refusals return with the connection still owned here, so it is destroyed and the
    // current peer is left untouched.
    if (connection->PeerUid() != geteuid()) {
        context->Log("bridge: a peer of user " + std::to_string(connection->PeerUid()) + " refused");
        return;
    }
    if (peer) {
        context->Log("bridge: a second peer refused");
        return;
    }
    peer = std::move(connection);
    peerWatchWrites = false;
    peerWatch = loop->AddWatch(peer->Descriptor(), POLLIN, [this](short ready) { ServePeer(ready); });
    context->Log("bridge: peer connected");
}

void SimBridgeModel::ServePeer(short readyEvents)
{
    if ((readyEvents & POLLOUT) != 0)
        SendToPeer();
    // SendToPeer may just have dropped the peer, hence the second test. Hang-ups and errors go
    // through the read as well, where recv tells how the connection ended.
    if (peer && (readyEvents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ReadFromPeer();
}

void SimBridgeModel::ReadFromPeer()
{
    std::vector<u8> block(kReadBlockBytes);
    ssize_t count = -1;
    do {
        // MSG_DONTWAIT keeps a wake without data from blocking the thread, which serves the other
        // watches too.
        count = recv(peer->Descriptor(), block.data(), block.size(), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (count <= 0) {
        DropPeer(count == 0 ? "peer gone" : "peer lost");
        return;
    }
    // Cut to what arrived, or the rest of the block would go out as zero bytes.
    block.resize(size_t(count));
    context->Output().Answer(std::move(block), 0);
}

void SimBridgeModel::Receive(std::span<const u8> bytes, SimModelLink&)
{
    if (!peer) {
        Drop(bytes.size(), "without a peer");
        return;
    }
    // All or nothing, so one call's bytes are never cut in the middle. With 1,048,570 bytes
    // waiting, 6 more fit and 7 are dropped.
    if (unsent.size() + bytes.size() > kMaxUnsentBytes) {
        Drop(bytes.size(), "while the peer does not read");
        return;
    }
    unsent.insert(unsent.end(), bytes.begin(), bytes.end());
    SendToPeer();
}

void SimBridgeModel::SendToPeer()
{
    size_t sent = 0;
    while (sent < unsent.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t count =
            send(peer->Descriptor(), unsent.data() + sent, unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // DropPeer has emptied unsent, so falling through to the erase below would reach past its
        // end.
        DropPeer("peer lost");
        return;
    }
    // What the peer took goes, so a peer that always lags a little never
    // makes the buffer grow past its bound.
    unsent.erase(unsent.begin(), unsent.begin() + std::ptrdiff_t(sent));
    // A socket is writable most of the time, so watching for that with nothing to send would wake
    // the loop over and over.
    WatchPeer(!unsent.empty());
}

void SimBridgeModel::WatchPeer(bool forWriting)
{
    if (forWriting == peerWatchWrites)
        return;
    loop->RemoveWatch(peerWatch);
    peerWatchWrites = forWriting;
    peerWatch = loop->AddWatch(peer->Descriptor(), short(POLLIN | (forWriting ? POLLOUT : 0)),
                               [this](short ready) { ServePeer(ready); });
}

void SimBridgeModel::DropPeer(const char* why)
{
    // The watch goes before the connection, so the loop is not left watching a closed descriptor.
    loop->RemoveWatch(peerWatch);
    peerWatch = 0;
    peer.reset();
    // The next peer must not begin with the tail of a stream meant for this one.
    unsent.clear();
    context->Log(std::string("bridge: ") + why);
}

void SimBridgeModel::Drop(size_t count, const char* why)
{
    // The total runs on across peers; nothing resets it.
    dropped += count;
    context->Log("bridge: " + std::to_string(count) + " bytes dropped " + why + " (" + std::to_string(dropped) +
                 " in all)");
}
