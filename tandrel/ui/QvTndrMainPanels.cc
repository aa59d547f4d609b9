// The main window's updates list, its buttons and description, the busy
// state, the device and account panels, the bundles page and the status
// line.
#include "QvDialogTndr_Main.h"
#include "QvErrorText.h"
#include "QvTndrDevicePictures.h"
#include "QvTndrItemState.h"
#include "QvTndrPanelTexts.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <array>
#include <vector>

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;
namespace States = QvTndrItemState;

// Gives the entry stored behind a row, or null. Category rows get no entry from BuildUpdateList,
// so callers treat a null result as "a category row or nothing selected" and must test it before
// use.
SOFTWARE* EntryOf(const QvLVItemOstrap* row)
{
    return row != nullptr ? static_cast<SOFTWARE*>(row->GetData()) : nullptr;
}

// One entry row as the list shows it.
struct EntryRow {
    SOFTWARE* entry = nullptr;
    u32 icon = 0;
    QvStringEx installed;
    QvStringEx newest;
};

using CategoryRows = std::array<std::vector<EntryRow>, States::kCategoryCount>;

// Writes a cell's text and icon (0: none) unless it shows them already, so
// that an unchanged row is neither stored again nor redrawn.
void ShowCell(QvDlgCtrl_ListView& list, QvLVItemOstrap* row, u32 column, const QvStringEx& text, u32 icon = 0)
{
    // A cell without the icon bit counts as showing icon 0. A text-only cell asked for the same
    // text and icon 0 is therefore left alone, while one asked for icon 4 is written again.
    const QvLVItemOstrap::CELL* shown = row->FindCell(column);
    if (shown != nullptr && (shown->mask & kQvCellText) != 0 && shown->text == text &&
        ((shown->mask & kQvCellIcon) != 0 ? shown->iconType : 0) == icon)
        return;
    QvLVItemOstrap::CELL cell;
    // Both bits are set even for icon 0, so that a row updated in place loses the icon it had
    // before.
    cell.mask = kQvCellText | kQvCellIcon;
    cell.text = text;
    cell.iconType = icon;
    static_cast<void>(list.UpdateItem(row, column, cell));
}

// The entry pointer is stored on each pass, also for a row that stays in place: HoldsSameRows
// compares only categories and counts, so the row at this position may now stand for another
// entry.
void ShowEntryRow(QvDlgCtrl_ListView& list, QvLVItemOstrap* row, const EntryRow& shown)
{
    row->SetData(shown.entry);
    ShowCell(list, row, QvDialogTndr_Main::kColumnItem, shown.entry->name, shown.icon);
    ShowCell(list, row, QvDialogTndr_Main::kColumnInstalled, shown.installed);
    ShowCell(list, row, QvDialogTndr_Main::kColumnNewest, shown.newest);
}

// Whether the list holds exactly the category rows that get entries, in
// order, each with as many entry rows as it gets: then the rows can take
// their new contents in place.
bool HoldsSameRows(QvDlgCtrl_ListView& list, const CategoryRows& rows)
{
    QvLVItemOstrap* root = list.GetRootItem();
    // Advances only for categories that have entries, since the list has no row for an empty one.
    // With entries in categories 0 and 2, these are compared with the root's children 0 and 1.
    u32 position = 0;
    for (u32 category = 0; category < States::kCategoryCount; ++category) {
        if (rows[category].empty())
            continue;
        QvLVItemOstrap* shown = root->GetChild(position++);
        const QvLVItemOstrap::CELL* name = shown != nullptr ? shown->FindCell(QvDialogTndr_Main::kColumnItem) : nullptr;
        if (name == nullptr || !(name->text == States::CategoryName(category)) ||
            shown->GetChildCount() != rows[category].size())
            return false;
        for (u32 index = 0; index < shown->GetChildCount(); ++index) {
            // An entry row has to be a leaf, because GetItemState and UpdateItemText take a row
            // with children for a category.
            if (shown->GetChild(index)->GetChildCount() != 0)
                return false;
        }
    }
    // Catches category rows left over at the end: if two categories have entries but the root has
    // three children, 2 differs from 3 and the list is rebuilt. With no entries and an empty list,
    // 0 equals 0 and nothing needs rebuilding.
    return position == root->GetChildCount();
}

// A row as the list shows it again after a rebuild: its entry's type and
// name, or a category row's name with type 0.
struct RowName {
    u32 type = 0;
    QvStringEx name;
};

// Builds the key by which a row is found again. It holds no version or status, as those may change
// in the refresh that the key has to outlast.
RowName NameOf(const QvLVItemOstrap& row)
{
    const SOFTWARE* entry = EntryOf(&row);
    const QvLVItemOstrap::CELL* name = row.FindCell(QvDialogTndr_Main::kColumnItem);
    return {entry != nullptr ? entry->type : 0, name != nullptr ? name->text : QvStringEx()};
}

// Collects keys instead of row pointers, because BuildUpdateList may remove the rows, or put other
// entries into them, before SelectRowsNamed looks for them.
std::vector<RowName> SelectedRowNames(QvDlgCtrl_ListView& list)
{
    QvArray<QvLVItemOstrap*> selected{8, 8};
    static_cast<void>(list.GetSelection(selected));
    std::vector<RowName> names;
    for (u32 index = 0; index < selected.GetCount(); ++index)
        names.push_back(NameOf(**selected.Get(index)));
    return names;
}

// Selects the rows that show names (those still listed).
void SelectRowsNamed(QvDlgCtrl_ListView& list, const std::vector<RowName>& names)
{
    // Goes through the whole list and compares each row with each name, which adds to the
    // selection and clears nothing. The caller relies on BuildUpdateList having emptied the
    // selection first. A name with no matching row is dropped silently.
    QvArray<QvLVItemOstrap*> rows{8, 8};
    list.GetItems(rows, false);
    for (u32 index = 0; index < rows.GetCount(); ++index) {
        QvLVItemOstrap* row = *rows.Get(index);
        const RowName shown = NameOf(*row);
        for (const RowName& name : names) {
            if (name.type == shown.type && name.name == shown.name)
                static_cast<void>(list.SetSelection(row, true));
        }
    }
}

// Page numbers count from 1 and also serve as the tab control's maximum in RefreshBundlePage: a
// maximum of kPageHelp leaves pages 1 and 2, so the bundles page has to stay the last one.
constexpr u32 kPageUpdates = 1;
constexpr u32 kPageHelp = 2;
constexpr u32 kPageBundles = 3;

}  // namespace

// Decides the state of the entries, groups them by category and shows them, then selects the first
// entry needing attention if asked. It also sets the two flags that UpdateStatusLine reads, so the
// status line has to be refreshed after it. The previous selection is lost; RefreshControls saves
// and restores it around the call.
void QvDialogTndr_Main::BuildUpdateList(bool selectFirstAttention)
{
    // Its callers refresh the buttons and the description once it is done.
    const QvTndrSelectionFollower::Hold rebuilding(selectionFollower);
    // Both flags start afresh on each build: this one holds until an entry asks for attention, the
    // other until a flash firmware entry turns up with an unknown version.
    allUpToDate = true;
    firmwareVersionUnknown = false;
    // Every entry is decided first (that writes its state), then the list
    // shows the rows: in place when it holds the same rows already (a
    // refresh after a plug or a job mostly changes texts, if anything),
    // else rebuilt from empty.
    const QvTndrDeviceFacts device = CurrentDevice();
    QvTndrReleaseDB& releases = application.GetReleaseDB();
    CategoryRows rows;
    const SOFTWARE* firstAttention = nullptr;
    for (u32 index = 0; index < releases.GetSoftwareCount(); ++index) {
        SOFTWARE* entry = releases.GetSoftware(index);
        // The order matters: Decide is called only for listable entries, and the status read below
        // is the one it has just written.
        if (!States::IsListable(*entry) || !States::Decide(*entry, device))
            continue;
        if (entry->type == States::kFlashFirmware && entry->status == States::kVersionUnknown)
            firmwareVersionUnknown = true;
        EntryRow row;
        row.entry = entry;
        bool attention = false;
        row.icon = States::IconOf(*entry, attention);
        row.installed = States::InstalledText(*entry);
        row.newest = States::NewestText(*entry);
        _Trace(QvStringEx("Update list row: ") + entry->name + ", installed " + row.installed + ", newest " +
                   row.newest + "\n",
               1);
        rows[States::CategoryOf(entry->type)].push_back(std::move(row));
        if (attention) {
            allUpToDate = false;
            // First in the order of the release database, not of the list. If an entry of category
            // 2 comes before one of category 0 and both need attention, the one of category 2 gets
            // selected, although it stands lower in the list.
            if (firstAttention == nullptr)
                firstAttention = entry;
        }
    }

    // Has to be asked before the list is touched, and the answer then holds for the whole loop
    // below, which relies on finding a child at each position it visits.
    const bool inPlace = HoldsSameRows(updateList, rows);
    if (inPlace)
        static_cast<void>(updateList.SetSelection(nullptr, false));  // as after a rebuild
    else
        static_cast<void>(updateList.RemoveAllItems());
    QvLVItemOstrap* selected = nullptr;
    // Counts only the categories with entries, just as HoldsSameRows does; otherwise a row in
    // place would get the contents of its neighbour.
    u32 position = 0;
    for (u32 category = 0; category < States::kCategoryCount; ++category) {
        if (rows[category].empty())
            continue;
        QvLVItemOstrap* parent = inPlace ? updateList.GetRootItem()->GetChild(position++) : updateList.AddItem(nullptr);
        if (parent == nullptr)
            continue;
        // This name is also what HoldsSameRows checks at the next refresh to recognize the
        // category row.
        ShowCell(updateList, parent, kColumnItem, States::CategoryName(category));
        for (u32 index = 0; index < rows[category].size(); ++index) {
            QvLVItemOstrap* row = inPlace ? parent->GetChild(index) : updateList.AddItem(parent);
            if (row == nullptr)
                continue;
            ShowEntryRow(updateList, row, rows[category][index]);
            // Without an entry needing attention, firstAttention is null and matches no row, so
            // nothing gets selected below.
            if (selected == nullptr && rows[category][index].entry == firstAttention)
                selected = row;
        }
        static_cast<void>(updateList.ExpandItem(parent, true));
    }
    if (selectFirstAttention && selected != nullptr)
        static_cast<void>(updateList.SetSelection(selected, true));
}

// An entry row has its own status; a category row has the smallest status of its entries that
// isn't 0. Entries with 3, 0 and 2 give 2, and entries with only 0 give 0. No row gives 0 as well,
// so a caller that must tell these apart has to test the row too.
u32 QvDialogTndr_Main::GetItemState(QvLVItemOstrap* row) const
{
    if (row == nullptr)
        return 0;
    if (row->GetChildCount() == 0) {
        const SOFTWARE* entry = EntryOf(row);
        return entry != nullptr ? entry->status : 0;
    }
    u32 smallest = 0;
    for (u32 position = 0; position < row->GetChildCount(); ++position) {
        const SOFTWARE* entry = EntryOf(row->GetChild(position));
        if (entry != nullptr && entry->status != 0 && (smallest == 0 || entry->status < smallest))
            smallest = entry->status;
    }
    return smallest;
}

// Null when nothing or more than one row is selected, or when the query fails. The row belongs to
// the list, so the pointer must not be kept across BuildUpdateList, which may remove it.
QvLVItemOstrap* QvDialogTndr_Main::SingleSelection()
{
    QvArray<QvLVItemOstrap*> selected{8, 8};
    if (updateList.GetSelection(selected) != kQvOK || selected.GetCount() != 1)
        return nullptr;
    return *selected.Get(0);
}

// Sets the three buttons from the one selected row. A category row has a state but no entry: it
// can enable the update button, while rollback and update from a file need an entry and are hidden
// for it.
void QvDialogTndr_Main::RefreshUpdateButtons()
{
    QvLVItemOstrap* row = SingleSelection();
    const SOFTWARE* entry = EntryOf(row);
    const u32 state = GetItemState(row);
    // A negative query result is an error code. The buttons are then disabled, and UpdateItemText
    // shows the error.
    const bool deviceAnswers = CurrentDevice().lastQueryResult >= 0;
    const bool updatable = state != States::kNotOverThisConnection && state != States::kNoReleaseId;
    static_cast<void>(updateButton.SetTitle(state == States::kUpToDate ? "Reinstall Latest" : "Update Selection"));
    static_cast<void>(updateButton.Enable(!HasJob() && row != nullptr && updatable && deviceAnswers));

    // One release below the installed version is enough: with releases 3 and 5 and version 5
    // installed, 3 makes a rollback possible; with 3 installed, neither does.
    bool olderRelease = false;
    if (entry != nullptr) {
        for (u32 index = 0; index < entry->releases.GetCount(); ++index)
            olderRelease = olderRelease || entry->releases.Get(index)->version < entry->installedVersion;
    }
    const bool rollback = entry != nullptr && updatable && entry->type != States::kDriver &&
                          entry->type != States::kApplication && olderRelease;
    // Visibility follows the selected entry, while enabling follows the job and the device, so a
    // running job disables the button without hiding it.
    static_cast<void>(rollbackButton.Show(rollback));
    static_cast<void>(rollbackButton.Enable(!HasJob() && deviceAnswers));

    // A missing release id doesn't matter here, unlike for the other two buttons, since the image
    // comes from a file. USB firmware is left out for devices that get it from the server.
    const bool fromFile =
        entry != nullptr && state != States::kNotOverThisConnection &&
        (entry->type == States::kFlashFirmware ||
         (entry->type == States::kUSBFirmware && !CurrentDevice().Has(QvTndrDeviceFacts::kAttrUSBFirmwareFromServer)));
    static_cast<void>(updateFromFileButton.Show(fromFile));
    static_cast<void>(updateFromFileButton.Enable(!HasJob() && deviceAnswers));
}

// A device error takes precedence over the text of any page. The help page, and a selection of
// several rows, leave the text empty, which clears what was shown before.
void QvDialogTndr_Main::UpdateItemText()
{
    const QvTndrDeviceFacts device = CurrentDevice();
    QvStringEx text;
    const i32 page = CurrentPage();
    if (device.lastQueryResult < 0) {
        text = QvStringEx("There was an error communicating with your device. If it is a USB device, try "
                          "disconnecting then reconnecting the USB cable.\n\nError: ") +
               QvErrorToString(device.lastQueryResult);
    } else if (page == static_cast<i32>(kPageBundles)) {
        if (!bundlesAvailable) {
            text = FormatDeviceText("Bundle saving and loading require that you be connected to the %s.");
            // BundlePageOf can refuse this device over its firmware version even while it is
            // connected, so being told to connect would not be enough.
            if (device.deviceId == 0x30002)
                text += "\n\nFor KELzr, you must have Flash Memory 1.05 or higher if you are using a USB connection.  "
                        "Click the Updates tab to check which Flash Memory version you have installed.";
        } else {
            text = FormatDeviceText("Use this tab to backup your presets from your %s, or restore a previous backup.");
        }
    } else if (page == static_cast<i32>(kPageUpdates)) {
        QvArray<QvLVItemOstrap*> selected{8, 8};
        static_cast<void>(updateList.GetSelection(selected));
        if (selected.GetCount() == 0) {
            text = "Select an item that needs updating and click the 'Update Selection' button.";
        } else if (selected.GetCount() == 1) {
            QvLVItemOstrap* row = *selected.Get(0);
            // A category has no entry of its own, so its first entry stands in for the
            // description, together with the smallest state of the whole category.
            const bool category = row->GetChildCount() > 0;
            const SOFTWARE* entry = EntryOf(category ? row->GetChild(0) : row);
            text = States::DescriptionOf(entry, GetItemState(row), category);
        }
    }
    static_cast<void>(itemText.SetText(text));
}

// Called with true when work starts and with false when it ends. Both set the buttons and clear
// the progress and status texts; only the end hides the progress bars and rebuilds what the window
// shows about the device.
void QvDialogTndr_Main::RefreshControls(bool busy)
{
    application.SetBusy(busy);
    const bool deviceAnswers = CurrentDevice().lastQueryResult >= 0;
    const bool idle = !busy && !HasJob();
    // A coarse setting that ignores the selection. On the way back from busy, RefreshUpdateButtons
    // narrows it below, after the list is rebuilt.
    for (QvDlgCtrl_Button* button : {&updateButton, &rollbackButton, &updateFromFileButton})
        static_cast<void>(button->Enable(idle && deviceAnswers));
    // The page count tells which controls are in use: RefreshBundlePage sets it to 2 without the
    // bundles page and to 3 with it.
    u32 pages = 0;
    static_cast<void>(tabControl.GetMaximum(pages));
    if (pages > 1)
        static_cast<void>(serverRequestButton.Enable(idle));
    if (pages == 3) {
        for (QvDlgCtrl_Button* button : {&saveBundleButton, &loadBundleButton, &bundleInfoButton})
            static_cast<void>(button->Enable(idle && bundlesAvailable));
    }
    // Depends on busy alone, not on a pending job, unlike the login and update buttons.
    static_cast<void>(connectButton.Enable(!busy));
    static_cast<void>(checkUpdatesButton.Enable(!busy && !application.GetReleaseDB().IsServerListLoaded()));
    static_cast<void>(loginButton.Enable(idle));
    static_cast<void>(updateProgress.SetValue(0));
    static_cast<void>(bundleProgress.SetValue(0));
    static_cast<void>(updateStatusText.SetText(""));
    static_cast<void>(bundleStatusText.SetText(""));
    // The list keeps its rows and selection while work is running.
    if (busy)
        return;
    static_cast<void>(updateProgress.Show(false));
    static_cast<void>(bundleProgress.Show(false));
    // The rows the user had selected before the job stay selected, with
    // their new versions, so the buttons and the description show them.
    const std::vector<RowName> selected = SelectedRowNames(updateList);
    {
        // This hold spans the rebuild and the reselection together, as the one inside
        // BuildUpdateList ends when that returns. The buttons and the description are then
        // refreshed once, by hand.
        const QvTndrSelectionFollower::Hold rebuilding(selectionFollower);
        BuildUpdateList(false);
        SelectRowsNamed(updateList, selected);
    }
    // These come last because they read the selection, the entries' states and the flags that the
    // rebuild has just set.
    RefreshUpdateButtons();
    UpdateItemText();
    UpdateDevicePanel();
    UpdateStatusLine();
}

void QvDialogTndr_Main::UpdateDevicePanel()
{
    const QvTndrDeviceFacts device = CurrentDevice();
    const QvTndrPanelTexts::DevicePanel panel = QvTndrPanelTexts::DevicePanelOf(device);
    static_cast<void>(deviceNameText.SetText(panel.name));
    static_cast<void>(serialText.SetText(panel.serial));
    static_cast<void>(connectionText.SetText(panel.connection));
    static_cast<void>(connectButton.SetTitle(panel.connectTitle));
    const char* picture = QvTndrDevicePictures::PictureOf(device.deviceId, device.edition);
    static_cast<void>(deviceImage.Show(picture != nullptr));
    if (picture != nullptr)
        static_cast<void>(deviceImage.SetPNGImage(picture));
    // Uses the panel's flag rather than the device's: DevicePanelOf clears it on a communications
    // error, so the picture is disabled then too.
    static_cast<void>(deviceImage.Enable(panel.connected));
}

void QvDialogTndr_Main::UpdateLoginPanel()
{
    // The form with its labels and the welcome text exclude each other: each state shows exactly
    // one of them.
    const bool form = loginState == QvTndrPanelTexts::kLoginForm;
    for (QvDlgCtrl_Mac* control :
         std::initializer_list<QvDlgCtrl_Mac*>{&userEdit, &passwordEdit, &rememberCheck, &accountHelpButton})
        static_cast<void>(control->Show(form));
    for (const u32 label : {kUserLabel, kPasswordLabel})
        static_cast<void>(ShowControl(label, form));
    static_cast<void>(ShowControl(kWelcomeText, !form));
    QvTndrAcctMgr& accounts = application.GetAccounts();
    const u32 group = accounts.GetGroup();
    // Borrows the control only to set its text; it is detached again before the local object goes
    // out of scope. The group's name is looked up only for a group other than 0.
    QvDlgCtrl_StaticText welcome;
    welcome.Attach(GetControl(kWelcomeText));
    static_cast<void>(welcome.SetText(QvTndrPanelTexts::WelcomeText(
        loginState, accounts.GetUserName(), group, group != 0 ? accounts.GetUserGroupName(group) : QvStringEx())));
    welcome.Detach();
    const bool loggedIn = loginState == QvTndrPanelTexts::kLoggedIn;
    static_cast<void>(loginButton.SetTitle(loggedIn ? "Logout" : "Login"));
    static_cast<void>(accountButton.SetTitle(loggedIn ? "MyAccount" : "New User"));
}

// Shows or removes the bundles page to suit the current device, and records in bundlesAvailable
// whether bundles can be used now. RefreshControls and UpdateItemText rely on that value.
void QvDialogTndr_Main::RefreshBundlePage()
{
    const QvTndrPanelTexts::BundlePage page = QvTndrPanelTexts::BundlePageOf(CurrentDevice());
    if (!page.shown) {
        // Only the bundles page goes: texts such as the question before a
        // flash update point the user at the help page.
        static_cast<void>(tabControl.SetMaximum(kPageHelp));
        // The page being removed may be the one in view, so the updates page is brought to the
        // front.
        static_cast<void>(tabControl.SetValue(kPageUpdates));
        return;
    }
    static_cast<void>(tabControl.SetMaximum(kPageBundles));
    bundlesAvailable = page.available;
    for (QvDlgCtrl_Button* button : {&saveBundleButton, &loadBundleButton, &bundleInfoButton})
        static_cast<void>(button->Enable(bundlesAvailable));
    static_cast<void>(bundleSaveText.SetText(page.saveText));
    static_cast<void>(bundleLoadText.SetText(page.loadText));
    static_cast<void>(bundleInfoText.SetText(page.infoText));
    static_cast<void>(bundleInfoButton.SetTitle(page.infoTitle));
}

// Only the first request in the queue is described. The two flags date from the last
// BuildUpdateList, so this has to run after it.
void QvDialogTndr_Main::UpdateStatusLine()
{
    const QvStringEx description = serverRequests.empty() ? QvStringEx() : serverRequests.front()->Description;
    const QvTndrPanelTexts::StatusLine line =
        QvTndrPanelTexts::StatusLineOf(description, application.GetReleaseDB().IsServerListLoaded(),
                                       firmwareVersionUnknown, allUpToDate, CurrentDevice());
    static_cast<void>(statusText.SetText(line.text));
    static_cast<void>(statusIcon.SetIcon(line.icon));
}
