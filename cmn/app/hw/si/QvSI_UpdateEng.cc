/*
 * Runs one firmware update over a USB device's driver message interface. Open takes and opens that
 * interface, and DoUpdate refuses to work without it. DoUpdate first lets ToneSteps save, restore
 * or rewrite the tones stored on the device; then RunSIUpdate reads the archive from the flash
 * file and hands it to the SI library with adapters for transport, progress and input. Blocks
 * changed by a rewrite wait in keptBlocks until the firmware result is known and are written back
 * if it failed. Library exceptions travel up to DoUpdate, which turns them into a result code.
 */
#include "QvSI_UpdateEng.h"

#include "ImageArchive.h"
#include "QvDriveKnobTranslate.h"
#include "QvJ4MemoryFile.h"
#include "QvRDCIComm.h"
#include "QvSIProgressGlue.h"
#include "QvSISvcGlue.h"
#include "UpdateEngine.h"

#include "QvDeviceCodes.h"
#include "QvDeviceIds.h"
#include "QvDocFlash.h"
#include "QvDocPatch.h"
#include "QvDriverMessageService.h"
#include "QvHWUpdateCodes.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvVQNToneBuffer.h"
#include "QvVersion.h"
#include "itf/QvDriverMsgItf.h"
#include "usb/QvUSBDevice.h"

#include <cstdio>
#include <cstring>

namespace {

// A result code thrown as it stands (ValidateArchive's).
struct ThrownResult {
    QvResult code;
};

struct FileFilterRow {
    u32 first;
    u32 last;
    const char* description;
    const char* extension;
};

constexpr FileFilterRow kFileFilters[] = {
    {0x80009, 0x80009, "Hushbox QB6 Flash Files", "b6f"},
    {0x8000E, 0x8000E, "QB6 Flash Files", "b6f"},
    {0xC0000, 0xC0002, "KEL J4 Flash Files", "j4f"},
    {0x140002, 0x140002, "KEL Sorn500 Flash Files", "kzf"},
    {0x140003, 0x140003, "KEL Sorn Flash Files", "kzf"},
    {0x140004, 0x140004, "KEL Sorn Pro Flash Files", "kzf"},
    {0x140005, 0x140005, "KEL Sorn500 Second Edition Flash Files", "kzf"},
    {0x140006, 0x140006, "KEL Sorn Pro Second Edition Flash Files", "kzf"},
};

// The engine's result for a library code carried by an exception.
QvResult ResultOfLibraryCode(i32 code)
{
    // The codes are negative as i32, so they are compared unsigned to match the hexadecimal
    // labels. Unlisted codes are split by sign: 0x80000009 becomes kQvErrFailure, and 1 becomes
    // kQvOK even though it arrived in an exception.
    switch (u32(code)) {
    case 0x80000001u: return kQvSIErrNoSession;
    case 0x80000002u: return kQvErrNotImplemented;
    case 0x80000003u: return kQvHWErrOtherDevice;
    case 0x80000004u:
    case 0x80000005u: return kQvHWErrNoAnswer;
    case 0x80000006u: return kQvDevErrIOFailed;
    case 0x80000007u: return kQvErrOutOfMemory;
    case 0x80000008u: return kQvDevErrReportNotSent;
    default: return code < 0 ? kQvErrFailure : kQvOK;
    }
}

constexpr u32 kSorn500 = 0x140002;
constexpr u32 kSorn = 0x140003;
constexpr u32 kJ5Banks = 8;
constexpr u32 kJ5Tones = 64;

// Compares only bits 16 to 22, so ids 0xC0000 to 0xCFFFF match whatever their low half is. An
// unmapped id of 0xFFFFFFFF gives 0x7F0000 and is not taken for a J4.
bool IsJ4Family(u32 deviceID)
{
    return (deviceID & 0x7F0000) == 0xC0000;
}

// Version bounds are compared as plain integers with the device's and the flash file's versions,
// so they are built through QvVersion's own packing.
u32 Packed(u8 major, u8 minorTens, u8 minorUnits, u8 build, char letter)
{
    QvVersion version;
    version.SetVersionNum(major, minorTens, minorUnits, build, letter);
    return version.GetVersion();
}

// The amp blocks of a J5 tone: the model at +40, the type byte at +55, then
// 20-byte parameter entries from +56 (id, value, two more floats, a word).
constexpr u32 kAmpBlockBytes = 256;
constexpr u32 kAmpModelAt = 40;
constexpr u32 kAmpTypeAt = 55;
constexpr u32 kAmpEntriesAt = 56;
constexpr u32 kAmpEntryBytes = 20;
constexpr u32 kAmpEntries = 12;
constexpr u32 kDriveKnob = 0x3F100003;
constexpr u32 kResetEntriesAt = 176;
constexpr u8 kResettableType = 6;
constexpr u8 kResetType = 11;

float GetFloat(const u8* bytes)
{
    const u32 word = QvReadLE32(bytes);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

void PutFloat(u8* bytes, float value)
{
    u32 word;
    std::memcpy(&word, &value, sizeof word);
    QvWriteLE32(bytes, word);
}

// Rescales the first drive knob entry for the block's model and stops there. A block without that
// id is left as it was.
void TranslateAmpBlock(u8* amp, bool up)
{
    const u32 model = QvReadLE32(amp + kAmpModelAt);
    for (u32 i = 0; i < kAmpEntries; ++i) {
        u8* entry = amp + kAmpEntriesAt + kAmpEntryBytes * i;
        if (QvReadLE32(entry) == kDriveKnob) {
            PutFloat(entry + 4, TranslateDriveKnob(GetFloat(entry + 4), model, up));
            return;
        }
    }
}

// The type byte is both the condition and the mark of completion: type 6 is reset and becomes type
// 11, so a second pass over the same block changes nothing.
void ResetAmpBlock(u8* amp)
{
    if (amp[kAmpTypeAt] != kResettableType)
        return;
    const u32 model = QvReadLE32(amp + kAmpModelAt);
    const bool halfLevel =
        model == 0x70008 || model == 0x7000B || model == 0x70015 || model == 0x70017 || model == 0x70019;
    for (u32 i = 0; i < 5; ++i) {
        u8* entry = amp + kResetEntriesAt + kAmpEntryBytes * i;
        // The first four entries get 0.5 whatever the model. The fifth gets 0.5 for the five
        // listed models and 1.0 for others, so 0x70008 ends with 0.5 and 0x70009 with 1.0.
        const float value = i == 4 && !halfLevel ? 1.0f : 0.5f;
        QvWriteLE32(entry, 0x3F100007 + i);
        for (u32 f = 0; f < 3; ++f)
            PutFloat(entry + 4 + 4 * f, value);
        QvWriteLE32(entry + 16, 0);
    }
    amp[kAmpTypeAt] = kResetType;
}

}  // namespace

QvSI_UpdateEng::QvSI_UpdateEng(QvUSBDevice* usbDeviceIn) : QvHWUpdateEngine(false), usbDevice(usbDeviceIn) {}

QvSI_UpdateEng::~QvSI_UpdateEng()
{
    // The update thread uses messages, keptBlocks and the paths, so it must end before Close
    // releases the interface and the members are destroyed.
    WaitForUpdateThread();
    static_cast<void>(Close());  // nothing to report from a destructor
}

QvResult QvSI_UpdateEng::Open(u32 forcedDeviceID)
{
    static_cast<void>(Close());  // an open interface is replaced
    if (usbDevice == nullptr || !usbDevice->IsInterfaceSupported(QvUSBDevice::kItfDriverMsg))
        return kQvDevErrNoDevice;
    QvDeviceItf* itf = nullptr;
    const QvResult queried = usbDevice->QueryInterface(QvUSBDevice::kItfDriverMsg, &itf);
    if (QvFailed(queried))
        return queried;
    if (itf == nullptr)
        return kQvDevErrNoDevice;
    const QvResult opened = itf->Open();
    // The queried reference is given back if opening fails. The pointer is stored only after a
    // successful open, so to Close and DoUpdate a non-null messages means open.
    if (QvFailed(opened)) {
        itf->Release();
        return opened;
    }
    messages = static_cast<QvDriverMsgItf*>(itf);
    Detect(0, forcedDeviceID);
    return opened;
}

QvResult QvSI_UpdateEng::Close()
{
    if (messages == nullptr)
        return kQvOK;
    const QvResult closed = messages->Close();
    messages->Release();
    messages = nullptr;
    return closed;
}

u32 QvSI_UpdateEng::MappedDeviceID() const
{
    return usbDevice != nullptr ? USBID_To_MIDIID(usbDevice->info.productId) : kUnknownDevice;
}

// Sends nothing to the device: the id is the forced one or the one mapped from the USB product id,
// and the version stays 0. A forced id steers GetFileFilter, but ToneSteps asks MappedDeviceID
// again and ignores it.
void QvSI_UpdateEng::Detect(u32, u32 forcedDeviceID)
{
    deviceInfo.flags = 0;
    deviceInfo.version = 0;
    deviceInfo.detectResult = usbDevice != nullptr ? kQvOK : kQvDevErrNoDevice;
    deviceInfo.deviceID = forcedDeviceID != kUnknownDevice ? forcedDeviceID : MappedDeviceID();
}

bool QvSI_UpdateEng::IsSupportedDevice(u32)
{
    return true;
}

void QvSI_UpdateEng::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    for (const FileFilterRow& row : kFileFilters) {
        if (deviceInfo.deviceID >= row.first && deviceInfo.deviceID <= row.last) {
            description = row.description;
            extension = row.extension;
            return;
        }
    }
    description = "";
    extension = "";
}

QvResult QvSI_UpdateEng::ValidateArchive(const QvUUE::ImageArchive&)
{
    return kQvOK;
}

void QvSI_UpdateEng::SetTonePaths(const QvStringEx& load, const QvStringEx& save)
{
    // ToneSteps reads these on the update thread without a lock, so they have to be set before the
    // run starts.
    loadPath = load;
    savePath = save;
}

QvResult QvSI_UpdateEng::DoUpdate()
{
    if (messages == nullptr)
        return kQvDevErrNoDevice;
    const u32 options = GetOptions();
    innerResult = kQvOK;
    keptBlocks.clear();
    // The stored-tone steps come before the firmware; NOCODE writes none.
    const QvResult toneResult = ToneSteps(options);
    if (QvFailed(toneResult))
        return toneResult;
    if ((options & QvHWUPDATEOPTION_NOCODE) != 0) {
        // Without a firmware run there is no later failure to undo, so the rewritten tones stay
        // and their kept copies are dropped.
        keptBlocks.clear();
        return kQvOK;
    }
    QvResult result;
    try {
        // Failures leave this call in two ways: thrown ones are translated and traced below, while
        // returned ones, such as a flash file without an image, pass through without a trace line
        // here. Both lead to the put-back.
        result = RunSIUpdate(options);
    } catch (...) {
        std::string text;
        result = ResultOfCurrentException(text);
        char line[512];
        std::snprintf(line, sizeof line, "SI update failed: %s (0x%08X)\n", text.c_str(), unsigned(result));
        _Trace(line, 2);
    }
    // Tones rewritten for firmware the device does not run go back as they were.
    if (QvFailed(result))
        PutKeptBlocksBack();
    keptBlocks.clear();
    return result;
}

QvResult QvSI_UpdateEng::ToneSteps(u32 options)
{
    const u32 deviceID = MappedDeviceID();
    const bool j4 = IsJ4Family(deviceID);
    // Stores the detailed cause for GetInnerResult and hands back the coarser result that DoUpdate
    // returns.
    auto failed = [this](QvResult cause, QvResult result) {
        innerResult = cause;
        return result;
    };
    // Saving comes before restoring, so with both options set the saved file holds the tones as
    // they were before the restore. For other devices both options are passed over without an
    // error.
    if ((options & QvHWUPDATEOPTION_SAVEPATCHES) != 0 && j4) {
        const QvResult saved = QvJ4MSave(usbDevice, deviceID, savePath, [this](u32 percent) {
            ReportProgress(QvHWUPDATESTAGE_SAVINGPATCHES, percent);
        });
        if (QvFailed(saved))
            return failed(saved, kQvHWErrPatchRead);
    }
    if ((options & QvHWUPDATEOPTION_USEOTHERPATCHES) != 0 && j4) {
        const QvResult loaded = QvJ4MRestore(usbDevice, loadPath, [this](u32 percent) {
            ReportProgress(QvHWUPDATESTAGE_LOADINGPATCHES, percent);
        });
        if (QvFailed(loaded))
            return failed(loaded, kQvHWErrPatchWrite);
    }
    const bool keep = (options & QvHWUPDATEOPTION_KEEPPATCHES) != 0;
    const bool driveKnob = deviceID == kSorn500 || deviceID == kSorn;
    // Both rewrites compare the device's firmware with the loaded file's.
    if (!keep || (!j4 && !driveKnob) || FlashDocument() == nullptr)
        return kQvOK;
    u32 dsp = 0;
    const QvResult asked = DspVersion(dsp);
    if (QvFailed(asked))
        return failed(asked, kQvHWErrPatchWrite);
    const u32 file = ToneFileVersion();
    const QvResult rewritten = j4 ? AdjustStoredTones(dsp, file) : DriveKnobStep(deviceID, dsp, file);
    return QvFailed(rewritten) ? failed(rewritten, kQvHWErrPatchWrite) : kQvOK;
}

QvResult QvSI_UpdateEng::DspVersion(u32& version)
{
    // The four answer bytes are copied in host byte order, and only on success; after a failure
    // the caller's value is untouched.
    u8 answer[4] = {};
    const QvResult result = messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, answer, sizeof answer);
    if (QvSucceeded(result))
        std::memcpy(&version, answer, sizeof version);
    return result;
}

u32 QvSI_UpdateEng::ToneFileVersion() const
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return 0;
    const QvArray<QvDocFlash::DINF_CK>& records = document->GetDINFArray();
    return records.GetCount() > 0 ? records.Get(0)->value : document->GetVersion().GetVersion();
}

QvResult QvSI_UpdateEng::AdjustStoredTones(u32 dsp, u32 file)
{
    const u32 v102 = Packed(1, 0, 2, 0, 0);
    const u32 v200 = Packed(2, 0, 0, 0, 0);
    // Clearing is due only when the change crosses 1.02: from 1.02 to 2.00 it is, from 2.00 to
    // 2.00 it is not. The other flag needs a device at 2.00 or later, so the two never hold
    // together.
    const bool clearBytes = dsp <= v102 && file > v102;
    const bool upgrade = dsp >= v200 && file < v200;
    if (!clearBytes && !upgrade)
        return kQvOK;
    QvRDCIComm channel;
    QvResult result = channel.Open(usbDevice, kQvRDCIHostAddress, 0);
    if (QvFailed(result))
        return result;
    KeptBlock kept{false, 0, {}};
    std::array<u8, kQvRDCIBlockBytes> block;
    // The edit buffer is handled ahead of the numbered blocks and, unlike them, is written only
    // when UpgradePatchModels answers true. A failed read or write here keeps the loop below from
    // starting.
    if (upgrade) {
        kept.number = kQvRDCIEditBuffer;
        result = channel.ReadBlock(kept.number, kept.bytes.data());
        block = kept.bytes;
        if (QvSucceeded(result) && QvDocPatch::UpgradePatchModels(block.data(), true)) {
            result = channel.WriteBlock(kept.number, block.data());
            keptBlocks.push_back(kept);
        }
    }
    for (u32 n = 0; n < kQvRDCIBlockCount && QvSucceeded(result); ++n) {
        ReportProgress(QvHWUPDATESTAGE_SAVINGPATCHES, n * 100 / kQvRDCIBlockCount);
        kept.number = n;
        result = channel.ReadBlock(n, kept.bytes.data());
        if (QvFailed(result))
            break;
        block = kept.bytes;
        for (const u32 tone : {0u, kQvVQNToneBytes}) {
            if (clearBytes) {
                block[tone + 80] = 0;
                block[tone + 220] = 0;
            }
        }
        if (upgrade)
            static_cast<void>(QvDocPatch::UpgradePatchModels(block.data(), true));  // every block is written back
        result = channel.WriteBlock(n, block.data());
        if (block != kept.bytes)
            keptBlocks.push_back(kept);
    }
    const QvResult closed = channel.Close();
    return QvSucceeded(result) ? closed : result;
}

QvResult QvSI_UpdateEng::DriveKnobStep(u32 deviceID, u32 dsp, u32 file)
{
    bool up = false;
    bool down = false;
    bool reset = false;
    if (deviceID == kSorn) {
        const u32 v101a = Packed(1, 0, 1, 0, 'a');
        reset = dsp < v101a && file >= v101a;
    } else {
        const u32 v121f = Packed(1, 2, 1, 0, 'f');
        const u32 v123 = Packed(1, 2, 3, 0, '0');
        // Each flag marks a crossing of a version bound, so equal versions on both sides set none.
        // Going from 1.20 to 1.23 with letter 0 sets both up and reset, while a step back from
        // 1.21f to 1.20 sets only down.
        up = dsp < v121f && file >= v121f;
        down = dsp >= v121f && file < v121f;
        reset = dsp < v123 && file >= v123;
    }
    if (!up && !down && !reset)
        return kQvOK;
    _Trace("Modifying drive knob setting on existing user patches\n", 2);
    QvRDCICommJ5 channel;
    QvResult result = channel.Open(usbDevice, kQvRDCIHostAddress, kQvRDCIDeviceAddress);
    if (QvFailed(result))
        return result;
    KeptBlock kept{true, 0, {}};
    std::array<u8, kQvRDCIBlockBytes> block;
    const u32 tones = kJ5Banks * kJ5Tones;
    for (u32 done = 0; done < tones && QvSucceeded(result); ++done) {
        ReportProgress(QvHWUPDATESTAGE_SAVINGPATCHES, done * 100 / tones);
        // The bank goes in the high half and the tone in the low half: done 70 is bank 1, tone 6,
        // giving 0x10006.
        kept.number = (done / kJ5Tones) << 16 | (done % kJ5Tones);
        result = channel.ReadBlock(kept.number, kept.bytes.data());
        if (QvFailed(result))
            break;
        block = kept.bytes;
        for (u32 k = 0; k < 2; ++k) {
            u8* amp = block.data() + kAmpBlockBytes * k;
            if (up || down)
                TranslateAmpBlock(amp, up);
            if (reset)
                ResetAmpBlock(amp);
        }
        result = channel.WriteBlock(kept.number, block.data());
        if (block != kept.bytes)
            keptBlocks.push_back(kept);
    }
    const QvResult closed = channel.Close();
    return QvSucceeded(result) ? closed : result;
}

void QvSI_UpdateEng::PutKeptBlocksBack()
{
    if (keptBlocks.empty())
        return;
    QvRDCIComm j4;
    QvRDCICommJ5 j5;
    // One run makes either J4 or J5 copies, never both, since ToneSteps picks a single rewrite;
    // the first copy therefore decides which channel to open.
    QvResult result = keptBlocks.front().j5 ? j5.Open(usbDevice, kQvRDCIHostAddress, kQvRDCIDeviceAddress)
                                            : j4.Open(usbDevice, kQvRDCIHostAddress, 0);
    for (size_t i = 0; i < keptBlocks.size() && QvSucceeded(result); ++i) {
        const KeptBlock& kept = keptBlocks[i];
        result =
            kept.j5 ? j5.WriteBlock(kept.number, kept.bytes.data()) : j4.WriteBlock(kept.number, kept.bytes.data());
    }
    if (QvFailed(result)) {
        char line[160];
        std::snprintf(line, sizeof line, "Stored tones could not be put back after the failed update (0x%08X)\n",
                      unsigned(result));
        _Trace(line, 2);
    }
    static_cast<void>(j4.Close());  // nothing more to report about the channels
    static_cast<void>(j5.Close());
}

QvResult QvSI_UpdateEng::ResultOfCurrentException(std::string& text)
{
    try {
        // Rethrows the exception in flight, so this may be called only while one is being handled;
        // elsewhere a bare throw ends the program. The library's types are listed before
        // std::exception because the first matching handler wins.
        throw;
    } catch (const QvUUE::DeviceException& error) {
        text = error.what();
        return kQvDevErrIOFailed;
    } catch (const QvUUE::UpdateException& error) {
        text = error.what();
        return ResultOfLibraryCode(error.Code());
    } catch (const QvUUE::UUEResultEx& error) {
        text = error.what();
        return ResultOfLibraryCode(error.Result().code);
    } catch (const std::exception& error) {
        text = error.what();
        return kQvErrFailure;
    } catch (const ThrownResult& thrown) {
        text = "archive refused";
        return thrown.code;
    } catch (...) {
        text = "unknown exception";
        return kQvErrFailure;
    }
}

QvResult QvSI_UpdateEng::RunSIUpdate(u32 options)
{
    const QvDocFlash* document = FlashDocument();
    IQvFile* image = document != nullptr ? document->GetImageFile() : nullptr;
    if (image == nullptr)
        return kQvFileErrNotFound;
    const QvResult opened = image->Open(true, 0, false, false);
    if (QvFailed(opened))
        return opened;
    // Runs on every way out, including the throws below, and after the stream and archive declared
    // later are destroyed, since locals go in reverse order.
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });

    QvSISvcGlue service(*messages);
    QvSIProgressGlue progress([this](u32 percent) { ReportProgress(QvHWUPDATESTAGE_WRITING, percent); });
    InStreamGlue in(*image);
    QvUUE::ImageArchive archive;
    archive.Read(in);
    // The archive has been read but the library has not started, so a refusal leaves the firmware
    // untouched. It is thrown rather than returned so that DoUpdate traces it.
    const QvResult validated = ValidateArchive(archive);
    if (QvFailed(validated))
        throw ThrownResult{validated};
    QvUUE::SessionOptions session;
    session.allowOlder = 1;
    // Class 7 images carry the patches, so KEEPPATCHES leaves them out of the session.
    session.includeClass7 = (options & QvHWUPDATEOPTION_KEEPPATCHES) == 0 ? 1 : 0;
    const QvUUE::UUEResult result = QvUUE::RunUpdate(archive, service, kHostAddress, session, progress);
    // A failure reported by value becomes an exception too, so it takes the same translation and
    // trace in DoUpdate as a thrown one.
    if (result.Failed())
        throw QvUUE::UUEResultEx(result);
    return kQvOK;
}
