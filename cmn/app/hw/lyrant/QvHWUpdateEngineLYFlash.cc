/*
 * Updates the guitars of one device family over MIDI SysEx messages. Detect fills deviceInfo, on
 * which the later choices rest; Open registers the reply callbacks; DoUpdate reads and checks the
 * image, and RunUpdateSteps sends its records as boot code, code and tones. The callbacks store a
 * verdict in pendingResult and fire replyEvent, so a step that wants an answer calls ArmReply
 * before the send that asks for it and waits afterwards. Long segments go out as one SysEx message
 * in many pieces. RunMemberSequence is a second route, with the tone writer supplied by its
 * caller.
 */
#include "QvHWUpdateEngineLYFlash.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvLyrantEncode.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMidiEvent.h"
#include "QvScopeExit.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr QvMIDIFlashTraits kLYTraits =
    QvMIDILinkOnlyTraits({qvly::kGuitar, qvly::kGuitarBranded}, {"Lyrant Flash Files", "lyf"});
constexpr u32 kLargeBufferPortFlag = 0x2;

// Compares the family bits alone, so it also accepts family members that IsSupportedDevice turns
// down.
bool IsFamily7(u32 id)
{
    return (id & qvly::kFamilyMask) == qvly::kFamilyId;
}

// True when going from one version to the other crosses the mark.
bool Crosses(u32 from, u32 to, u32 mark)
{
    // A version equal to the mark counts as past it. With a mark of 200, going from 150 to 210 or
    // back crosses it, while 200 to 210 does not.
    return (from < mark) != (to < mark);
}

}  // namespace

// The id argument is ignored; the engine starts with an unknown device and learns the id in
// Detect.
QvHWUpdateEngineLYFlash::QvHWUpdateEngineLYFlash(QvMIDIDeviceIO* link, u32) : QvHWUpdateEngineLYFlash(link, kLYTraits)
{
}

// The events are manual-reset: once fired they stay set until ArmReply or QueryBrand resets them,
// so a reply that comes before the wait begins is not lost.
QvHWUpdateEngineLYFlash::QvHWUpdateEngineLYFlash(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, traits)
{
    // Events without a name do not fail to initialise.
    static_cast<void>(replyEvent.InitManualReset());
    static_cast<void>(brandEvent.InitManualReset());
}

QvHWUpdateEngineLYFlash::~QvHWUpdateEngineLYFlash()
{
    // The update thread uses the link, the events and deviceInfo, so it has to end before the
    // callbacks are removed and the members go away.
    WaitForUpdateThread();
    static_cast<void>(Close());  // the callbacks must not outlive the engine
}

// Nothing is registered when the base class fails to open. The callbacks get this object as their
// context, which is why Close must remove them while the object still exists.
QvResult QvHWUpdateEngineLYFlash::Open(u32 forcedDeviceID)
{
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    if (QvFailed(opened))
        return opened;
    // The different accept commands share one handler, as the waiting step needs to know only that
    // the data was taken, not which command said so.
    for (const u8 command : qvly::kAccepted)
        Link()->RegisterSysExCallback(qvly::kFamilyKey, command, &OnDataAccepted, this);
    Link()->RegisterSysExCallback(qvly::kFamilyKey, qvly::kResend, &OnResendRequest, this);
    for (const u8 command : qvly::kChecksumErrors)
        Link()->RegisterSysExCallback(qvly::kFamilyKey, command, &OnChecksumError, this);
    // Only an Osmar amplifier on the path acts on it; the guitar ignores it.
    const std::vector<u8> passThrough = QvLYMessage(qvly::kAmpFamily, {qvly::kPassThrough, 0x01});
    static_cast<void>(Send(passThrough));
    return opened;
}

// The handlers come off before the base class closes. They are removed by function with wildcards
// for key and command, because Open registered some of them under several commands.
QvResult QvHWUpdateEngineLYFlash::Close()
{
    if (Link() == nullptr)
        return kQvErrInvalidParameter;
    Link()->UnRegisterSysExCallback(&OnDataAccepted, kQvMIDIAnyKey, kQvMIDIAnyKey);
    Link()->UnRegisterSysExCallback(&OnResendRequest, kQvMIDIAnyKey, kQvMIDIAnyKey);
    Link()->UnRegisterSysExCallback(&OnChecksumError, kQvMIDIAnyKey, kQvMIDIAnyKey);
    return QvHWUpdateEngineMIDI::Close();
}

// Detect reports any other id as unsupported, even one that RequiresPresetUpdate or
// IsNewGenerationFirmware could judge.
bool QvHWUpdateEngineLYFlash::IsSupportedDevice(u32 deviceID)
{
    return deviceID == qvly::kGuitar || deviceID == qvly::kGuitarV2 || deviceID == qvly::kGuitarBranded;
}

// --- Detection -------------------------------------------------------------------

void QvHWUpdateEngineLYFlash::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    // Everything is cleared first, so that an early return leaves an unknown device and not the
    // data of the one found before.
    deviceInfo = {0, kUnknownDevice, 0, 0};
    ampVersion = 0;
    deviceInfo.detectResult = Link()->DetectConnectedDevices(timeoutMs);
    u32 id = kUnknownDevice;
    u32 version = 0;
    bool bootCode = false;
    if (QvSucceeded(deviceInfo.detectResult)) {
        const u32 count = Link()->GetNumDetectedDevices();
        // The scan stops at the first member of the family. When there is none, id and version
        // keep the values of the last device seen, and the support test below then rejects that
        // device.
        for (u32 n = 0; n < count; ++n) {
            const _QvMIDI_DEVICE device = Link()->GetNthDetectedDevice(n);
            id = device.deviceId;
            version = device.version;
            bootCode = device.updateMode != 0;
            if (!IsFamily7(id))
                continue;
            // The amplifier may stand before or after the guitar in the list, so the inner loop
            // starts again from 0. If several amplifiers are listed, the version of the last one
            // is kept.
            for (u32 a = 0; a < count; ++a) {
                const _QvMIDI_DEVICE other = Link()->GetNthDetectedDevice(a);
                if (std::find(std::begin(qvly::kOsmarAmps), std::end(qvly::kOsmarAmps), other.deviceId) !=
                    std::end(qvly::kOsmarAmps))
                    ampVersion = other.version;
            }
            break;
        }
    }
    // A forced id replaces the detected one and lets the method go on even when detection failed.
    // The version and the boot-code state stay as scanned, or 0 and false if no device was seen.
    if (forcedDeviceID != kUnknownDevice) {
        deviceInfo.flags |= kDeviceForcedNoAnswer | kDeviceForced;
        id = forcedDeviceID;
    } else if (QvFailed(deviceInfo.detectResult)) {
        deviceInfo.deviceID = id;
        deviceInfo.version = version;
        return;
    }
    // Returning here leaves deviceInfo.deviceID unknown, so callers cannot take the rejected
    // device for a usable one.
    if (!IsSupportedDevice(id)) {
        deviceInfo.detectResult = kQvHWErrUnsupportedDevice;
        return;
    }
    if (bootCode)
        deviceInfo.flags |= kDeviceInBootCode;
    if (id == qvly::kGuitarBranded) {
        // Cleared before the question, so a guitar that does not answer has brand 0 and not the
        // brand of an earlier one.
        brand = 0;
        QueryBrand();
    }
    deviceInfo.deviceID = id;
    deviceInfo.version = version;
}

// The event is reset and the callback registered before the query goes out; in any other order a
// quick reply could be missed or an old one taken for it.
void QvHWUpdateEngineLYFlash::QueryBrand()
{
    static_cast<void>(brandEvent.Reset());
    Link()->RegisterSysExCallback(qvly::kFamilyKey, kQvMIDIAnyKey, &OnBrandReply, this);
    // The guard removes the callback on the way out whether the send fails, the wait times out or
    // the reply arrives. Left in place, it could answer later messages from the same guitar.
    const QvScopeExit unregister([this] {
        Link()->UnRegisterSysExCallback(&OnBrandReply, kQvMIDIAnyKey, kQvMIDIAnyKey);
    });
    const std::vector<u8> query = QvLYMessage(qvly::kFamily, {qvly::kModelBranded, qvly::kBrandQuery, 0x00, 0x00});
    // Silence is traced but does not fail detection. The wait is skipped when the query could not
    // be sent.
    if (QvSucceeded(Send(query)) && !brandEvent.Wait(qvly::kBrandReplyMs))
        _Trace("Failed to determine Hallam Lyrant brand\n", 2);
}

bool QvHWUpdateEngineLYFlash::OnBrandReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length)
{
    // F0 00 3F 2A 07 05 18 brand F7, from the asked guitar only.
    if (key != qvly::kGuitarBranded || id != qvly::kBrandQuery || length < 9)
        return false;
    u8 answer[8] = {};
    if (io->SyxBuf_GetPacket(packet, answer, sizeof answer) < 9)
        return false;
    auto* engine = static_cast<QvHWUpdateEngineLYFlash*>(context);
    // Index 7 follows F0 at 0 and the six bytes 00 3F 2A 07 05 18. The brand is stored before the
    // event fires, so the thread that wakes up finds it set.
    engine->brand = answer[7];
    static_cast<void>(engine->brandEvent.Fire());
    return true;
}

// Tells whether the move from the device's version to the file's crosses a version mark of that
// model. It works in both directions, so a downgrade over the mark also has its factory tones
// rewritten.
bool QvHWUpdateEngineLYFlash::RequiresPresetUpdate(u32 deviceID, u32 deviceVersion)
{
    const u32 file = GetFileVersion();
    switch (deviceID) {
    case qvly::kAcoustic700:
    case qvly::kBass700:
    case qvly::kGuitarV2:
    case qvly::kBass705: return Crosses(deviceVersion, file, qvly::kV300);
    // A guitar below kV102 needs the tones whatever version the file has, even when both lie on
    // the same side of kV200.
    case qvly::kGuitar: return deviceVersion < qvly::kV102 || Crosses(deviceVersion, file, qvly::kV200);
    case qvly::kGuitarBranded:
        // Two marks count for this model: going from kV180 to kV199 crosses only the second, while
        // going from below kV180 to kV199 crosses both.
        return Crosses(deviceVersion, file, qvly::kV180) || Crosses(deviceVersion, file, qvly::kV199);
    default: return false;
    }
}

// Judges the version detected on the device, not the file's. The result makes RunUpdateSteps write
// factory tones and turns off the program number shift in WritePatchName.
bool QvHWUpdateEngineLYFlash::IsNewGenerationFirmware() const
{
    const u32 id = deviceInfo.deviceID;
    if (!IsFamily7(id))
        return false;
    return deviceInfo.version >= (id == qvly::kGuitar ? qvly::kV200 : qvly::kV300);
}

// --- Replies ----------------------------------------------------------------------

void QvHWUpdateEngineLYFlash::SetPending(QvResult result)
{
    // The verdict is stored before the event fires; the other way round the waiting thread could
    // wake up and read the failure value left by ArmReply.
    pendingResult = result;
    static_cast<void>(replyEvent.Fire());  // a lost fire shows as the wait's time-out
}

bool QvHWUpdateEngineLYFlash::OnDataAccepted(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    static_cast<QvHWUpdateEngineLYFlash*>(context)->SetPending(kQvOK);
    return true;
}

// Kept apart from a checksum error because SendChunkWithRetry repeats a chunk for this verdict but
// gives up on the other.
bool QvHWUpdateEngineLYFlash::OnResendRequest(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    static_cast<QvHWUpdateEngineLYFlash*>(context)->SetPending(kResendRequested);
    return true;
}

bool QvHWUpdateEngineLYFlash::OnChecksumError(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
{
    static_cast<QvHWUpdateEngineLYFlash*>(context)->SetPending(kChecksumFailed);
    return true;
}

// Call it before the send whose reply is wanted. The reset drops an answer to an earlier message,
// and the failure value makes sure that no old success is read; called after the send, it could
// erase the real reply.
void QvHWUpdateEngineLYFlash::ArmReply()
{
    static_cast<void>(replyEvent.Reset());
    pendingResult = kQvErrFailure;
}

// Gives a time-out for silence, the stored verdict if it is a failure, and plain kQvOK otherwise.
// ArmReply must have come first.
QvResult QvHWUpdateEngineLYFlash::AwaitReply(u32 ms)
{
    if (!replyEvent.Wait(ms))
        return kQvMIDIErrTimeout;
    const QvResult pending = pendingResult;
    return QvFailed(pending) ? pending : kQvOK;
}

// Waits while the device finishes a segment and keeps the progress moving. With 4 steps it reports
// 0, 25, 50 and 75. With 0 steps the loop does not run, so nothing is divided by zero.
void QvHWUpdateEngineLYFlash::Settle(u32 steps)
{
    for (u32 i = 0; i < steps; ++i) {
        QvClock::SleepMs(qvly::kSettleStepMs);
        ReportProgress(QvHWUPDATESTAGE_REINITIALIZING, u32(u64(i) * 100 / steps));
    }
}

// The bytes go out as they are and need not form a whole message: the segment writers send the
// opening, the data and the closing F7 in separate calls.
QvResult QvHWUpdateEngineLYFlash::Send(std::span<const u8> message)
{
    return Link()->SendSysexMessage(message.data(), u32(message.size()), qvly::kSendTimeoutMs);
}

// --- The update ---------------------------------------------------------------------

std::vector<QvDocFlash::DINF_CK> QvHWUpdateEngineLYFlash::Records(u32 type) const
{
    // Copies the matching records in file order; a type that the file lacks gives an empty list,
    // which callers must check before using front().
    std::vector<QvDocFlash::DINF_CK> records;
    const QvArray<QvDocFlash::DINF_CK>& stored = FlashDocument()->GetDINFArray();
    for (u32 i = 0; i < stored.GetCount(); ++i)
        if (stored.Get(i)->type == type)
            records.push_back(*stored.Get(i));
    return records;
}

// Fills the caller's vector only on success. The test covers all records, including those that the
// options later leave out, and the writers rely on it: they cut spans by offset and length, and
// std::span does not check those bounds itself.
QvResult QvHWUpdateEngineLYFlash::ReadCheckedImage(std::vector<u8>& image)
{
    if (FlashDocument()->GetImageFile() == nullptr)
        return kQvErrFailure;
    std::vector<u8> read;
    const QvResult result = ReadFlashImage(read);
    if (QvFailed(result))
        return result;
    // The records come from a download: none may reach past the image.
    const QvArray<QvDocFlash::DINF_CK>& stored = FlashDocument()->GetDINFArray();
    for (u32 i = 0; i < stored.GetCount(); ++i) {
        if (QvFailed(QvLYCheckRecord(*stored.Get(i), read.size()))) {
            _Trace("Flash file record lies outside its image.\n", 2);
            return kQvHWErrCorruptFile;
        }
    }
    image = std::move(read);
    return kQvOK;
}

// Both the port name and the descriptor flag must match. The name is held in a local so that the
// text pointer stays valid while it is searched.
bool QvHWUpdateEngineLYFlash::UsesLargeBuffers() const
{
    IQvMIDIOutPort* out = Link()->GetOutputPort();
    if (out == nullptr)
        return false;
    const QvStringEx name = out->GetName();
    const char* text = static_cast<const char*>(name);
    return text != nullptr && std::strstr(text, "KELzr") != nullptr &&
           (out->GetDescriptorFlags() & kLargeBufferPortFlag) != 0;
}

// A failure is traced here, so callers that switch the mode off can drop the result.
QvResult QvHWUpdateEngineLYFlash::SwitchLargeBuffers(bool on)
{
    const std::vector<u8> message = QvLYMessage(qvly::kAmpFamily, {qvly::kLargeBuffers, u8(on ? 1 : 0)});
    const QvResult sent = Send(message);
    if (QvFailed(sent))
        _Trace(on ? "Failed to send command to enable large buffers in KELzrLive\n"
                  : "Failed to send command to disable large buffers in KELzrLive\n",
               2);
    return sent;
}

// The checks run from cheap to costly, and nothing is sent to the device until the document, its
// header word and its records have passed, apart from the sector erase, which needs no image.
QvResult QvHWUpdateEngineLYFlash::DoUpdate()
{
    if (FlashDocument() == nullptr)
        return kQvErrInvalidParameter;
    if (FlashDocument()->GetHeaderVersion() != qvly::kHeaderWord)
        return kQvHWErrOtherDevice;
    // Only the top byte of the options is compared. When it matches, sectors 0 to 3 are erased and
    // the method ends there without writing firmware.
    if (deviceInfo.deviceID == qvly::kGuitarV2 &&
        (GetOptions() >> 24) == (QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS >> 24))
        return EraseFlashSectors(0, 3);
    std::vector<u8> image;
    const QvResult read = ReadCheckedImage(image);
    if (QvFailed(read))
        return read;
    const bool large = UsesLargeBuffers();
    QvResult result = kQvOK;
    // The mode is switched off again on both outcomes, even when switching it on reported a
    // failure, because the command may still have reached the device.
    if (large) {
        result = SwitchLargeBuffers(true);
        if (QvSucceeded(result)) {
            QvClock::SleepMs(qvly::kLargeBuffersPauseMs);
            result = RunUpdateSteps(image);
        }
        static_cast<void>(SwitchLargeBuffers(false));  // traced; the update's own result stands
    } else {
        result = RunUpdateSteps(image);
    }
    return result;
}

// Sends boot code first, then code, then the tones in file order and last the patch names; the
// first failing step ends the update, apart from the erase that WriteCodeSegment merely traces.
// The image must have passed ReadCheckedImage.
QvResult QvHWUpdateEngineLYFlash::RunUpdateSteps(std::span<const u8> image)
{
    const u32 id = deviceInfo.deviceID;
    const u32 options = GetOptions();
    const u32 fileVersion = GetFileVersion();
    const bool writeUser = (options & QvHWUPDATEOPTION_KEEPPATCHES) == 0;
    // The branded guitar gets its factory tones on each update; other models get them when the
    // version crosses a mark or the installed firmware is of the new generation.
    const bool writeFactory =
        id == qvly::kGuitarBranded || RequiresPresetUpdate(id, deviceInfo.version) || IsNewGenerationFirmware();
    const bool writeBoot = (options & QvHWUPDATEOPTION_UPSECT_BOOTCODE) != 0;

    // The total is in 3-byte words while the counter runs in bytes, so the progress code
    // multiplies the total by 3: a record of 3000 bytes adds 1000 here and counts up to 3000
    // there.
    u64 total = 0;
    const QvArray<QvDocFlash::DINF_CK>& stored = FlashDocument()->GetDINFArray();
    for (u32 i = 0; i < stored.GetCount(); ++i) {
        const QvDocFlash::DINF_CK& record = *stored.Get(i);
        if (record.type == qvly::kRecordCode || (record.type == qvly::kRecordUser && writeUser) ||
            (record.type == qvly::kRecordFactory && writeFactory) || (record.type == qvly::kRecordBoot && writeBoot))
            total += record.length / 3;
    }
    u64 counter = 0;
    QvResult result = kQvOK;

    if (writeBoot) {
        const std::vector<QvDocFlash::DINF_CK> boot = Records(qvly::kRecordBoot);
        if (!boot.empty()) {
            result = WriteBootCode(image, boot.front(), total, counter);
            if (QvFailed(result)) {
                _Trace("Write Boot Code Segment failed!\n", 2);
                return result;
            }
        }
        // This erase covers 0x7E - 0x40 + 1 = 63 sectors, each with a reply of its own. If one
        // fails, the update stops before any code is sent.
        if (id == qvly::kGuitarV2 && fileVersion >= qvly::kV306) {
            result = EraseFlashSectors(0x40, 0x7E);
            if (QvFailed(result)) {
                _Trace("Erase patch sectors failed while in boot mode!\n", 2);
                return result;
            }
        }
    }

    // Just the first code record is sent on this route. A file without one goes straight on to the
    // tones.
    const std::vector<QvDocFlash::DINF_CK> code = Records(qvly::kRecordCode);
    const bool codeWritten = !code.empty();
    if (codeWritten) {
        // The installed version decides here, since that firmware has to understand the transfer;
        // kV182 itself still takes the older form. The tones below go by the file's version
        // instead.
        result = id == qvly::kGuitarBranded && deviceInfo.version > qvly::kV182
                     ? WriteSegmentCompressed(image, code.front(), total, counter)
                     : WriteCodeSegment(image, code.front(), total, counter);
        if (QvFailed(result)) {
            _Trace("Write Code Segment failed!\n", 2);
            return result;
        }
    }

    bool userWritten = false;
    for (u32 i = 0; i < stored.GetCount(); ++i) {
        const QvDocFlash::DINF_CK record = *stored.Get(i);
        if (record.type == qvly::kRecordUser && writeUser) {
            // The branded guitar gets this command before each user record. It waits for no reply;
            // only a failed send stops the update.
            if (id == qvly::kGuitarBranded) {
                result = Send(QvLYMessage(qvly::kFamily, {qvly::kModelBranded, qvly::kAltTones}));
                if (QvFailed(result)) {
                    _Trace("Update alt-tone presets failed!\n", 2);
                    return result;
                }
            }
            result = id == qvly::kGuitarBranded && fileVersion > qvly::kV182
                         ? WriteSegmentCompressed(image, record, total, counter)
                         : WriteUserPatches(image, record, total, counter);
            if (QvFailed(result)) {
                _Trace("Write user patch segment failed!\n", 2);
                return result;
            }
            // Remembered for the end of the method, where written user tones rule out sending the
            // patch names.
            userWritten = true;
        } else if (record.type == qvly::kRecordFactory && writeFactory) {
            // The branded guitar has three forms by file version: compressed above kV182, one
            // plain segment from kV180 to kV182, and tone by tone below that. Other models take
            // the tone by tone form.
            if (id == qvly::kGuitarBranded && fileVersion > qvly::kV182)
                result = WriteSegmentCompressed(image, record, total, counter);
            else if (id == qvly::kGuitarBranded && fileVersion >= qvly::kV180)
                result = WriteFactorySegment(image, record, total, counter);
            else
                result = WriteFactoryPatches(image, record, total, counter);
            if (QvFailed(result)) {
                _Trace("Write factory patch segment failed!\n", 2);
                return result;
            }
        }
    }

    // The names are sent only when new code went to an old guitar without user tones: the device
    // must be below kV120 and the file newer than the device.
    if (id == qvly::kGuitar && codeWritten && !userWritten && deviceInfo.version < qvly::kV120 &&
        fileVersion > deviceInfo.version) {
        result = WritePatchNames();
        if (QvFailed(result)) {
            _Trace("Write Patch Names failed!\n", 2);
            return result;
        }
    }
    return result;
}

// --- The compressed form --------------------------------------------------------------

QvResult QvHWUpdateEngineLYFlash::WriteSegmentCompressed(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                         u64 total, u64& counter)
{
    // The record type selects the command that opens the segment. Any type other than these three,
    // boot code included, is refused before a byte is sent.
    u8 type = 0;
    switch (record.type) {
    case qvly::kRecordCode:
        _Trace("Writing code segment.\n", 1);
        type = qvly::kCompressedCode;
        break;
    case qvly::kRecordUser:
        _Trace("Writing user patch segment.\n", 1);
        type = qvly::kOpenUser;
        break;
    case qvly::kRecordFactory:
        _Trace("Writing factory patch segment.\n", 1);
        type = qvly::kOpenFactory;
        break;
    default: _Trace("Writing type error. \n", 1); return kQvErrFailure;
    }
    // ReadCheckedImage has already shown that this range lies inside the image.
    const std::span<const u8> segment = image.subspan(record.offset, record.length);
    // Clears replies left from the step before. No wait follows the opening message; each chunk
    // arms again for its own answer.
    ArmReply();
    QvClock::SleepMs(qvly::kBeforeSegmentMs);
    QvResult result = Send(QvLYCompressedOpen(type, record.length));
    if (QvFailed(result))
        return result;
    const u64 whole = total * 3;
    // SysEx data bytes must stay below 0x80, hence the packing into seven bits. Progress adds the
    // bytes consumed in this segment to the counter, which itself moves on only once the whole
    // segment is out, so repeated chunks are not counted twice.
    result = QvLYForEachChunk(segment, [&](std::span<const u8> chunk, u64 consumed) {
        const QvResult sent = SendChunkWithRetry(QvLYPackSevenBit(chunk));
        if (QvSucceeded(sent))
            ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(counter + consumed, whole));
        return sent;
    });
    if (QvFailed(result))
        return result;
    counter += record.length;
    // The tail carries the segment's sum; its own reply is the guitar's
    // verdict on the whole segment, so the last chunk's reply must not stand for it.
    std::vector<u8> tail;
    // The sum is taken over the plain bytes of the segment, not over the packed ones that were
    // sent. The F7 after it ends the SysEx message.
    QvLYAppendNibbles24(tail, QvLYByteSum(segment));
    tail.push_back(0xF7);
    ArmReply();
    result = Send(tail);
    if (QvFailed(result))
        return result;
    result = AwaitReply(qvly::kSegmentReplyMs);
    if (QvFailed(result))
        return result;
    Settle(qvly::kSettleStepsCode);
    return kQvOK;
}

// Sends one chunk in pieces of at most kChunkPiece bytes and waits once for the whole chunk.
// Silence and a resend request lead to another attempt; a failed send returns its own code at
// once, and any other refusal ends with kQvMIDIErrUnknown.
QvResult QvHWUpdateEngineLYFlash::SendChunkWithRetry(std::span<const u8> bytes)
{
    for (u32 attempt = 0; attempt < qvly::kChunkAttempts; ++attempt) {
        // Armed inside the loop, because the refusal of one attempt would otherwise be read as the
        // answer to the next.
        ArmReply();
        for (size_t at = 0; at < bytes.size(); at += qvly::kChunkPiece) {
            const QvResult sent = Send(bytes.subspan(at, std::min<size_t>(qvly::kChunkPiece, bytes.size() - at)));
            if (QvFailed(sent)) {
                _Trace("MIDI Device IO failed to send SysEx msg.\n", 1);
                return sent;
            }
        }
        if (!replyEvent.Wait(qvly::kChunkReplyMs)) {
            _Trace("Timeout Retry SysEx data send...\n", 1);
            continue;
        }
        const QvResult pending = pendingResult;
        if (QvSucceeded(pending))
            return kQvOK;
        _Trace("Retry SysEx data send...\n", 1);
        // A checksum error lands here and ends the transfer without a further attempt.
        if (pending != kResendRequested)
            return kQvMIDIErrUnknown;
    }
    // Reached when the attempts are used up by time-outs or resend requests.
    return kQvMIDIErrUnknown;
}

// --- The older form -----------------------------------------------------------------------

QvResult QvHWUpdateEngineLYFlash::SendNibblePieces(std::span<const u8> nibbles, bool pause, u32 stage, u64 total,
                                                   u64& counter)
{
    // Cuts the data into pieces; the last may be shorter. The device does not acknowledge single
    // pieces, so a failed send is the only error seen here, and the verdict comes with
    // FinishSegment.
    for (size_t at = 0; at < nibbles.size(); at += qvly::kNibblePiece) {
        const u32 n = u32(std::min<size_t>(qvly::kNibblePiece, nibbles.size() - at));
        const QvResult sent = Send(nibbles.subspan(at, n));
        if (QvFailed(sent))
            return sent;
        // The pause depends on the size of the piece, so a short last piece does not wait as if it
        // were a full one.
        if (pause)
            QvClock::SleepMs(qvly::PieceSleepMs(n));
        // Two nibbles carry one image byte: a piece of 200 nibbles moves the counter on by 100.
        counter += n / 2;
        ReportProgress(stage, QvFlashPercentDone(counter, total * 3));
    }
    return kQvOK;
}

// Closes the SysEx message left open by the segment's earlier sends. Arming comes after the data
// and before the F7, so that only an answer to the finished segment counts. A null text for done
// means no trace line.
QvResult QvHWUpdateEngineLYFlash::FinishSegment(u32 replyMs, u32 settleSteps, const char* done)
{
    ArmReply();
    const u8 end = 0xF7;
    QvResult result = Send(std::span<const u8>(&end, 1));
    if (QvFailed(result))
        return result;
    result = AwaitReply(replyMs);
    if (QvFailed(result))
        return result;
    Settle(settleSteps);
    if (done != nullptr)
        _Trace(done, 1);
    return kQvOK;
}

QvResult QvHWUpdateEngineLYFlash::WriteOlderWords(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                  u32 stage, u64 total, u64& counter, u32& sum)
{
    // Rounds down to whole 3-byte words: of 3001 bytes, 3000 are sent. The sum covers the same
    // range, so it fits what the device receives.
    const std::span<const u8> words = image.subspan(record.offset, record.length / 3 * 3);
    sum = QvLYWordSum24(words);
    return SendNibblePieces(QvLYNibbles(words, false), true, stage, total, counter);
}

// The older form is one long SysEx message: an opening with the word count, the data as nibbles,
// the sum and the closing F7. Another message sent in between would break it, which is why the
// erase comes before the opening.
QvResult QvHWUpdateEngineLYFlash::WriteCodeSegment(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                   u64 total, u64& counter)
{
    _Trace("Writing code segment.\n", 1);
    // A failed erase is only traced and the code still goes out; WriteUserPatches erases again
    // before it writes tones, and there a failure counts.
    if ((GetOptions() & QvHWUPDATEOPTION_KEEPPATCHES) == 0 && QvFailed(ErasePatches(false)))
        _Trace("Erase user patches before code upload failed!\n", 2);
    std::vector<u8> open = QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kOpenCode}, false);
    // The sum follows the data as one more 24-bit word and is included in the count: a record of
    // 3000 bytes announces 1000 + 1 = 1001 words.
    QvLYAppendNibbles24(open, record.length / 3 + 1);
    QvResult result = Send(open);
    if (QvFailed(result))
        return result;
    u32 sum = 0;
    result = WriteOlderWords(image, record, QvHWUPDATESTAGE_WRITING, total, counter, sum);
    if (QvFailed(result))
        return result;
    std::vector<u8> tail;
    QvLYAppendNibbles24(tail, sum);
    result = Send(tail);
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kSegmentReplyMs, qvly::kSettleStepsCode, nullptr);
}

// Boot code is handled as single bytes rather than 3-byte words, so its length need not be a
// multiple of three, and it is closed with a reply time of its own.
QvResult QvHWUpdateEngineLYFlash::WriteBootCode(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                                u64& counter)
{
    _Trace("Writing boot code segment.\n", 1);
    QvResult result = Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kOpenBoot, qvly::kBootSelector}, false));
    if (QvFailed(result))
        return result;
    const std::span<const u8> bytes = image.subspan(record.offset, record.length);
    result = SendNibblePieces(QvLYNibbles(bytes, true), true, QvHWUPDATESTAGE_WRITING, total, counter);
    if (QvFailed(result))
        return result;
    // Only the low byte of the sum is sent, high nibble first: a sum of 0x1A7 becomes 0xA7 and
    // goes out as 0x0A, 0x07.
    const u8 sum = u8(QvLYByteSum(bytes));
    const u8 tail[2] = {u8(sum >> 4), u8(sum & 0x0F)};
    result = Send(tail);
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kBootReplyMs, qvly::kSettleStepsCode, nullptr);
}

QvResult QvHWUpdateEngineLYFlash::WriteUserPatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                   u64 total, u64& counter)
{
    _Trace("Writing user patch segment.\n", 1);
    const u32 id = deviceInfo.deviceID;
    // The layout depends on the model and on the file's version, because the tones come from the
    // file: the branded guitar is spaced throughout, kGuitarV2 from kV304 on, and others are
    // packed.
    const bool spaced = id == qvly::kGuitarBranded || (id == qvly::kGuitarV2 && GetFileVersion() >= qvly::kV304);
    const qvly::ToneLayout& layout = spaced ? qvly::kUserSpaced : qvly::kUserPacked;
    // Tested against the layout before the erase; found later, a short record would leave the
    // guitar with its tones gone and nothing to replace them.
    if (QvFailed(QvLYCheckRecord(record, image.size(), &layout))) {
        _Trace("User patch record is shorter than its tones.\n", 2);
        return kQvHWErrCorruptFile;
    }
    QvResult result = ErasePatches(false);
    if (QvFailed(result))
        return result;
    QvClock::SleepMs(qvly::kBeforeSegmentMs);
    _Trace("Writing user patches.\n", 1);
    result = Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kOpenUser}, false));
    if (QvFailed(result))
        return result;
    // Affects only the stage shown with the progress, not what is sent.
    const u32 stage = GetFileVersion() >= qvly::kV200 ? QvHWUPDATESTAGE_USERPRESETS : QvHWUPDATESTAGE_FACTORYPRESETS;
    const std::span<const u8> area = image.subspan(record.offset, record.length);
    // The lambda has no way to stop the walk, so after a failure it returns at once for the
    // remaining tones, and result carries the first error out.
    QvLYForEachTone(layout, [&](u32 offset, u32 tone) {
        if (QvFailed(result))
            return;
        result = SendNibblePieces(QvLYNibbles(area.subspan(offset, layout.bytesPerTone), false), true, stage, total,
                                  counter);
        // The trailer follows the last tone of a bank. With 5 tones to a bank, tones 4, 9 and 14
        // would be followed by the trailers of banks 0, 1 and 2.
        if (QvSucceeded(result) && layout.withTrailer && (tone + 1) % layout.bankTones == 0)
            result = SendNibblePieces(QvLYNibbles(QvLYBankTrailer(tone / layout.bankTones), false), true, stage, total,
                                      counter);
    });
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kSegmentReplyMs, qvly::kSettleStepsTones, "Done writing user patches.\n");
}

// Shared start of both factory writers. The message is opened only after a successful erase and is
// left without its F7, so the tone data must follow directly and FinishSegment must close it.
QvResult QvHWUpdateEngineLYFlash::OpenFactoryTones()
{
    const QvResult erased = ErasePatches(true);
    if (QvFailed(erased))
        return erased;
    QvClock::SleepMs(qvly::kBeforeSegmentMs);
    _Trace("Writing factory patches.\n", 1);
    return Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kOpenFactory}, false));
}

// Sends the record as one run of words without a tone layout, so it needs no check beyond the one
// made when the image was read.
QvResult QvHWUpdateEngineLYFlash::WriteFactorySegment(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                      u64 total, u64& counter)
{
    _Trace("Writing factory patch segment.\n", 1);
    QvResult result = OpenFactoryTones();
    if (QvFailed(result))
        return result;
    u32 sum = 0;
    result = WriteOlderWords(image, record, QvHWUPDATESTAGE_FACTORYPRESETS, total, counter, sum);
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kSegmentReplyMs, qvly::kSettleStepsTones, "Done writing factory patches.\n");
}

QvResult QvHWUpdateEngineLYFlash::WriteFactoryPatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                      u64 total, u64& counter)
{
    _Trace("Writing factory patch segment.\n", 1);
    // As with the user tones, the length is checked before OpenFactoryTones erases anything.
    if (QvFailed(QvLYCheckRecord(record, image.size(), &qvly::kFactoryTones))) {
        _Trace("Factory patch record is shorter than its tones.\n", 2);
        return kQvHWErrCorruptFile;
    }
    QvResult result = OpenFactoryTones();
    if (QvFailed(result))
        return result;
    const std::span<const u8> area = image.subspan(record.offset, record.length);
    QvLYForEachTone(qvly::kFactoryTones, [&](u32 offset, u32) {
        if (QvSucceeded(result))
            result = SendNibblePieces(QvLYNibbles(area.subspan(offset, qvly::kFactoryTones.bytesPerTone), false), true,
                                      QvHWUPDATESTAGE_FACTORYPRESETS, total, counter);
    });
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kSegmentReplyMs, qvly::kSettleStepsTones, "Done writing factory patches.\n");
}

// Writes tones in a layout given by the caller and does not erase first. The record must cover the
// whole layout, since the spans for the single tones are cut without a check here.
QvResult QvHWUpdateEngineLYFlash::WriteToneLayout(std::span<const u8> image, const QvDocFlash::DINF_CK& record,
                                                  const qvly::ToneLayout& layout, bool pause, u64 total, u64& counter)
{
    const std::span<const u8> area = image.subspan(record.offset, record.length);
    QvResult result = Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kOpenUser}, false));
    QvLYForEachTone(layout, [&](u32 offset, u32) {
        // This also covers a failed opening message: result then holds its error and no tone is
        // sent.
        if (QvSucceeded(result))
            result = SendNibblePieces(QvLYNibbles(area.subspan(offset, layout.bytesPerTone), false), pause,
                                      QvHWUPDATESTAGE_FACTORYPRESETS, total, counter);
    });
    if (QvFailed(result))
        return result;
    return FinishSegment(qvly::kSegmentReplyMs, qvly::kSettleStepsTones, "Done writing patches.\n");
}

// --- Erases and names ---------------------------------------------------------------------

QvResult QvHWUpdateEngineLYFlash::ErasePatches(bool factory)
{
    const u32 id = deviceInfo.deviceID;
    // These two models are not erased in boot code. The method still reports success, so the
    // caller goes on to write the tones.
    if ((id == qvly::kAcoustic700 || id == qvly::kGuitarV2) && (deviceInfo.flags & kDeviceInBootCode) != 0) {
        _Trace("Aborting patch erase - Lyrant in boot code.\n", 1);
        return kQvOK;
    }
    _Trace(factory ? "Erasing factory patches.\n" : "Erasing user patches.\n", 1);
    ArmReply();
    const QvResult sent =
        Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, factory ? qvly::kEraseFactory : qvly::kEraseUser}));
    if (QvFailed(sent))
        return sent;
    // Tones written over flash that was not erased are corrupt: silence fails.
    if (!replyEvent.Wait(qvly::kToneEraseReplyMs))
        return kQvMIDIErrTimeout;
    QvClock::SleepMs(qvly::kAfterToneEraseMs);
    return kQvOK;
}

// Both ends are included, so 0 and 3 erase four sectors. The command is the one for erasing user
// patches with a sector number added; as a SysEx data byte that number must stay below 0x80, which
// 0x7E does.
QvResult QvHWUpdateEngineLYFlash::EraseFlashSectors(u8 first, u8 last)
{
    if (first > last)
        return kQvErrFailure;
    _Trace("Erasing flash sectors.\n", 1);
    QvResult result = kQvOK;
    // The counter is wider than the u8 bounds, so the loop also ends for a last sector of 0xFF; a
    // u8 counter would wrap to 0 and never pass it.
    for (u32 sector = first; sector <= last; ++sector) {
        ArmReply();
        const QvResult sent = Send(QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kEraseUser, u8(sector)}));
        if (QvFailed(sent))
            return sent;
        if (!replyEvent.Wait(qvly::kSectorEraseReplyMs))
            return kQvMIDIErrTimeout;
        // A refusal counts as well as silence: the first sector that reports an error stops the
        // run, and those before it stay erased.
        result = pendingResult;
        if (QvFailed(result)) {
            _Trace("Flash sector erase failure!\n", 2);
            return result;
        }
        QvClock::SleepMs(qvly::kAfterSectorMs);
    }
    return result;
}

QvResult QvHWUpdateEngineLYFlash::WritePatchNames()
{
    ReportProgress(QvHWUPDATESTAGE_FACTORYPRESETS, 0);
    for (u32 location = 0; location < qvly::kNameLocations; ++location) {
        char name[40];
        // Five locations share a bank name and are numbered downwards: location 7 is in bank 7 / 5
        // = 1 and gets the number 5 - 2 = 3.
        std::snprintf(name, sizeof name, "%s - %d", qvly::kBankNames[location / 5], int(5 - location % 5));
        const QvResult result = WritePatchName(name, location);
        if (QvFailed(result))
            return result;
        // Dividing by the last location makes the final report exactly 100; there must be more
        // than one location, or this would divide by zero.
        ReportProgress(QvHWUPDATESTAGE_FACTORYPRESETS, location * 100 / (qvly::kNameLocations - 1));
    }
    return kQvOK;
}

// Selects the tone with a program change, sends its name and then asks the guitar to store it. The
// result is that of the store request, as the earlier messages are not acknowledged.
QvResult QvHWUpdateEngineLYFlash::WritePatchName(const char* name, u32 location)
{
    _Trace((std::string("Writing Lyrant patch name: ") + name + " to location: " + std::to_string(location) + "\n")
               .c_str(),
           0);
    ArmReply();
    // On older firmware, locations 5 to 54 are selected as programs 64 to 113, as 5 + 59 = 64 and
    // 54 + 59 = 113. Other locations keep their number. The store message further down uses the
    // plain location in both cases.
    const bool mapped = !IsNewGenerationFirmware() && location >= 5 && location <= 54;
    _QvMIDIEvent program;
    program.status = 0xC0;
    program.data1 = u8((mapped ? location + 59 : location) & 0x7F);
    QvResult result = Link()->SendMIDIEvent(program);
    if (QvFailed(result))
        return result;
    std::vector<u8> message = QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kToneName}, false);
    const size_t length = std::strlen(name);
    // The field has a fixed width: shorter names are filled with spaces and longer ones cut. The
    // mask keeps each character a valid SysEx data byte.
    for (u32 i = 0; i < qvly::kNameChars; ++i)
        message.push_back(i < length ? u8(name[i] & 0x7F) : u8(' '));
    message.push_back(0xF7);
    result = Send(message);
    if (QvFailed(result))
        return result;
    QvClock::SleepMs(qvly::kNamePauseMs);
    const std::vector<u8> store = QvLYMessage(qvly::kFamily, {qvly::kModelAny, qvly::kStoreName, u8(location)});
    // Only the store request is repeated, once at most. Arming inside the loop keeps the refusal
    // of the first try from answering for the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ArmReply();
        result = Send(store);
        if (QvSucceeded(result))
            result = AwaitReply(qvly::kNameReplyMs);
        if (QvSucceeded(result))
            break;
    }
    QvClock::SleepMs(qvly::kNamePauseMs);
    return result;
}

// Runs the code records and then the tone records, always with the older code form and with
// writeTones for the tones. The first failure stops both loops.
QvResult QvHWUpdateEngineLYFlash::RunMemberSequence(bool everyCodeRecord, const ToneWriter& writeTones)
{
    if (FlashDocument() == nullptr)
        return kQvErrInvalidParameter;
    std::vector<u8> image;
    QvResult result = ReadCheckedImage(image);
    if (QvFailed(result))
        return result;
    std::vector<QvDocFlash::DINF_CK> code = Records(qvly::kRecordCode);
    // Without everyCodeRecord only the first code record remains; the size test keeps begin() + 1
    // valid for an empty list.
    if (!everyCodeRecord && code.size() > 1)
        code.erase(code.begin() + 1, code.end());
    // When the patches are to be kept the list is empty, so the tone loop does not run and the
    // total leaves those records out.
    const std::vector<QvDocFlash::DINF_CK> tones = (GetOptions() & QvHWUPDATEOPTION_KEEPPATCHES) == 0
                                                       ? Records(qvly::kRecordUser)
                                                       : std::vector<QvDocFlash::DINF_CK>{};
    u64 total = 0;
    for (const QvDocFlash::DINF_CK& record : code)
        total += record.length / 3;
    for (const QvDocFlash::DINF_CK& record : tones)
        total += record.length / 3;
    u64 counter = 0;
    const bool large = UsesLargeBuffers();
    // A failed switch leaves its error in result, which keeps both loops from starting; the
    // command to switch off is still sent at the end.
    if (large) {
        result = SwitchLargeBuffers(true);
        if (QvSucceeded(result))
            QvClock::SleepMs(qvly::kLargeBuffersPauseMs);
    }
    // The loop condition tests result before each record, so after an error nothing more is
    // written and that error is what the caller gets.
    for (size_t i = 0; i < code.size() && QvSucceeded(result); ++i) {
        result = WriteCodeSegment(image, code[i], total, counter);
        if (QvFailed(result))
            _Trace("Write Code Segment failed!\n", 2);
    }
    for (size_t i = 0; i < tones.size() && QvSucceeded(result); ++i) {
        result = writeTones(image, tones[i], total, counter);
        if (QvFailed(result))
            _Trace("Write patch segment failed!\n", 2);
    }
    if (large)
        static_cast<void>(SwitchLargeBuffers(false));  // traced; the update's own result stands
    return result;
}
