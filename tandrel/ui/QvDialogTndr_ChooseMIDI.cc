/*
 * Offers the system's MIDI ports and the known models in three popups and checks the choice with a
 * device inquiry. OnInit fills the popups and resets the result; OnOK copies the selection, opens
 * a link over the two ports for one inquiry and keeps the answering device's record. If the
 * inquiry fails, ReportFailure either keeps the dialog open or lets the user go on, in which case
 * the result is made from the chosen model and verified stays false.
 */
#include "QvDialogTndr_ChooseMIDI.h"

#include "DeviceNameTable.h"
#include "IQvMIDISys.h"
#include "PzMIDI.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvTndrDeviceChoices.h"
#include "QvTndrHWMgr.h"

namespace {

constexpr u32 kNoId = 0xFFFFFFFF;
constexpr u32 kAlertOKCancel = 3;
constexpr u32 kAlertOK = 1;
constexpr i32 kCaution = -3;

// Leaves out the ports that IsMakerUSBPortName recognises, so a popup position need not match the
// index in names; OnOK therefore reads the port back by its text.
void FillPorts(QvDlgCtrl_PopupMenu& popup, const QvArray<QvStringEx>& names, bool outputPorts)
{
    static_cast<void>(popup.DeleteAllItems());
    for (u32 i = 0; i < names.GetCount(); ++i) {
        const QvStringEx& name = *names.Get(i);
        if (!QvTndrDeviceChoices::IsMakerUSBPortName(name, outputPorts))
            static_cast<void>(popup.AddItem(name, 0, false));
    }
    static_cast<void>(popup.SetValue(1));
}

}  // namespace

QvDialogTndr_ChooseMIDI::QvDialogTndr_ChooseMIDI(const QvStringEx& appName, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "ChooseMIDI", kSignature, parent), appName(appName)
{
}

bool QvDialogTndr_ChooseMIDI::OnInit()
{
    QvArray<QvStringEx> outNames(8, 8);
    QvArray<QvStringEx> inNames(8, 8);
    // Without a MIDI system both name arrays stay empty, and the dialog still opens with empty
    // port popups.
    if (IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI)) {
        system->GetMIDIOutPortNames(outNames);
        system->GetMIDIInPortNames(inNames);
        PzMIDI::ReleaseMIDISystem(system);
    }
    outPopup.Attach(GetControl(kOutPopup));
    inPopup.Attach(GetControl(kInPopup));
    modelPopup.Attach(GetControl(kModelPopup));
    FillPorts(outPopup, outNames, true);
    FillPorts(inPopup, inNames, false);

    static_cast<void>(modelPopup.DeleteAllItems());
    const QvArray<u32> models = QvTndrDeviceChoices::MIDIModels();
    // The device id travels as the item's data, so OnOK gets the model without comparing names.
    for (u32 i = 0; i < models.GetCount(); ++i)
        static_cast<void>(modelPopup.AddItem(GetMIDIDeviceName(*models.Get(i)), *models.Get(i), false));
    static_cast<void>(modelPopup.SetValue(1));

    verified = false;
    result = _QvMIDI_DEVICE{};
    // Stands until a device answers or the user goes on without verification.
    result.deviceId = kNoId;
    SetInitialised(true);
    return true;
}

bool QvDialogTndr_ChooseMIDI::OnOK()
{
    // none selected: the empty name, which the inquiry reports
    static_cast<void>(outPopup.GetSelectedText(outPortName));
    static_cast<void>(inPopup.GetSelectedText(inPortName));
    u32 model = 0;
    static_cast<void>(modelPopup.GetSelectedData(model));
    // 0 means that no model was picked; the check comes before any port is opened.
    if (model == 0) {
        ShowMessageBox("Quorvel Tandrel", "Please choose a Quorvel device from the drop down list.", kCaution);
        return false;
    }
    chosenModel = model;

    QvResult answer = kQvOK;
    {
        // The link's ports are released and the link gone before the result
        // is judged, whatever it is.
        QvMIDIDeviceIO io(kQvMIDISysExRingSize);
        static_cast<void>(io.AttachSysIOPorts(&outPortName, &inPortName));  // a missing port fails the open
        answer = QueryMIDIDevice(io, kInquiryWaitMs, chosenModel, false);
        // The record has to be copied out while io still exists, as the link ends with this block.
        if (QvSucceeded(answer))
            result = io.GetCurDetectedDevice();
        static_cast<void>(io.ReleaseIOPorts());  // the answer is read; only the link goes
    }
    if (QvSucceeded(answer)) {
        verified = true;
        return true;
    }
    verified = false;
    return ReportFailure(answer);
}

bool QvDialogTndr_ChooseMIDI::ReportFailure(QvResult failure)
{
    const QvTndrInquiryReport report = QvTndrDeviceChoices::InquiryFailureReport(failure);
    // Only failures marked askToProceed give the user a choice; after the others the dialog stays
    // open for another try.
    if (!report.askToProceed) {
        ShowMessageBox(appName, report.text, kCaution);
        return false;
    }
    const u32 choice = ShowStandardAlert(
        "Failed to connect to Quorvel device",
        "If you are sure that your MIDI Out is connected to the MIDI Input of the correct device,\nyou may proceed "
        "without verification using your selected MIDI ports.\n\nOtherwise, press cancel to try again.",
        kCaution, kAlertOKCancel);
    if (choice != kAlertOK)
        return false;
    // Nothing answered, so the record is put together from the user's word: the chosen model with
    // version 0.
    result.deviceId = chosenModel;
    result.version = 0;
    return true;
}

void QvDialogTndr_ChooseMIDI::OnDestroy()
{
    outPopup.Detach();
    inPopup.Detach();
    modelPopup.Detach();
}
