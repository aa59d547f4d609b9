// QvHIDImpl_Mac: the HID interface of a class-compliant USB device, on the
// IOKit-shaped layer (qvio). Open seizes the device and starts an
// input-report thread (from QvThreadManager) whose run loop receives the
// device's input reports and queues them; GetReport takes them on the
// caller's thread in arrival order, waiting up to the time-out. Made by a
// device object with one reference and deleted by its last Release, which
// any thread may call; one thread at a time opens, uses and closes it.
#pragma once

#include "hid/QvHIDItf.h"
#include "usb/QvUSBINFO.h"

#include "QvIOHID.h"

#include <atomic>
#include <memory>
#include <vector>

class QvHIDImpl_Mac final : public QvHIDItf {
public:
    static constexpr u32 kDefaultReportSize = 64;
    // A device's report maximum above this counts as absent.
    static constexpr u32 kLargestReportSize = 64 * 1024;
    static constexpr u32 kDefaultTimeoutMs = 5000;
    // Give-up bounds on the input-report thread's start and end.
    static constexpr u32 kThreadStartMs = 2000;
    static constexpr u32 kThreadEndMs = 10000;
    // The input queue holds this many reports of the maximum size, plus slack.
    static constexpr u32 kQueuedReports = 256;
    static constexpr u32 kQueueSlackBytes = 1280;

    // Finds the first HID entry whose vendor, product and location ids are the
    // device's. Without one, Open, SendReport and GetReport answer
    // kQvDevErrNoDevice after their argument checks.
    explicit QvHIDImpl_Mac(const QvUSBINFO& info);

    u32 AddRef() override;
    u32 Release() override;
    u32 GetRefCount() override;

    // Closes first, then seizes the device (kQvDevErrUnavailable while another
    // holds it), reads its report maxima and starts the input-report thread:
    // the thread manager's failure, or kQvErrWaitTimeout when the thread does
    // not confirm its start. A failure after the seize leaves the object open
    // until the next Open or Close.
    [[nodiscard]] QvResult Open() override;
    // Stops the input-report thread (one that does not end in time is
    // detached and left to finish on its own), releases the device and drops
    // the reports still queued. Always 0.
    [[nodiscard]] QvResult Close() override;

    void SetReadWriteTimeout(u32 ms) override;
    // The data, padded with 0xFF to the output maximum, as one output report.
    // kQvErrInvalidParameter for null data or more than the output maximum;
    // kQvDevErrNoDevice when not open; kQvDevErrReportNotSent when the device
    // refuses it.
    [[nodiscard]] QvResult SendReport(u8 reportId, const u8* data, u32 length) override;
    // kQvErrInvalidParameter for a null buffer or one smaller than the input
    // maximum; kQvDevErrNoDevice when not open, and kQvErrWaitTimeout when no
    // report came within the time-out, both with reportId and length 0;
    // kQvErrFailure when woken with nothing queued.
    [[nodiscard]] QvResult GetReport(u8& reportId, u8* buffer, u32& length) override;

    // For tests: runs on each input-report thread as it starts, before it
    // confirms, so that a test can hold a thread back. Null removes it.
    using ThreadStartHook = void (*)();
    static void SetThreadStartHook(ThreadStartHook hook);
    // For tests: runs on the input-report thread after each input report was
    // queued or dropped, so that a test knows when reports have arrived.
    using InputReportHook = void (*)(bool queued);
    static void SetInputReportHook(InputReportHook hook);

private:
    // What the input-report thread uses, shared with it so that a thread
    // left running after Close touches nothing freed. One per Open.
    struct InputPath;

    ~QvHIDImpl_Mac() override;

    [[nodiscard]] QvResult StartInputThread();
    [[nodiscard]] static i32 InputThreadEntry(void* context);
    void StopInputThread();
    // Moves the oldest queued report to the caller; the queue's lock is held.
    static void TakeReport(InputPath& path, u8& reportId, u8* buffer, u32& length);

    std::atomic<u32> referenceCount{1};
    std::shared_ptr<QvIOHIDDevice> device;  // null when no entry matched
    bool opened = false;                    // the device is seized
    u32 threadId = 0;
    std::shared_ptr<InputPath> input;
    u32 maxInputSize = kDefaultReportSize;
    u32 maxOutputSize = kDefaultReportSize;
    std::vector<u8> outputBuffer;
    u32 timeoutMs = kDefaultTimeoutMs;
};
