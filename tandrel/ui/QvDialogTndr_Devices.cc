/*
 * Lists the candidate devices and lets the user choose one, while USB devices come and go. The
 * candidates belong to the caller and are changed in place; the rows and chosen hold plain
 * pointers to them, so rows and a leaving choice are cleared before a device is erased, and
 * FillList then builds the rows anew. Clicks and keys pass through HandleCarbonEvent, which posts
 * events to the dialog that OnDlgEvent carries out later. A device that is not listed comes from
 * the inner no-devices dialog and joins the candidates.
 */
#include "QvDialogTndr_Devices.h"

#include "QvDialogTndr_NoDevices.h"
#include "QvDlgCtrlTyped.h"
#include "QvTandrelDevice.h"
#include "QvTndrDeviceChoices.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <iterator>

namespace {

// Posted to itself, so that they run once GTK has applied the click or key
// to the list.
constexpr u32 kEventListUsed = 0x80010101;
constexpr u32 kEventListDoubleClicked = 0x80010102;

// The platform events OnInit asks for; a type that HandleCarbonEvent is to react to belongs here
// too.
constexpr QvPlatformEventType kEventTypes[] = {QvPlatformEvents::kControlHit, QvPlatformEvents::kRawKeyUp,
                                               QvPlatformEvents::kMouseDown, QvPlatformEvents::kControlClick};

struct Column {
    const char* title;
    u32 propertyId;
    u32 widthPercent;
    u32 flags;
};
constexpr Column kColumns[] = {
    {"Device", QvDialogTndr_Devices::kColumnDevice, 25, 3},
    {"Connection", QvDialogTndr_Devices::kColumnConnection, 21, 1},
    {"MIDI In", QvDialogTndr_Devices::kColumnMIDIIn, 28, 1},
    {"MIDI Out", QvDialogTndr_Devices::kColumnMIDIOut, 28, 1},
};

// The mask marks the text as the one part of the cell that is set.
QvLVItemOstrap::CELL TextCell(const QvStringEx& text)
{
    QvLVItemOstrap::CELL cell;
    cell.mask = kQvCellText;
    cell.text = text;
    return cell;
}

}  // namespace

// candidates is kept by reference and must outlive the dialog; devices added or dropped here are
// added or dropped for the caller as well.
QvDialogTndr_Devices::QvDialogTndr_Devices(QvTndrHWMgr& devices, Candidates& candidates, const QvStringEx& appName,
                                           bool startUp, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "DeviceList", kSignature, parent),
      devices(devices),
      candidates(candidates),
      appName(appName),
      startUp(startUp)
{
}

bool QvDialogTndr_Devices::OnInit()
{
    list.Attach(GetControl(kList));
    for (u32 i = 0; i < std::size(kColumns); ++i) {
        const Column& column = kColumns[i];
        static_cast<void>(list.AddColumn(i, column.title, 0, column.propertyId, column.widthPercent, column.flags));
    }
    FillList();
    // Plugs are followed only once the list is attached and filled, since their handlers rebuild
    // it.
    plugs.Register(GetLink());
    AddEventTypes(std::size(kEventTypes), kEventTypes);
    SetInitialised(true);
    return true;
}

void QvDialogTndr_Devices::OnDestroy()
{
    plugs.Unregister();
    list.Detach();
}

// Builds the rows from scratch and selects the first candidate, so an earlier selection is lost.
// With no candidates the loop does not run, front() is never reached, and the OK button ends up
// disabled.
void QvDialogTndr_Devices::FillList()
{
    static_cast<void>(list.RemoveAllItems());
    for (const std::unique_ptr<QvTandrelDevice>& device : candidates) {
        QvLVItemOstrap* row = list.AddItem(nullptr);
        if (row == nullptr)
            continue;
        // OnOK reads this pointer back as the choice; the row does not own the device.
        row->SetData(device.get());
        const QvTndrDeviceRowTexts texts = QvTndrDeviceChoices::RowTexts(QvTndrDeviceChoices::FactsOf(*device));
        static_cast<void>(list.UpdateItem(row, kColumnDevice, TextCell(texts.device)));
        static_cast<void>(list.UpdateItem(row, kColumnConnection, TextCell(texts.connection)));
        static_cast<void>(list.UpdateItem(row, kColumnMIDIIn, TextCell(texts.midiIn)));
        static_cast<void>(list.UpdateItem(row, kColumnMIDIOut, TextCell(texts.midiOut)));
        if (device == candidates.front())
            static_cast<void>(list.SetSelection(row, true));
    }
    QvDlgCtrl_StaticText heading;
    heading.Attach(GetControl(kHeading));
    static_cast<void>(heading.SetText(QvTndrDeviceChoices::DeviceListHeading(candidates.size())));
    heading.Detach();
    RefreshOKButton();
}

// One selected row or several enable the button, but OnOK accepts exactly one.
void QvDialogTndr_Devices::RefreshOKButton()
{
    QvArray<QvLVItemOstrap*> selected(4, 4);
    static_cast<void>(list.GetSelection(selected));
    static_cast<void>(EnableControl(kOKButton, selected.GetCount() > 0));
}

QvResult QvDialogTndr_Devices::OnDlgEvent(const QvEVENT& event)
{
    auto* usbDevice = static_cast<QvUSBDevice*>(event.p);
    switch (event.id) {
    case QvTndrDeviceDialogs::kEventDeviceRemoved: OnDeviceRemoved(usbDevice); break;
    case QvTndrDeviceDialogs::kEventDeviceArrived: OnDeviceArrived(usbDevice); break;
    case kEventListUsed: RefreshOKButton(); break;
    // A double click does the work of the OK button: OnOK stores the choice, and the dialog ends
    // only if there was one.
    case kEventListDoubleClicked:
        if (OnOK())
            EndDlg(kQvDlgResultOK);
        break;
    default: break;
    }
    return kQvOK;
}

void QvDialogTndr_Devices::OnDeviceRemoved(QvUSBDevice* usbDevice)
{
    // The rows point at the devices: they go first; so does a choice of one
    // that leaves before the run has ended.
    static_cast<void>(list.RemoveAllItems());
    // Has to come before the erase, which destroys the device that chosen points at.
    if (chosen != nullptr && chosen->GetUSBDevice() == usbDevice)
        chosen = nullptr;
    // One USB device can stand behind several candidates, as MakeDevices returns a list, so all
    // that share it go.
    std::erase_if(candidates, [usbDevice](const std::unique_ptr<QvTandrelDevice>& device) {
        return device->GetUSBDevice() == usbDevice;
    });
    FillList();
}

void QvDialogTndr_Devices::DropUnpluggedCandidates()
{
    // Removals that came while the inner dialog ran went to it alone.
    const auto unplugged = [](const QvTandrelDevice& device) {
        // A candidate without a USB device cannot be unplugged in this sense and stays.
        return device.GetUSBDevice() != nullptr && !device.GetUSBDevice()->IsConnected();
    };
    const auto listedUnplugged = [&](const std::unique_ptr<QvTandrelDevice>& device) { return unplugged(*device); };
    // Leaving early keeps the user's selection, which FillList would move back to the first row.
    if (std::ranges::none_of(candidates, listedUnplugged))
        return;
    static_cast<void>(list.RemoveAllItems());
    if (chosen != nullptr && unplugged(*chosen))
        chosen = nullptr;
    std::erase_if(candidates, listedUnplugged);
    FillList();
}

void QvDialogTndr_Devices::OnDeviceArrived(QvUSBDevice* usbDevice)
{
    // An arrival may name a device that is already listed; it is not made a second time, but the
    // rows are still refreshed.
    const bool listed = std::ranges::any_of(candidates, [usbDevice](const std::unique_ptr<QvTandrelDevice>& device) {
        return device->GetUSBDevice() == usbDevice;
    });
    if (!listed) {
        // MakeDevices may return empty entries, and FillList dereferences each candidate, so these
        // are left out.
        for (std::unique_ptr<QvTandrelDevice>& device : QvTndrDeviceDialogs::MakeDevices(devices, usbDevice))
            if (device != nullptr)
                candidates.push_back(std::move(device));
    }
    FillList();
}

bool QvDialogTndr_Devices::HandleCarbonEvent(const QvPlatformEvent& event)
{
    // Keys name the control with the keyboard focus.
    const bool onList = event.control != nullptr && event.control == list.GetControl();
    if ((event.type == QvPlatformEvents::kControlHit || event.type == QvPlatformEvents::kRawKeyUp) && onList)
        static_cast<void>(PostEvent(QvEVENT(kEventListUsed)));
    // The list takes its own presses, so a double click in it reaches the
    // window as the list's click; one elsewhere as the window's mouse-down.
    const bool doubleClick = event.clickCount == 2 && (event.type == QvPlatformEvents::kMouseDown ||
                                                       (event.type == QvPlatformEvents::kControlClick && onList));
    // A double click elsewhere in the window also reaches this point; it counts only while the
    // list has the keyboard focus.
    if (doubleClick && ListHasFocus())
        static_cast<void>(PostEvent(QvEVENT(kEventListDoubleClicked)));
    // Events are only watched here and never claimed, whatever was posted.
    return false;
}

bool QvDialogTndr_Devices::ListHasFocus() const
{
    GtkWidget* control = list.GetControl();
    return control != nullptr && gtk_window_get_focus(GetWndRef()) == control;
}

bool QvDialogTndr_Devices::OnOK()
{
    QvArray<QvLVItemOstrap*> selected(4, 4);
    static_cast<void>(list.GetSelection(selected));
    // With no row or several rows selected the dialog stays open and chosen is left as it was.
    if (selected.GetCount() != 1)
        return false;
    chosen = static_cast<QvTandrelDevice*>((*selected.Get(0))->GetData());
    return chosen != nullptr;
}

bool QvDialogTndr_Devices::OnCommand(u32 command)
{
    if (command != kCommandNotListed)
        return false;
    RunNoDevices();
    return true;
}

// Runs the inner dialog and, if it yields a device, ends this one with that device as the choice.
void QvDialogTndr_Devices::RunNoDevices()
{
    // Only the inner dialog follows plugs while it runs.
    plugs.Unregister();
    QvDialogTndr_NoDevices noDevices(devices, appName, false, GetWndRef());
    const i32 answer = noDevices.DoModal(true);
    plugs.Register(GetLink());
    // Comes before the answer is looked at, so that unplugged devices leave the list after a
    // cancelled inner dialog too, and none of them can match below.
    DropUnpluggedCandidates();
    if (answer != kQvDlgResultOK)
        return;
    std::unique_ptr<QvTandrelDevice> made = noDevices.TakeChosenDevice();
    if (made == nullptr)
        return;
    QvTandrelDevice* taken = nullptr;
    for (const std::unique_ptr<QvTandrelDevice>& device : candidates) {
        // The same device id and the same attribute flags count as the same device. A match on the
        // id alone is not enough: the new object then joins the list beside the old one.
        if (device->GetDeviceID() == made->GetDeviceID() && device->GetAttrFlags() == made->GetAttrFlags()) {
            taken = device.get();  // made goes: the listed object stands for it
            break;
        }
    }
    if (taken == nullptr) {
        // The pointer is taken before the move; it stays valid, because moving a unique_ptr hands
        // over ownership and leaves the object where it is.
        taken = made.get();
        candidates.push_back(std::move(made));
    }
    chosen = taken;
    // Ends the dialog directly, as OnOK would read the selected row and overwrite chosen with it.
    EndDlg(kQvDlgResultOK);
}

bool QvDialogTndr_Devices::OnCancel()
{
    // Cleared before the question, so a run that ends by Cancel leaves no choice behind; if the
    // user stays, the next OK sets it again from the selected row.
    chosen = nullptr;
    return QvTndrDeviceDialogs::MayCancel(startUp, appName,
                                          "Since the application requires that a device be specified,\nclicking "
                                          "Cancel will exit the application.\n\nAre you sure you want to exit?");
}
