#include "hid/QvHIDImpl_Mac.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvIORegistry.h"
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
std::atomic<QvHIDImpl_Mac::InputReportHook> gInputReportHook{nullptr};

void ReportHandled(bool queued)
{
    if (const QvHIDImpl_Mac::InputReportHook hook = gInputReportHook.load(std::memory_order_relaxed))
        hook(queued);
}

// A report maximum read from the device, when it is one to use.
void ReadReportSize(const QvIOHIDDevice& device, const char* key, u32& size)
{
    const std::optional<u64> value = device.NumberProperty(key);
    if (value && *value > 0 && *value <= QvHIDImpl_Mac::kLargestReportSize)
        size = u32(*value);
}

}  // namespace

struct QvHIDImpl_Mac::InputPath {
    InputPath(std::shared_ptr<QvIOHIDDevice> hidDevice, u32 maxInput)
        : device(std::move(hidDevice)),
          maxInputSize(maxInput),
          queue(maxInput * kQueuedReports + kQueueSlackBytes),
          inputBuffer(maxInput)
    {
        static_cast<void>(threadStarted.InitManualReset());
        static_cast<void>(reportAvailable.InitManualReset());
    }

    // On the input-report thread: one lock and one copy, nothing allocated.
    void OnInputReport(u8 reportId, const u8* data, u32 length) { ReportHandled(Enqueue(reportId, data, length)); }

    bool Enqueue(u8 reportId, const u8* data, u32 length)
    {
        if (length > maxInputSize)
            return false;
        const QvLockHold hold(queueLock);
        // A record that would fill the queue exactly is dropped as well.
        if (queue.GetFreeSpace() <= length + kRecordHeaderSize)
            return false;
        static_cast<void>(queue.Enqueue(&reportId, 1));
        static_cast<void>(queue.Enqueue(&length, sizeof length));
        static_cast<void>(queue.Enqueue(data, length));
        static_cast<void>(reportAvailable.Fire());
        return true;
    }

    // Ends the thread's loop, or makes the thread end at once when it has not
    // taken its loop yet.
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

    const std::shared_ptr<QvIOHIDDevice> device;
    const u32 maxInputSize;

    QvLock queueLock;
    QvByteQueue queue;  // guarded by queueLock
    QvSyncEvent reportAvailable;
    QvSyncEvent threadStarted;
    // Where the device writes each input report before the callback runs.
    std::vector<u8> inputBuffer;

    // Orders the thread's scheduling of the device against Open's callback
    // registration and Close's stop request.
    std::mutex loopMutex;
    std::shared_ptr<QvRunLoop> runLoop;  // the thread's, while it runs
    bool stopRequested = false;
};

QvHIDImpl_Mac::QvHIDImpl_Mac(const QvUSBINFO& info)
{
    const QvIOMatching matching = QvIOMatching::Class(kQvIOHIDDeviceClass)
                                      .Set(kQvHIDVendorID, u64(info.vendorId))
                                      .Set(kQvHIDProductID, u64(info.productId))
                                      .Set(kQvHIDLocationID, u64(info.locationId));
    device = QvIOHIDDevice::Create(QvIORegistry::Get().GetMatchingService(matching));
}

QvHIDImpl_Mac::~QvHIDImpl_Mac()
{
    static_cast<void>(Close());
}

u32 QvHIDImpl_Mac::AddRef()
{
    return referenceCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 QvHIDImpl_Mac::Release()
{
    // The release that reaches 0 is the only one that sees 0, so exactly one
    // deletes; acquire-release orders every holder's use before the delete.
    const u32 left = referenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

u32 QvHIDImpl_Mac::GetRefCount()
{
    return referenceCount.load(std::memory_order_relaxed);
}

QvResult QvHIDImpl_Mac::Open()
{
    static_cast<void>(Close());
    if (!device)
        return kQvDevErrNoDevice;
    if (device->Open(kQvIOHIDOptionsSeizeDevice) != kQvIOReturnSuccess)
        return kQvDevErrUnavailable;
    opened = true;

    ReadReportSize(*device, kQvHIDMaxInputReportSize, maxInputSize);
    ReadReportSize(*device, kQvHIDMaxOutputReportSize, maxOutputSize);
    input = std::make_shared<InputPath>(device, maxInputSize);
    outputBuffer.assign(maxOutputSize, 0);

    const QvResult started = StartInputThread();

    // Registered also when the thread did not confirm its start, so that one
    // that confirms late still delivers.
    const std::weak_ptr<InputPath> to = input;
    const std::lock_guard<std::mutex> hold(input->loopMutex);
    device->RegisterInputReportCallback(
        input->inputBuffer.data(), input->inputBuffer.size(),
        [to](QvIOReturn result, QvIOHIDReportType type, u32 reportId, const u8* report, std::size_t length) {
            const std::shared_ptr<InputPath> path = to.lock();
            if (result == kQvIOReturnSuccess && path && type == QvIOHIDReportType::kInput)
                path->OnInputReport(u8(reportId), report, u32(std::min<std::size_t>(length, ~u32(0))));
        });
    return started;
}

QvResult QvHIDImpl_Mac::StartInputThread()
{
    auto* context = new std::shared_ptr<InputPath>(input);
    const QvResult result = QvThreadManager::GetInstance()->StartThread(InputThreadEntry, context, &threadId);
    if (QvFailed(result)) {
        delete context;
        threadId = 0;
        return result;
    }
    if (!input->threadStarted.Wait(QvClock::GiveUpMs(kThreadStartMs)))
        return kQvErrWaitTimeout;
    return kQvOK;
}

i32 QvHIDImpl_Mac::InputThreadEntry(void* context)
{
    const std::unique_ptr<std::shared_ptr<InputPath>> owned(static_cast<std::shared_ptr<InputPath>*>(context));
    InputPath& path = **owned;
    if (const ThreadStartHook hook = gThreadStartHook.load())
        hook();

    const std::shared_ptr<QvRunLoop> loop = QvRunLoop::Current();
    {
        const std::lock_guard<std::mutex> hold(path.loopMutex);
        if (path.stopRequested)
            return 0;  // Close has given up on this thread
        path.runLoop = loop;
        path.device->ScheduleWithRunLoop(loop);
    }
    static_cast<void>(path.threadStarted.Fire());
    loop->Run();

    const std::lock_guard<std::mutex> hold(path.loopMutex);
    path.runLoop.reset();
    return 0;
}

void QvHIDImpl_Mac::StopInputThread()
{
    if (threadId == 0)
        return;
    input->RequestStop();
    QvThreadManager* threads = QvThreadManager::GetInstance();
    if (threads->WaitForThreadExit(threadId, QvClock::GiveUpMs(kThreadEndMs)) == kQvErrWaitTimeout)
        threads->KillThread(threadId);  // detaches it with a level-2 line; it keeps its own path
    threadId = 0;
}

QvResult QvHIDImpl_Mac::Close()
{
    StopInputThread();
    if (opened) {
        // A thread left running delivers nothing more once the device is
        // off its loop and closed.
        device->UnscheduleFromRunLoop();
        static_cast<void>(device->Close());  // it is open, so this cannot fail
        opened = false;
    }
    // The device keeps no pointer into the input path freed here: the next
    // Open schedules the device before it registers a new buffer.
    if (device)
        device->RegisterInputReportCallback(nullptr, 0, nullptr);
    input.reset();
    outputBuffer.clear();
    return kQvOK;
}

void QvHIDImpl_Mac::SetReadWriteTimeout(u32 ms)
{
    timeoutMs = ms;
}

QvResult QvHIDImpl_Mac::SendReport(u8 reportId, const u8* data, u32 length)
{
    if (data == nullptr || length > maxOutputSize)
        return kQvErrInvalidParameter;
    if (!device || !opened)
        return kQvDevErrNoDevice;
    std::fill(outputBuffer.begin(), outputBuffer.end(), u8(0xFF));
    std::memcpy(outputBuffer.data(), data, length);
    if (device->SetReport(QvIOHIDReportType::kOutput, reportId, outputBuffer.data(), outputBuffer.size()) !=
        kQvIOReturnSuccess)
        return kQvDevErrReportNotSent;
    return kQvOK;
}

QvResult QvHIDImpl_Mac::GetReport(u8& reportId, u8* buffer, u32& length)
{
    if (buffer == nullptr || length < maxInputSize)
        return kQvErrInvalidParameter;
    if (!device || !opened) {
        reportId = 0;
        length = 0;
        return kQvDevErrNoDevice;
    }
    InputPath& path = *input;
    {
        const QvLockHold hold(path.queueLock);
        if (path.queue.GetCount() > 0) {
            TakeReport(path, reportId, buffer, length);
            return kQvOK;
        }
        static_cast<void>(path.reportAvailable.Reset());
    }
    if (!path.reportAvailable.Wait(timeoutMs)) {
        reportId = 0;
        length = 0;
        return kQvErrWaitTimeout;
    }
    const QvLockHold hold(path.queueLock);
    if (path.queue.GetCount() == 0)
        return kQvErrFailure;
    TakeReport(path, reportId, buffer, length);
    return kQvOK;
}

void QvHIDImpl_Mac::TakeReport(InputPath& path, u8& reportId, u8* buffer, u32& length)
{
    // Reports longer than the input maximum never reach the queue, and the
    // caller's buffer holds at least that, so the copy stays within it.
    u32 reportLength = 0;
    static_cast<void>(path.queue.Dequeue(&reportId, 1));
    static_cast<void>(path.queue.Dequeue(&reportLength, sizeof reportLength));
    static_cast<void>(path.queue.Dequeue(buffer, reportLength));
    length = reportLength;
}

void QvHIDImpl_Mac::SetThreadStartHook(ThreadStartHook hook)
{
    gThreadStartHook.store(hook);
}

void QvHIDImpl_Mac::SetInputReportHook(InputReportHook hook)
{
    gInputReportHook.store(hook);
}
