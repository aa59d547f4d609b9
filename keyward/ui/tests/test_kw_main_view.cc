// The main window panel on a window port without a window, with the bundle's
// pictures and texts, a real shell and a recording core: the layout, what
// clicks post, web links through the recording opener, the server command
// button, device selection with its pings, the device list's rebuilds, and
// the hovered web link.
#include "DeviceNameTable.h"
#include "KxBundleToolkit.h"
#include "KxShellFakes.h"
#include "QvCaptureSink.h"
#include "QvDevicePanels.h"
#include "QvKxAppShell.h"
#include "QvMainGUI.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvTopPanel.h"
#include "QvWaitUntil.h"
#include "ZVImageDB.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVToolkit.h"
#include "ZVWindowPortTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The seconds the main panel reads through TestClock. The fixture's constructor puts it back to
// 1000, so a test that moves it on does not change when the next test's pings are due.
u32 gNow = 1000;
u32 TestClock()
{
    return gNow;
}

std::string Dispatch(const char* page, u32 entry)
{
    return "https://www.quorvel.invalid/dispatch?page=" + std::string(page) + "&entry=" + std::to_string(entry);
}

class KxMainViewTest : public ::testing::Test {
protected:
    // The strings are loaded before the panel is made, because the first test reads the link texts
    // straight after construction. The fixture keeps only a plain pointer to the panel and never
    // deletes it.
    KxMainViewTest()
    {
        KxStartToolkit();
        shell.LoadStrings((std::string(kKxResources) + "QvKeyward.lang").c_str());
        main = new QvMainGUI(shell);
        main->SetClock(TestClock);
        port.GetRootWidget()->AddChild(main, true);
        gNow = 1000;
        // Entry numbers and list rows differ here: entry 2 is a model the list leaves out, so rows
        // 0, 1 and 2 stand for entries 0, 1 and 3. Tests that select row 2 therefore expect device
        // 3.
        core.devices = {KxEntry(0, 0x80000001, 0, 0, "", "Linux"), KxEntry(1, 0x140004, 1234, 0x01030000, "", "A-1"),
                        KxEntry(2, 0x00080007, 77, 0x01000000), KxEntry(3, 0x80004, 55, 0x01000000, "", "B-3")};
        // The folder has to exist before a link is opened, as Opened() lists it to find the
        // recorded addresses.
        std::filesystem::create_directories(opened.Path());
        variables.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        variables.Set("QV_TEST_RECORD_DIR", opened.Path().c_str());
    }
    // This body runs before the members are destroyed, so the toolkit is ended while the port, the
    // shell and the core still exist.
    ~KxMainViewTest() override
    {
        // A hand-over asked for by a test is not carried out.
        shell.Exit(false);
        ZVTerminate();
    }

    QvNavPanel* Nav() const { return main->GetNavPanel(); }
    ZVListBoxWidget* Devices() const { return Nav()->GetDeviceList(); }
    ZVListBoxWidget* Links() const { return Nav()->GetWebList(); }

    // The texts of the device list from top to bottom, copied into strings, so a result stays
    // usable after a later scan rebuilds the list.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (u32 i = 0; i < Devices()->GetNumItems(); ++i)
            rows.emplace_back(Devices()->GetItemByIndex(static_cast<i32>(i))->text);
        return rows;
    }
    // The selected row, or -1 when nothing is selected. This is a place in the list and not an
    // entry number: with the fixture's devices, row 2 is entry 3.
    i32 SelectedRow() const
    {
        u32 row = 0;
        return Devices()->GetSelectedItems(&row, 1) == 1 ? static_cast<i32>(row) : -1;
    }
    // Picks the pings out of everything the core recorded, in call order. Searching backwards from
    // position 0 can match only at the very start, so this is a prefix test. The list keeps
    // growing through a test, so the tests compare running totals.
    std::vector<std::string> Pings() const
    {
        std::vector<std::string> pings;
        for (const std::string& call : core.calls)
            if (call.rfind("Ping(", 0) == 0)
                pings.push_back(call);
        return pings;
    }

    // The addresses the opener got, oldest first; waits for count of them.
    std::vector<std::string> Opened(std::size_t count)
    {
        // Lists the folder afresh on each call, so the wait below sees new records arrive. Files
        // without the ".args" extension are not counted.
        const auto files = [this] {
            std::vector<std::filesystem::path> found;
            for (const auto& file : std::filesystem::directory_iterator(opened.Path()))
                if (file.path().extension() == ".args")
                    found.push_back(file.path());
            return found;
        };
        // Waits for at least count records, not exactly count. The folder is then read again, so a
        // page opened by mistake also ends up in the result and shows in its size.
        EXPECT_TRUE(QvWaitUntil([&] { return files().size() >= count; }));
        std::vector<std::filesystem::path> found = files();
        // A directory is listed in no particular order, so the records are sorted by when they
        // were written. That makes back() the newest address.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
        });
        std::vector<std::string> addresses;
        for (const auto& file : found) {
            // The address ends at the first zero byte. Without one, find gives npos and the whole
            // text is taken; a record that can't be read counts as an empty address.
            const std::string arguments = QvReadTestFile(file).value_or("");
            addresses.push_back(arguments.substr(0, arguments.find('\0')));
        }
        return addresses;
    }

    // A click on a button as the toolkit signals it.
    void Click(const char* id)
    {
        // The id is the button's four characters. The notification goes straight to the widget,
        // without a mouse event, so it also reaches a disabled button: the scan button is disabled
        // before login, yet its click still leads to Scan(1).
        ZVWidget* button = main->FindChild(QvFourCCFromBytes(reinterpret_cast<const u8*>(id)), true);
        ASSERT_NE(button, nullptr) << id;
        button->SignalWidgetNotification(ZVWidget::kNotifyClick, nullptr);
    }

    // Logs in with status 0 and ends a scan, upon which the panel fills its list from core.devices
    // as they stand at that moment. Tests that need other devices set them before calling this.
    // With the fixture's devices, entry 1 becomes the current one.
    void LogInAndScan()
    {
        main->OnQvEvent(QvEVENT(kQvTC_EventLogin, 0, 0, 0, 0, 0, 0, nullptr, "ann"));
        main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, kQvTC_ScanFinished));
    }

    QvScopedVariables variables;
    QvTempFolder opened;
    KxFakeCore core;
    // The fake user interface writes into the core's own call list, so dialogs and core calls
    // appear in one sequence. The order of these members matters: the interface refers to the
    // core, and the shell to both.
    KxFakeUi ui{core.calls};
    QvKxAppShell shell{core, ui, nullptr};
    ZVWindowPortTest port{715, 520};
    QvMainGUI* main = nullptr;
};

TEST_F(KxMainViewTest, StartsLoggedOutWithTheWebLinksAndNoDevicePanel)
{
    std::vector<u32> children;
    for (u32 i = 0; i < main->GetNumChildren(); ++i)
        children.push_back(main->GetChildByIndex(static_cast<i32>(i))->GetID());
    // The order counts too, as the vectors are compared item by item. No browser is among the
    // children, since CreateBrowser is not called here.
    EXPECT_EQ(children, (std::vector<u32>{QvFourCC("TOP_"), QvFourCC("NAV_"), QvFourCC("DEVI")}));
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
    EXPECT_FALSE(Nav()->GetScanButton()->IsEnabled());
    const std::vector<std::string> texts = {"Quorvel Home", "Online Store", "My Devices",
                                            "My Software",  "My Account",   "Support"};
    ASSERT_EQ(Links()->GetNumItems(), texts.size());
    for (u32 i = 0; i < texts.size(); ++i) {
        const auto* item = Links()->GetItemByIndex(static_cast<i32>(i));
        EXPECT_EQ(std::string(item->text), texts[i]);
        // A link's id is 0x80000000 plus its row, so "Support" in row 5 has 0x80000005. MakeUrl
        // takes the same ids.
        EXPECT_EQ(static_cast<u32>(item->id), 0x80000000u + i);
    }
    main->Redraw();
    EXPECT_FALSE(port.SaveScreenshot("Keyward-main-start").empty());
}

// Each button posts its command, which the shell carries out from its queue.
TEST_F(KxMainViewTest, ButtonsPostTheirCommands)
{
    const struct {
        const char* button;
        std::vector<std::string> calls;
    } rows[] = {
        {"LOGN", {"LoginDialog()"}},
        {"LOGO", {"Logout()"}},
        {"SCAN", {"Scan(1)"}},
        {"NUSR", {}},  // the shell hands it to the main view
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        // Starting from an empty list lets each row compare all the calls its button caused, so
        // one call too many fails as well.
        core.calls.clear();
        Click(row.button);
        EXPECT_TRUE(core.calls.empty());  // queued, not run inside the click
        shell.FlushEventQueue();
        EXPECT_EQ(core.calls, row.calls);
    }
    EXPECT_FALSE(shell.WillLaunchTandrel());
    // The flag is expected right after the click, with no FlushEventQueue in between, unlike the
    // commands above.
    Click("TDRN");
    EXPECT_TRUE(shell.WillLaunchTandrel());
}

TEST_F(KxMainViewTest, WebLinksOpenTheirPagesEachTime)
{
    LogInAndScan();  // the current device is entry 1
    std::vector<std::string> expected = {"https://www.quorvel.invalid/", Dispatch("purchase", 1),
                                         Dispatch("devices", 1),         Dispatch("mysoftware", 1),
                                         Dispatch("account", 1),         Dispatch("support", 1)};
    for (u32 row = 0; row < 6; ++row) {
        Links()->SelectItem(true, static_cast<i32>(row), true, true);
        // The panel drops the selection once the page is opened. Without that, a second click on
        // the same link would not be a new selection.
        EXPECT_EQ(Links()->GetNumSelectedItems(), 0u);
        EXPECT_EQ(Opened(row + 1).back(), expected[row]);
    }
    // The same link again opens again; the new-user command opens 'MYDV'.
    Links()->SelectItem(true, 5, true, true);
    EXPECT_EQ(Opened(7).back(), Dispatch("support", 1));
    main->OnQvEvent(QvEVENT(kQvKxEventCommand, kQvKxCommandNewUser));
    EXPECT_EQ(Opened(8).back(), Dispatch("devices", 1));
    // The id just past the last link still gives a dispatch address, with an empty page name and
    // the current entry.
    EXPECT_EQ(main->MakeUrl(0x80000006), Dispatch("", 1));
}

// The server command's button opens only web addresses, and only for kind 1.
TEST_F(KxMainViewTest, ServerCommandButtonOpensOnlyWebAddresses)
{
    const struct {
        i32 kind;
        const char* url;
        bool opens;
    } rows[] = {
        {1, "https://www.quorvel.invalid/offer", true},  {1, "file:///etc/passwd", false},
        {1, "HTTP://www.quorvel.invalid/x", true},       {2, "https://www.quorvel.invalid/other", false},
        {1, "/usr/share/applications/x.desktop", false},
    };
    std::size_t count = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        main->OnQvEvent(QvEVENT(kQvTC_EventServerCommand, row.kind, 0, 0, 0, 0, 0, nullptr, row.url, "Go", "Text"));
        // Made after the command event and before the click, so only lines logged by the click are
        // counted.
        QvCaptureSink sink;
        Click("SCMD");
        EXPECT_FALSE(main->FindChild(QvFourCC("SCMD"), true)->IsVisible());
        if (row.opens) {
            EXPECT_EQ(Opened(++count).back(), row.url);
        }
        // A refused address of kind 1 logs one line at level 2. Kind 2 is passed over without a
        // line.
        const bool refused = row.kind == 1 && !row.opens;
        EXPECT_EQ(sink.LinesAtLevel(2).size(), refused ? 1u : 0u);
    }
    // Two of the five rows open a page. Opened returns every record it finds, so a third one from
    // a refused row would make the size differ from count.
    EXPECT_EQ(Opened(count).size(), count);
}

TEST_F(KxMainViewTest, SelectingDevicesShowsThemAndPingsOncePerInterval)
{
    // Login events with status 1 or 2 don't log the user in: the scan button stays disabled and
    // the device panel hidden.
    main->OnQvEvent(QvEVENT(kQvTC_EventLogin, 1));
    main->OnQvEvent(QvEVENT(kQvTC_EventLogin, 2));
    EXPECT_FALSE(Nav()->GetScanButton()->IsEnabled());
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
    LogInAndScan();
    EXPECT_TRUE(Nav()->GetScanButton()->IsEnabled());
    EXPECT_TRUE(main->GetDevicePanel()->IsVisible());
    // The unsupported model is left out; the first real device is chosen.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"My Computer", "Ondrel O-10", GetMIDIDeviceName(0x80004)}));
    EXPECT_EQ(SelectedRow(), 1);
    EXPECT_EQ(main->GetCurrentDevice(), 1u);
    EXPECT_TRUE(main->GetDevicePanel()->IsOldFirmwareShown());
    EXPECT_EQ(Pings(), std::vector<std::string>{"Ping(1234,A-1)"});
    main->Redraw();
    EXPECT_FALSE(port.SaveScreenshot("Keyward-main-device").empty());

    // The selection made by the scan pinged at 1000. A new ping needs more than 5 seconds since
    // the last one: 1004 is 4 seconds later and 1005 exactly 5, so neither pings, while 1006 does.
    // Selections that don't ping still change the current device.
    const struct {
        const char* name;
        u32 now;
        i32 row;
        u32 current;
        std::size_t pings;
    } steps[] = {
        {"within the interval", 1004, 2, 3, 1},
        {"at the interval", 1005, 0, 0, 1},
        {"past the interval", 1006, 2, 3, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        gNow = step.now;
        Devices()->SelectItem(true, step.row, true, true);
        EXPECT_EQ(main->GetCurrentDevice(), step.current);
        EXPECT_EQ(Pings().size(), step.pings);
    }
    EXPECT_FALSE(main->GetDevicePanel()->IsOldFirmwareShown());
    // An interval of 0 pings on a selection in a later second only.
    main->OnQvEvent(QvEVENT(kQvTC_EventPingWait, 0));
    // The last ping was at 1006 and the clock still says 1006, so no time has passed and even an
    // interval of 0 holds this one back. At 1007 the difference is 1, and the computer is pinged.
    Devices()->SelectItem(true, 1, true, true);
    EXPECT_EQ(Pings().size(), 2u);
    gNow = 1007;
    Devices()->SelectItem(true, 0, true, true);
    EXPECT_EQ(Pings().back(), "Ping(0,Linux)");
    // An entry that can no longer be read is ignored.
    gNow = 2000;
    // Row 2 is entry 3. The last ping is 993 seconds old, so only the failed read keeps the count
    // at 3, and the computer stays the current device.
    core.unreadable.insert(3);
    Devices()->SelectItem(true, 2, true, true);
    EXPECT_EQ(main->GetCurrentDevice(), 0u);
    EXPECT_EQ(Pings().size(), 3u);
}

TEST_F(KxMainViewTest, RescansKeepTheSelectedDeviceAndLogoutEmptiesTheList)
{
    core.devices = {KxEntry(0, 0x80000001, 0, 0)};
    LogInAndScan();
    EXPECT_EQ(SelectedRow(), 0);  // only the computer
    core.devices = {KxEntry(0, 0x80000001, 0, 0), KxEntry(1, 0x140004, 1234, 0x01030000),
                    KxEntry(2, 0x80004, 55, 0x01000000)};
    // The steps build on each other, and a row in select refers to the list the step before left.
    // A selection follows the device and not its place: in the last step row 1 of {0, 2} is the
    // device with 55, which the scan moves to row 2. If the selected device is gone, or nothing is
    // selected, the computer in row 0 is chosen.
    const struct {
        const char* name;
        std::vector<u32> attached;  // entries of core.devices kept, in order
        i32 select;                 // row chosen before the scan, -1 none
        i32 expected;
    } steps[] = {
        {"devices arrive, the computer stays chosen", {0, 1, 2}, -1, 0},
        {"a later scan keeps the selection", {0, 1, 2}, 2, 2},
        {"the selected device left", {0, 1}, -1, 0},
        {"the device is back, the computer stays chosen", {0, 1, 2}, -1, 0},
        {"nothing selected", {0, 1, 2}, -2, 0},
        {"another device takes the gone one's entry", {0, 2}, 1, 0},
        {"the kept device moves to another entry", {0, 1, 2}, 1, 2},
    };
    // A copy, because core.devices is emptied and refilled from it in each step.
    const std::vector<QvTC_DEVICEINFO> all = core.devices;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.select >= 0)
            Devices()->SelectItem(true, step.select, true, true);
        if (step.select == -2)
            Devices()->ClearSelection(true, true);
        core.devices.clear();
        for (u32 kept : step.attached)
            core.devices.push_back(all[kept]);
        main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, kQvTC_EntryAdded));
        main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, kQvTC_ScanFinished));
        // Repeated scans must replace the rows and not add to them, so the count equals the
        // devices attached in this step.
        EXPECT_EQ(Devices()->GetNumItems(), step.attached.size());
        EXPECT_EQ(SelectedRow(), step.expected);
    }
    main->OnQvEvent(QvEVENT(kQvTC_EventLogout, 0));
    EXPECT_EQ(Devices()->GetNumItems(), 0u);
    EXPECT_FALSE(Nav()->GetScanButton()->IsEnabled());
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
}

// A scan that ends after a logout (a failed one too) draws no devices; the
// next login's scan lists them again.
TEST_F(KxMainViewTest, AScanEndingAfterALogoutListsNoDevices)
{
    // Returns the list's pixels after a redraw, since a list without items could still show old
    // rows on screen. The right and bottom edges are not part of the rectangle.
    const auto drawnList = [this] {
        main->Redraw();
        const ZVRect list = Devices()->GetAbsRect();
        std::vector<u32> pixels;
        for (i32 y = list.top; y < list.bottom; ++y)
            for (i32 x = list.left; x < list.right; ++x)
                pixels.push_back(port.GetPixel({x, y}));
        return pixels;
    };
    const std::vector<std::string> listed{"My Computer", "Ondrel O-10", GetMIDIDeviceName(0x80004)};
    LogInAndScan();
    ASSERT_EQ(Rows(), listed);
    const std::vector<u32> withDevices = drawnList();
    main->OnQvEvent(QvEVENT(kQvTC_EventLogout, 0));
    const std::vector<u32> empty = drawnList();
    // Makes the later comparisons mean something: if a full and an empty list looked alike,
    // matching the empty picture would prove nothing.
    ASSERT_NE(empty, withDevices);
    for (const i32 end : {kQvTC_ScanFinished, static_cast<i32>(kQvErrFailure)}) {
        SCOPED_TRACE(end);
        // The core still holds its four devices here, so the list stays empty because of the
        // logout and not for lack of entries.
        main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, kQvTC_EntryAdded));
        main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, end));
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(drawnList(), empty);
    }
    EXPECT_FALSE(port.SaveScreenshot("Keyward-main-late-scan").empty());
    LogInAndScan();
    EXPECT_EQ(Rows(), listed);
}

// The hovered web link is drawn in bright red, the others in the list's
// text colour.
TEST_F(KxMainViewTest, TheHoveredWebLinkIsRed)
{
    main->Redraw();
    // The web list stands at (25, 300) of the window; rows start one pixel in.
    const auto redPixels = [this](i32 row) {
        u32 count = 0;
        // Rows are 18 pixels high, so row 1 covers y from 319 to 336.
        for (i32 y = 301 + row * 18; y < 301 + (row + 1) * 18; ++y)
            for (i32 x = 26; x < 173; ++x) {
                const u32 pixel = port.GetPixel({x, y});
                // Red is in bits 16 to 23, green in bits 8 to 15 and blue in the lowest eight. The
                // limits count only nearly pure red, so text edges blended with the background may
                // be missed; hence the test below asks for more than 10 pixels and not an exact
                // number.
                const u32 r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
                count += r >= 230 && g <= 40 && b <= 40 ? 1 : 0;
            }
        return count;
    };
    EXPECT_EQ(redPixels(1), 0u);
    // The position is relative to the list: y 25 less the one pixel at the top, divided by 18,
    // gives row 1.
    Links()->OnMouseEnter({10, 25}, 0);
    Links()->OnMouseMove({10, 25}, 0);
    ASSERT_EQ(Links()->GetHoverRow(), 1);
    EXPECT_GT(redPixels(1), 10u);
    EXPECT_EQ(redPixels(0), 0u);
    EXPECT_EQ(redPixels(2), 0u);
    EXPECT_FALSE(port.SaveScreenshot("Keyward-main-hover").empty());
    // Leaving the list must take the red away again, with no Redraw call from the test.
    Links()->OnMouseLeave({10, 200}, 0);
    EXPECT_EQ(redPixels(1), 0u);
}

}  // namespace
