// QvDialogTndr_J4Patches: writes chosen tones into chosen tone slots of a J4
// device ("J4Patches", signature 7TJP) without a firmware update. The source
// is a device memory file (all 128 slots), the "Tones" bank of a bundle, or
// one tone file of an older generation, translated on the way. A worker
// thread writes one 4096-byte block per slot through the device command
// channel and reports by posting events through the dialog's link; the
// source and range controls stay disabled while it runs, so nothing it reads
// changes under it. Stop only raises a flag the worker reads before each
// tone: the window keeps drawing, and the worker's final event ends the
// transfer. Created, run modally and destroyed on the UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvDlgCtrl_PopupMenu.h"
#include "QvOstrapDialog.h"
#include "QvRDCIComm.h"

#include <atomic>
#include <memory>

class QvDocPatch;
class QvDocPatchLib;
class QvJ4MReader;
class QvThread;
class QvUSBDevice;

class QvDialogTndr_J4Patches : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TJP");
    enum : u32 {
        kFileName = 1,
        kChooseButton = 2,
        kRangeChoice = 3,
        kFirstBank = 4,
        kLastBank = 5,
        kOneTone = 6,
        kModelName = 7,
        kDestination = 8,
        kReplaceText = 9,
        kStatus = 10,
        kProgress = 11,
        kStartStop = 12,
    };
    static constexpr u32 kCommandChoose = QvFourCC("7TCF");
    static constexpr u32 kCommandStartStop = QvFourCC("7TSS");
    // Posted by the worker: a1 kProgressReport with a3 the percent, or the
    // transfer's final result.
    static constexpr u32 kEventTransfer = 0x800F0001;
    static constexpr i32 kProgressReport = 2;
    static constexpr u32 kSlotCount = 128;
    // A source tone that is missing or cannot be made into a J4 block.
    static constexpr QvResult kErrInvalidTone = QvFailureCode(0x80008001u);

    enum SourceKind : u32 { kNoSource = 0, kToneFile = 1, kBundleFile = 2, kMemoryFile = 3 };
    // Range choices of control 3.
    enum : u32 { kWholeSource = 1, kWholeBanks = 2, kSingleTone = 3 };

    struct Range {
        u32 source = 0;
        u32 destination = 0;
        u32 count = 0;
        bool operator==(const Range&) const = default;
    };
    // What the range controls say: the choice, popup 4's bank (1-based),
    // popup 5's index (the number of banks), popup 6's and popup 8's
    // indexes (1-based slots).
    struct RangeControls {
        u32 choice = kWholeSource;
        u32 firstBank = 1;
        u32 bankCount = 1;
        u32 oneTone = 1;
        u32 destination = 1;
    };

    // device: the J4 device the tones go to (the caller's); tonesFolder: where
    // the open dialog starts.
    QvDialogTndr_J4Patches(QvUSBDevice* device, const QvStringEx& tonesFolder, GtkWindow* parent);
    // Ends a transfer still running (waiting for the worker) first.
    ~QvDialogTndr_J4Patches() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    bool OnOK() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

    // The open dialog, then LoadSource of the chosen file; false when
    // cancelled or refused.
    bool ChooseSource();
    // Recognises path as a memory file, a bundle or a tone file and makes it
    // the source; an unusable file is refused with a message and the
    // previous source stays.
    bool LoadSource(const QvStringEx& path);
    // The transfer range the controls give now.
    Range GetTransferRange() const;
    u32 GetSourceToneCount() const;
    u32 GetSourceKind() const { return sourceKind; }
    u32 GetDeviceID() const { return deviceId; }
    bool IsTransferActive() const { return transferActive; }

    // "1A" .. "32D".
    static QvStringEx ToneSlotName(u32 slot);
    // The range of the controls over a source of sourceCount tones, never
    // past the last slot.
    static Range RangeOf(const RangeControls& controls, u32 sourceCount);
    // "Replacing Tone: 1A" or "Replacing Tones: 1A to 2B".
    static QvStringEx ReplaceText(const Range& range);

private:
    static i32 TransferThreadEntry(void* context);
    void StartTransfer();
    void StopTransfer();
    // Harmless when nothing runs.
    void EndTransfer();
    void TransferTones();
    [[nodiscard]] QvResult TransferDocumentTones(const Range& range);
    [[nodiscard]] QvResult TransferMemoryBlocks(const Range& range);
    // Worker: reports through the link.
    void PostProgress(u32 done, u32 count);
    void PostResult(QvResult result);
    void ReportOutcome(QvResult result);
    void ClearSource();
    void SourceChanged(const QvStringEx& path);
    void FillBankPopup(QvDlgCtrl_PopupMenu& popup, u32 first);
    void UpdateControls();
    void UpdateReplaceText();
    // A popup's 1-based selected index, 1 when none.
    static u32 IndexOf(const QvDlgCtrl_Mac& control);

    QvDlgCtrl_StaticText fileName;
    QvDlgCtrl_Button chooseButton;
    QvDlgCtrl_Radio rangeChoice;
    QvDlgCtrl_PopupMenu firstBank;
    QvDlgCtrl_PopupMenu lastBank;
    QvDlgCtrl_PopupMenu oneTone;
    QvDlgCtrl_StaticText modelName;
    QvDlgCtrl_PopupMenu destination;
    QvDlgCtrl_StaticText replaceText;
    QvDlgCtrl_StaticText status;
    QvDlgCtrl_Progress progress;
    QvDlgCtrl_Button startStop;

    QvStringEx tonesFolder;
    u32 deviceId = 0;
    u32 dspVersion = 0;
    u32 sourceKind = kNoSource;
    std::unique_ptr<QvDocPatchLib> sourceBundle;
    std::unique_ptr<QvDocPatch> sourceTone;
    std::unique_ptr<QvJ4MReader> sourceMemory;
    bool transferActive = false;
    std::atomic<bool> cancelRequested{false};
    // The range taken when the transfer started; the worker's.
    Range transferRange;
    std::unique_ptr<QvThread> worker;
    // The link the worker posts through, kept for its whole run.
    std::shared_ptr<QvDialogLink> workerLink;
    QvUSBDevice* usbDevice;
    QvRDCIComm channel;
};
