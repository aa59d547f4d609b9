// The device choice: the models of a family, the chosen one, and a family
// without a choice.
#include "DeviceNameTable.h"
#include "QvDialog_ChooseDevice.h"
#include "support/QvStandardDialogTest.h"

#include <string>
#include <vector>

namespace {

class ChooseDeviceTest : public QvStandardDialogTest {};

std::vector<std::string> PopupTexts(GtkWidget* popup)
{
    return QvWindowTestDriver::ComboTexts(popup);
}

TEST_F(ChooseDeviceTest, ListsTheFamilysModelsInOrderAndAnswersTheChosenOne)
{
    const u32 family = 0x30002;
    // The order is the table's own, not numeric: 0x3000a comes before 0x30006. The names are
    // looked up by ID, so a renamed model does not break the test.
    std::vector<std::string> expected;
    for (const u32 id : {0x30002u, 0x30005u, 0x3000au, 0x30006u, 0x30007u, 0x3000bu})
        expected.emplace_back(GetMIDIDeviceName(id));
    // -1 stands for Cancel, 0 for OK on the preselected row, and 3 and 5 for rows picked first, 5
    // being the last of the six.
    for (const int pick : {-1, 0, 3, 5}) {
        SCOPED_TRACE(pick);
        QvDialog_ChooseDevice dialog(family, "Which model is attached?", "Pick one, then OK.", nullptr);
        const i32 result = RunModal(dialog, "ChooseDevice", [&](GtkWindow* window) {
            GtkWidget* popup = driver->FindControl(window, "XCDV.3");
            EXPECT_EQ(PopupTexts(popup), expected);
            EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(popup)), 0);
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(driver->FindControl(window, "XCDV.1"))),
                         "Which model is attached?");
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(driver->FindControl(window, "XCDV.2"))), "Pick one, then OK.");
            if (pick == 0)
                driver->SaveScreenshot(window, "ChooseDevice");
            // Row 0 is already active, so OK alone has to answer the first model.
            if (pick > 0) {
                EXPECT_TRUE(driver->SelectItem(popup, pick));
            }
            EXPECT_TRUE(driver->Click(driver->FindControl(window, pick < 0 ? "XCDV.5" : "XCDV.4")));
        });
        if (pick < 0) {
            EXPECT_EQ(result, kQvDlgResultCancel);
            EXPECT_EQ(dialog.GetChosenDevice(), QvDialog_ChooseDevice::kNoDevice);
        } else {
            EXPECT_EQ(result, kQvDlgResultOK);
            // Popup rows and table entries share their index, so row 3 must answer entry 3.
            EXPECT_EQ(dialog.GetChosenDevice(), QvDialog_ChooseDevice::ModelsOf(family)[pick]);
        }
    }
}

TEST_F(ChooseDeviceTest, FamilyTablesHoldTheirModels)
{
    // The two iterators come from separate calls, so ModelsOf has to answer a view of the same
    // storage each time, not a fresh copy.
    EXPECT_EQ(std::vector<u32>(QvDialog_ChooseDevice::ModelsOf(0x30000).begin(),
                               QvDialog_ChooseDevice::ModelsOf(0x30000).end()),
              (std::vector<u32>{0x30009, 0x30008}));
    // 0x30009 is a model of family 0x30000 but no family itself, so it has no list.
    for (const u32 family : {0u, 0x30001u, 0x30009u, 0xFFFFFFFFu})
        EXPECT_TRUE(QvDialog_ChooseDevice::ModelsOf(family).empty()) << family;
}

// Nothing shows: a window mapping here would fail the run's watch.
TEST_F(ChooseDeviceTest, UnknownFamilyCancelsWithoutAWindow)
{
    QvDialog_ChooseDevice dialog(0x30001, "a", "b", nullptr);
    // This goes past the fixture's RunModal, which would announce a window that never comes.
    const i32 result = driver->RunModal([&dialog] { return dialog.DoModal(false); });
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_EQ(dialog.GetChosenDevice(), QvDialog_ChooseDevice::kNoDevice);
    // Either state will do: no window was made, or one was made and never mapped.
    EXPECT_TRUE(dialog.GetWndRef() == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWndRef())));
}

}  // namespace
