/*
 * Copies tones from a chosen file into consecutive tone slots of a USB device. A file that loads
 * becomes the source, the range controls give a first source tone, a first slot and a count, and
 * the start button opens the device channel, fixes that range and starts a worker thread. The
 * worker builds one block per slot, writes it, and posts percent reports and at last its result as
 * kEventTransfer events. The UI thread answers the result by ending the worker, closing the
 * channel and telling the user. The source, range and DSP version are read by the worker without a
 * lock, so they must not change until EndTransfer has run; cancelRequested is the flag meant to
 * change meanwhile.
 */
#include "QvDialogTndr_J4Patches.h"

#include "DeviceNameTable.h"
#include "QvCWZRPatchTranslate.h"
#include "QvDeviceIds.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvFileDialogs.h"
#include "QvFilePath.h"
#include "QvJ4MemoryFile.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvThread.h"
#include "QvVQNToneBuffer.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kTitle = "Tone Transfer";
constexpr u32 kTonesPerBank = 4;
// An unknown DSP version is held as 0, which lies below this bound, so TransferDocumentTones then
// takes the upgrade path.
constexpr u32 kPackedDsp200 = 0x02000000;
constexpr i32 kNote = -2;
constexpr i32 kCaution = -3;
constexpr i32 kStop = -4;
constexpr u32 kMaxChosenPath = 1024;
// Bytes of one tone image; a slot block holds it twice.
constexpr u32 kImageBytes = kQvRDCIBlockBytes / 2;
// Bytes of the second image that are cleared in a written block.
constexpr u32 kClearedInSecondImage[] = {81, 85};

constexpr QvPlatformEventType kEventTypes[] = {QvPlatformEvents::kControlHit};

bool IsZRTone(u32 productId)
{
    // These ids are compared whole because their family alone is not accepted: 0x30003 has the
    // same upper bits as 0x30002 and is still refused.
    return productId == 0x30002 || productId == 0x30005 || productId == 0x3000A;
}

bool IsTransferableTone(u32 productId)
{
    // The mask keeps bits 16 to 22, so ids that differ in their low 16 bits share a family:
    // 0x80005 gives 0x80000 and is accepted.
    const u32 family = productId & 0x7F0000;
    return IsZRTone(productId) || family == 0x80000 || family == 0xC0000;
}

}  // namespace

// A null device gives kQvUnknownDeviceId as the translation target. The pointer is kept and handed
// to the channel at each start, so the device has to stay valid for as long as transfers can be
// started.
QvDialogTndr_J4Patches::QvDialogTndr_J4Patches(QvUSBDevice* device, const QvStringEx& tonesFolder, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "J4Patches", kSignature, parent),
      tonesFolder(tonesFolder),
      deviceId(device != nullptr ? USBID_To_MIDIID(device->info.productId) : kQvUnknownDeviceId),
      usbDevice(device)
{
}

QvDialogTndr_J4Patches::~QvDialogTndr_J4Patches()
{
    // The worker uses the members: it must be gone before they go.
    cancelRequested = true;
    // ClearSource has to come second: until EndTransfer has ended the worker, it may still be
    // reading a tone out of the source objects.
    EndTransfer();
    ClearSource();
}

bool QvDialogTndr_J4Patches::OnInit()
{
    fileName.Attach(GetControl(kFileName));
    chooseButton.Attach(GetControl(kChooseButton));
    rangeChoice.Attach(GetControl(kRangeChoice));
    firstBank.Attach(GetControl(kFirstBank));
    lastBank.Attach(GetControl(kLastBank));
    oneTone.Attach(GetControl(kOneTone));
    modelName.Attach(GetControl(kModelName));
    destination.Attach(GetControl(kDestination));
    replaceText.Attach(GetControl(kReplaceText));
    status.Attach(GetControl(kStatus));
    progress.Attach(GetControl(kProgress));
    startStop.Attach(GetControl(kStartStop));

    // Entries already in the popups would shift the 1-based indexes that RangeOf turns into slots,
    // so the lists are emptied before they are filled.
    static_cast<void>(firstBank.DeleteAllItems());
    static_cast<void>(lastBank.DeleteAllItems());
    static_cast<void>(oneTone.DeleteAllItems());
    static_cast<void>(destination.DeleteAllItems());
    // Both popups list the slots in order, so index 1 is slot 0 (1A) and index 128 is slot 127
    // (32D). The item data is the slot itself, but GetTransferRange reads the index and RangeOf
    // takes 1 off.
    for (u32 slot = 0; slot < kSlotCount; ++slot) {
        static_cast<void>(oneTone.AddItem(ToneSlotName(slot), slot, false));
        static_cast<void>(destination.AddItem(ToneSlotName(slot), slot, false));
    }
    static_cast<void>(oneTone.SetValue(1));
    static_cast<void>(destination.SetValue(1));

    static_cast<void>(rangeChoice.SetValue(kWholeSource));
    static_cast<void>(status.Show(false));
    static_cast<void>(progress.Show(false));
    static_cast<void>(progress.SetRange(0, 100));
    static_cast<void>(modelName.SetText(GetMIDIDeviceName(deviceId)));
    AddEventTypes(std::size(kEventTypes), kEventTypes);
    // With no source yet, this disables the range controls, the destination and the start button;
    // SourceChanged calls it again once a file has loaded.
    UpdateControls();
    UpdateReplaceText();
    SetInitialised(true);
    return true;
}

void QvDialogTndr_J4Patches::OnDestroy()
{
    // Mirrors the attachments in OnInit: a control added there belongs in this list too.
    for (QvDlgCtrl* control :
         std::initializer_list<QvDlgCtrl*>{&fileName, &chooseButton, &rangeChoice, &firstBank, &lastBank, &oneTone,
                                           &modelName, &destination, &replaceText, &status, &progress, &startStop})
        control->Detach();
}

QvStringEx QvDialogTndr_J4Patches::ToneSlotName(u32 slot)
{
    QvStringEx name;
    // Slots count from 0, banks from 1: slot 6 gives 6 / 4 + 1 = 2 and 'A' + 2, which is "2C".
    name.FormatSPrint("%u%c", slot / kTonesPerBank + 1, char('A' + slot % kTonesPerBank));
    return name;
}

// Works on plain values without touching a widget. With kWholeBanks, firstBank 3, bankCount 2 and
// destination 5 the result is source 8, count 8 and destination 4: tones 3A to 4D go to slots 2A
// to 3D.
QvDialogTndr_J4Patches::Range QvDialogTndr_J4Patches::RangeOf(const RangeControls& controls, u32 sourceCount)
{
    Range range;
    switch (controls.choice) {
    case kWholeBanks:
        // The value is unsigned, so max keeps a 0 from wrapping round when 1 is taken off; bank 0
        // counts as bank 1.
        range.source = kTonesPerBank * (std::max(controls.firstBank, 1u) - 1);
        range.count = kTonesPerBank * controls.bankCount;
        break;
    case kSingleTone:
        range.source = std::max(controls.oneTone, 1u) - 1;
        range.count = 1;
        break;
    // The source stays at its initial 0 here, so the whole source is taken from its first tone. An
    // unknown choice ends up here too.
    default: range.count = sourceCount; break;
    }
    // The destination is held within 0 to 127 first, so the subtraction that limits the count
    // cannot wrap and leaves at least one slot. Destination 127 becomes slot 126 (32C), and 8
    // tones are then cut to 2.
    range.destination = std::min(std::max(controls.destination, 1u) - 1, kSlotCount - 1);
    // The range never passes the last slot.
    range.count = std::min(range.count, kSlotCount - range.destination);
    return range;
}

QvStringEx QvDialogTndr_J4Patches::ReplaceText(const Range& range)
{
    if (range.count == 1)
        return QvStringEx("Replacing Tone: ") + ToneSlotName(range.destination);
    // A count of 0 would make the subtraction step back before the first slot, so the range then
    // reads as that slot twice. Destination 0 with count 8 gives last slot 7: "1A to 2D".
    const u32 last = range.count == 0 ? range.destination : range.destination + range.count - 1;
    return QvStringEx("Replacing Tones: ") + ToneSlotName(range.destination) + " to " + ToneSlotName(last);
}

u32 QvDialogTndr_J4Patches::IndexOf(const QvDlgCtrl_Mac& control)
{
    i32 value = 0;
    if (QvFailed(control.GetValue(value)) || value < 1)
        return 1;
    return u32(value);
}

QvDialogTndr_J4Patches::Range QvDialogTndr_J4Patches::GetTransferRange() const
{
    RangeControls controls;
    controls.choice = IndexOf(rangeChoice);
    u32 bank = 1;
    controls.firstBank = QvSucceeded(firstBank.GetSelectedData(bank)) ? bank : 1;
    // The last-bank list begins at the chosen first bank, so its index is a number of banks and
    // not a bank. With first bank 3 the list runs 3, 4, 5 and so on; picking 5 is index 3, which
    // means three banks.
    controls.bankCount = IndexOf(lastBank);
    controls.oneTone = IndexOf(oneTone);
    controls.destination = IndexOf(destination);
    return RangeOf(controls, GetSourceToneCount());
}

u32 QvDialogTndr_J4Patches::GetSourceToneCount() const
{
    switch (sourceKind) {
    case kMemoryFile: return kSlotCount;
    case kBundleFile: {
        // A bundle without this bank still loads as a source but counts 0 tones; starting a
        // transfer from it ends in kErrInvalidTone.
        const u32 bank = sourceBundle->GetBankNamed("Tones");
        return bank == QvDocPatchLib::kNoBank ? 0 : sourceBundle->GetNumPatchesInBank(bank);
    }
    case kToneFile: return 1;
    default: return 0;
    }
}

void QvDialogTndr_J4Patches::UpdateControls()
{
    // A tone file holds a single tone, so there is no range to choose; its destination and the
    // start button are still usable.
    const bool ranged = sourceKind == kBundleFile || sourceKind == kMemoryFile;
    const u32 choice = IndexOf(rangeChoice);
    static_cast<void>(rangeChoice.Enable(ranged));
    static_cast<void>(firstBank.Enable(ranged && choice == kWholeBanks));
    static_cast<void>(lastBank.Enable(ranged && choice == kWholeBanks));
    static_cast<void>(oneTone.Enable(ranged && choice == kSingleTone));
    static_cast<void>(destination.Enable(sourceKind != kNoSource));
    static_cast<void>(startStop.Enable(sourceKind != kNoSource));
    static_cast<void>(replaceText.Show(sourceKind != kNoSource));
}

void QvDialogTndr_J4Patches::UpdateReplaceText()
{
    static_cast<void>(replaceText.SetText(ReplaceText(GetTransferRange())));
}

void QvDialogTndr_J4Patches::FillBankPopup(QvDlgCtrl_PopupMenu& popup, u32 first)
{
    static_cast<void>(popup.DeleteAllItems());
    // The division drops an incomplete last bank: a bundle of 10 tones lists banks 1 and 2. Its
    // tones 9 and 10 can still be sent as part of the whole source or singly as 3A and 3B.
    const u32 banks = GetSourceToneCount() / kTonesPerBank;
    for (u32 bank = first; bank <= banks; ++bank) {
        QvStringEx text;
        text.FormatSPrint("%u", bank);
        static_cast<void>(popup.AddItem(text, bank, false));
    }
    static_cast<void>(popup.SetValue(1));
}

bool QvDialogTndr_J4Patches::ChooseSource()
{
    // info keeps a bare pointer to this buffer, so the buffer has to live until the dialog has
    // returned and the path has been read from it.
    char chosen[kMaxChosenPath] = {};
    QV_FILE_DIALOG_INFO info;
    info.parentWindow = GetWndRef();
    info.flags = kQvFileDialogOpen;
    info.title = "Open";
    info.initialFolder = tonesFolder;
    info.filterText = "KELzr Bundle (*.qvb,*.qvt)|*.qvb;*.qvt|KEL J4 Memory (*.j4m)|*.j4m|Tone Files "
                      "(*.qvt,*.cwt)|*.qvt;*.cwt|All Files (*.*)|*.*||";
    info.defaultExtension = "qvt";
    info.pathBuffer = chosen;
    info.pathBufferSize = sizeof chosen;
    if (!QvFileDialogs::FileDialog(info))
        return false;
    return LoadSource(QvStringEx(chosen));
}

// Tries one format after another, each in a local object. The old source is cleared after a load
// has succeeded, which is why a refused file leaves it in place.
bool QvDialogTndr_J4Patches::LoadSource(const QvStringEx& path)
{
    // The memory-file reader checks the header's tag and family and that the
    // file holds every slot; a file shorter than its header is none.
    auto memory = std::make_unique<QvJ4MReader>();
    if (QvSucceeded(memory->Open(path))) {
        ClearSource();
        sourceKind = kMemoryFile;
        sourceMemory = std::move(memory);
        SourceChanged(path);
        return true;
    }
    memory.reset();

    auto bundle = std::make_unique<QvDocPatchLib>();
    if (QvSucceeded(bundle->Load(path))) {
        ClearSource();
        sourceKind = kBundleFile;
        sourceBundle = std::move(bundle);
        SourceChanged(path);
        return true;
    }
    bundle.reset();

    auto tone = std::make_unique<QvDocPatch>();
    // Loading is not enough for a single tone file: its product id must also be one that
    // IsTransferableTone accepts. The tones of a bundle are not checked here; one that cannot be
    // translated fails during the transfer.
    if (QvSucceeded(tone->Load(path)) && IsTransferableTone(tone->GetProductID())) {
        ClearSource();
        sourceKind = kToneFile;
        sourceTone = std::move(tone);
        SourceChanged(path);
        return true;
    }
    ShowMessageBox(kTitle, "Invalid tone file specified.", kStop);
    return false;
}

// Call this after sourceKind and its object are set, since the popups and the range text are
// worked out from them. The choice goes back to the whole source, so a range picked for the
// previous file is not carried over.
void QvDialogTndr_J4Patches::SourceChanged(const QvStringEx& path)
{
    static_cast<void>(fileName.SetText(QvFilePath::GetFileNameFromPath(path)));
    static_cast<void>(rangeChoice.SetValue(kWholeSource));
    FillBankPopup(firstBank, 1);
    FillBankPopup(lastBank, 1);
    UpdateControls();
    UpdateReplaceText();
}

void QvDialogTndr_J4Patches::ClearSource()
{
    sourceKind = kNoSource;
    sourceBundle.reset();
    sourceTone.reset();
    sourceMemory.reset();
}

QvResult QvDialogTndr_J4Patches::OnDlgEvent(const QvEVENT& event)
{
    if (event.id == kQvEventControlUsed && u32(event.a1) == GetWndHandle()) {
        switch (u32(event.a2)) {
        case kRangeChoice:
            UpdateControls();
            UpdateReplaceText();
            break;
        case kFirstBank: {
            u32 first = 1;
            static_cast<void>(firstBank.GetSelectedData(first));  // none selected: from bank 1
            // Rebuilding the list selects its first entry, so a new first bank sets the range back
            // to that one bank.
            FillBankPopup(lastBank, first);
            UpdateReplaceText();
            break;
        }
        case kLastBank:
        case kOneTone:
        case kDestination: UpdateReplaceText(); break;
        default: break;
        }
        return kQvOK;
    }
    if (event.id != kEventTransfer)
        return kQvOK;
    // Reports and the final result share one event id and are told apart by a1. A final result
    // must therefore differ from kProgressReport, or the transfer would not be ended.
    if (event.a1 == kProgressReport) {
        static_cast<void>(progress.SetValue(event.a3));
        QvStringEx text;
        text.FormatSPrint("Transferring...%d%%", event.a3);
        static_cast<void>(status.SetText(text));
        return kQvOK;
    }
    // The transfer is ended before the message box opens, so the channel is closed and the
    // controls are back while the user reads the outcome.
    EndTransfer();
    ReportOutcome(event.a1);
    return kQvOK;
}

void QvDialogTndr_J4Patches::ReportOutcome(QvResult result)
{
    // This test has to precede the general failure test, because kErrInvalidTone is a failure code
    // as well and would get the other text.
    if (result == kErrInvalidTone)
        ShowMessageBox(kTitle, "Error transferring tones.\n\nInvalid tone file.", kStop);
    else if (QvFailed(result))
        ShowErrorMessageBox(kTitle, "Error transferring tones.", result, kStop);
    else
        ShowMessageBox(kTitle, "Transfer complete.", kNote);
}

bool QvDialogTndr_J4Patches::OnCommand(u32 command)
{
    switch (command) {
    case kCommandStartStop:
        if (transferActive)
            StopTransfer();
        else
            StartTransfer();
        return true;
    case kCommandChoose:
        static_cast<void>(ChooseSource());  // a refusal has told the user
        return true;
    default: return false;
    }
}

bool QvDialogTndr_J4Patches::OnOK()
{
    return OnCancel();
}

bool QvDialogTndr_J4Patches::OnCancel()
{
    if (!transferActive)
        return true;
    ShowMessageBox(kTitle,
                   "There are tone transfers currently active.\n\nClick the 'Cancel' button to stop the tone "
                   "transfers.",
                   kCaution);
    return false;
}

void QvDialogTndr_J4Patches::StartTransfer()
{
    if (sourceKind == kNoSource)
        return;
    // The link is taken before anything can fail, because PostResult needs it even when no worker
    // gets started.
    workerLink = GetLink();
    QvResult opened = channel.Open(usbDevice, kQvRDCIHostAddress, 0);
    if (QvFailed(opened)) {
        // A failed start takes the same way as a worker's result: the posted event makes
        // OnDlgEvent call EndTransfer and report the error, so cleaning up stays in one place.
        PostResult(opened);
        return;
    }
    dspVersion = 0;
    if (QvFailed(channel.GetDSPVersion(dspVersion)))
        dspVersion = 0;  // unknown: the blocks are upgraded, which an up-to-date device also reads
    transferActive = true;
    static_cast<void>(status.SetText("Transferring..."));
    static_cast<void>(status.Show(true));
    static_cast<void>(progress.SetValue(0));
    static_cast<void>(progress.Show(true));
    static_cast<void>(startStop.SetTitle("Cancel"));
    static_cast<void>(startStop.Enable(true));
    for (QvDlgCtrl_Mac* control : std::initializer_list<QvDlgCtrl_Mac*>{&chooseButton, &rangeChoice, &firstBank,
                                                                        &lastBank, &oneTone, &destination})
        static_cast<void>(control->Enable(false));
    // The range is read on the UI thread, after the controls have been disabled, and kept in a
    // member, so the worker needs no widget.
    transferRange = GetTransferRange();
    // A stop left over from the previous run would end the new one before its first tone, so the
    // flag is cleared before the thread starts.
    cancelRequested = false;
    worker = std::make_unique<QvThread>(&QvDialogTndr_J4Patches::TransferThreadEntry, this);
    const QvResult started = worker->Start();
    if (QvFailed(started)) {
        worker.reset();
        PostResult(started);
    }
}

void QvDialogTndr_J4Patches::StopTransfer()
{
    // The worker stops before its next tone and posts its final event, which
    // ends the transfer; the window keeps drawing meanwhile.
    cancelRequested = true;
    static_cast<void>(startStop.SetTitle("Stopping..."));
    static_cast<void>(startStop.Enable(false));
}

void QvDialogTndr_J4Patches::EndTransfer()
{
    // The worker goes before the channel is closed, because it writes through that channel.
    // Without a worker this step is skipped, as after a failed open.
    if (worker != nullptr) {
        // the worker has posted its last event, or stops before its next tone
        static_cast<void>(worker->TerminateObject());
        worker.reset();
    }
    static_cast<void>(channel.Close());  // nothing is left to send
    transferActive = false;
    static_cast<void>(status.Show(false));
    static_cast<void>(status.SetText(""));
    static_cast<void>(progress.Show(false));
    static_cast<void>(progress.SetValue(0));
    static_cast<void>(startStop.SetTitle("Go!"));
    static_cast<void>(chooseButton.Enable(true));
    // Brings back the range controls that fit the source, undoing the blanket disabling in
    // StartTransfer. The choose button is not handled there and is enabled separately.
    UpdateControls();
}

i32 QvDialogTndr_J4Patches::TransferThreadEntry(void* context)
{
    static_cast<QvDialogTndr_J4Patches*>(context)->TransferTones();
    return 0;
}

void QvDialogTndr_J4Patches::TransferTones()
{
    QvResult result = kQvOK;
    switch (sourceKind) {
    case kToneFile:
    case kBundleFile: result = TransferDocumentTones(transferRange); break;
    case kMemoryFile: result = TransferMemoryBlocks(transferRange); break;
    default: break;
    }
    // This is the worker's last act. The event is what makes the UI thread call EndTransfer;
    // without it transferActive would stay set and OnCancel would keep refusing to close.
    PostResult(result);
}

// Makes a block from each tone in steps: copy, translate for the device, double the image, upgrade
// if the DSP version asks for it, write. A tone that cannot be made into a block ends the run at
// once, and the slots written before it stay written.
QvResult QvDialogTndr_J4Patches::TransferDocumentTones(const Range& range)
{
    u32 bank = QvDocPatchLib::kNoBank;
    if (sourceKind == kBundleFile) {
        bank = sourceBundle->GetBankNamed("Tones");
        if (bank == QvDocPatchLib::kNoBank)
            return kErrInvalidTone;
    }
    // Given to tones that pass IsZRTone but carry version 0. It has to be set before Translate,
    // which works on the copy.
    QvVersion zrDefault;
    zrDefault.SetVersionNum(2, 1, 0, 0, 0);
    // The first failed write decides the outcome; the others are still tried.
    QvResult result = kQvOK;
    u8 block[kQvRDCIBlockBytes];
    for (u32 i = 0; i < range.count && !cancelRequested; ++i) {
        PostProgress(i, range.count);
        QvDocPatch* source =
            sourceKind == kToneFile ? sourceTone.get() : sourceBundle->GetPatchPtr(bank, range.source + i, 0);
        if (source == nullptr)
            return kErrInvalidTone;
        // Translation changes the document it is given. Working on a copy keeps the loaded source
        // as it was, so it can be sent again.
        QvDocPatch copy(*source);
        if (IsZRTone(copy.GetProductID()) && copy.GetProductVersion().GetVersion() == 0)
            copy.SetProductVersion(zrDefault);
        if (QvFailed(QvCWZRPatchTranslate::Translate(copy, deviceId, dspVersion)))
            return kErrInvalidTone;
        // The length is tested first, so GetPatchBuffer is not called for a tone whose size
        // differs from the fixed array it fills.
        if (copy.GetPatchBufferLength() != kQvRDCIBlockBytes || !copy.GetPatchBuffer(block))
            return kErrInvalidTone;
        // The first 2048 bytes are repeated in the second half; the loop then clears bytes 2048 +
        // 81 = 2129 and 2048 + 85 = 2133, leaving the first image untouched.
        std::copy(block, block + kImageBytes, block + kImageBytes);
        for (const u32 offset : kClearedInSecondImage)
            block[kImageBytes + offset] = 0;
        if (dspVersion < kPackedDsp200)
            static_cast<void>(QvDocPatch::UpgradePatchModels(block, true));  // an unchanged block is written as made
        // RangeOf keeps the slot at 127 or below, so the mask does not change it.
        const QvResult written = channel.WriteBlock((range.destination + i) & 0xFFFF, block);
        if (QvSucceeded(result))
            result = written;
    }
    return result;
}

// Blocks from a memory file skip the product translation: each is read, adapted to the DSP version
// and written. As with documents, a failed write does not stop the loop, but a failed read does.
QvResult QvDialogTndr_J4Patches::TransferMemoryBlocks(const Range& range)
{
    QvResult result = kQvOK;
    u8 block[kQvRDCIBlockBytes];
    for (u32 i = 0; i < range.count && !cancelRequested; ++i) {
        PostProgress(i, range.count);
        const QvResult read = sourceMemory->ReadBlock(range.source + i, block);
        if (QvFailed(read)) {
            // A file that ends inside the range (cut after it was chosen)
            // stops before the slot; nothing is written from stale data.
            return read == kQvFileErrEndOfFile ? kQvFileErrRead : read;
        }
        QvJ4MAdaptBlock(block, dspVersion);
        const QvResult written = channel.WriteBlock((range.destination + i) & 0xFFFF, block);
        if (QvSucceeded(result))
            result = written;
    }
    return result;
}

void QvDialogTndr_J4Patches::PostProgress(u32 done, u32 count)
{
    // The callers report before they handle a tone, so done counts the finished ones: with 128
    // tones the last report is 100 * 127 / 128 = 99. They call from inside a loop bounded by
    // count, so count is not 0 here.
    const i32 percent = i32(100 * done / count);
    // A waiting report is replaced: the bar needs only the newest.
    static_cast<void>(PostDialogEventUnique(*workerLink, kEventTransfer, kProgressReport, 0, percent, 0, 0, 0,
                                            nullptr));
}

void QvDialogTndr_J4Patches::PostResult(QvResult result)
{
    // Gone dialog or full queue: nobody is left to tell, or the dialog's
    // destructor ends the transfer.
    static_cast<void>(PostDialogEvent(*workerLink, kEventTransfer, result, 0, 0, 0, 0, 0, nullptr));
}
