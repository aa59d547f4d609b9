/*
 * Drives the device through registers that are read and written with the EEPROM calls of its
 * element interface. Operations that talk to the device hold a Service, which owns the access
 * semaphore and has checked that the interface is there; Read and Write rely on that. Open and
 * Close take the lifecycle mutex first and the semaphore second. The semaphore has a count of one,
 * so code holding a Service must not call a method that takes it again. An update keeps it from
 * the first byte of the file to the end of update mode.
 */
#include "QvSeaTandrelHW.h"

#include "IQvFile.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvSeaTandrelRegisters.h"
#include "QvTrace.h"
#include "itf/QvStelkoItf.h"
#include "services/QvStelkoElement.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <ctime>
#include <new>
#include <vector>

using namespace QvSeaTandrel;

namespace {

// The active version: the low nibble is a letter from 10 on, else nothing.
QvVersion ActiveVersion(u16 word)
{
    // For example, 0x213B gives 2, 1, 3 and the letter b, while 0x2135 gives 2, 1, 3 and drops the
    // 5.
    const u8 low = word & 0xF;
    QvVersion version;
    version.SetVersionNum(u8(word >> 12), (word >> 8) & 0xF, (word >> 4) & 0xF, 0,
                          low >= 10 ? char('a' + low - 10) : 0);
    return version;
}

// The second firmware's version: the low nibble is the build below 10.
QvVersion SecondVersion(u16 word)
{
    // For example, 0x2135 gives 2, 1, 3 with build 5 and no letter, and 0x213B gives build 0 and
    // the letter b.
    const u8 low = word & 0xF;
    QvVersion version;
    version.SetVersionNum(u8(word >> 12), (word >> 8) & 0xF, (word >> 4) & 0xF, low < 10 ? low : 0,
                          low >= 10 ? char('a' + low - 10) : 0);
    return version;
}

}  // namespace

// The device's error code is the index into the table. Codes 8 and 10 share one result, and codes
// from 13 on fall outside the table and become the general failure.
QvResult QvSeaTandrelErrorResult(u8 code)
{
    static constexpr QvResult kByCode[] = {
        kQvErrFailure,         kQvSeaTandrelErrMemoryLocked, kQvSeaTandrelErrCode2,      kQvSeaTandrelErrChecksum,
        kQvSeaTandrelErrCode4, kQvSeaTandrelErrCode5,        kQvSeaTandrelErrNeverReady, kQvSeaTandrelErrCode7,
        kQvSeaTandrelErrWrite, kQvSeaTandrelErrCode9,        kQvSeaTandrelErrWrite,      kQvSeaTandrelErrCode11,
        kQvSeaTandrelErrImage,
    };
    return code < std::size(kByCode) ? kByCode[code] : kQvErrFailure;
}

// Holds the access semaphore from a successful acquire to the end of a scope.
class QvSeaTandrelHW::Service {
public:
    Service(QvSeaTandrelHW& hwIn, i32 ms) : hw(hwIn), result(hwIn.AcquireService(ms)) {}
    ~Service()
    {
        // A failed AcquireService holds nothing, and releasing then would let two callers in at
        // once.
        if (QvSucceeded(result))
            hw.ReleaseService();
    }
    // A copy would release the semaphore a second time.
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    QvResult Result() const { return result; }

private:
    QvSeaTandrelHW& hw;
    const QvResult result;
};

QvSeaTandrelHW::QvSeaTandrelHW(QvUSBDevice* usbDevice) : device(usbDevice)
{
    // The events are reset by hand, so one that fires before RestartDevice starts waiting for it
    // is not lost.
    if (!access.Init(1, nullptr) || !poweredDown.InitManualReset() || !poweredUp.InitManualReset())
        _Trace("Sea Tandrel hw: no access semaphore.\n", 2);
}

QvSeaTandrelHW::~QvSeaTandrelHW()
{
    static_cast<void>(Close());
}

QvResult QvSeaTandrelHW::Open()
{
    {
        const std::lock_guard<std::mutex> hold(lifecycle);
        if (!access.WaitSem())
            return kQvDevErrLockTimeout;
        QvResult opened = kQvOK;
        // A second Open keeps the interface it has and only reads the version again.
        if (itf.load() == nullptr) {
            QvStelkoItf* element = nullptr;
            opened = QvStelkoElement::OpenInterface(device, &element);
            if (QvSucceeded(opened))
                itf.store(element);
        }
        static_cast<void>(access.ReleaseSem());
        if (QvFailed(opened))
            return opened;
    }
    // Runs after the block above because UpdateVersion takes the semaphore itself. A failure
    // doesn't fail Open: the version stays 0, and GetVersion tries again.
    if (QvFailed(UpdateVersion()))
        _Trace("Failed to get firmware version\n", 2);
    return kQvOK;
}

QvResult QvSeaTandrelHW::Close()
{
    const std::lock_guard<std::mutex> hold(lifecycle);
    // Waits for a running operation, even a whole update, so the interface is never dropped in the
    // middle of a transfer.
    if (!access.WaitSem())
        return kQvDevErrLockTimeout;
    // The exchange leaves null behind, so a later Service fails with kQvDevErrUnavailable and a
    // second Close finds nothing to release.
    if (QvStelkoItf* element = itf.exchange(nullptr)) {
        // The interface is dropped either way; its close has nothing to add.
        static_cast<void>(element->Close());
        element->Release();
    }
    // Zero means not known, which makes the next GetVersion read from the device.
    activeVersion = 0;
    static_cast<void>(access.ReleaseSem());
    return kQvOK;
}

QvResult QvSeaTandrelHW::AcquireService(i32 ms)
{
    // A negative time waits without limit; otherwise the wait ends after that many milliseconds.
    const bool taken = ms < 0 ? access.WaitSem() : access.TryWaitSem(u32(ms));
    if (!taken)
        return kQvSeaTandrelErrNoService;
    QvResult result = kQvOK;
    if (device == nullptr || !device->IsConnected())
        result = kQvDevErrNoDevice;
    else if (itf.load() == nullptr)
        result = kQvDevErrUnavailable;
    // The semaphore goes back here on failure, so the caller holds it only when the result is a
    // success.
    if (QvFailed(result))
        static_cast<void>(access.ReleaseSem());
    return result;
}

void QvSeaTandrelHW::ReleaseService()
{
    static_cast<void>(access.ReleaseSem());
}

QvResult QvSeaTandrelHW::Read(u32 address, u8* bytes, u32 length)
{
    // The pointer isn't checked here: the caller must hold a successful Service, and Close can't
    // clear it without the semaphore.
    return itf.load()->ReadEEProm(address, bytes, length);
}

QvResult QvSeaTandrelHW::Write(u32 address, const u8* bytes, u32 length)
{
    return itf.load()->WriteEEProm(address, bytes, length);
}

QvResult QvSeaTandrelHW::UpdateVersion()
{
    u8 word[2] = {};
    QvResult result = kQvOK;
    {
        const Service service(*this, -1);
        result = service.Result();
        if (QvSucceeded(result))
            result = Read(kActiveVersion, word, sizeof word);
    }
    // The high byte comes first: 0x21 and 0x3B make 0x213B. A failed read stores 0, so an old
    // version is not kept as if it were current.
    activeVersion = QvSucceeded(result) ? ActiveVersion(u16(word[0] << 8 | word[1])).GetVersion() : 0;
    return result;
}

QvVersion QvSeaTandrelHW::GetVersion(u32 which, bool force)
{
    if (which == kActiveFirmware) {
        // Answers from the stored version unless the caller forces a read or none is known yet.
        if ((force || activeVersion.load() == 0) && QvFailed(UpdateVersion()))
            _Trace("WARNING: Error getting active firmware version from device.\n", 2);
        return QvVersion(activeVersion.load());
    }
    if (which != kSecondFirmware)
        return QvVersion(0);
    // The second firmware's version is not stored, so each call reads the device.
    const Service service(*this, -1);
    if (QvFailed(service.Result())) {
        _Trace("GetVersion() failed.", 2);
        return QvVersion(0);
    }
    u8 word[2] = {};
    if (QvFailed(Read(kSecondVersion, word, sizeof word))) {
        _Trace("GetVersion() failed reading from device.", 2);
        return QvVersion(0);
    }
    return SecondVersion(u16(word[0] << 8 | word[1]));
}

QvResult QvSeaTandrelHW::UpdateFirmware(IQvFile& image, ProgressCallback progress, void* context)
{
    // Unlike the other operations this one waits for a limited time. The Service lasts to the end
    // of the method, so nobody else reaches the registers during update mode.
    const Service service(*this, kUpdateServiceWaitMs);
    if (QvFailed(service.Result())) {
        _Trace("UpdateFirmware() failed.  No driver service", 2);
        return service.Result();
    }
    const QvResult opened = image.Open(true, 0, false, false);
    if (QvFailed(opened))
        return opened;
    i64 size = 0;
    // From here a failure is carried in result instead of returned, so that the file is closed on
    // every path.
    QvResult result = image.GetSize(size);
    // The size is checked before anything is allocated; the interface takes
    // whole chunks only.
    if (QvSucceeded(result) && (size <= 0 || size % kChunkBytes != 0 || size > i64(0xFFFFFFFF)))
        result = kQvSeaTandrelErrImage;
    std::vector<u8> data;
    if (QvSucceeded(result)) {
        try {
            data.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            result = kQvErrOutOfMemory;
        }
    }
    // A short read may leave no error in the file object; the image is then reported as the cause.
    if (QvSucceeded(result) && image.Read(data.data(), data.size()) != data.size()) {
        const QvResult last = image.GetLastRWError();
        result = QvFailed(last) ? last : kQvSeaTandrelErrImage;
    }
    static_cast<void>(image.Close());  // read only: nothing to flush
    if (QvFailed(result))
        return result;

    if (progress != nullptr)
        progress(kPhaseStarting, 0, context);
    // The whole image is in memory by now, so a file error can't interrupt the device halfway
    // through.
    result = SendImage(data.data(), u32(data.size()), progress, context);
    // The update mode ends on every path; a failure here adds nothing.
    static_cast<void>(WriteByte(kEnable, kDisableUpdate));
    return result;
}

QvResult QvSeaTandrelHW::SendImage(const u8* data, u32 size, ProgressCallback progress, void* context)
{
    // Update mode must be enabled before the start command, and the status read after it tells
    // whether the device took it. UpdateFirmware leaves the mode again whatever is returned here.
    QvResult result = WriteByte(kEnable, kEnableUpdate);
    if (QvSucceeded(result))
        result = WriteByte(kCommand, kStartUpdate);
    u8 status = 0;
    if (QvSucceeded(result))
        result = Read(kStatus, &status, 1);
    if (QvFailed(result))
        return result;
    // The memory state bit must agree with the active version: set from kMemoryStateVersion on,
    // clear below it. A version that could not be read is 0 and counts as below.
    const bool recent = activeVersion.load() >= kMemoryStateVersion;
    if (((status & kStatusMemoryState) != 0) != recent)
        return kQvSeaTandrelErrMemoryLocked;
    if ((status & kStatusAccepted) == 0)
        return kQvSeaTandrelErrNotAccepted;

    // UpdateFirmware admits only whole multiples of kChunkBytes, so the division leaves no
    // remainder unsent.
    const u32 chunks = size / kChunkBytes;
    u32 lastPercent = 0;
    QvResult state = kReadyForData;
    for (u32 chunk = 0; chunk < chunks; ++chunk) {
        // Each chunk needs its own ready status. WaitUntilReady has three kinds of answer:
        // kReadyForData to go on, kQvOK for done, and anything else an error.
        state = WaitUntilReady();
        if (state == kQvOK)
            return kQvSeaTandrelErrDataMissing;  // "done" with chunks still to send
        if (state != kReadyForData)
            return state;
        result = Write(kData, data + size_t(chunk) * kChunkBytes, kChunkBytes);
        if (QvFailed(result))
            return result;
        // For a size of 1600 the formula gives 25 for chunk 50, and 25 again for chunk 51, which
        // is not reported twice. The product needs 64 bits, as it passes 32 from chunk 5368710 on.
        const u32 percent = u32(u64(chunk) * 800 / size);
        if (percent != lastPercent && progress != nullptr)
            progress(kPhaseWriting, percent, context);
        lastPercent = percent;
    }
    // Sent once all chunks are written but before the device confirms them; the outcome is in the
    // returned result.
    if (progress != nullptr)
        progress(kPhaseFinishing, 100, context);
    state = WaitUntilReady();
    // Only done is a success now. A device still ready for data expects more than the image held.
    return state == kReadyForData ? kQvSeaTandrelErrDataMissing : state;
}

QvResult QvSeaTandrelHW::WaitUntilReady()
{
    for (u32 poll = 0; poll < kReadyPolls; ++poll) {
        // The first read comes at once, and the pause falls only between reads.
        if (poll > 0)
            QvClock::SleepMs(kReadyPollMs);
        u8 status = 0;
        const QvResult read = Read(kStatus, &status, 1);
        if (QvFailed(read))
            return read;
        // Done is tested first and error second, so a status that also carries the ready bit never
        // asks for another chunk.
        if ((status & kStatusDone) != 0)
            return kQvOK;
        if ((status & kStatusError) != 0) {
            // The status only says that something failed; the reason is in a register of its own.
            // If that can't be read, the read's failure is returned instead.
            u8 code = 0;
            const QvResult codeRead = Read(kErrorCode, &code, 1);
            return QvFailed(codeRead) ? codeRead : QvSeaTandrelErrorResult(code);
        }
        if ((status & kStatusReady) != 0)
            return kReadyForData;
    }
    return kQvSeaTandrelErrNeverReady;
}

QvResult QvSeaTandrelHW::SetLEDState(u32 led, u32 state)
{
    // Checked before the semaphore is taken, so a bad argument fails without waiting.
    if (led >= kLedCount || state > kMostLedState)
        return kQvErrInvalidParameter;
    const Service service(*this, -1);
    if (QvFailed(service.Result())) {
        _Trace("SetLEDState() failed.  No driver service", 2);
        return service.Result();
    }
    const QvResult result = WriteByte(led == 0 ? kLed0 : kLed1, u8(state));
    if (QvFailed(result))
        _Trace("SetLEDState() failed writing to device.", 2);
    return result;
}

u8 QvSeaTandrelHW::GetMfgID()
{
    const Service service(*this, -1);
    if (QvFailed(service.Result())) {
        _Trace("GetMfgID() failed.", 2);
        // Zero is the answer for a missing service and for a failed read.
        return 0;
    }
    u8 id = 0;
    if (QvFailed(Read(kMfgID, &id, 1))) {
        _Trace("GetMfgID() failed.  EEPROM read failed.", 2);
        return 0;
    }
    return id;
}

QvResult QvSeaTandrelHW::GetMfgTimeStamp(QvStringEx& text)
{
    const Service service(*this, -1);
    if (QvFailed(service.Result())) {
        _Trace("GetMfgTimeStamp() failed.", 2);
        return service.Result();
    }
    u8 bytes[4] = {};
    const QvResult read = Read(kMfgTimeStamp, bytes, sizeof bytes);
    if (QvFailed(read)) {
        _Trace("GetMfgTimeStamp() failed.  EEPROM read failed.", 2);
        return read;
    }
    // Four bytes, highest first: 0, 0, 1, 0 make 256 seconds. The casts keep a high first byte
    // from being shifted into the sign of an int.
    const std::time_t seconds =
        std::time_t(u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | u32(bytes[3]));
    // A stamp of zero counts as none and gives an empty text with success, not a date in 1970.
    if (seconds == 0) {
        text = "";
        return kQvOK;
    }
    // The re-entrant forms: other threads may format times meanwhile.
    std::tm local{};
    // asctime_r needs room for at least 26 characters, and its text ends in a newline that stays
    // in the result.
    char formatted[64] = {};
    if (localtime_r(&seconds, &local) == nullptr || asctime_r(&local, formatted) == nullptr)
        return kQvErrFailure;
    text = formatted;
    return kQvOK;
}

QvResult QvSeaTandrelHW::CalcCheckword(u32 mode, u16& word)
{
    if (mode > 1)
        return kQvErrInvalidParameter;
    const Service service(*this, -1);
    if (QvFailed(service.Result())) {
        _Trace("CalcCheckword() failed.  No driver service", 2);
        return service.Result();
    }
    // Writing the mode starts the calculation, and the same register holds the word once the
    // status says done. On failure the caller's word is left as it was.
    QvResult result = WriteByte(kCheckword, u8(mode));
    if (QvFailed(result))
        return result;
    for (u32 poll = 0; poll < kReadyPolls; ++poll) {
        // Pauses before the first read too, unlike WaitUntilReady, so the status is never read
        // straight after the command.
        QvClock::SleepMs(kReadyPollMs);
        u8 status = 0;
        result = Read(kStatus, &status, 1);
        if (QvFailed(result))
            return result;
        if ((status & kStatusDone) != 0) {
            u8 bytes[2] = {};
            result = Read(kCheckword, bytes, sizeof bytes);
            if (QvSucceeded(result))
                word = u16(bytes[0] << 8 | bytes[1]);
            return result;
        }
        if ((status & kStatusError) != 0)
            return kQvSeaTandrelErrCheckword;
    }
    return kQvSeaTandrelErrNeverReady;
}

u8 QvSeaTandrelHW::GetOperatingStatus()
{
    const Service service(*this, -1);
    u8 status = 0;
    // The order matters: without a service the interface may be null, and the short circuit keeps
    // Read from using it.
    if (QvFailed(service.Result()) || QvFailed(Read(kStatus, &status, 1))) {
        _Trace("Failed to get firmware operating status\n", 2);
        return 0;
    }
    return status;
}

void QvSeaTandrelHW::DeviceCallback(QvUSBDevice* changed, bool added, void* object)
{
    // The object is the pointer that RestartDevice registered. Changes of other devices are
    // ignored, since they would end its waits too early.
    auto& hw = *static_cast<QvSeaTandrelHW*>(object);
    if (changed != hw.device)
        return;
    static_cast<void>(added ? hw.poweredUp.Fire() : hw.poweredDown.Fire());
}

QvResult QvSeaTandrelHW::RestartDevice(u32 firmware)
{
    if (firmware > 1)
        return kQvErrInvalidParameter;
    // The events are cleared and the callback registered before the restart command, so a quick
    // power down can't slip by and an old signal can't pass for a new one.
    static_cast<void>(poweredDown.Reset());
    static_cast<void>(poweredUp.Reset());
    QvUSBDeviceManager* devices = PzDevice::GetUSBDeviceManager();
    const u32 registration = devices != nullptr ? devices->RegisterCallback(&DeviceCallback, this) : 0;
    QvResult result = kQvOK;
    {
        // The Service must end with this block, because Close below waits for the same semaphore.
        const Service service(*this, -1);
        result = service.Result();
        if (QvSucceeded(result))
            result = WriteByte(firmware == 0 ? kRestartFirmware0 : kRestartFirmware1, 0);
    }
    // Closes even when the command failed; in that case the method returns without opening again.
    static_cast<void>(Close());
    if (QvSucceeded(result)) {
        // A time-out is only traced: the Open at the end decides whether the restart worked.
        if (!poweredDown.Wait(kRestartWaitMs))
            _Trace("Timeout waiting for Sea Tandrel power down\n", 2);
        if (!poweredUp.Wait(kRestartWaitMs))
            _Trace("Timeout waiting for Sea Tandrel power up\n", 2);
    }
    // Comes before either return below, so the manager does not keep a callback with a pointer to
    // this object.
    if (devices != nullptr)
        devices->UnregisterCallback(registration);
    if (QvFailed(result))
        return result;
    QvClock::SleepMs(kRestartSettleMs);
    return Open();
}
