/*
 * Carries the traffic between this process and one USB device's secure element. The version, ESN,
 * date and firmware calls first take the access semaphore, check the device and interface, and
 * then either take the shared device lock or require that the exclusive one is already held;
 * ReleaseStelkoService ends that. Open obtains the interface, fills the cached values and starts a
 * thread that offers the date at intervals. Close stops that thread first, then waits for a
 * running transfer before it drops the interface. A cached 0 means unknown and makes the getters
 * read again.
 */
#include "QvStelkoHW.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvTrace.h"
#include "itf/QvStelkoItf.h"
#include "services/QvStelkoElement.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <cstring>

QvStelkoHW::QvStelkoHW(QvUSBDevice* usbDevice, u32) : device(usbDevice)
{
    // An initial count of 1 admits one holder at a time. A failure here is just traced; the object
    // is constructed all the same.
    if (!access.Init(1, nullptr) || !clockWake.InitManualReset())
        _Trace("Stelko hw: no access semaphore.\n", 2);
}

QvStelkoHW::~QvStelkoHW()
{
    static_cast<void>(Close());
}

bool QvStelkoHW::IsPresent() const
{
    return device != nullptr && device->IsConnected();
}

u16 QvStelkoHW::ProductId() const
{
    return device != nullptr ? device->info.productId : 0;
}

bool QvStelkoHW::TakeAccess(i32 ms)
{
    // The sign is tested before the cast: -1 as u32 would be a bounded wait of 4294967295 ms
    // instead of one without limit.
    return ms < 0 ? access.WaitSem() : access.TryWaitSem(u32(ms));
}

void QvStelkoHW::GiveBackAccess()
{
    static_cast<void>(access.ReleaseSem());
}

QvResult QvStelkoHW::Open()
{
    const std::lock_guard<std::mutex> hold(lifecycle);
    if (!TakeAccess(kServiceWaitMs))
        return kQvDevErrLockTimeout;
    QvResult opened = kQvOK;
    // An object that is already open keeps its interface, so a second Open goes on to the reads
    // below without taking another reference.
    if (itf.load() == nullptr) {
        QvStelkoItf* element = nullptr;
        opened = QvStelkoElement::OpenInterface(device, &element);
        if (QvSucceeded(opened))
            itf.store(element);
    }
    // The semaphore must be free before the updates below, since each of them takes it again and
    // would otherwise wait out its 5000 ms and fail.
    GiveBackAccess();
    if (QvFailed(opened)) {
        QvStringEx line;
        line.FormatSPrint("Failed to open stelko hw device - 0x%08X\n", u32(opened));
        _Trace(line, 2);
        return opened;
    }
    // These results are dropped on purpose of the return value: an element that refuses a read
    // still counts as open, and its value stays 0 until a getter reads it again.
    static_cast<void>(UpdateVersion());
    static_cast<void>(UpdateESN());
    static_cast<void>(TrySetDate());
    StartClockThread();
    return kQvOK;
}

QvResult QvStelkoHW::Close()
{
    const std::lock_guard<std::mutex> hold(lifecycle);
    // The thread is joined before the semaphore is taken. In the other order a thread about to set
    // the date would wait for the semaphore held here, and the join would last until that wait
    // timed out.
    StopClockThread();
    // Every transfer is bounded, so the wait for one in progress ends; only
    // after it may the interface close and the exclusive device lock go,
    // which no other program may take while blocks are still being written.
    const bool taken = TakeAccess(kWithoutLimit);
    // Clearing the pointer under the semaphore means that whoever acquires the service next finds
    // no interface, while the earlier holder has already finished with it. If the semaphore could
    // not be taken, the interface is left alone.
    if (QvStelkoItf* element = taken ? itf.exchange(nullptr) : nullptr) {
        static_cast<void>(element->Close());
        element->Release();
    }
    ReleaseExclusiveLock();
    if (taken)
        GiveBackAccess();
    firmwareVersion = 0;
    iopVersion = 0;
    iopChecksum = 0;
    esn = 0;
    return kQvOK;
}

void QvStelkoHW::StartClockThread()
{
    // A thread that runs already is kept, so repeated Open calls share it.
    if (clockThread.joinable())
        return;
    // Both resets come before the thread exists. After an earlier Close the event is still fired
    // and closed is still true, and a new thread would end at once.
    static_cast<void>(clockWake.Reset());
    closed = false;
    clockThread = std::thread([this] { ClockThread(); });
}

void QvStelkoHW::StopClockThread()
{
    // The flag is set before the event fires, so the woken thread sees it. As the event is manual
    // reset, firing just before the thread starts to wait is not lost.
    closed = true;
    if (!clockThread.joinable())
        return;
    static_cast<void>(clockWake.Fire());
    clockThread.join();
}

void QvStelkoHW::ClockThread()
{
    u32 wakeUps = 0;
    while (!closed.load()) {
        // Whether the wait ran out or was fired does not matter; the flag checked next decides.
        static_cast<void>(clockWake.Wait(QvStelkoElement::kClockWakeMs));
        if (closed.load())
            break;
        if (++wakeUps < QvStelkoElement::kClockWakesPerDate)
            continue;
        wakeUps = 0;
        // TrySetDate does not look at the exclusive lock itself, so it is checked here. The
        // counter is already back at 0, so a skipped turn is tried again after a full round, not
        // at the next wake-up.
        if (IsPresent() && !IsTolvexLocked())
            static_cast<void>(TrySetDate());
    }
}

QvResult QvStelkoHW::AcquireStelkoService(bool needLock, i32 ms)
{
    // ms bounds this wait and the shared lock's wait separately, so a call can take about twice
    // ms.
    if (!TakeAccess(ms))
        return kQvDevErrLockTimeout;
    QvResult refused = QvStelkoElement::CheckUsable(IsPresent(), IsOpen());
    // The flag is read with the semaphore held. TolvexUnlock and Close wait for the semaphore
    // before they clear it, so the exclusive lock stays in place until the transfer ends.
    if (QvSucceeded(refused) && needLock && !IsTolvexLocked()) {
        _Trace("Failed to acquire stelko service - need tolvex lock.\n", 2);
        refused = kQvDevErrUnavailable;
    } else if (QvSucceeded(refused) && !needLock) {
        refused = sharedLock.Take(ProductId(), ms);
    }
    // After a refusal the caller owns nothing and must not call ReleaseStelkoService.
    if (QvFailed(refused))
        GiveBackAccess();
    return refused;
}

void QvStelkoHW::ReleaseStelkoService()
{
    // The shared lock is guarded by the semaphore and therefore goes first. This also runs after a
    // needLock acquisition, which took no shared lock.
    sharedLock.Give();
    GiveBackAccess();
}

QvResult QvStelkoHW::UpdateVersion()
{
    // Asking for the shared lock while this object holds the exclusive one would run into the
    // timeout. The cached values stay as they are, so even a forced getter returns the old ones
    // then.
    if (IsTolvexLocked())
        return kQvDevErrUnavailable;
    const QvResult acquired = AcquireStelkoService(false, kServiceWaitMs);
    if (QvFailed(acquired))
        return acquired;
    // The pointer cannot be null here: the acquisition checked it, and Close swaps it out under
    // the semaphore held now.
    const QvResult read = ReadVersions(*itf.load());
    ReleaseStelkoService();
    return read;
}

QvResult QvStelkoHW::ReadVersions(QvStelkoItf& element)
{
    u16 word = 0;
    QvResult result = element.GetVersion(word);
    if (QvSucceeded(result)) {
        firmwareVersion = QvStelkoElement::FirmwareVersion(word, ProductId()).GetVersion();
    } else {
        _Trace("Failed to get firmware version.\n", 2);
        firmwareVersion = 0;
    }
    // Every value is read; the first failure is the answer.
    const QvResult iopRead = element.GetIOPVersion(word);
    iopVersion = QvSucceeded(iopRead) ? QvStelkoElement::IOPVersion(word).GetVersion() : 0;
    if (QvSucceeded(result))
        result = iopRead;
    u16 checksum = 0;
    QvResult checksumRead = element.GetIOPChecksum(checksum);
    // Elements without a checksum answer "not implemented": 0, no failure.
    if (checksumRead == kQvErrNotImplemented) {
        checksumRead = kQvOK;
        checksum = 0;
    }
    iopChecksum = QvSucceeded(checksumRead) ? checksum : u16(0);
    return QvSucceeded(result) ? checksumRead : result;
}

QvResult QvStelkoHW::UpdateESN()
{
    if (IsTolvexLocked())
        return kQvDevErrUnavailable;
    const QvResult acquired = AcquireStelkoService(false, kServiceWaitMs);
    if (QvFailed(acquired))
        return acquired;
    u8 bytes[4] = {};
    const QvResult read = itf.load()->ReadEEProm(QvStelkoElement::kESNAddress, bytes, sizeof bytes);
    if (QvFailed(read)) {
        _Trace("Failed to get firmware ESN.\n", 2);
        esn = 0;
    } else {
        esn = QvStelkoElement::ESN(bytes, ProductId());
    }
    ReleaseStelkoService();
    return read;
}

QvResult QvStelkoHW::TrySetDate()
{
    const QvResult acquired = AcquireStelkoService(false, kServiceWaitMs);
    if (QvFailed(acquired))
        return acquired;
    QvStelkoItf& element = *itf.load();
    u8 status = 0;
    QvResult result = kQvOK;
    // A status that cannot be read is treated like one that asks for nothing: no write takes place
    // and the result stays kQvOK.
    if (QvSucceeded(element.GetStatus(status)) && (status & QvStelkoElement::kStatusWantsDate) != 0) {
        u8 bytes[4];
        QvStelkoElement::DateWord(u32(QvClock::NowUnixSeconds()), bytes);
        result = element.WriteEEProm(QvStelkoElement::kDateAddress, bytes, sizeof bytes);
        if (QvFailed(result))
            _Trace("Hardware date set failed\n", 2);
    }
    ReleaseStelkoService();
    return result;
}

QvVersion QvStelkoHW::GetVersion(bool force)
{
    if (force || firmwareVersion.load() == 0)
        static_cast<void>(UpdateVersion());
    return QvVersion(firmwareVersion.load());
}

QvVersion QvStelkoHW::GetIOPVersion(bool force)
{
    if (force || iopVersion.load() == 0)
        static_cast<void>(UpdateVersion());
    return QvVersion(iopVersion.load());
}

u16 QvStelkoHW::GetIOPChecksum(bool force)
{
    if (force || iopChecksum.load() == 0)
        static_cast<void>(UpdateVersion());
    return iopChecksum.load();
}

u32 QvStelkoHW::GetESN(bool force)
{
    // An element whose ESN really decodes to 0 is read again on every call.
    if (force || esn.load() == 0)
        static_cast<void>(UpdateESN());
    return esn.load();
}

QvResult QvStelkoHW::WriteFirmware(u32 address, const u8* data, u32 length, u32& count, ProgressCallback progress,
                                   void* context, bool needLock)
{
    // The write directions never write into the buffer.
    return Transfer(Direction::kWrite, address, const_cast<u8*>(data), length, count, progress, context, needLock);
}

QvResult QvStelkoHW::WriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& count,
                                            ProgressCallback progress, void* context, bool needLock)
{
    return Transfer(Direction::kWriteVerify, address, const_cast<u8*>(data), length, count, progress, context,
                    needLock);
}

QvResult QvStelkoHW::ReadFirmware(u32 address, u8* buffer, u32 length, u32& count, ProgressCallback progress,
                                  void* context, bool needLock)
{
    return Transfer(Direction::kRead, address, buffer, length, count, progress, context, needLock);
}

QvResult QvStelkoHW::Transfer(Direction direction, u32 address, u8* buffer, u32 length, u32& count,
                              ProgressCallback progress, void* context, bool needLock)
{
    // Set before any check, so a refused call also reports 0 bytes moved.
    count = 0;
    if (buffer == nullptr && length != 0)
        return kQvErrInvalidParameter;
    // One acquisition covers all blocks, so no other access can fall between them. A length of 0
    // still acquires and releases, and can fail there.
    const QvResult acquired = AcquireStelkoService(needLock, kServiceWaitMs);
    if (QvFailed(acquired))
        return acquired;
    QvResult result = kQvOK;
    for (u32 done = 0; done < length;) {
        // The last block takes the rest: 20 bytes at 0x1000 go as 8 at 0x1000, 8 at 0x1008 and 4
        // at 0x1010.
        const u32 block = std::min(kBlockBytes, length - done);
        result = MoveBlock(direction, address + done, buffer + done, block);
        if (QvFailed(result))
            break;
        done += block;
        count = done;
        // The callback runs with the semaphore held. Calling another transfer from it would time
        // out, and calling Close or TolvexUnlock would wait for ever.
        if (progress != nullptr)
            progress(block, done, length, context);
    }
    ReleaseStelkoService();
    return result;
}

QvResult QvStelkoHW::MoveBlock(Direction direction, u32 address, u8* block, u32 length)
{
    QvStelkoItf& element = *itf.load();
    if (direction == Direction::kWriteVerify)
        return WriteVerifiedBlock(address, block, length);
    // Attempts follow one another without a pause, and the element's own error code gives way to
    // the fixed one below.
    for (u32 attempt = 0; attempt < kBlockAttempts; ++attempt) {
        const QvResult moved = direction == Direction::kRead ? element.ReadEEProm(address, block, length)
                                                             : element.WriteEEProm(address, block, length);
        if (QvSucceeded(moved))
            return moved;
    }
    return direction == Direction::kRead ? kQvStelkoErrReadFailed : kQvStelkoErrWriteFailed;
}

QvResult QvStelkoHW::WriteVerifiedBlock(u32 address, const u8* block, u32 length)
{
    QvStelkoItf& element = *itf.load();
    // Holds one block; Transfer never passes a length above kBlockBytes.
    u8 back[kBlockBytes];
    // A refused write, a refused read-back and a difference draw on the same ten attempts, and
    // each one starts over with the write.
    for (u32 attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        if (QvFailed(element.WriteEEProm(address, block, length))) {
            _Trace("Error writing to firmware. Retrying....\n", 2);
            continue;
        }
        if (QvFailed(element.ReadEEProm(address, back, length))) {
            _Trace("Error reading from firmware. Retrying....\n", 2);
            continue;
        }
        if (std::memcmp(back, block, length) == 0)
            return kQvOK;
        _Trace("Error verifying firmware write... Retrying...\n", 2);
    }
    _Trace("Retries exhausted. Returing error.\n", 2);
    return kQvStelkoErrVerifyFailed;
}

bool QvStelkoHW::TolvexLock(i32 ms)
{
    if (IsTolvexLocked())
        return true;
    {
        // The mutex covers the opening alone. The wait below runs without it and without the
        // access semaphore, so a plain transfer can finish and give up the shared lock that blocks
        // this one.
        const std::lock_guard<std::mutex> hold(exclusiveOpen);
        if (!exclusiveLock.IsOpen() && QvFailed(exclusiveLock.OpenForProduct(ProductId())))
            return false;
    }
    if (QvSucceeded(exclusiveLock.Wait(ms, QvDeviceLock::Mode::kExclusive)))
        tolvexLocked = true;
    return IsTolvexLocked();
}

QvResult QvStelkoHW::TolvexUnlock()
{
    // As in Close: not while a transfer under the lock is still writing.
    const bool taken = TakeAccess(kWithoutLimit);
    ReleaseExclusiveLock();
    if (taken)
        GiveBackAccess();
    return kQvOK;
}

void QvStelkoHW::ReleaseExclusiveLock()
{
    // The exchange lets one caller win, so a lock taken once is posted once even when Close and
    // TolvexUnlock meet.
    if (tolvexLocked.exchange(false))
        exclusiveLock.Post();
}

QvStringEx QvStelkoHW::GetVersionString(QvVersion version)
{
    char text[QvVersion::kTextSize] = {};
    version.GetVersion(text, 0);
    // Index 4 is the letter's place after a one-digit major number, as in "1.21a". In "10.21b" it
    // holds '1' and the text stays unchanged; in "1.21" it is the terminating zero.
    if (text[4] >= 'a' && text[4] <= 'f')
        text[4] = char(text[4] - 'a' + 'A');
    return QvStringEx(text);
}
