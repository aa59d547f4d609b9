// The device scan of the updater over a simulated WL-R63 receiver (USB
// product 0x5741, the "wl-r63" model answering as one unit), in the
// application with its own windows: the scan asks the first-generation
// choice, the chosen unit becomes the current device, and replacing a unit
// that runs through the receiver's pass-thru restores the receiver.
#include "DeviceNameTable.h"
#include "QvDialogTndr_ChooseWireless.h"
#include "QvKnownHardware.h"
#include "QvListViewStore.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvTndrUi.h"
#include "QvUsbVendorId.h"
#include "usb/QvUSBDevice.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u32 kNone = 0xFFFFFFFF;
constexpr u32 kController = 0x190014;
constexpr u32 kTransmitter = 0x190007;
constexpr const char* kControllerUnit = R"(type-code="0x45")";
constexpr const char* kTransmitterUnit = R"(type-code="0x61" unit-class="transmitter")";

// The alerts shown, answered with their first button.
using Alerts = QvRecordedAlerts;

// The index of the list's row whose item holds unit id; -1: none.
int RowOf(GtkWidget* widget, u32 id)
{
    if (widget == nullptr || !GTK_IS_TREE_VIEW(widget))
        return -1;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    GtkTreeIter row;
    int index = 0;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more != 0;
         more = gtk_tree_model_iter_next(model, &row), ++index) {
        guint itemId = 0;
        gtk_tree_model_get(model, &row, 0, &itemId, -1);
        const QvLVItemOstrap* item = QvFindListItem(GTK_TREE_VIEW(widget), itemId);
        if (item != nullptr && u32(reinterpret_cast<uintptr_t>(item->GetData())) == id)
            return index;
    }
    return -1;
}

struct ScanRow {
    const char* name;
    const char* unit;   // the receiver's attributes: the unit that answers through it
    u32 choose;         // kNone: the choice is cancelled
    bool restores;      // replacing the chosen unit restores the receiver
    bool restoreFile;   // the data folder holds the restore file a preparation installs
    const char* alert;  // the restore's alert begins with it; null: none
};

class WirelessScanTest : public QvMainWindowTest, public ::testing::WithParamInterface<ScanRow> {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        char usb[128];
        std::snprintf(usb, sizeof usb,
                      R"(<usb vendor="0x%04X" product="0x5741" location="0x14500000" name="Receiver"/>)",
                      QvUSB_VENDOR_ID);
        const std::string dump = home / "unit";
        ASSERT_TRUE(StartWorld(std::string("<quorvel-sim><device id=\"rx\">") + usb + "<hid model=\"wl-r63\" dump=\"" +
                               dump + "\" " + GetParam().unit + "/></device></quorvel-sim>"));
        ASSERT_TRUE(StartDialogLayer());
        UseUi(&ui);
        ASSERT_EQ(StartUp(app), kQvOK);
        if (GetParam().restoreFile)
            std::filesystem::copy_file(QV_WIRELESS_FIXTURE_DIR "/R63RXMCURestore.bin", DataFolder() + "R63Restore.wuf");
        // The release list read at start-up sets the known hardware; the
        // receiver's units are made known as a list of them would.
        AddKnownHardwareID(kController);
        for (const u32 id : QvDialogTndr_ChooseWireless::kCandidates)
            AddKnownHardwareID(id);
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
        ASSERT_TRUE(ShowWindow(&devices));
    }
    void TearDown() override
    {
        QvMainWindowTest::TearDown();
        ClearKnownHardwareIDs();
    }

    // The scan as the program runs it at start-up, above the main window.
    bool Scan()
    {
        driver->ExpectModal("MIDIScanBoxAll", [](GtkWindow*) {});
        return driver->RunModal([&] { return app.GetHWMgr().ScanDevices(Window(), nullptr, nullptr, true) ? 1 : 0; },
                                60000) != 0;
    }

    // The identity reply and the pass-thru's waits run at test time.
    QvScopedTimeScale scale{kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1};
    QvTndrHWDeviceSource devices{app};
    QvTndrUi ui{app, &devices};
};

TEST_P(WirelessScanTest, TheChosenUnitBecomesTheDeviceAndReplacingItRestoresTheReceiver)
{
    const ScanRow& row = GetParam();
    std::vector<std::string> listed;
    driver->ExpectModal("ChooseWireless", [&](GtkWindow* choice) {
        GtkWidget* list = driver->FindControl(choice, "7TCW.2");
        for (const u32 id : {kController, kTransmitter})
            if (RowOf(list, id) >= 0)
                listed.push_back(GetMIDIDeviceName(id));
        driver->SaveScreenshot(choice, std::string("ChooseWireless-scan-") + GetParam().name);
        if (row.choose == kNone) {
            ASSERT_TRUE(driver->Click(driver->FindControl(choice, "7TCW.12")));  // Cancel
            return;
        }
        const int index = RowOf(list, row.choose);
        ASSERT_GE(index, 0) << "the unit is offered";
        ASSERT_TRUE(driver->SelectItem(list, index));
        ASSERT_TRUE(driver->Click(driver->FindControl(choice, "7TCW.11")));  // OK
    });
    const bool found = Scan();
    EXPECT_EQ(listed, (std::vector<std::string>{GetMIDIDeviceName(kController), GetMIDIDeviceName(kTransmitter)}))
        << "the choice lists the receiver's known units";
    EXPECT_EQ(found, row.choose != kNone);
    EXPECT_TRUE(Alerts::messages.empty()) << Alerts::messages.front();
    QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    EXPECT_EQ(current != nullptr ? current->GetDeviceID() : kNone, row.choose);
    if (current == nullptr)
        return;
    EXPECT_EQ(current->GetUSBDevice() != nullptr ? current->GetUSBDevice()->info.productId : 0, 0x5741)
        << "the device is the receiver's";

    // Replaced by none: a unit on the pass-thru gives the receiver back its
    // own firmware, above the main window; the controller itself has nothing
    // to give back.
    std::string restoreTitle;
    if (row.restores)
        driver->ExpectModal("PreparePassThru", [&](GtkWindow* restore) {
            restoreTitle = gtk_window_get_title(restore);
            EXPECT_EQ(gtk_window_get_transient_for(restore), Window());
        });
    driver->RunModal(
        [&] {
            app.GetHWMgr().ConnectDevice(nullptr);
            return 0;
        },
        60000);
    EXPECT_EQ(restoreTitle, row.restores ? "Restoring WL-R63 Receiver" : "");
    EXPECT_FALSE(driver->WithdrawExpectation("PreparePassThru")) << "the restore ran";
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice(), nullptr) << "a failed restore does not hold up the change";
    EXPECT_EQ(std::filesystem::exists(home / "unit.mcu"), row.restores && row.alert == nullptr)
        << "the receiver's controller took the restore file's image";
    if (row.alert == nullptr) {
        EXPECT_TRUE(Alerts::messages.empty()) << Alerts::messages.front();
    } else {
        ASSERT_EQ(Alerts::messages.size(), 1u);
        EXPECT_EQ(Alerts::messages[0].rfind(row.alert, 0), 0u) << Alerts::messages[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WirelessScanTest,
                         ::testing::Values(ScanRow{"ATransmitterOnThePassThru", kTransmitterUnit, kTransmitter, true,
                                                   true, nullptr},
                                           ScanRow{"ATransmitterWithoutARestoreFile", kTransmitterUnit, kTransmitter,
                                                   true, false, "Error programming wireless device.\n\n"},
                                           ScanRow{"TheController", kControllerUnit, kController, false, true, nullptr},
                                           ScanRow{"ACancelledChoice", kControllerUnit, kNone, false, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
