#include "hid/QvHIDImpl_Mac.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvLock.h"
#include "QvLockHold.h"
#include "QvRunLoop.h"
#include "QvSyncEvent.h"
#include "QvThreadManager.h"
#include "QvThreadTable.h"
#include "hid/QvByteQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// A queued report: its id, its length in host order, then its bytes.
constexpr u32 kRecordHeaderSize = 1 + sizeof(u32);

std::atomic<QvHIDImpl_Mac::ThreadStartHook> gThreadStartHook{nullptr};

}  // namespace

struct QvHIDImpl_Mac::InputPath {
    InputPath(QvIOHIDDeviceRef hidDevice, u32 maxInput)
        : device(std::move(hidDevice)),
          maxInputSize(maxInput),
          queue(maxInput * kQueuedReports + kQueueSlackBytes),
          inputBuffer(maxInput)
    {
        static_cast<void>(threadStarted.Init(false, nullptr, false));
        static_cast<void>(reportAvailable.Init(false, nullptr, false));
    }

    // On the input-report thread: one lock and one copy, nothing allocated.
    void OnInputReport(u8 reportId, const u8* data, u32 length)
    {
        if (length > maxInputSize)
            return;
        const QvLockHold hold(queueLock);
        // A record that would fill the queue exactly is dropped as well.
        if (queue.GetFreeSpace() <= length + kRecordHeaderSize)
            return;
        static_cast<void>(queue.Enqueue(&reportId, 1));
        static_cast<void>(queue.Enqueue(&length, sizeof length));
        static_cast<void>(queue.Enqueue(data, length));
        static_cast<void>(reportAvailable.Fire());
    }

    // Ends the thread's loop, or has the thread end it at once when it has
    // not stored it yet.
    void RequestStop()
    {
        std::shared_ptr<QvRunLoop> loop;
        {
            const std::lock_guard<std::mutex> hold(loopMutex);
            stopRequested = true;
            loop = runLoop;
        }
        if (loop)
            loop->Stop();
    }

    const QvIOHIDDeviceRef device;
    const u32 maxInputSize;

    QvLock queueLock;
    QvByteQueue queue;  // guarded by queueLock
    QvSyncEvent reportAvailable;
    QvSyncEvent threadStarted;
    // Where the device writes each input report before the callback.
    std::vector<u8> inputBuffer;

    std::mutex loopMutex;
    std::shared_ptr<QvRunLoop> runLoop;  // the thread's, while it runs
    bool stopRequested = false;
};
