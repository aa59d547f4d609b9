/*
 * Lets the user supply a device when none was found, and leaves the result in chosen. Three paths
 * fill it: an arrival event in OnDlgEvent, the port selection in ChooseMIDIPorts, and OnOK, which
 * builds a device from the model popup. The first two close the dialog themselves through EndDlg.
 * Plug watching runs from OnInit to OnDestroy.
 */
#include "QvDialogTndr_NoDevices.h"

#include "DeviceNameTable.h"
#include "PzMIDI.h"
#include "QvDialogTndr_ChooseMIDI.h"
#include "QvDlgCtrlTyped.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTndrDeviceChoices.h"
#include "QvTndrHWMgr.h"

namespace {

constexpr i32 kNote = -2;

std::unique_ptr<QvTandrelDevice> MakeUnconnected(const QvStringEx& in, const QvStringEx& out,
                                                 const _QvMIDI_DEVICE* record)
{
    return std::make_unique<QvTandrelDevice>(nullptr, in, out, record, PzMIDI::eMIDISys_CoreMIDI);
}

}  // namespace

QvDialogTndr_NoDevices::QvDialogTndr_NoDevices(QvTndrHWMgr& devices, const QvStringEx& appName, bool startUp,
                                               GtkWindow* parent)
    : QvOstrapDialog(nullptr, startUp ? "NoDevices_Startup" : "NoDevices", kSignature, parent),
      devices(devices),
      appName(appName),
      startUp(startUp)
{
}

bool QvDialogTndr_NoDevices::OnInit()
{
    QvStringEx heading = QvTndrDeviceChoices::NoDeviceHeading(devices.GetUnsupportedFound());
    if (startUp)
        heading += " Quorvel Tandrel requires a device to work with.";
    QvDlgCtrl_StaticText headingText;
    headingText.Attach(GetControl(kHeading));
    static_cast<void>(headingText.SetText(heading));
    headingText.Detach();
    modelPopup.Attach(GetControl(kModelPopup));
    static_cast<void>(modelPopup.DeleteAllItems());
    const QvArray<u32> models = QvTndrDeviceChoices::USBModels();
    // Each entry carries its model ID as data, and OnOK reads that ID back through
    // GetSelectedData, so the visible names can change freely.
    for (u32 i = 0; i < models.GetCount(); ++i)
        static_cast<void>(modelPopup.AddItem(GetMIDIDeviceName(*models.Get(i)), *models.Get(i), false));
    static_cast<void>(modelPopup.SetValue(1));
    plugs.Register(GetLink());
    // A repeated run of the same object starts without a device left from the one before.
    chosen.reset();
    SetInitialised(true);
    return true;
}

void QvDialogTndr_NoDevices::OnDestroy()
{
    plugs.Unregister();
    modelPopup.Detach();
}

QvResult QvDialogTndr_NoDevices::OnDlgEvent(const QvEVENT& event)
{
    // Once a device is chosen, later arrivals are ignored, so a second plug cannot replace it. The
    // id is tested before event.p is cast to a USB device.
    if (event.id != QvTndrDeviceDialogs::kEventDeviceArrived || chosen != nullptr)
        return kQvOK;
    std::vector<std::unique_ptr<QvTandrelDevice>> made =
        QvTndrDeviceDialogs::MakeDevices(devices, static_cast<QvUSBDevice*>(event.p));
    if (made.empty())
        return kQvOK;
    chosen = std::move(made.front());  // the others go with made
    EndDlg(kQvDlgResultOK);
    return kQvOK;
}

bool QvDialogTndr_NoDevices::OnCommand(u32 command)
{
    if (command != kCommandChooseMIDI)
        return false;
    ChooseMIDIPorts();
    return true;
}

void QvDialogTndr_NoDevices::ChooseMIDIPorts()
{
    QvDialogTndr_ChooseMIDI choice(appName, GetWndRef());
    if (choice.DoModal(true) != kQvDlgResultOK)
        return;
    const _QvMIDI_DEVICE record = choice.GetResult();
    auto device = MakeUnconnected(choice.GetInPortName(), choice.GetOutPortName(), &record);
    // An unverified choice has only the user's word for the model, so that model is forced on the
    // device.
    if (!choice.IsVerified())
        device->ForceID(choice.GetChosenModel());
    chosen = std::move(device);
    EndDlg(kQvDlgResultOK);
}

bool QvDialogTndr_NoDevices::OnOK()
{
    u32 model = 0;
    static_cast<void>(modelPopup.GetSelectedData(model));
    // Both 0 and 0xFFFFFFFF count as no selection; model starts at 0, so a call that writes
    // nothing is refused too.
    if (model == 0 || model == 0xFFFFFFFF) {
        ShowMessageBox(appName, "Please select a device.", kNote);
        return false;
    }
    // A device that was already set up is kept instead of being replaced by an unconnected one.
    if (chosen != nullptr)
        return true;
    auto device = MakeUnconnected(QvStringEx(), QvStringEx(), nullptr);
    device->ForceID(model);
    chosen = std::move(device);
    return true;
}

bool QvDialogTndr_NoDevices::OnCancel()
{
    // Dropped before the question is asked, so a user who decides to stay continues with no device
    // chosen.
    chosen.reset();
    return QvTndrDeviceDialogs::MayCancel(startUp, appName,
                                          "Since the application requires that a device be specified, clicking "
                                          "Cancel will exit the application.\n\nAre you sure you want to exit?");
}
