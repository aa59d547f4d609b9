// The main window's updates list on the display: a release list of the
// fixture, the device as a test sets it, and the rows the list view shows
// (their texts as its cells draw them, the icons, the open categories and
// the selection) after each refresh. One window runs through a table of
// devices, so a refresh that keeps the rows and one that changes them both
// follow a filled list. The columns as they are drawn, and the description
// and buttons as clicks, keys and the program change the selection.
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvListColumnCheck.h"
#include "QvTestDisplay.h"
#include "QvTndrItemState.h"
#include "QvVersion.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// A driver, USB firmware and flash firmware for model 0x30002, and flash
// firmware alone for model 0x80004; the flash entry names "<b>" as text.
constexpr const char kList[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<tandrel>
<softwaredef_list>
<softwaredef name="Driver" type="driver"><release_list>
<release id="31"><version>1.2.3</version><hardware_list><hardware midi_id="0x00030002"/></hardware_list><os_list><os name="Mac OS X"/></os_list></release>
</release_list></softwaredef>
<softwaredef name="USB Firmware" type="usb"><release_list>
<release id="21"><version>2.00</version><hardware_list><hardware midi_id="0x00030002"/></hardware_list><os_list><os name="Mac OS X"/></os_list></release>
</release_list></softwaredef>
<softwaredef name="Flash &lt;b&gt;Memory&lt;/b&gt;" type="flash"><release_list>
<release id="11"><version>1.10</version><hardware_list><hardware midi_id="0x00030002"/><hardware midi_id="0x00080004"/></hardware_list><os_list><os name="Mac OS X"/></os_list></release>
<release id="12"><version>1.20</version><hardware_list><hardware midi_id="0x00030002"/><hardware midi_id="0x00080004"/></hardware_list><os_list><os name="Mac OS X"/></os_list></release>
</release_list></softwaredef>
</softwaredef_list>
<hardwaredef_list>
<hardwaredef midi_id="0x00030002"><hw_os_list><hw_os name="Mac OS X"/></hw_os_list></hardwaredef>
<hardwaredef midi_id="0x00080004"><hw_os_list><hw_os name="Mac OS X"/></hw_os_list></hardwaredef>
</hardwaredef_list>
</tandrel>
)";

class FakeDevices : public IQvTndrDeviceSource {
public:
    QvTndrDeviceFacts GetCurrentDevice() override { return device; }
    QvTndrDeviceFacts device;
};

std::string FourCC(u32 code)
{
    if (code == 0)
        return "none";
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

class MainWindowListTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer());
        const std::string list = home / "list.cfg";
        std::ofstream(list) << kList;
        ASSERT_EQ(StartUp(app, {"-localxml=" + list}), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
    }

    void TearDown() override { EndWindow(); }

    GtkTreeView* ListView() { return GTK_TREE_VIEW(window->GetUpdateList().GetControl()); }

    // The texts the visible columns' cells draw for one row, joined by '|'.
    std::string DrawnTexts(GtkTreeModel* model, GtkTreeIter* row)
    {
        std::string texts;
        GList* columns = gtk_tree_view_get_columns(ListView());
        for (GList* at = columns; at != nullptr; at = at->next) {
            auto* column = GTK_TREE_VIEW_COLUMN(at->data);
            if (!gtk_tree_view_column_get_visible(column))
                continue;
            gtk_tree_view_column_cell_set_cell_data(column, model, row, FALSE, FALSE);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
            for (GList* cell = cells; cell != nullptr; cell = cell->next) {
                if (!GTK_IS_CELL_RENDERER_TEXT(cell->data))
                    continue;
                gchar* text = nullptr;
                g_object_get(cell->data, "text", &text, nullptr);
                texts += std::string(texts.empty() ? "" : "|") + (text != nullptr ? text : "");
                g_free(text);
            }
            g_list_free(cells);
        }
        g_list_free(columns);
        while (!texts.empty() && texts.back() == '|')
            texts.pop_back();  // a category row draws its name alone
        return texts;
    }

    // What the list view shows, row by row: "[category]" for an open
    // category ("[category] closed" otherwise), then its rows as their
    // drawn texts, the icon of the 'ITEM' cell and "*" when selected.
    std::vector<std::string> ShownRows()
    {
        std::vector<std::string> shown;
        GtkTreeModel* model = gtk_tree_view_get_model(ListView());
        GtkTreeSelection* selection = gtk_tree_view_get_selection(ListView());
        GtkTreeIter category;
        for (gboolean more = gtk_tree_model_get_iter_first(model, &category); more;
             more = gtk_tree_model_iter_next(model, &category)) {
            GtkTreePath* path = gtk_tree_model_get_path(model, &category);
            const bool open = gtk_tree_view_row_expanded(ListView(), path);
            gtk_tree_path_free(path);
            shown.push_back("[" + DrawnTexts(model, &category) + "]" + (open ? "" : " closed"));
            if (!open)
                continue;
            GtkTreeIter row;
            for (gboolean child = gtk_tree_model_iter_children(model, &row, &category); child;
                 child = gtk_tree_model_iter_next(model, &row)) {
                guint id = 0;
                gtk_tree_model_get(model, &row, 0, &id, -1);
                const QvLVItemOstrap* item = window->GetUpdateList().FindItem(id);
                const QvLVItemOstrap::CELL* name =
                    item != nullptr ? item->FindCell(QvDialogTndr_Main::kColumnItem) : nullptr;
                const u32 icon = name != nullptr && (name->mask & kQvCellIcon) != 0 ? name->iconType : 0;
                shown.push_back(DrawnTexts(model, &row) + " " + FourCC(icon) +
                                (gtk_tree_selection_iter_is_selected(selection, &row) ? " *" : ""));
            }
        }
        return shown;
    }

    // Selects the last row of the list as a user's click would leave it.
    void SelectLastRow()
    {
        QvArray<QvLVItemOstrap*> rows{8, 8};
        window->GetUpdateList().GetItems(rows, true);
        if (rows.GetCount() > 0) {
            ASSERT_EQ(window->GetUpdateList().SetSelection(*rows.Get(rows.GetCount() - 1), true), kQvOK);
        }
    }

    FakeDevices devices;
};

u32 V(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

QvTndrDeviceFacts Device(u32 id, bool connected, const char* firmware, i32 driverVersion)
{
    QvTndrDeviceFacts device;
    device.deviceId = id;
    device.attributes = QvTndrDeviceFacts::kAttrUSB | QvTndrDeviceFacts::kAttrMIDI;
    device.connected = connected;
    device.hasUSBDevice = true;
    device.firmwareVersion = V(firmware);
    device.usbFirmwareVersion = V("2.00");
    device.driverVersion = driverVersion;
    return device;
}

// Each refresh shows the rows of the device as it is then, whether the list
// keeps its rows (texts, icons and states change) or changes them (rows come
// and go); the user's selection never survives a refresh, and the first row
// needing attention is selected when asked.
TEST_F(MainWindowListTest, EachRefreshShowsTheRowsOfTheDeviceAsItIsThen)
{
    const i32 driver123 = static_cast<i32>(V("1.2.3"));
    struct Row {
        const char* name;
        QvTndrDeviceFacts device;
        bool selectFirstAttention;
        std::vector<std::string> shown;
        bool allUpToDate;
    } rows[] = {
        {"older flash, no driver",
         Device(0x30002, true, "1.10", 0),
         true,
         {"[Driver]", "Driver|No|1.2.3 caut *", "[Device Firmware]", "USB Firmware|2.00|2.00 CHCK",
          "Flash <b>Memory</b>|1.10|1.20 caut"},
         false},
        {"same rows, all current",
         Device(0x30002, true, "1.20", driver123),
         true,
         {"[Driver]", "Driver|1.2.3|1.2.3 CHCK", "[Device Firmware]", "USB Firmware|2.00|2.00 CHCK",
          "Flash <b>Memory</b>|1.20|1.20 CHCK"},
         true},
        {"same rows, device gone from the connection",
         Device(0x30002, false, "1.20", driver123),
         false,
         {"[Driver]", "Driver|1.2.3|1.2.3 CHCK", "[Device Firmware]", "USB Firmware|-|2.00 QUES",
          "Flash <b>Memory</b>|-|1.20 QUES"},
         true},
        {"another model: only the flash row",
         Device(0x80004, true, "1.10", driver123),
         false,
         {"[Device Firmware]", "Flash <b>Memory</b>|1.10|1.20 caut"},
         false},
        {"back to the first model",
         Device(0x30002, true, "1.10", 0),
         true,
         {"[Driver]", "Driver|No|1.2.3 caut *", "[Device Firmware]", "USB Firmware|2.00|2.00 CHCK",
          "Flash <b>Memory</b>|1.10|1.20 caut"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelectLastRow();
        devices.device = row.device;
        app.GetReleaseDB().BuildLists(row.device.deviceId, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(row.selectFirstAttention);
        EXPECT_EQ(ShownRows(), row.shown);
        EXPECT_EQ(window->IsAllUpToDate(), row.allUpToDate);
        // The rows carry their entries, whose states the refresh wrote.
        QvArray<QvLVItemOstrap*> items{8, 8};
        window->GetUpdateList().GetItems(items, true);
        for (u32 i = 0; i < items.GetCount(); ++i) {
            const auto* entry = static_cast<const QvTndrReleaseDB::SOFTWARE*>((*items.Get(i))->GetData());
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(window->GetItemState(*items.Get(i)), entry->status);
        }
    }
}

// Every column is drawn at its share of the list's width once the window
// is shown, and again after the window is made wider (the last one takes
// what is left over as well); the headers and rows show in the screenshots.
TEST_F(MainWindowListTest, EveryColumnIsDrawnAtItsShareOfTheListsWidth)
{
    devices.device = Device(0x30002, true, "1.10", 0);
    app.GetReleaseDB().BuildLists(devices.device.deviceId, QvTndrReleaseDB::kNoDevice);
    window->RefreshControls(false);
    GtkWidget* list = GTK_WIDGET(ListView());
    GtkWidget* frame = gtk_widget_get_parent(list);
    // Item, Installed, Newest.
    const std::vector<u32> percents = {53, 24, 22};
    EXPECT_TRUE(QvColumnsDrawnAtTheirShares(*driver, list, percents));
    driver->SaveScreenshot(Window(), "MainWindow-list-columns");

    const int before = gtk_widget_get_allocated_width(frame);
    gtk_window_resize(Window(), gtk_widget_get_allocated_width(GTK_WIDGET(Window())) + 200,
                      gtk_widget_get_allocated_height(GTK_WIDGET(Window())));
    ASSERT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_allocated_width(frame) > before; }));
    EXPECT_TRUE(QvColumnsDrawnAtTheirShares(*driver, list, percents));
    driver->SaveScreenshot(Window(), "MainWindow-list-columns-wider");
}

// The description and the buttons show the row the user selected, whether
// a click, an arrow key or the program (through GTK) changed the selection.
TEST_F(MainWindowListTest, TheDescriptionAndButtonsFollowTheSelectionHoweverItChanges)
{
    constexpr const char* kWillUpdate = "Clicking the 'Update Selection' button will update this selected item.\n\n";
    devices.device = Device(0x30002, true, "1.10", 0);
    app.GetReleaseDB().BuildLists(devices.device.deviceId, QvTndrReleaseDB::kNoDevice);
    window->RefreshControls(false);
    GtkWidget* list = GTK_WIDGET(ListView());
    GtkTreeSelection* selection = gtk_tree_view_get_selection(ListView());
    const auto click = [&](const char* path) { return [&, path] { return driver->SelectRowAt(list, path); }; };
    const auto key = [&](guint keyval) { return [&, keyval] { return driver->PressKey(list, keyval); }; };
    const auto program = [&](const char* path) {
        return [selection, path] {
            gtk_tree_selection_unselect_all(selection);
            if (GtkTreePath* row = path[0] != '\0' ? gtk_tree_path_new_from_string(path) : nullptr) {
                gtk_tree_selection_select_path(selection, row);
                gtk_tree_path_free(row);
            }
            return true;
        };
    };
    struct Step {
        const char* what;
        std::function<bool()> act;
        const char* selected;  // path
        std::string text;
        const char* title;
        bool enabled;
        bool fromFile;
    } steps[] = {
        {"a click on the flash row", click("1:1"), "1:1", kWillUpdate, "Update Selection", true, true},
        {"Up to the USB firmware row", key(GDK_KEY_Up), "1:0", "This item is up to date.\n\n", "Reinstall Latest", true,
         true},
        {"Up to its category", key(GDK_KEY_Up), "1",
         "There are items in this group that are out of date. Clicking the 'Update Selection' button will update "
         "any items that are out of date.",
         "Update Selection", true, false},
        {"a click on the driver row", click("0:0"), "0:0", kWillUpdate, "Update Selection", true, false},
        {"Down to the firmware category", key(GDK_KEY_Down), "1",
         "There are items in this group that are out of date. Clicking the 'Update Selection' button will update "
         "any items that are out of date.",
         "Update Selection", true, false},
        {"the program selects the USB firmware row", program("1:0"), "1:0", "This item is up to date.\n\n",
         "Reinstall Latest", true, true},
        {"the program clears the selection", program(""), "",
         "Select an item that needs updating and click the 'Update Selection' button.", "Reinstall Latest", false,
         false},
    };
    GtkWidget* update = Control("7PN1.1");
    GtkWidget* fromFile = Control("7PN1.3");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act());
        EXPECT_EQ(QvWindowTestDriver::SelectedRows(list), step.selected);
        EXPECT_EQ(PaneText("7TDR.15"), step.text);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(update)), step.title);
        EXPECT_EQ(gtk_widget_get_sensitive(update) != 0, step.enabled);
        EXPECT_EQ(gtk_widget_get_visible(fromFile) != 0, step.fromFile);
        if (&step == &steps[0])
            driver->SaveScreenshot(Window(), "MainWindow-list-selection");
    }
}

}  // namespace
