/*
 * Carries out a device update as separate runs of DoUpdate, each choosing its step from the phase
 * bits in the options word and moving them on for the next run. The writing run reopens the
 * device, switches it to flash mode and feeds the file's code stream through PacketWriter, leaving
 * the expected checksum and version in members. The verifying run compares these with what the
 * restarted device reports, so both runs need the same engine object. Writing and verifying each
 * hold the update semaphore, and a failure ends the run with its result code.
 */
#include "QvHWUpdateEnginePL49Flash.h"

#include "IQvFile.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceIds.h"
#include "QvHWUpdateCodes.h"
#include "QvStelkoHW.h"
#include "QvTrace.h"

using namespace QvPL49;

// Holds the update semaphore from a successful take to the end of a scope,
// so that a phase that fails half-way leaves it free for the next.
class QvHWUpdateEnginePL49Flash::UpdateSemaphoreHold {
public:
    // Waits at most kSemaphoreWaitMs. A timeout is not reported here, so callers have to ask
    // Taken() before going on.
    explicit UpdateSemaphoreHold(QvSemaphore& semaphoreIn)
        : semaphore(semaphoreIn), taken(semaphoreIn.TryWaitSem(kSemaphoreWaitMs))
    {
    }
    ~UpdateSemaphoreHold()
    {
        // Releasing without having taken would raise the count above 1 and let two holders in at
        // once.
        if (taken)
            static_cast<void>(semaphore.ReleaseSem());
    }
    // A copy would release the same take a second time.
    UpdateSemaphoreHold(const UpdateSemaphoreHold&) = delete;
    UpdateSemaphoreHold& operator=(const UpdateSemaphoreHold&) = delete;

    bool Taken() const { return taken; }

private:
    QvSemaphore& semaphore;
    const bool taken;
};

// Writes each packet at the flash register, reports the percent when it
// changes and gives the device its pause after every packet.
class QvHWUpdateEnginePL49Flash::PacketWriter final : public IQvPL49PacketWriter {
public:
    PacketWriter(QvHWUpdateEnginePL49Flash& engineIn, size_t sizeIn) : engine(engineIn), size(sizeIn) {}

    QvResult WritePacket(const u8* packet, u32 length, size_t consumed) override
    {
        u32 count = 0;
        const QvResult written =
            engine.part->WriteFirmware(kFlashRegister, packet, length, count, nullptr, nullptr, false);
        if (QvFailed(written)) {
            _Trace("UpdateFlash() firmware write failed.\n", 2);
            return written;
        }
        // `consumed` counts from the payload's start, including what lies before the code offset:
        // 150 of 400 bytes give 37. The product is formed in 64 bits so that it cannot overflow
        // where size_t has 32. `size` is not 0 here, since a packet lies inside the payload.
        const u32 percent = u32(u64(consumed) * 100 / size);
        if (percent != lastPercent)
            engine.ReportProgress(QvHWUPDATESTAGE_WRITING, percent);
        lastPercent = percent;
        // The device does not acknowledge packets, so this fixed pause is all that paces them.
        QvClock::SleepMs(kPacketPauseMs);
        return kQvOK;
    }

    u32 LastPercent() const { return lastPercent; }

private:
    QvHWUpdateEnginePL49Flash& engine;
    const size_t size;
    u32 lastPercent = 0;
};

QvHWUpdateEnginePL49Flash::QvHWUpdateEnginePL49Flash(QvVersion newest, QvStelkoHW* element)
    : QvHWUsbPartEngine(element, {"Hushbox PL49 Flash Files", "plf"}), newestUsbFirmware(newest)
{
    if (!updateSemaphore.Init(1, nullptr))
        _Trace("PL49 engine: no update semaphore.\n", 2);
}

QvHWUpdateEnginePL49Flash::~QvHWUpdateEnginePL49Flash()
{
    // Has to happen in this destructor: the update thread runs this class's DoUpdate and uses its
    // members, which are gone once the body has ended.
    StopAndClose();
}

void QvHWUpdateEnginePL49Flash::DetectThroughPart(u32 forcedDeviceID)
{
    deviceInfo.deviceID = forcedDeviceID != kUnknownDevice ? forcedDeviceID : USBID_To_MIDIID(part->ProductId());
    // This is the I/O processor's version, the one VerifyFlash compares with the file, and not the
    // USB firmware version that Prepare checks.
    deviceInfo.version = part->GetIOPVersion(false).GetVersion();
}

bool QvHWUpdateEnginePL49Flash::IsSupportedDevice(u32 deviceID)
{
    return deviceID == 0x80004 || deviceID == 0x8000C;
}

QvResult QvHWUpdateEnginePL49Flash::DoUpdate()
{
    if (part == nullptr)
        return kQvDevErrNoDevice;
    // Other option bits are masked out. The comparisons below are exact, so two phase bits
    // together, or a word already marked verified or older firmware, end in kQvErrFailure.
    const u32 phase = GetOptions() & kPhaseBits;
    if (phase == 0)
        return Prepare();
    if (phase == kPhasePrepared) {
        // The bits move on before the work starts, so the next phase's bit is set even when
        // WriteFlash fails; only the result tells the difference.
        SetOptionBits(kPhasePrepared, false);
        SetOptionBits(kPhaseFlashWritten, true);
        return WriteFlash();
    }
    if (phase == kPhaseFlashWritten) {
        SetOptionBits(kPhaseFlashWritten, false);
        SetOptionBits(kPhaseVerified, true);
        return VerifyFlash();
    }
    return kQvErrFailure;
}

QvResult QvHWUpdateEnginePL49Flash::Prepare()
{
    if (part->GetVersion(false).GetVersion() < newestUsbFirmware.GetVersion()) {
        // The USB firmware has to be brought up to date first.
        SetOptionBits(kPhaseOlderFirmware, true);
        // Success here does not mean prepared: nothing was written, and the owner learns that from
        // the older-firmware bit.
        return kQvOK;
    }
    SetOptionBits(kPhasePrepared, true);
    u32 count = 0;
    const QvResult written = part->WriteFirmware(kPrepareRegister, &kPrepareByte, 1, count, nullptr, nullptr, false);
    if (QvFailed(written))
        _Trace("PrepareForFlashUpdate() firmware write failed.\n", 2);
    return written;
}

QvResult QvHWUpdateEnginePL49Flash::EnterFlashMode()
{
    // A failed write uses up an attempt without the settling pause. The mode counts as entered
    // only when the register reads back the byte written.
    for (u32 attempt = 0; attempt < kFlashModeAttempts; ++attempt) {
        u32 count = 0;
        if (QvFailed(part->WriteFirmware(kFlashRegister, &kFlashModeByte, 1, count, nullptr, nullptr, false)))
            continue;
        QvClock::SleepMs(kFlashModeSettleMs);
        // Cleared for each attempt, so a value read earlier cannot pass for the answer.
        u8 mode = 0;
        if (QvSucceeded(part->ReadFirmware(kFlashRegister, &mode, 1, count, nullptr, nullptr, false)) &&
            mode == kFlashModeByte) {
            _Trace("UpdateFlash() hardware successfully entered flash update mode.\n", 1);
            return kQvOK;
        }
    }
    _Trace("UpdateFlash() hardware failed to enter flash update mode.\n", 2);
    return kQvHWErrUpdateModeFailed;
}

QvResult QvHWUpdateEnginePL49Flash::Reopen()
{
    // The device restarted since the last phase: the element's interface
    // from before is gone with it.
    static_cast<void>(part->Close());
    return Open(deviceInfo.deviceID);
}

QvResult QvHWUpdateEnginePL49Flash::WriteFlash()
{
    QvResult result = Reopen();
    if (QvFailed(result)) {
        _Trace("UpdateFlash() hardware connection failed.\n", 2);
        return result;
    }
    result = EnterFlashMode();
    if (QvFailed(result))
        return result;
    // Needs a name: an unnamed temporary would give the semaphore back at once. It is held until
    // the function returns, through the whole stream.
    const UpdateSemaphoreHold hold(updateSemaphore);
    if (!hold.Taken()) {
        _Trace("UpdateFlash() failed.  No driver service\n", 2);
        return kQvPL49ErrNoService;
    }
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr || document->GetImageFile() == nullptr)
        return kQvFileErrOpen;
    std::vector<u8> payload;
    result = ReadFlashImage(payload);
    if (QvFailed(result)) {
        if (result == kQvErrOutOfMemory)
            _Trace("UpdateFlash() failed to allocate memory to store firmware.\n", 2);
        else
            _Trace("UpdateFlash() failed to read firmware file.\n", 2);
        return result;
    }
    // Kept for VerifyFlash, which runs in a later phase and does not look at the document.
    expectedVersion = document->GetVersion();

    const QvArray<QvDocFlash::DINF_CK>& records = document->GetDINFArray();
    const QvDocFlash::DINF_CK* code = nullptr;
    // Stops at the first match: with record types 1, 0, 0 the second record is used.
    for (u32 i = 0; i < records.GetCount() && code == nullptr; ++i) {
        if (records.Get(i)->type == kCodeRecordType)
            code = records.Get(i);
    }
    if (code == nullptr) {
        _Trace("Failed to locate code segment in the flash update file!\n", 2);
        return kQvHWErrCorruptFile;
    }
    return WriteCodeStream(payload, code->offset);
}

QvResult QvHWUpdateEnginePL49Flash::WriteCodeStream(const std::vector<u8>& payload, u32 offset)
{
    ReportProgress(QvHWUPDATESTAGE_WRITING, 0);
    // The walk takes a nonzero value as a checksum already found. Left over from an earlier run,
    // it would send the checksum packet to the device as code. From 0, a first two-byte packet 12
    // 34 sets 0x1234 and is not written.
    expectedChecksum = 0;
    _Trace("UpdateFlash() starting firmware update loop.\n", 1);
    PacketWriter writer(*this, payload.size());
    const QvResult result = QvWalkPL49Stream(payload.data(), payload.size(), offset, expectedChecksum, writer);
    // Sent after a failed walk as well, repeating the last percent reached.
    ReportProgress(QvHWUPDATESTAGE_WRITING, writer.LastPercent());
    return result;
}

QvResult QvHWUpdateEnginePL49Flash::VerifyFlash()
{
    QvClock::SleepMs(kVerifyWaitMs);
    const UpdateSemaphoreHold hold(updateSemaphore);
    if (!hold.Taken()) {
        _Trace("VerifyFlashUpdate() failed.  No driver service\n", 2);
        return kQvPL49ErrNoService;
    }
    const QvResult opened = Reopen();
    if (QvFailed(opened)) {
        _Trace("VerifyFlashUpdate() hardware connection failed.\n", 2);
        return opened;
    }
    const u16 checksum = part->GetIOPChecksum(false);
    const QvVersion iopVersion = part->GetIOPVersion(false);
    // Older I/O processors skip this comparison and are judged by version alone. When both differ,
    // the checksum error is the one returned.
    if (iopVersion.GetVersion() >= kChecksumSinceIOP && checksum != expectedChecksum) {
        _Trace("VerifyFlashUpdate() IOP Checksum does not match the code file checksum.\n", 2);
        return kQvPL49ErrChecksum;
    }
    if (iopVersion.GetVersion() != expectedVersion.GetVersion()) {
        _Trace("VerifyFlashUpdate() IOP version does not match the flash file version.\n", 2);
        return kQvPL49ErrVersion;
    }
    return kQvOK;
}
