/*
 * Takes requests from other programs on a thread of its own and hands them to a receiver. Start
 * binds the socket and launches ListenerThread, which loops through Accept, Serve and Deliver
 * until it is woken or the socket fails. Owner and thread each hold a shared_ptr to State, so the
 * socket and the lock last until both have let go. The destructor wakes the thread, waits for it
 * and then detaches the receiver.
 */
#include "QvAppListener.h"

#include "QvClock.h"
#include "QvThreadManager.h"
#include "QvTrace.h"
#include "ipc/QvIpcFrame.h"
#include "ipc/QvIpcSocket.h"

#include <mutex>
#include <unistd.h>
#include <vector>

struct QvAppListener::State {
    std::unique_ptr<qvipc::Listener> socket;
    std::mutex receiverLock;  // held while the receiver runs, so a stop can forget it safely
    // Set before the thread starts and from then on used only under receiverLock; null means that
    // the owner has let go.
    IReceiver* receiver = nullptr;
};

namespace {

constexpr u32 kStopMs = 4000;

void TraceDropped(const char* reason)
{
    QvStringEx line("Registry listener: connection dropped: ");
    line << reason << "\n";
    _Trace(line, 2);
}

// The lock is held throughout the callback, so the receiver must not destroy the listener from
// inside one: the destructor takes the same lock.
void Deliver(QvAppListener::State& state, const qvipc::Frame& frame)
{
    const std::lock_guard<std::mutex> hold(state.receiverLock);
    if (state.receiver == nullptr)
        return;
    if (frame.kind == qvipc::FrameKind::kActivate) {
        state.receiver->OnActivateRequest();
        return;
    }
    const qvipc::EventMessage& m = frame.event;
    // The event is given pointers into the frame's strings; the frame belongs to Serve and
    // outlives the callback.
    const QvEVENT event(m.id, m.a1, m.a2, m.a3, m.f1, m.f2, 0, nullptr, m.s1.c_str(), m.s2.c_str(), m.s3.c_str());
    state.receiver->OnExternalEvent(event);
}

// Serves one connection; false when the listener was woken to stop.
bool Serve(QvAppListener::State& state, const qvipc::Connection& connection, std::vector<u8>& bytes)
{
    // Checked before anything is read, so a peer of another user cannot use up the read time. The
    // answer is true because a dropped connection does not end the listener.
    if (connection.PeerUid() != geteuid()) {
        TraceDropped("peer of another user");
        return true;
    }
    const auto outcome =
        state.socket->ReadAll(connection, QvClock::After(QvAppListener::kReadMs), qvipc::kMaxFrameSize, bytes);
    switch (outcome) {
    case qvipc::Listener::Outcome::kWoken: return false;
    case qvipc::Listener::Outcome::kTimedOut: TraceDropped("no whole frame within the read deadline"); return true;
    case qvipc::Listener::Outcome::kTooLarge: TraceDropped("frame over the size limit"); return true;
    case qvipc::Listener::Outcome::kFailed: TraceDropped("read failed"); return true;
    case qvipc::Listener::Outcome::kDone: break;
    }
    if (bytes.empty())
        return true;  // a look-up that only checked that this program runs
    qvipc::Frame frame;
    if (const qvipc::FrameError error = qvipc::DecodeFrame(bytes.data(), bytes.size(), frame);
        error != qvipc::FrameError::kNone) {
        TraceDropped(qvipc::DescribeFrameError(error));
        return true;
    }
    Deliver(state, frame);
    return true;
}

[[nodiscard]] i32 ListenerThread(void* context)
{
    // Takes over the heap-held shared_ptr from Start, so each return below also drops the thread's
    // share of State.
    const std::unique_ptr<std::shared_ptr<QvAppListener::State>> owned(
        static_cast<std::shared_ptr<QvAppListener::State>*>(context));
    QvAppListener::State& state = **owned;
    std::vector<u8> bytes;
    for (;;) {
        std::unique_ptr<qvipc::Connection> connection;
        const auto outcome = state.socket->Accept(connection);
        if (outcome == qvipc::Listener::Outcome::kWoken)
            return 0;
        // A failed socket ends the thread instead of being retried, since a lasting error would
        // make this loop spin.
        if (outcome != qvipc::Listener::Outcome::kDone) {
            _Trace("Registry listener: the socket failed; no more requests are taken\n", 2);
            return 0;
        }
        if (!Serve(state, *connection, bytes))
            return 0;
    }
}

}  // namespace

std::unique_ptr<QvAppListener> QvAppListener::Start(const QvStringEx& path, IReceiver* receiver)
{
    if (path.IsEmpty())
        return nullptr;
    auto state = std::make_shared<State>();
    state->receiver = receiver;
    qvipc::Listener::BindResult result;
    state->socket = qvipc::Listener::Bind(static_cast<const char*>(path), QvClock::After(kReadMs), result);
    if (state->socket == nullptr) {
        _Trace(result == qvipc::Listener::BindResult::kBusy
                   ? "Registry listener: another copy listens on the socket; this one does not\n"
                   : "Registry listener: the socket cannot be made\n",
               2);
        return nullptr;
    }
    // The thread entry takes only a void pointer, so the shared_ptr travels in a heap object. It
    // stays owned here until the thread has started; if that fails, it is freed on return.
    auto context = std::make_unique<std::shared_ptr<State>>(state);
    u32 thread = 0;
    if (QvThreadManager::GetInstance()->StartThread(ListenerThread, context.get(), &thread) != kQvOK) {
        _Trace("Registry listener: the thread could not start\n", 2);
        return nullptr;
    }
    // The thread may already have freed the object; release only forgets the pointer and does not
    // touch what it points to.
    context.release();
    return std::unique_ptr<QvAppListener>(new QvAppListener(std::move(state), thread));
}

QvAppListener::~QvAppListener()
{
    // Must come before the wait: a thread blocked in Accept or ReadAll gets kWoken from this and
    // returns.
    state->socket->Wake();
    QvThreadManager* manager = QvThreadManager::GetInstance();
    static_cast<void>(manager->RequestStop(thread));
    if (manager->WaitForThreadExit(thread, QvClock::GiveUpMs(kStopMs)) == kQvErrWaitTimeout) {
        _Trace("Registry listener: the thread did not stop in time; left to end on its own\n", 2);
        manager->KillThread(thread);
    }
    // Needed after a timeout too. A callback still running holds this lock, so the destructor
    // waits for its end even beyond the time limit; a frame decoded later finds a null receiver
    // and is dropped.
    const std::lock_guard<std::mutex> hold(state->receiverLock);
    state->receiver = nullptr;
}
