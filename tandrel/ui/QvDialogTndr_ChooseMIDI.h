// QvDialogTndr_ChooseMIDI: connects to a device by hand. The user picks a
// MIDI output port, a MIDI input port and the model ("ChooseMIDI",
// signature 7TCM); OK verifies the choice with a device inquiry over that
// pair and, unless the user goes on without verification, stays open until
// a device answers. Created, run modally and destroyed by the no-device
// dialog on the UI thread, which reads the choice after a run that ended
// with kQvDlgResultOK.
#pragma once

#include "QvDlgCtrl_PopupMenu.h"
#include "QvMIDIDeviceRecord.h"
#include "QvOstrapDialog.h"

class QvDialogTndr_ChooseMIDI : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TCM");
    enum : u32 { kInPopup = 1, kOutPopup = 2, kModelPopup = 3 };
    // How long a device has to answer the inquiry.
    static constexpr u32 kInquiryWaitMs = 1000;

    // appName titles the failure messages.
    QvDialogTndr_ChooseMIDI(const QvStringEx& appName, GtkWindow* parent);

    const QvStringEx& GetOutPortName() const { return outPortName; }
    const QvStringEx& GetInPortName() const { return inPortName; }
    u32 GetChosenModel() const { return chosenModel; }
    // Whether a device answered on the chosen ports.
    bool IsVerified() const { return verified; }
    // The answering device's record; without verification the chosen model
    // with firmware version 0.
    const _QvMIDI_DEVICE& GetResult() const { return result; }

    bool OnInit() override;
    bool OnOK() override;
    void OnDestroy() override;

private:
    // Tells why the inquiry failed; true when the user goes on without
    // verification.
    bool ReportFailure(QvResult failure);

    QvStringEx appName;
    QvStringEx outPortName;
    QvStringEx inPortName;
    u32 chosenModel = 0;
    bool verified = false;
    _QvMIDI_DEVICE result;
    QvDlgCtrl_PopupMenu outPopup;
    QvDlgCtrl_PopupMenu inPopup;
    QvDlgCtrl_PopupMenu modelPopup;
};
