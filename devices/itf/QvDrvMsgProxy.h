// QvDrvMsgProxy: the hand-off between a device's driver message pipe
// (service 11) and the callbacks of its driver message interface. The pipe's
// thread copies each message from the driver into a 16 KiB byte queue; the
// proxy's own thread (from QvThreadManager) rebuilds one message at a time in
// an 8 KiB unpacking area and calls the callback given to Open, so a callback
// may take its time and send messages without holding up the pipe. Nothing
// is allocated per message; a message that does not fit is dropped.
//
// Owned by the driver message interface. Open, Close and the sends come from
// any thread, one at a time (the open lock). Queue, unpacking area, stop
// flag, wake event and the callback's context are shared with the thread: a
// thread that does not end within Close's wait is detached and keeps them
// until it ends, and the next Open starts a new thread with new ones.
#pragma once

#include "itf/QvItfServices.h"

#include "QvDriverMessageService.h"
#include "QvLock.h"
#include "QvTypes.h"

#include <memory>

class QvDeviceDescription;

class QvDrvMsgProxy {
public:
    using Callback = void (*)(eQvDrvMsg id, void* context, u32 count, const void* const* params, const u32* sizes);

    static constexpr u32 kQueueBytes = 16384;
    static constexpr u32 kUnpackBytes = 8192;
    // The longest queued record: id, count, and per parameter a size and its bytes.
    static constexpr u32 kLargestRecord = 8192;
    // The most parameters a record of kLargestRecord bytes can carry.
    static constexpr u32 kMostParams = (kLargestRecord - 8) / 4;
    // Give-up bound on the thread's end at the last Close.
    static constexpr u32 kThreadEndMs = 1000;
    static constexpr u32 kNoThread = 0xFFFFFFFF;

    // description may be null (Open then answers kQvDevErrNoDevice).
    explicit QvDrvMsgProxy(QvDeviceDescription* description);
    // Closes as often as opened.
    virtual ~QvDrvMsgProxy();
    QvDrvMsgProxy(const QvDrvMsgProxy&) = delete;
    QvDrvMsgProxy& operator=(const QvDrvMsgProxy&) = delete;

    // Stores callback and context (also when already open); the thread holds
    // the context through each call, so a callback may drop every other
    // holder of it. Nested: counts and answers 0. First: acquires service 11,
    // opens its pipe and registers for the driver's messages, then starts the
    // thread with a new queue and unpacking area. Any failure undoes the
    // earlier steps and is answered.
    [[nodiscard]] QvResult Open(Callback callback, std::shared_ptr<void> context);
    // The last one unregisters, closes the pipe, stops the thread and gives
    // service 11 back, then waits for the thread's end without the open lock
    // (called on that thread: detaches it instead). Always 0.
    [[nodiscard]] QvResult Close();

    // kQvDevErrNotOpen when not open; else the pipe's answer.
    [[nodiscard]] QvResult SendMsg(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes);
    [[nodiscard]] QvResult SendGetMsg(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                      u32 replySize);

    // The id of the running thread, kNoThread when none (for tests).
    u32 ThreadId() const;

private:
    struct Shared;

    // The pipe's callback, on the pipe's thread; context is the Shared.
    static void DriverCallback(eQvDrvMsg id, void* context, u32 count, const void* const* params, const u32* sizes);
    static i32 ThreadEntry(void* context);
    // With the open lock held, for the first Open and the last Close.
    [[nodiscard]] QvResult OpenPipe();
    void ClosePipe();
    [[nodiscard]] QvResult StartThread();
    // Tells the thread to stop; its end is waited for without the lock.
    void StopThread();
    void WaitForThreadEnd(u32 id);
    QvDriverMessageService* Pipe() const;

    // Open count (service 11's), service, and every send.
    mutable QvLock openLock;
    QvItfServices services;
    // The running thread's; a new one for each first Open.
    std::shared_ptr<Shared> shared;
    u32 thread = kNoThread;
};
