/*
 * Runs detection and the update for a small family of amplifiers on top of the MIDI flash engine.
 * An update opens the document's image, gathers the messages chosen by the options into one
 * buffer, then sends that buffer piece by piece, pausing and reporting progress after each.
 * Detection returns nothing: its outcome and what it learned go into the shared deviceInfo. The
 * options are read twice, once to gather the parts and once to choose the stage names for the
 * reports, so they must not change during an update.
 */
#include "QvHWUpdateEngineOsmarFlash.h"

#include "QvClock.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIFlashBlockWalk.h"
#include "QvOsmarParts.h"
#include "QvOsmarProtocol.h"
#include "QvScopeExit.h"

#include <cstring>

namespace {

constexpr u32 kOsmar = 0x30000;
constexpr u32 kOsmarFirstNewer = 0x30008;
constexpr u32 kOsmarLastNewer = 0x30009;

constexpr QvMIDIFlashTraits kOsmarTraits =
    QvMIDILinkOnlyTraits({kOsmarFirstNewer, kOsmarLastNewer}, {"Osmar Flash Files", "osf"});

// The maker's MIDI interfaces of this name cannot carry the update.
bool IsEdirolPort(const QvStringEx& name)
{
    // The match is case-sensitive and may lie anywhere in the port name, hence the two spellings.
    const char* text = name;
    return std::strstr(text, "Edirol") != nullptr || std::strstr(text, "EDIROL") != nullptr;
}

}  // namespace

QvHWUpdateEngineOsmarFlash::QvHWUpdateEngineOsmarFlash(QvMIDIDeviceIO* link, u32)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, kOsmarTraits)
{
}

QvResult QvHWUpdateEngineOsmarFlash::Open(u32 forcedDeviceID)
{
    const QvResult opened = QvHWUpdateEngineMIDI::Open(forcedDeviceID);
    if (QvFailed(opened))
        return opened;
    IQvMIDIOutPort* out = Link()->GetOutputPort();
    if (out != nullptr && IsEdirolPort(out->GetName()))
        return kQvHWErrEdirolInterface;
    return opened;
}

void QvHWUpdateEngineOsmarFlash::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    QvResult result = kQvOK;
    if (forcedDeviceID != kUnknownDevice) {
        deviceInfo.flags |= kDeviceForcedNoAnswer | kDeviceForced;
        deviceInfo.deviceID = forcedDeviceID;
        deviceInfo.version = 0;
    } else {
        deviceInfo.flags &= ~kDeviceForced;
        result = Link() != nullptr ? Link()->DetectConnectedDevices(timeoutMs != 0 ? timeoutMs : kDefaultDetectMs)
                                   : kQvErrInvalidParameter;
        // When detection fails, the id, version and flags for boot code and no answer keep their
        // earlier values, so detectResult must be checked before they are used.
        if (QvSucceeded(result)) {
            const _QvMIDI_DEVICE record = Link()->GetCurDetectedDevice();
            deviceInfo.deviceID = record.deviceId;
            deviceInfo.version = record.version;
            if (record.updateMode != 0)
                deviceInfo.flags |= kDeviceInBootCode;
            else
                deviceInfo.flags &= ~kDeviceInBootCode;
            deviceInfo.flags &= ~kDeviceForcedNoAnswer;
        }
    }
    // A forced id passes through this check too: 0x30001 is stored in deviceInfo but ends with the
    // unsupported-device result.
    if (QvSucceeded(result) && !IsSupportedDevice(deviceInfo.deviceID))
        result = kQvHWErrUnsupportedDevice;
    deviceInfo.detectResult = result;
}

bool QvHWUpdateEngineOsmarFlash::IsSupportedDevice(u32 deviceID)
{
    return deviceID == kOsmar || (deviceID >= kOsmarFirstNewer && deviceID <= kOsmarLastNewer);
}

bool QvHWUpdateEngineOsmarFlash::RequiresPresetUpdate(u32, u32 deviceVersion)
{
    const u32 file = GetFileVersion();
    const u32 presets = GetFilePresetVersion();
    // With the device at 5, presets at 6 give true, and file 4 with presets 4 gives true. File 4
    // with presets 5, or file 6 with presets 4, gives false.
    return presets > deviceVersion || (file < deviceVersion && presets < deviceVersion);
}

QvResult QvHWUpdateEngineOsmarFlash::DoUpdate()
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvErrInvalidParameter;
    IQvFile* image = document->GetImageFile();
    if (image == nullptr)
        return kQvFileErrOpen;
    QvResult result = image->Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    // Closes the image on each return below, including a failed gathering or send.
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });

    QvOsmarParts parts;
    result = QvGatherOsmarParts(*image, document->GetDINFArray(), GetOptions(), parts);
    if (QvFailed(result))
        return result;

    const u32 selector = QvOsmarSelector(GetOptions());
    bool presetsBegun = false;
    // Each round moves on by the piece length, which must be at least 1 and no more than what
    // remains. If nothing was gathered, the loop is skipped and the update succeeds without a
    // report.
    for (size_t sent = 0; sent < parts.bytes.size();) {
        const std::span<const u8> rest = std::span<const u8>(parts.bytes).subspan(sent);
        const size_t length = QvOsmarPieceLength(rest);
        result = Link()->SendSysexMessage(rest.data(), u32(length), kSendTimeoutMs);
        if (QvFailed(result))
            return result;
        // The pause follows the last piece as well, so the final report comes only after it.
        QvClock::SleepMs(QvOsmarPiecePauseMs(length));
        sent += length;
        ReportPiece(parts, sent, selector, presetsBegun);
    }
    return kQvOK;
}

void QvHWUpdateEngineOsmarFlash::ReportPiece(const QvOsmarParts& parts, size_t sent, u32 selector, bool& presetsBegun)
{
    // The percentage covers the whole buffer and does not restart with the presets. With 1000
    // bytes, 300 of them model defaults, 300 sent reports model defaults at 30, 556 reports
    // presets at 55, and 1000 reports done at 100. Completion is tested first, so the last piece
    // reports done whatever the selector.
    const u32 percent = QvFlashPercentDone(sent, parts.bytes.size());
    if (sent == parts.bytes.size()) {
        ReportProgress(QvHWUPDATESTAGE_DONE, percent);
    } else if (selector != kQvOsmarSelectModelDefaultsAndPresets) {
        ReportProgress(QvHWUPDATESTAGE_WRITING, percent);
    } else if (sent <= parts.modelDefaultLength) {
        ReportProgress(QvHWUPDATESTAGE_MODELDEFAULTS, percent);
    } else {
        // One pause for the amplifier once the presets have begun.
        if (!presetsBegun)
            QvClock::SleepMs(kPresetsPauseMs);
        presetsBegun = true;
        ReportProgress(QvHWUPDATESTAGE_FACTORYPRESETS, percent);
    }
}
