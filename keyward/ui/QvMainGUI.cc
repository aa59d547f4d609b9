/*
 * Turns user actions in the main window into device views, web pages and commands, and application
 * events into what the panels show. A selection in QvNavPanel climbs to QvMainGUI, which tells a
 * device row from a web link by the size of its item id. The login, logout, new-user and scan
 * buttons only post commands to the shell. Events run the other way: QvMainGUI updates its own
 * state, then hands them to the top and navigation panels.
 */
#include "QvMainGUI.h"

#include "DeviceNameTable.h"
#include "PzBrowser.h"
#include "QvDevicePanels.h"
#include "QvKxPanelRules.h"
#include "QvKxWidgets.h"
#include "QvStringManager.h"
#include "QvSystemUtils.h"
#include "QvTopPanel.h"
#include "QvTrace.h"
#include "ZVDrawContext.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVTextWidget.h"

#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr u32 kGroupNAVP = QvFourCC("NAVP");
constexpr u32 kLastDeviceEntry = 0x7FFFFFFEu;
constexpr u32 kUrlBytes = 256;

// The dispatch page of each web link after the home page, in item-id order.
constexpr const char* kLinkPages[] = {"purchase", "devices", "mysoftware", "account", "support"};

// A completed login: a result that is neither a failure nor "started" or
// "in progress".
bool LoginCompleted(const QvEVENT& event)
{
    return event.a1 >= 0 && event.a1 != kQvTC_Started && event.a1 != kQvTC_Progress;
}

u32 WallClockSeconds()
{
    return static_cast<u32>(std::time(nullptr));
}

}  // namespace

QvNavPanel::QvNavPanel(QvStringManager* strings, IQvKxCore& core, u32 id, const ZVRect& rect, const ZVColor& colour,
                       ZVImage* image)
    : ZVPanelWidget(id, rect, colour, image), strings(strings), core(core)
{
    AddChild(new ZVTextWidget(0, ZVRect{10, 20, 110, 40}, Text(QvFourCC("DEVS")), QvKxFont(true), 14, kQvKxBlack,
                              kQvKxClear, nullptr),
             false);
    scanButton = new ZVPushButtonWidget(QvFourCC("SCAN"), ZVRect{80, 20, 160, 34}, QvKxPicture(0x10021),
                                        Text(QvFourCC("SCAN")), QvKxFont(false), 9, kQvKxBlack);
    scanButton->Enable(false, false);
    AddChild(scanButton, false);
    deviceList = new QvDeviceListBox(QvFourCC("DLST"), ZVRect{25, 40, 174, 190});
    AddChild(deviceList, false);
    AddChild(new ZVTextWidget(0, ZVRect{10, 205, 110, 225}, Text(QvFourCC("WEBx")), QvKxFont(true), 14, kQvKxBlack,
                              kQvKxClear, nullptr),
             false);
    webList = new QvWebListBox(QvFourCC("WLST"), ZVRect{25, 225, 174, 375});
    AddChild(webList, false);
    const u32 linkTexts[] = {QvFourCC("HOME"), QvFourCC("STOR"), QvFourCC("MYDV"),
                             QvFourCC("SFTW"), QvFourCC("ACCT"), QvFourCC("SUPP")};
    // Ids count up from 0x80000000 in the order of linkTexts, so MYDV gets 0x80000002 and SUPP
    // 0x80000005, which must equal kLastLink. MakeUrl relies on the same order: a link added or
    // moved here needs the same change in kLinkPages, and kMyDevicesRow must still point at MYDV.
    u32 link = kHomeLink;
    for (const u32 entry : linkTexts)
        webList->InsertItem(-1, Text(entry), static_cast<i32>(link++), nullptr, 0, false);
}

QvStringEx QvNavPanel::Text(u32 entry) const
{
    return strings != nullptr ? strings->GetString(kGroupNAVP, entry, "") : QvStringEx();
}

// The row and its record in listed are added together. RebuildDeviceList uses a row number as an
// index into listed, so both must keep the same order and length.
void QvNavPanel::AddDevice(const QvTC_DEVICEINFO& information)
{
    const QvStringEx text = information.deviceId == kQvTC_ComputerDeviceId
                                ? Text(QvFourCC("MYCP"))
                                : QvStringEx(GetMIDIDeviceName(information.deviceId));
    deviceList->InsertItem(-1, text, static_cast<i32>(information.index), nullptr, 0, false);
    listed.push_back({information.deviceId, information.esn});
}

void QvNavPanel::ClearDeviceList()
{
    deviceList->Clear(true);
    listed.clear();
}

void QvNavPanel::SetDefaultNavSel()
{
    deviceList->SelectItem(true, 0, true, true);
}

void QvNavPanel::RebuildDeviceList()
{
    u32 selectedRow = 0;
    std::optional<ListedDevice> wasSelected;
    // Copied before the list is cleared, as ClearDeviceList empties listed too. With no row
    // selected, nothing is remembered.
    if (deviceList->GetSelectedItems(&selectedRow, 1) == 1 && selectedRow < listed.size())
        wasSelected = listed[selectedRow];
    ClearDeviceList();
    std::vector<u32> rows;
    i64 firstDevice = -1;
    i64 remembered = -1;
    const u32 count = core.GetDeviceCount();
    for (u32 n = 0; n < count; ++n) {
        QvTC_DEVICEINFO information{};
        if (!core.GetDeviceInfo(n, information) || !QvKxIsSupportedDevice(information.deviceId))
            continue;
        // The list's rows carry the entry index that was asked for.
        information.index = n;
        AddDevice(information);
        // Skipped entries get no row: with entry 1 of three left out, rows is {0, 2} and entry 2
        // stands in row 1.
        rows.push_back(n);
        if (firstDevice < 0 && information.deviceId != kQvTC_ComputerDeviceId)
            firstDevice = n;
        // Model and serial number identify the device, so one that moved from entry 3 to entry 1
        // is still found. If two entries match in both, the first wins.
        if (remembered < 0 && wasSelected && wasSelected->deviceId == information.deviceId &&
            wasSelected->esn == information.esn)
            remembered = n;
    }
    // The flag is read before it is set, so the first rebuild alone prefers an attached device to
    // the computer. Logout leaves it set but empties the list, so the next rebuild remembers
    // nothing and falls back to row 0.
    const u32 row = QvKxScanSelectionRow(rows, firstDevice, remembered, selectedOnce);
    selectedOnce = true;
    deviceList->SelectItem(true, static_cast<i32>(row), true, false);
    deviceList->Redraw();
}

void QvNavPanel::OnQvEvent(const QvEVENT& event)
{
    switch (event.id) {
    case kQvKxEventCommand:
        if (event.a1 == kQvKxCommandNewUser)
            webList->SelectItem(true, kMyDevicesRow, true, true);
        break;
    case kQvTC_EventLogin:
        if (LoginCompleted(event)) {
            loggedIn = true;
            scanButton->Enable(true, true);
        }
        break;
    case kQvTC_EventLogout:
        loggedIn = false;
        scanButton->Enable(false, true);
        ClearDeviceList();
        break;
    // Any result but the two interim ones rebuilds the list, so a failed scan also refreshes it
    // from what the core holds.
    case kQvTC_EventDeviceScan:
        // A scan that ends after a logout lists nothing: the list is the
        // logged-in user's.
        if (loggedIn && event.a1 != kQvTC_Started && event.a1 != kQvTC_EntryAdded)
            RebuildDeviceList();
        break;
    default: break;
    }
}

void QvNavPanel::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    // The notification has to go up first, because the main window reads the selected item from
    // the list. If the selection were cleared before that, it would find none and open no page.
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
    // A web link acts as a button: it can be chosen again at once.
    if (notify == kNotifySelectionChanged && child == webList)
        webList->ClearSelection(false, true);
}

void QvNavPanel::OnDraw(ZVDrawContext* context)
{
    ZVPanelWidget::OnDraw(context);
    context->FrameRect(QvKxFrameRect(GetClientRect()), kQvKxFrame, 1);
}

QvMainGUI::QvMainGUI(QvKxAppShell& shell)
    : ZVPanelWidget(QvFourCC("MAIN"), kRect, kQvKxWhite, nullptr),
      shell(shell),
      core(shell.GetCore()),
      clock(WallClockSeconds)
{
    QvStringManager* strings = shell.GetStringManager();
    topPanel = new QvTopPanel(strings, QvFourCC("TOP_"), ZVRect{0, 0, 715, 75}, kQvKxTopGround, nullptr);
    AddChild(topPanel, false);
    navPanel = new QvNavPanel(strings, core, QvFourCC("NAV_"), ZVRect{0, 75, 175, 520}, kQvKxNavGround, nullptr);
    AddChild(navPanel, false);
    devicePanel =
        new QvDevicePanel(strings, QvFourCC("DEVI"), ZVRect{175, 75, 715, 520}, kQvKxClear, QvKxPicture(0x10009));
    devicePanel->Show(false, false);
    AddChild(devicePanel, false);
}

QvMainGUI::~QvMainGUI()
{
    // The browser window was never added as a child widget, so it has to be given back to
    // PzBrowser here.
    if (browser != nullptr)
        PzBrowser::DestroyBrowserInstance(browser);
}

void QvMainGUI::CreateBrowser()
{
    if (browser != nullptr)
        return;
    ZVRootWidget* root = GetRootWidget();
    ZVWindowPort* port = root != nullptr ? root->GetWindowPort() : nullptr;
    void* overlay = port != nullptr ? port->GetPlatformHandle() : nullptr;
    AQvBrowserWindow* window = overlay != nullptr ? PzBrowser::CreateBrowserInstance() : nullptr;
    if (window == nullptr)
        return;
    const ZVRect place = devicePanel->GetAbsRect();
    if (!window->Create(overlay, {place.left, place.top, place.right, place.bottom}, AQvBrowserWindow::kPermitCopy)) {
        // The member is set only after Create succeeds, so the other methods can take a non-null
        // browser as a window ready for use.
        PzBrowser::DestroyBrowserInstance(window);
        return;
    }
    window->Show(false);
    browser = window;
}

void QvMainGUI::ShowPage(const std::string& url)
{
    // The scheme must be in lower case to match; an address shorter than the prefix simply fails
    // the test. Whatever fails goes to OpenPage.
    const bool web = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
    if (browser == nullptr || !web) {
        OpenPage(url);
        return;
    }
    devicePanel->Show(false, true);
    if (browser->Go(url.c_str(), false, false))
        browser->Show(true);
}

IQvKxMainView* QvMainGUI::Make(QvKxAppShell& shell)
{
    return new QvMainGUI(shell);
}

u32 QvMainGUI::GetCurrentDevice() const
{
    return devicePanel->GetCurrentDevice();
}

std::string QvMainGUI::MakeUrl(u32 itemId) const
{
    if (itemId == QvNavPanel::kHomeLink)
        return shell.GetOptions().homePage;
    // For 0x80000003 this gives 2, the page "mysoftware". An id below kHomeLink would wrap round
    // to a huge value, but the comparison that follows rules it out before the table is read.
    const u32 link = itemId - QvNavPanel::kHomeLink - 1;
    const char* page = itemId > QvNavPanel::kHomeLink && link < std::size(kLinkPages) ? kLinkPages[link] : "";
    // Zeroed so that the address reads as empty when the core writes none; OnSelection then opens
    // nothing.
    char url[kUrlBytes] = {};
    core.GetTandrelURL(GetCurrentDevice(), page, 0, 0, nullptr, url, sizeof(url));
    return url;
}

void QvMainGUI::OpenPage(const std::string& url)
{
    // The opener would also run files and desktop entries: only http and
    // https addresses go to it.
    const QvResult opened = QvSystemUtils::OpenWebAddress(url.c_str());
    // Tested before the general failure check, so a refused address is only traced while other
    // failures reach the user.
    if (opened == kQvErrFailure)
        _Trace("A web page was not opened: only http and https addresses are opened.\n", 2);
    else if (QvFailed(opened))
        shell.ReportOpenFailure("The web page", opened);
}

// The command waits in the shell's queue instead of running inside the widget notification that
// caused it.
void QvMainGUI::Post(i32 command)
{
    static_cast<void>(shell.PostEvent(QvEVENT(kQvKxEventCommand, command, 0)));
}

void QvMainGUI::OnSelection(u32 itemId)
{
    if (itemId <= kLastDeviceEntry) {
        QvTC_DEVICEINFO information{};
        if (!core.GetDeviceInfo(itemId, information))
            return;  // the list changed meanwhile
        information.index = itemId;
        const u32 now = clock();
        // With an interval of 5 and a last ping at 100, a selection at 105 sends none and one at
        // 106 does. lastPing moves only when a ping is sent, so quick clicking cannot put the next
        // one off.
        if (QvKxPingDue(now, lastPing, pingInterval)) {
            core.PingServer(information.esn, information.idText);
            lastPing = now;
        }
        if (browser != nullptr)
            browser->Show(false);
        devicePanel->ShowDevice(information);
        devicePanel->Show(true, true);
    } else if (itemId <= QvNavPanel::kLastLink) {
        const std::string url = MakeUrl(itemId);
        if (!url.empty())
            ShowPage(url);
    }
}

void QvMainGUI::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    const u32 id = child != nullptr ? child->GetID() : 0;
    if (notify == kNotifySelectionChanged && (id == QvFourCC("DLST") || id == QvFourCC("WLST"))) {
        // Link ids were stored as negative i32 values; the cast back to u32 below restores
        // 0x80000000 and up.
        ZVListBoxWidget::LISTBOXITEM* item = nullptr;
        if (static_cast<ZVListBoxWidget*>(child)->GetSelectedItems(&item, 1) == 1)
            OnSelection(static_cast<u32>(item->id));
    } else if (notify == kNotifyClick) {
        switch (id) {
        case QvFourCC("LOGN"): Post(kQvKxCommandLogin); break;
        case QvFourCC("LOGO"): Post(kQvKxCommandLogout); break;
        case QvFourCC("NUSR"): Post(kQvKxCommandNewUser); break;
        case QvFourCC("SCAN"): Post(kQvKxCommandScan); break;
        case QvFourCC("TDRN"): shell.Exit(true); break;
        // A command of any kind but 1 opens no page, though the top panel still hides its widgets
        // on the click.
        case QvFourCC("SCMD"):
            if (commandKind == 1)
                ShowPage(commandURL);
            break;
        default: break;
        }
    }
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
}

void QvMainGUI::OnQvEvent(const QvEVENT& event)
{
    switch (event.id) {
    case kQvTC_EventLogin:
        if (LoginCompleted(event))
            devicePanel->Show(true, true);
        break;
    case kQvTC_EventLogout: devicePanel->Show(false, true); break;
    case kQvTC_EventServerCommand:
        // Kept for the later click on the command's button; the address is copied, so it does not
        // depend on the event's string.
        commandKind = static_cast<u32>(event.a1);
        commandFlags = static_cast<u32>(event.a2);
        commandURL = event.s1 != nullptr ? static_cast<const char*>(*event.s1) : "";
        break;
    case kQvTC_EventPingWait: pingInterval = static_cast<u32>(event.a1); break;
    default: break;
    }
    topPanel->OnQvEvent(event);
    navPanel->OnQvEvent(event);
}
