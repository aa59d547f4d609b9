/*
 * Follows the list's selection and turns it into instructions: SetUpControls attaches the wrappers
 * and asks for the events, HandleCarbonEvent answers those of the list by posting, and OnDlgEvent
 * then calls the subclass's ShowInstructions. SetUpControls must run before AddRow and
 * SetInstructions, which use the attached controls. A unit's id travels in its row's data and
 * comes back through GetSelectedId.
 */
#include "QvDialogTndr_WirelessChoice.h"

#include "DeviceNameTable.h"
#include "QvMessageBox.h"
#include "QvSystemUtils.h"
#include "QvTndrReleaseDB.h"

#include <iterator>

namespace {

// Posted to itself so that the instructions follow the list once GTK has
// applied the click or key.
constexpr u32 kEventListUsed = 0x80010101;

constexpr QvPlatformEventType kEventTypes[] = {QvPlatformEvents::kControlHit, QvPlatformEvents::kRawKeyUp};

// The controls of the texts, in the order of the wrappers.
constexpr u32 kTextControls[] = {3, 10, 4, 5, 6, 7, 8, 9};
constexpr u32 kColumnProperty = 0;
constexpr u32 kColumnWidthPercent = 120;
constexpr u32 kColumnFlags = 1;

bool IsWebAddress(const QvStringEx& address)
{
    return address.Compare("http://", 7) == 0 || address.Compare("https://", 8) == 0;
}

}  // namespace

QvDialogTndr_WirelessChoice::QvDialogTndr_WirelessChoice(const QvTndrWirelessHost& host, QvUSBDevice& receiver,
                                                         const char* windowName, u32 signature, GtkWindow* parent)
    : QvOstrapDialog(nullptr, windowName, signature, parent), host(host), receiver(receiver)
{
}

void QvDialogTndr_WirelessChoice::SetUpControls()
{
    AddEventTypes(std::size(kEventTypes), kEventTypes);
    // texts[0] gets control 3, texts[1] the title 10, texts[2] to texts[6] the steps 4 to 8 and
    // texts[7] control 9; SetInstructions relies on these places.
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i].Attach(GetControl(kTextControls[i]));
    list.Attach(GetControl(kList));
    static_cast<void>(list.AddColumn(0, "", 0, kColumnProperty, kColumnWidthPercent, kColumnFlags));
}

QvLVItemOstrap* QvDialogTndr_WirelessChoice::AddRow(u32 id)
{
    QvLVItemOstrap* row = list.AddItem(nullptr);
    if (row == nullptr)
        return nullptr;
    // The pointer field holds the id itself, not an address, so it must not be followed or freed.
    row->SetData(reinterpret_cast<void*>(uintptr_t(id)));
    QvLVItemOstrap::CELL cell;
    cell.mask = kQvCellText;
    cell.text = GetMIDIDeviceName(id);
    static_cast<void>(list.UpdateItem(row, kColumnProperty, cell));
    return row;
}

u32 QvDialogTndr_WirelessChoice::GetSelectedId() const
{
    QvArray<QvLVItemOstrap*> selected(4, 4);
    static_cast<void>(list.GetSelection(selected));
    // No selection and a multiple one both give kNoId.
    if (selected.GetCount() != 1)
        return QvTndrWireless::kNoId;
    return u32(reinterpret_cast<uintptr_t>((*selected.Get(0))->GetData()));
}

void QvDialogTndr_WirelessChoice::SetInstructions(u32 id, const std::vector<const char*>& steps, bool shown)
{
    static_cast<void>(texts[1].SetText(QvTndrWireless::WithModel("%s Connection Instructions:", id)));
    // Missing steps are emptied so that those of the unit shown before do not stay: three steps
    // fill texts[2] to texts[4] and clear texts[5] and texts[6]. A sixth step would be ignored.
    for (size_t i = 0; i < 5; ++i)
        static_cast<void>(texts[i + 2].SetText(i < steps.size() ? QvTndrWireless::WithModel(steps[i], id)
                                                                : QvStringEx()));
    for (QvDlgCtrl_StaticText& text : texts)
        static_cast<void>(text.Show(shown));
}

bool QvDialogTndr_WirelessChoice::HandleCarbonEvent(const QvPlatformEvent& event)
{
    const bool onList =
        event.controlKind == QvControlKind::kList || (event.control != nullptr && event.control == list.GetControl());
    if ((event.type == QvPlatformEvents::kControlHit || event.type == QvPlatformEvents::kRawKeyUp) && onList)
        static_cast<void>(PostEvent(QvEVENT(kEventListUsed)));
    return false;
}

// kEventListUsed is known only in this source, so a subclass that overrides this must pass other
// events on to it, or the instructions stop following the list.
QvResult QvDialogTndr_WirelessChoice::OnDlgEvent(const QvEVENT& event)
{
    if (event.id == kEventListUsed)
        ShowInstructions();
    return kQvOK;
}

bool QvDialogTndr_WirelessChoice::OnCommand(u32 command)
{
    if (command != kSupportCommand)
        return false;
    QvStringEx address;
    if (host.releaseDB != nullptr)
        address = host.releaseDB->MakeTandrelURL("support", GetSelectedId(), u32(0));
    // Only web addresses go to the opener, as an argument.
    if (address.IsEmpty() || !IsWebAddress(address) || !QvSystemUtils::OpenExternalHTML(address, false)) {
        QvStringEx text("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n");
        text += address;
        ShowMessageBox(host.productName, text, QvTndrWireless::kStop);
    }
    // True also when the browser did not open: the command has been dealt with.
    return true;
}

void QvDialogTndr_WirelessChoice::ReportNoConnection(const char* text)
{
    ShowMessageBox(host.productName, text, QvTndrWireless::kNote);
    host.ForgetUSBDevice();
}

bool QvDialogTndr_WirelessChoice::OnCancel()
{
    // The creator reads the id after the run, so a cancelled one must report none.
    chosenId = QvTndrWireless::kNoId;
    return true;
}

void QvDialogTndr_WirelessChoice::OnDestroy()
{
    list.Detach();
    for (QvDlgCtrl_StaticText& text : texts)
        text.Detach();
}
