// The control wrappers on WrapperDemo.ui, driven as a user would: popup
// items with their data, edit fields and their key filters, buttons, check
// boxes, radio groups, ranges, progress bars, images and image panes, tabs,
// text panes shared by several wrappers, the dialog's queries through the
// control map, and setters that raise no control events.
#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogCodes.h"
#include "QvDlgCtrlMap.h"
#include "QvDlgCtrlTyped.h"
#include "QvDlgCtrl_PopupMenu.h"
#include "QvOstrapDialog.h"
#include "QvTempFolder.h"
#include "QvTextPane.h"

#include "QvDialogWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The dialog over WrapperDemo.ui; it counts the control events it is sent.
class WrapperDialog : public QvOstrapDialog {
public:
    // The Info.plist that PictureBundle writes carries the same four characters as its
    // CFBundleSignature.
    static constexpr u32 kSignature = QvFourCC("XWRP");
    enum : u32 {
        // The numbers by which the dialog finds its controls; they must agree with the numbering
        // in WrapperDemo.ui. Control() hands them to GetControl, and OnDlgEvent records them as
        // they come back in events.
        kOK = 1,
        kOther = 2,
        kCheckBox = 3,
        kField = 4,
        kSecretField = 5,
        kPopup = 6,
        kProgress = 7,
        kRadioGroup = 8,
        kImageWell = 9,
        kStaticText = 10,
        kTabs = 11,
        kSlider = 12,
        kLittleArrows = 13,
        kImagePane = 14,
        kTextPane = 15,
        kList = 16,
        kIcon = 17,
    };

    WrapperDialog() : QvOstrapDialog(nullptr, "WrapperDemo", kSignature, nullptr, QvDialogFlags::kNone) {}

    // Other events are answered with kQvOK and leave no trace. For a control event a2 is the
    // control's number, as the comparison with kCheckBox in the Watcher test shows.
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        if (event.id == kQvEventControlUsed)
            controlEvents.push_back(event.a2);
        return kQvOK;
    }

    // In the order of arrival. Nothing clears the list, so an emptiness check covers the whole
    // time since the dialog was built.
    std::vector<i32> controlEvents;  // the control numbers
};

// A bundle in a scratch folder whose Resources hold "Swatch.png", 6 by 4
// pixels of opaque white, "Slab.png", 60 by 40 pixels of opaque black, and
// a file that is no PNG.
class PictureBundle {
public:
    // Writes the folder tree first and opens the bundle last, so that Open finds the Info.plist
    // and the pictures already on disk.
    PictureBundle()
    {
        const std::string resources = folder / "Test.app/Contents/Resources";
        // Makes Test.app, Contents and Resources in one call. The output streams below create
        // files but no folders, so this has to come first.
        g_mkdir_with_parents(resources.c_str(), 0700);
        // The stream is a temporary: it is flushed and closed at the end of this statement, well
        // before the bundle is opened.
        std::ofstream(folder / "Test.app/Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleSignature</key>"
               "<string>XWRP</string></dict></plist>";
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 6, 4);
        // The fill colour is packed as RGBA, so the last byte is the alpha: 0xFFFFFFFF is opaque
        // white, and 0x000000FF below is black at full opacity, not transparent.
        gdk_pixbuf_fill(image, 0xFFFFFFFF);
        // The last nullptr ends the variable list of option names and values; without it the call
        // would read on past its arguments.
        EXPECT_TRUE(gdk_pixbuf_save(image, (resources + "/Swatch.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(image);
        GdkPixbuf* slab = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 60, 40);
        gdk_pixbuf_fill(slab, 0x000000FF);
        EXPECT_TRUE(gdk_pixbuf_save(slab, (resources + "/Slab.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(slab);
        // It has the right name and extension but cannot be decoded, which sets it apart from the
        // name "Missing", for which there is no file at all.
        std::ofstream(resources + "/Broken.png") << "not a picture";
        // A failed open is not reported here; ImageTest::SetUp checks Get() for null before using
        // it.
        bundle = QvBundle::Open((folder / "Test.app").c_str());
    }

    // The pointer is borrowed: it is good as long as this object lives.
    const QvBundle* Get() const { return bundle.get(); }

private:
    // Declared before the bundle and so destroyed after it: the files stay on disk until the
    // bundle is gone.
    QvTempFolder folder;
    std::unique_ptr<QvBundle> bundle;
};

// Opens a fresh WrapperDialog for each test and waits until its window is on screen, since the
// driver's keys, clicks and screenshots need a mapped window.
class WrapperTest : public QvDialogWindowTest {
protected:
    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here before the dialog is opened.
        if (IsSkipped())
            return;
        // The dialog runs without a loop of its own, so the test body goes on and pumps events
        // through the driver.
        ASSERT_EQ(dialog.DoModeless(false), kQvOK);
        ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWndRef())); }));
    }

    GtkWidget* Control(u32 number) { return dialog.GetControl(number); }

    template <typename Wrapper>
    void AttachTo(Wrapper& wrapper, u32 number)
    {
        // A fatal assertion in a helper leaves the helper, not the test that called it. The
        // control number in the message tells which of several attachments failed.
        wrapper.Attach(Control(number));
        ASSERT_TRUE(wrapper.IsAttached()) << number;
    }

    // Null when no widget in the window has the focus; several tests rely on that to show that a
    // focus was cleared.
    GtkWidget* Focus() { return gtk_window_get_focus(dialog.GetWndRef()); }

    // A member of the fixture, so it outlives the wrappers that the test bodies hold as locals:
    // they are destroyed when the body ends, before the dialog.
    WrapperDialog dialog;
};

// --- Popup menus ---------------------------------------------------------------------------------------

struct PopupCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
    // letters and digits.
    const char* name;
    std::function<QvResult(QvDlgCtrl_PopupMenu&)> act;  // on items "Red" 10, "Grün" 20, "Blue" 30, "Grün" 40
    QvResult result;
    // Positions count from 1, and 0 means that no item is selected.
    i32 value;
    u32 selectedData;  // 0 with kQvErrCtrlRefused: none selected
    // Compared both with the wrapper's own count and with the rows in the GTK model, so that the
    // two cannot drift apart unnoticed.
    u32 count;
};

// Runs one edit per row on the same four items and then compares position, data and count. "Grün"
// stands there twice, with data 20 and 40, so the rows can tell a search by text, which stops at
// the first, from a search by data.
class PopupTest : public WrapperTest, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTest, KeepsItemsDataAndSelectionInStep)
{
    const PopupCase& row = GetParam();
    QvDlgCtrl_PopupMenu popup;
    AttachTo(popup, WrapperDialog::kPopup);
    ASSERT_EQ(popup.AddItem("Red", 10, false), kQvOK);
    ASSERT_EQ(popup.AddItem("Grün", 20, false), kQvOK);
    ASSERT_EQ(popup.AddItem("Blue", 30, false), kQvOK);
    ASSERT_EQ(popup.AddItem("Grün", 40, false), kQvOK);

    EXPECT_EQ(row.act(popup), row.result);

    // No popup position is -7, so a GetValue that returned kQvOK without writing its output would
    // be caught.
    i32 value = -7;
    ASSERT_EQ(popup.GetValue(value), kQvOK);
    EXPECT_EQ(value, row.value);
    // No row expects 99. Where nothing is selected the row expects 0, so GetSelectedData must
    // write 0 to its output even as it answers kQvErrCtrlRefused.
    u32 data = 99;
    // The expected data doubles as the flag for a selection, so a row cannot describe a selected
    // item whose data is 0.
    EXPECT_EQ(popup.GetSelectedData(data), row.selectedData != 0 ? kQvOK : kQvErrCtrlRefused);
    EXPECT_EQ(data, row.selectedData);
    EXPECT_EQ(popup.GetCount(), row.count);
    // The menu the user sees holds as many items as the list.
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(Control(WrapperDialog::kPopup))),
                                             nullptr),
              static_cast<gint>(row.count));
    // Covers the four additions above as well as the row's own edit.
    EXPECT_TRUE(dialog.controlEvents.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PopupTest,
    ::testing::Values(
        PopupCase{"AddWithoutSelect", [](auto&) { return kQvOK; }, kQvOK, 0, 0, 4},
        PopupCase{"SetValue", [](auto& p) { return p.SetValue(3); }, kQvOK, 3, 30, 4},
        PopupCase{"AddWithSelect", [](auto& p) { return p.AddItem("Gold", 50, true); }, kQvOK, 5, 50, 5},
        PopupCase{"DeleteSelected",
                  [](auto& p) {
                      // With item 2 selected and then deleted, the selection does not pass to a
                      // neighbour: position and data both become 0 and three items are left.
                      EXPECT_EQ(p.SetValue(2), kQvOK);
                      return p.DeleteItem(2);
                  },
                  kQvOK, 0, 0, 3},
        PopupCase{"DeleteAfterSelected",
                  [](auto& p) {
                      // Item 3 stands after the selected item 2, so its removal moves nothing:
                      // position 2 and data 20 stay.
                      EXPECT_EQ(p.SetValue(2), kQvOK);
                      return p.DeleteItem(3);
                  },
                  kQvOK, 2, 20, 3},
        PopupCase{"DeleteBeforeSelectedKeepsTheItem",
                  [](auto& p) {
                      // "Blue" is selected at position 3. When item 1 goes it moves up to 2, and
                      // the selection follows the item with its data 30, not the old position.
                      EXPECT_EQ(p.SetValue(3), kQvOK);
                      return p.DeleteItem(1);
                  },
                  kQvOK, 2, 30, 3},
        PopupCase{"DeleteIndexZero", [](auto& p) { return p.DeleteItem(0); }, kQvErrCtrlRefused, 0, 0, 4},
        PopupCase{"DeletePastTheEnd", [](auto& p) { return p.DeleteItem(5); }, kQvErrCtrlRefused, 0, 0, 4},
        PopupCase{"DeleteByTextTakesTheFirst", [](auto& p) { return p.DeleteItemByText("Grün"); }, kQvOK, 0, 0, 3},
        PopupCase{"DeleteByMissingText", [](auto& p) { return p.DeleteItemByText("Pink"); }, kQvErrCtrlRefused, 0, 0,
                  4},
        PopupCase{"SelectByData", [](auto& p) { return p.SelectByData(40); }, kQvOK, 4, 40, 4},
        PopupCase{"SelectByText", [](auto& p) { return p.SelectByText("Grün"); }, kQvOK, 2, 20, 4},
        PopupCase{"SelectByMissingDataSelectsNone",
                  [](auto& p) {
                      // Selects an item first, so that the expected 0 shows the failed search
                      // clearing the selection. A search for unknown data still answers kQvOK.
                      EXPECT_EQ(p.SetValue(1), kQvOK);
                      return p.SelectByData(77);
                  },
                  kQvOK, 0, 0, 4},
        PopupCase{"DeleteAll", [](auto& p) { return p.DeleteAllItems(); }, kQvOK, 0, 0, 0}),
    [](const ::testing::TestParamInfo<PopupCase>& info) { return info.param.name; });

TEST_F(WrapperTest, PopupItemsReadBackAsGivenAndRefusePositionsOutsideTheList)
{
    QvDlgCtrl_PopupMenu popup;
    AttachTo(popup, WrapperDialog::kPopup);
    // Long enough that a text cut at 255 bytes would fail the comparison below.
    const QvStringEx longText(std::string(300, 'x').c_str());
    ASSERT_EQ(popup.AddItem("Grün ✓", 7, true), kQvOK);
    ASSERT_EQ(popup.AddItem(longText, 8, false), kQvOK);

    QvStringEx text;
    ASSERT_EQ(popup.GetSelectedText(text), kQvOK);
    EXPECT_STREQ(text, "Grün ✓");
    ASSERT_EQ(popup.GetItemText(2, text), kQvOK);
    EXPECT_STREQ(text, longText);
    // Positions start at 1, which leaves 0 free to say "not found", as FindData(9) answers below.
    EXPECT_EQ(popup.FindText("Grün ✓"), 1u);
    // GTK returns a newly allocated copy, which the caller must release with g_free. It shows the
    // text of the widget itself, not the wrapper's record of it.
    gchar* shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(Control(WrapperDialog::kPopup)));
    EXPECT_STREQ(shown, "Grün ✓");
    g_free(shown);

    // A refused position leaves the output as it was: 5 must still be there afterwards. This
    // differs from GetSelectedData, which writes 0 when it refuses.
    u32 data = 5;
    // The list holds two items, so 0 here and 3 on the next line are the nearest positions outside
    // the valid 1 to 2.
    EXPECT_EQ(popup.GetItemData(0, data), kQvErrCtrlRefused);
    EXPECT_EQ(popup.GetItemText(3, text), kQvErrCtrlRefused);
    EXPECT_EQ(data, 5u);
    EXPECT_EQ(popup.FindData(9), 0u);
}

// --- Edit fields -----------------------------------------------------------------------------------------

TEST_F(WrapperTest, SetTextShowsInAPasswordFieldToo)
{
    QvDlgCtrl_Edit secret;
    AttachTo(secret, WrapperDialog::kSecretField);
    ASSERT_EQ(secret.SetText("s3crét"), kQvOK);
    // gtk_entry_get_text returns the real text even where the entry draws placeholder characters,
    // so this compares what was stored.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Control(WrapperDialog::kSecretField))), "s3crét");
    QvStringEx text;
    ASSERT_EQ(secret.GetText(text), kQvOK);
    EXPECT_STREQ(text, "s3crét");
}

TEST_F(WrapperTest, ALengthLimitRefusesTypingAndPastingPastItButLetsEditingKeysThrough)
{
    QvDlgCtrl_Edit field;
    AttachTo(field, WrapperDialog::kField);
    GtkWidget* entry = Control(WrapperDialog::kField);
    ASSERT_EQ(field.SetDigitsOnly(true), kQvOK);
    ASSERT_EQ(field.SetMaxLength(4), kQvOK);  // the last filter wins: letters pass now

    // The letters show that the digits filter is gone, and the four characters fill the limit
    // exactly.
    ASSERT_TRUE(driver->TypeText(entry, "ab12"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab12");
    ASSERT_TRUE(driver->TypeText(entry, "x"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab12");
    // The cursor stands behind "ab12". Left puts it between 1 and 2, BackSpace removes the 1, and
    // the 9 typed next goes in at the same place: "ab12", "ab2", "ab92". Both keys must work
    // although the field is full.
    ASSERT_TRUE(driver->PressKey(entry, GDK_KEY_Left));
    ASSERT_TRUE(driver->PressKey(entry, GDK_KEY_BackSpace));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab2");
    ASSERT_TRUE(driver->TypeText(entry, "9"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab92");

    // A paste is one insertion: refused whole when it does not fit.
    ASSERT_EQ(field.SetText(""), kQvOK);
    // Six characters against a limit of four. Cutting the text to fit would leave "1234", so the
    // empty field expected below tells refusal from truncation.
    gtk_clipboard_set_text(gtk_widget_get_clipboard(entry, GDK_SELECTION_CLIPBOARD), "123456", -1);
    g_signal_emit_by_name(entry, "paste-clipboard");
    ASSERT_TRUE(driver->WaitUntil([] { return true; }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
}

TEST_F(WrapperTest, DigitsOnlyRefusesLettersAndFalseIsRefused)
{
    QvDlgCtrl_Edit field;
    AttachTo(field, WrapperDialog::kField);
    GtkWidget* entry = Control(WrapperDialog::kField);
    // False is answered with an error and installs nothing, so it is no way to take a digits
    // filter off again.
    EXPECT_EQ(field.SetDigitsOnly(false), kQvErrCtrlStore);
    ASSERT_TRUE(driver->TypeText(entry, "a"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "a");  // no filter came of false

    ASSERT_EQ(field.SetText(""), kQvOK);
    ASSERT_EQ(field.SetDigitsOnly(true), kQvOK);
    // The minus sign passes along with the digits. The x is dropped by itself and the 2 after it
    // still gets in, which gives "-12".
    ASSERT_TRUE(driver->TypeText(entry, "-1x2"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "-12");
}

TEST_F(WrapperTest, ReadOnlyFieldsRefuseTyping)
{
    QvDlgCtrl_Edit field;
    AttachTo(field, WrapperDialog::kField);
    GtkWidget* entry = Control(WrapperDialog::kField);
    ASSERT_EQ(field.SetText("kept"), kQvOK);
    ASSERT_EQ(field.SetReadOnly(true), kQvOK);
    ASSERT_TRUE(driver->TypeText(entry, "z"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "kept");
    ASSERT_EQ(field.SetReadOnly(false), kQvOK);
    ASSERT_TRUE(driver->TypeText(entry, "z"));
    // Checks only that the text changed: where the z lands, or whether it replaces the text,
    // depends on the cursor and the selection at that moment.
    EXPECT_STRNE(gtk_entry_get_text(GTK_ENTRY(entry)), "kept");
}

// --- Buttons, check boxes, radio groups, ranges and progress ---------------------------------------------

TEST_F(WrapperTest, SetDefaultMovesTheDefaultAndFalseOnAnotherButtonLeavesIt)
{
    QvDlgCtrl_Button ok;
    QvDlgCtrl_Button other;
    AttachTo(ok, WrapperDialog::kOK);
    AttachTo(other, WrapperDialog::kOther);
    GtkWindow* window = dialog.GetWndRef();

    // The result is read from the GTK window, so the test sees the button that Enter would
    // activate, not a flag kept in the wrapper.
    ASSERT_EQ(other.SetDefault(true), kQvOK);
    EXPECT_EQ(gtk_window_get_default_widget(window), Control(WrapperDialog::kOther));
    // OK is not the default at this point, so taking the default from it succeeds and must leave
    // the other button in place.
    ASSERT_EQ(ok.SetDefault(false), kQvOK);
    EXPECT_EQ(gtk_window_get_default_widget(window), Control(WrapperDialog::kOther));
    // The same call on the button that does hold the default clears it, and the window is left
    // with none.
    ASSERT_EQ(other.SetDefault(false), kQvOK);
    EXPECT_EQ(gtk_window_get_default_widget(window), nullptr);
}

TEST_F(WrapperTest, TitlesReadBackUnchangedWhateverTheirLength)
{
    QvDlgCtrl_Button button;
    QvDlgCtrl_CheckBox check;
    AttachTo(button, WrapperDialog::kOther);
    AttachTo(check, WrapperDialog::kCheckBox);
    // The ß stands at the very end, so a title that lost its tail, or was cut within the two bytes
    // of that letter, would not compare equal.
    const QvStringEx longTitle((std::string(300, 'w') + "ß").c_str());
    for (const QvStringEx& title : {QvStringEx("Größe ändern…"), longTitle}) {
        // A new string for each title, so that text left from the round before cannot pass for a
        // result.
        QvStringEx read;
        ASSERT_EQ(button.SetTitle(title), kQvOK);
        ASSERT_EQ(button.GetTitle(read), kQvOK);
        EXPECT_STREQ(read, title);
        ASSERT_EQ(check.SetTitle(title), kQvOK);
        ASSERT_EQ(check.GetTitle(read), kQvOK);
        EXPECT_STREQ(read, title);
    }
}

TEST_F(WrapperTest, CheckBoxRadioAndRangeValuesFollowTheSettersAndTheUser)
{
    QvDlgCtrl_CheckBox check;
    QvDlgCtrl_Radio radio;
    AttachTo(check, WrapperDialog::kCheckBox);
    AttachTo(radio, WrapperDialog::kRadioGroup);

    bool on = false;
    // Set by the program first, so that the user's click below has to turn the box off; GetCheck
    // must follow both.
    ASSERT_EQ(check.SetCheck(true), kQvOK);
    ASSERT_EQ(check.GetCheck(on), kQvOK);
    EXPECT_TRUE(on);
    ASSERT_TRUE(driver->Click(Control(WrapperDialog::kCheckBox)));
    ASSERT_EQ(check.GetCheck(on), kQvOK);
    EXPECT_FALSE(on);

    i32 value = 0;
    // The group opens with its first button chosen; radio values count from 1.
    ASSERT_EQ(radio.GetValue(value), kQvOK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(radio.SetValue(3), kQvOK);
    ASSERT_EQ(radio.GetValue(value), kQvOK);
    EXPECT_EQ(value, 3);
    // Three is the last value this group takes. One past it is refused with an error, unlike the
    // ranged controls below, which take a value that is too large and hold it at the maximum.
    EXPECT_EQ(radio.SetValue(4), kQvErrCtrlStore);

    // The general wrapper QvDlgCtrl_Mac drives both controls, so range and value must behave alike
    // on the slider and on the little arrows.
    for (const u32 number : {WrapperDialog::kSlider, WrapperDialog::kLittleArrows}) {
        QvDlgCtrl_Mac ranged;
        AttachTo(ranged, number);
        ASSERT_EQ(ranged.SetRange(-5, 5), kQvOK);
        ASSERT_EQ(ranged.SetValue(9), kQvOK);  // held to the range
        i32 minimum = 0;
        i32 maximum = 0;
        ASSERT_EQ(ranged.GetRange(minimum, maximum), kQvOK);
        EXPECT_EQ(minimum, -5);
        EXPECT_EQ(maximum, 5);
        ASSERT_EQ(ranged.GetValue(value), kQvOK);
        EXPECT_EQ(value, 5) << number;
    }
}

TEST_F(WrapperTest, ANegativeProgressValuePulsesUntilAValueOfZeroOrMore)
{
    QvDlgCtrl_Progress progress;
    AttachTo(progress, WrapperDialog::kProgress);
    GtkProgressBar* bar = GTK_PROGRESS_BAR(Control(WrapperDialog::kProgress));
    ASSERT_EQ(progress.SetRange(0, 200), kQvOK);
    // The fraction is the value's share of the range: 50 of 0 to 200 gives 0.25, and 100 at the
    // end gives 0.5.
    ASSERT_EQ(progress.SetValue(50), kQvOK);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.25);

    ASSERT_EQ(progress.SetValue(-1), kQvOK);
    // The bar pulses (each pulse redraws it) and the value stays.
    int draws = 0;
    // Connecting swapped passes &draws as the first argument, which lets the handler take just the
    // counter. The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can
    // cast.
    const gulong counter = g_signal_connect_swapped(bar, "draw", G_CALLBACK(+[](int* count) { ++*count; }), &draws);
    // More than one redraw is asked for, because a single one could come from the change of mode
    // rather than from continued pulsing.
    EXPECT_TRUE(driver->WaitUntil([&draws] { return draws >= 3; }));
    // The handler holds the address of a local variable, so it has to go before that variable
    // does; the bar lives on after the test body.
    g_signal_handler_disconnect(bar, counter);
    i32 value = 0;
    ASSERT_EQ(progress.GetValue(value), kQvOK);
    // A negative value is a command to pulse and is not stored: the 50 set before is still what
    // GetValue returns.
    EXPECT_EQ(value, 50);

    ASSERT_EQ(progress.SetValue(100), kQvOK);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.5);
}

// A value the bar already shows is not handed to GTK again (each time it
// would lay the bar out and draw it); after pulsing, the same value is shown
// again, which ends GTK's activity mode.
TEST_F(WrapperTest, AProgressValueReachesTheBarOnlyWhenItChangesOrAfterPulsing)
{
    QvDlgCtrl_Progress progress;
    AttachTo(progress, WrapperDialog::kProgress);
    GtkProgressBar* bar = GTK_PROGRESS_BAR(Control(WrapperDialog::kProgress));
    // Counts the notifications of the bar's fraction property, which stand for the times a value
    // was handed to GTK.
    int shown = 0;
    const gulong counter =
        g_signal_connect_swapped(bar, "notify::fraction", G_CALLBACK(+[](int* count) { ++*count; }), &shown);
    // shownAfter is the running total since the handler was connected, not the number added by the
    // step.
    struct Step {
        i32 value;
        int shownAfter;
    };
    // The first 0 counts although the bar starts empty; its repeat does not. 30 raises the total
    // to 2 and its repeats add nothing. Pulsing with -1 adds nothing either, but the 30 after it
    // is handed over again although the value is the same, for 3, and 31 makes 4.
    const Step steps[] = {{0, 1}, {0, 1}, {30, 2}, {30, 2}, {30, 2}, {-1, 2}, {-1, 2}, {30, 3}, {30, 3}, {31, 4}};
    for (const Step& step : steps) {
        ASSERT_EQ(progress.SetValue(step.value), kQvOK);
        EXPECT_EQ(shown, step.shownAfter) << "after " << step.value;
    }
    g_signal_handler_disconnect(bar, counter);
    // No range was set here, so 31 giving 0.31 also shows that the bar starts with a range of 0 to
    // 100.
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.31);
}

TEST_F(WrapperTest, HidingTheFocusedControlClearsTheWindowsFocus)
{
    QvDlgCtrl_Edit field;
    AttachTo(field, WrapperDialog::kField);
    ASSERT_EQ(field.SetFocus(), kQvOK);
    // Makes sure that the field really had the focus; otherwise the null expected below would
    // prove nothing.
    ASSERT_EQ(Focus(), Control(WrapperDialog::kField));
    ASSERT_EQ(field.Show(false), kQvOK);
    EXPECT_EQ(Focus(), nullptr);
    EXPECT_FALSE(field.IsVisible());
    // The wrapper and the dialog are asked separately, since both must give the same answer for
    // one control.
    EXPECT_FALSE(dialog.IsControlVisible(WrapperDialog::kField));
}

TEST_F(WrapperTest, AnUnattachedWrapperAnswersNotAttachedAndNeutralValues)
{
    QvDlgCtrl_Mac none;
    // The outputs start at values that are not the neutral ones, so each check below shows that
    // the call wrote its output even though it failed: 0 for the value, -1 for both ends of the
    // range, false for the check.
    i32 value = 7;
    i32 minimum = 7;
    i32 maximum = 7;
    bool on = true;
    QvStringEx text("old");
    EXPECT_EQ(none.GetValue(value), kQvErrNotAttached);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(none.GetRange(minimum, maximum), kQvErrNotAttached);
    EXPECT_EQ(minimum, -1);
    EXPECT_EQ(maximum, -1);
    EXPECT_EQ(none.GetCheck(on), kQvErrNotAttached);
    EXPECT_FALSE(on);
    EXPECT_EQ(none.GetText(text), kQvErrNotAttached);
    EXPECT_EQ(none.GetTitle(text), kQvErrNotAttached);
    EXPECT_EQ(none.SetText("x"), kQvErrNotAttached);
    EXPECT_EQ(none.SetValue(1), kQvErrNotAttached);
    EXPECT_EQ(none.Show(true), kQvErrNotAttached);
    EXPECT_FALSE(none.IsVisible());
    EXPECT_FALSE(none.IsEnabled());
    EXPECT_EQ(none.GetSubControl(2, 1), nullptr);

    // A popup keeps its value output as it was.
    QvDlgCtrl_PopupMenu popup;
    // Set again because the call on the plain wrapper above has changed it to 0; here the 7 has to
    // survive.
    value = 7;
    EXPECT_EQ(popup.GetValue(value), kQvErrNotAttached);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(popup.AddItem("a", 1, true), kQvErrNotAttached);
    EXPECT_EQ(popup.GetCount(), 0u);
}

// --- Images ----------------------------------------------------------------------------------------------

class ImageTest : public WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(pictures.Get(), nullptr);
        // Gives PzDialog the scratch bundle, so that the wrappers' picture names are looked up in
        // its Resources.
        ASSERT_EQ(PzDialog::Init(pictures.Get(), nullptr, nullptr), kQvOK);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp was skipped or failed before Init, so Terminate is called
        // only if there is a user to release. It comes before the base TearDown and before the
        // bundle is destroyed.
        if (PzDialog::GetUserCount() > 0)
            static_cast<void>(PzDialog::Terminate());
        WrapperTest::TearDown();
    }

    // Destroyed with the fixture, after TearDown, so the bundle is still there while PzDialog is
    // being terminated.
    PictureBundle pictures;
};

TEST_F(ImageTest, ABundlePictureGivesItsSizeAndAnIconThirtyTwo)
{
    QvDlgCtrl_StaticImage well;
    QvDlgCtrl_StaticImage icon;
    AttachTo(well, WrapperDialog::kImageWell);
    AttachTo(icon, WrapperDialog::kIcon);
    i32 width = 0;
    i32 height = 0;
    // Without a picture the size is reported as 1 by 1 and the call succeeds, so callers cannot
    // tell an empty well by an error.
    ASSERT_EQ(well.GetImageSize(width, height), kQvOK);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);

    // The name is given without its extension; "Swatch" finds Swatch.png.
    ASSERT_EQ(well.SetPNGImage("Swatch"), kQvOK);
    ASSERT_EQ(well.GetImageSize(width, height), kQvOK);
    EXPECT_EQ(width, 6);
    EXPECT_EQ(height, 4);
    EXPECT_NE(gtk_image_get_pixbuf(GTK_IMAGE(Control(WrapperDialog::kImageWell))), nullptr);

    // An icon is named by a four-character code and reports 32 by 32. A code that is not known is
    // refused, as the last line shows.
    ASSERT_EQ(icon.SetIcon(QvFourCC("caut")), kQvOK);
    ASSERT_EQ(icon.GetImageSize(width, height), kQvOK);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(icon.SetIcon(QvFourCC("Nope")), kQvErrCtrlRefused);
}

TEST_F(ImageTest, PictureNamesThatLeaveTheResourcesOrNameNothingShowNothing)
{
    QvDlgCtrl_StaticImage well;
    AttachTo(well, WrapperDialog::kImageWell);
    // The first name leads back to the existing Swatch.png, so its refusal comes from the path in
    // the name and not from a missing file. "Missing" and "Broken" are well-formed names that fail
    // later, at finding and at decoding the file.
    for (const char* name : {"../Resources/Swatch", "sub/Swatch", "..", "", "Missing", "Broken"}) {
        // Puts a good picture up before each bad name, so that the null pixbuf expected below
        // means the failed call took it down.
        ASSERT_EQ(well.SetPNGImage("Swatch"), kQvOK);
        EXPECT_EQ(well.SetPNGImage(name), kQvErrCtrlRefused) << name;
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(Control(WrapperDialog::kImageWell))), nullptr) << name;
        i32 width = 0;
        i32 height = 0;
        ASSERT_EQ(well.GetImageSize(width, height), kQvOK);
        EXPECT_EQ(width, 1) << name;
    }
}

// The colour at the pane's middle in a screenshot of the window.
guint32 PaneMiddlePixel(const std::string& screenshot, GtkWidget* pane)
{
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(screenshot.c_str(), nullptr);
    EXPECT_NE(shot, nullptr) << screenshot;
    // The failure is already recorded; the return only avoids reading a null picture. The 0 stands
    // for black, which neither caller expects.
    if (shot == nullptr)
        return 0;
    int x = 0;
    int y = 0;
    // The screenshot shows the whole window, so the pane's middle has to be turned into
    // coordinates of the toplevel before it can pick a pixel.
    gtk_widget_translate_coordinates(pane, gtk_widget_get_toplevel(pane), gtk_widget_get_allocated_width(pane) / 2,
                                     gtk_widget_get_allocated_height(pane) / 2, &x, &y);
    // Rows may be padded, so the row step comes from the pixbuf and not from width times channels.
    // The channel count may be 3 or 4.
    const guchar* pixel =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    // Packed as 0xRRGGBB, with any alpha left out: a grey of 0xD9 in each channel reads 0xD9D9D9.
    const guint32 rgb = pixel[0] << 16 | pixel[1] << 8 | pixel[2];
    g_object_unref(shot);
    return rgb;
}

// The dark pixels (every channel below half) on the pane's middle row and
// middle column in a screenshot of the window: how many, and where the
// first stands in the pane.
struct PaneRuns {
    // Counts of dark pixels along the line, which equal the length of the run when the dark area
    // is a single block.
    int across = 0;
    int down = 0;
    // Counted from the pane's own edge; -1 means that no dark pixel was found.
    int left = -1;
    int top = -1;
};

PaneRuns DarkRunsThroughMiddle(const std::string& screenshot, GtkWidget* pane)
{
    PaneRuns runs;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(screenshot.c_str(), nullptr);
    EXPECT_NE(shot, nullptr) << screenshot;
    if (shot == nullptr)
        return runs;
    const int width = gtk_widget_get_allocated_width(pane);
    const int height = gtk_widget_get_allocated_height(pane);
    int x0 = 0;
    int y0 = 0;
    gtk_widget_translate_coordinates(pane, gtk_widget_get_toplevel(pane), 0, 0, &x0, &y0);
    // Takes coordinates within the pane and adds the pane's place in the window, so the loops
    // below can run from 0 to the pane's width and height.
    const auto dark = [shot, x0, y0](int x, int y) {
        const guchar* pixel = gdk_pixbuf_get_pixels(shot) + (y0 + y) * gdk_pixbuf_get_rowstride(shot) +
                              (x0 + x) * gdk_pixbuf_get_n_channels(shot);
        return pixel[0] < 0x80 && pixel[1] < 0x80 && pixel[2] < 0x80;
    };
    for (int x = 0; x < width; ++x) {
        if (dark(x, height / 2)) {
            ++runs.across;
            // Kept from the first hit on, so later dark pixels add to the count but do not move
            // the edge.
            if (runs.left < 0)
                runs.left = x;
        }
    }
    for (int y = 0; y < height; ++y) {
        if (dark(width / 2, y)) {
            ++runs.down;
            if (runs.top < 0)
                runs.top = y;
        }
    }
    g_object_unref(shot);
    return runs;
}

TEST_F(ImageTest, ADisabledImagePaneShowsItsPictureDimmed)
{
    QvDlgCtrl_StaticImage pane;
    AttachTo(pane, WrapperDialog::kImagePane);
    ASSERT_EQ(pane.SetPNGImage("Swatch"), kQvOK);
    GtkWidget* paneWidget = Control(WrapperDialog::kImagePane);
    const std::string initial = driver->SaveScreenshot(dialog.GetWndRef(), "wrapper-demo-initial");
    ASSERT_FALSE(initial.empty());
    // Taken before the pane is disabled, to show that the white reaches the screen unchanged and
    // that the grey below comes from the disabling alone.
    EXPECT_EQ(PaneMiddlePixel(initial, paneWidget), 0xFFFFFFu);

    ASSERT_EQ(pane.Enable(false), kQvOK);
    const std::string dimmed = driver->SaveScreenshot(dialog.GetWndRef(), "wrapper-demo-image-pane-disabled");
    ASSERT_FALSE(dimmed.empty());
    // Opaque white: 255 / 2 + 90 in every channel.
    EXPECT_EQ(PaneMiddlePixel(dimmed, paneWidget), 0xD9D9D9u);
}

// The picture keeps its shape in a pane of any other shape: the 60 by 40
// slab is scaled by one factor to the largest size the pane allows and
// centred, its dark run through the pane's middle as long as that size on
// each axis.
TEST_F(ImageTest, AnImagePaneScalesItsPictureWithoutChangingItsShape)
{
    QvDlgCtrl_StaticImage pane;
    AttachTo(pane, WrapperDialog::kImagePane);
    ASSERT_EQ(pane.SetPNGImage("Slab"), kQvOK);
    GtkWidget* paneWidget = Control(WrapperDialog::kImagePane);
    struct Case {
        int width;
        int height;
    };
    for (const Case& size : {Case{48, 48}, Case{30, 60}, Case{90, 30}}) {
        // A size request is a minimum, and the layout may give the pane more. The expected numbers
        // are therefore worked out from the allocation read after the screenshot, not from the
        // size asked for.
        gtk_widget_set_size_request(paneWidget, size.width, size.height);
        const std::string shot =
            driver->SaveScreenshot(dialog.GetWndRef(), "wrapper-demo-image-pane-" + std::to_string(size.width) + "x" +
                                                           std::to_string(size.height));
        ASSERT_FALSE(shot.empty());
        const int width = gtk_widget_get_allocated_width(paneWidget);
        const int height = gtk_widget_get_allocated_height(paneWidget);
        // The smaller ratio wins, so the whole picture fits. At 48 by 48 it is min(0.8, 1.2) =
        // 0.8: the slab becomes 48 by 32, with 8 rows free above it. At 30 by 60 it is 0.5, giving
        // 30 by 20 with 20 above. At 90 by 30 it is 0.75, giving 45 by 30 with 22.5 columns free
        // on the left.
        const double scale = std::min(width / 60.0, height / 40.0);
        const PaneRuns runs = DarkRunsThroughMiddle(shot, paneWidget);
        // One pixel of tolerance allows for edges that fall between pixels, such as a left margin
        // of 22.5.
        EXPECT_NEAR(runs.across, 60 * scale, 1) << width << "x" << height;
        EXPECT_NEAR(runs.down, 40 * scale, 1) << width << "x" << height;
        EXPECT_NEAR(runs.top, (height - 40 * scale) / 2, 1) << "centred, " << width << "x" << height;
        EXPECT_NEAR(runs.left, (width - 60 * scale) / 2, 1) << "centred, " << width << "x" << height;
    }
}

// --- Tabs ------------------------------------------------------------------------------------------------

const char* TabLabel(GtkWidget* tabs, int index)
{
    GtkNotebook* notebook = GTK_NOTEBOOK(tabs);
    // GTK counts pages from 0 while the wrapper counts tabs from 1, so index 2 is tab 3. The
    // string belongs to the notebook and must not be freed.
    return gtk_notebook_get_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, index));
}

TEST_F(WrapperTest, SetMaximumHidesLaterTabsAndBringsThemBackWithTheirFirstLabels)
{
    QvDlgCtrl_TabDlg tabs;
    AttachTo(tabs, WrapperDialog::kTabs);
    GtkWidget* notebook = Control(WrapperDialog::kTabs);
    // Chooses a tab that the new maximum will hide, so that SetMaximum(2) also has to move the
    // selection, here from 3 to 2.
    ASSERT_EQ(tabs.SetValue(3), kQvOK);

    ASSERT_EQ(tabs.SetMaximum(2), kQvOK);
    // Relabels tab 4 while it is hidden. "Tab 4" expected at the end shows that the label comes
    // from what was remembered at first, not from the page as it was when it came back.
    gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook), gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), 3),
                                    "Renamed");
    i32 value = 0;
    u32 maximum = 0;
    ASSERT_EQ(tabs.GetValue(value), kQvOK);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(tabs.GetMaximum(maximum), kQvOK);
    EXPECT_EQ(maximum, 2u);
    EXPECT_FALSE(gtk_widget_get_visible(gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), 2)));
    const std::string shot = driver->SaveScreenshot(dialog.GetWndRef(), "wrapper-demo-tab-2");
    EXPECT_FALSE(shot.empty());

    ASSERT_EQ(tabs.SetMaximum(4), kQvOK);
    ASSERT_EQ(tabs.GetMaximum(maximum), kQvOK);
    EXPECT_EQ(maximum, 4u);
    EXPECT_STREQ(TabLabel(notebook, 2), "Tab 3");
    EXPECT_STREQ(TabLabel(notebook, 3), "Tab 4");
    // Neither the forced move from tab 3 to tab 2 nor the hiding and showing of tabs counts as use
    // by the user.
    EXPECT_TRUE(dialog.controlEvents.empty());
}

TEST_F(WrapperTest, AUserTabSwitchClearsTheFocusLeftOnTheOldPane)
{
    QvDlgCtrl_TabDlg tabs;
    AttachTo(tabs, WrapperDialog::kTabs);
    GtkWidget* firstPaneField = tabs.GetSubControl(1, 1);
    ASSERT_NE(firstPaneField, nullptr);
    gtk_widget_grab_focus(firstPaneField);
    ASSERT_EQ(Focus(), firstPaneField);

    // Choosing the tab already shown keeps the focus.
    ASSERT_EQ(tabs.SetValue(1), kQvOK);
    ASSERT_EQ(Focus(), firstPaneField);

    // Ctrl+Page Down is GtkNotebook's own key for the next tab, so the switch comes from the
    // widget and not through the wrapper's SetValue.
    ASSERT_TRUE(driver->PressKey(firstPaneField, GDK_KEY_Page_Down, GDK_CONTROL_MASK));
    i32 value = 0;
    ASSERT_EQ(tabs.GetValue(value), kQvOK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(Focus(), nullptr);
}

TEST_F(WrapperTest, GetSubControlFindsTheControlOfATabsPane)
{
    QvDlgCtrl_TabDlg tabs;
    AttachTo(tabs, WrapperDialog::kTabs);
    // The first argument is the tab and the second the control within its pane, both counted from
    // 1. The name checked below ends in the same two numbers.
    GtkWidget* found = tabs.GetSubControl(2, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(gtk_buildable_get_name(GTK_BUILDABLE(found)), "7PN2.1");
    // Tab 2 exists but has no control 9, and on the next line there is no tab 5. Both answer null.
    EXPECT_EQ(tabs.GetSubControl(2, 9), nullptr);
    EXPECT_EQ(tabs.GetSubControl(5, 1), nullptr);
}

// --- Shared wrappers and the dialog's queries ------------------------------------------------------------

TEST_F(WrapperTest, ATemporaryWrapperOnATextPaneLeavesTheLongLivedOneWorking)
{
    QvDlgCtrl_Edit kept;
    AttachTo(kept, WrapperDialog::kTextPane);
    GtkWidget* pane = Control(WrapperDialog::kTextPane);
    // Attaching the wrapper has already built the text pane on this widget; the pointer is kept to
    // show that later wrappers find the same one.
    QvTextPane* textPane = QvTextPane::FromPane(pane);
    ASSERT_NE(textPane, nullptr);
    {
        QvDlgCtrl_Edit temporary;
        AttachTo(temporary, WrapperDialog::kTextPane);
        EXPECT_EQ(QvTextPane::FromPane(pane), textPane);  // not built twice
        ASSERT_EQ(temporary.SetText("one\r\ntwo"), kQvOK);
        // The wrapper attached first stays in front in the map while a second one is attached to
        // the same widget.
        EXPECT_EQ(QvDlgCtrlMap::First(pane), &kept);
    }
    QvStringEx text;
    ASSERT_EQ(kept.GetText(text), kQvOK);
    // The text was set through the other wrapper and is read here after that one is gone, so it
    // lives in the shared text pane. The line end went in as CR LF and comes back as LF.
    EXPECT_STREQ(text, "one\ntwo");
    // The temporary wrapper took itself out of the map when its scope ended, without a call to
    // Detach.
    EXPECT_EQ(QvDlgCtrlMap::Count(pane), 1u);

    // The last wrapper takes the pane out of the window with its text pane.
    GtkWidget* watched = pane;
    // GLib sets the pointer to null when the widget is disposed, so the test can look at the
    // outcome without touching a widget that may be gone.
    g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
    kept.Detach();
    EXPECT_EQ(watched, nullptr);  // disposed
}

TEST_F(WrapperTest, QueriesOnAWrappedAndAnUnwrappedTextPaneLeaveThePaneAsItWas)
{
    GtkWidget* pane = Control(WrapperDialog::kTextPane);
    // Builds the text pane directly, with no wrapper, and returns 0 on success. This sets up the
    // state that the first half of the test needs.
    ASSERT_EQ(QvTextPane::Create(pane), 0);
    QvTextPane* textPane = QvTextPane::FromPane(pane);

    // No wrapper: the queries act on the widget and attach nothing.
    ASSERT_EQ(dialog.ShowControl(WrapperDialog::kTextPane, false), kQvOK);
    EXPECT_FALSE(dialog.IsControlVisible(WrapperDialog::kTextPane));
    ASSERT_EQ(dialog.ShowControl(WrapperDialog::kTextPane, true), kQvOK);
    EXPECT_TRUE(dialog.IsControlVisible(WrapperDialog::kTextPane));
    // The dialog's queries must not attach a wrapper even for a moment that leaves a trace: going
    // by the test above, detaching the last one would take the pane out of the window.
    EXPECT_EQ(QvDlgCtrlMap::Count(pane), 0u);
    EXPECT_EQ(dialog.GetControl(WrapperDialog::kTextPane), pane);
    EXPECT_EQ(QvTextPane::FromPane(pane), textPane);

    QvDlgCtrl_Edit wrapper;
    AttachTo(wrapper, WrapperDialog::kTextPane);
    // Now the change goes through the dialog while a wrapper is attached, and both must report the
    // new state.
    ASSERT_EQ(dialog.EnableControl(WrapperDialog::kTextPane, false), kQvOK);
    EXPECT_FALSE(wrapper.IsEnabled());
    EXPECT_FALSE(dialog.IsControlEnabled(WrapperDialog::kTextPane));
    ASSERT_EQ(dialog.ShowControl(WrapperDialog::kTextPane, false), kQvOK);
    EXPECT_FALSE(wrapper.IsVisible());
    EXPECT_EQ(QvDlgCtrlMap::Count(pane), 1u);
    EXPECT_EQ(QvTextPane::FromPane(pane), textPane);
}

TEST_F(WrapperTest, HidingAnUnwrappedFocusedControlClearsTheFocus)
{
    GtkWidget* field = Control(WrapperDialog::kField);
    gtk_widget_grab_focus(field);
    ASSERT_EQ(Focus(), field);
    // Here no wrapper is attached, so the dialog's own path has to clear the focus, as Show(false)
    // on a wrapper does above.
    ASSERT_EQ(dialog.ShowControl(WrapperDialog::kField, false), kQvOK);
    EXPECT_EQ(Focus(), nullptr);
}

TEST_F(WrapperTest, TheWrapperSeesAControlHitBeforeTheDialog)
{
    class Watcher : public QvDlgCtrl_Mac {
    public:
        explicit Watcher(const WrapperDialog& dialog) : dialog(dialog) {}
        void OnControlEvent(const QvPlatformEvent& event) override
        {
            // Notes how many events the dialog had recorded when the wrapper was called. A 0 for
            // the first click means that the dialog had not been told yet.
            eventsBefore.push_back(dialog.controlEvents.size());
            kinds.push_back(event.controlKind);
        }
        const WrapperDialog& dialog;
        std::vector<size_t> eventsBefore;
        std::vector<QvControlKind> kinds;
    };
    Watcher watcher(dialog);
    watcher.Attach(Control(WrapperDialog::kCheckBox));
    ASSERT_TRUE(driver->Click(Control(WrapperDialog::kCheckBox)));
    EXPECT_EQ(watcher.eventsBefore, std::vector<size_t>{0});
    EXPECT_EQ(watcher.kinds, std::vector<QvControlKind>{QvControlKind::kCheckBox});
    // The single entry shows that the dialog still gets the event after the wrapper has seen it,
    // and gets it once.
    EXPECT_EQ(dialog.controlEvents, std::vector<i32>{WrapperDialog::kCheckBox});
}

// --- Program changes -------------------------------------------------------------------------------------

TEST_F(WrapperTest, EverySetterChangesItsControlWithoutAControlEvent)
{
    QvDlgCtrl_CheckBox check;
    QvDlgCtrl_Radio radio;
    QvDlgCtrl_PopupMenu popup;
    QvDlgCtrl_Edit field;
    QvDlgCtrl_Mac slider;
    QvDlgCtrl_Mac arrows;
    QvDlgCtrl_TabDlg tabs;
    QvDlgCtrl_Progress progress;
    QvDlgCtrl_StaticText label;
    AttachTo(check, WrapperDialog::kCheckBox);
    AttachTo(radio, WrapperDialog::kRadioGroup);
    AttachTo(popup, WrapperDialog::kPopup);
    AttachTo(field, WrapperDialog::kField);
    AttachTo(slider, WrapperDialog::kSlider);
    AttachTo(arrows, WrapperDialog::kLittleArrows);
    AttachTo(tabs, WrapperDialog::kTabs);
    AttachTo(progress, WrapperDialog::kProgress);
    AttachTo(label, WrapperDialog::kStaticText);

    // The order matters, as steps build on earlier ones. Item 2 is selected when item 1 goes, so
    // the second DeleteItem(1) removes the selected item, and DeleteAllItems meets an empty list.
    // The slider's 30 lies below its new minimum 40 and the arrows' 2 below 3, so SetRange has to
    // move the value too. SetMaximum(1) forces the tabs off tab 3.
    const std::vector<std::function<QvResult()>> setters = {
        [&] { return check.SetCheck(true); },
        [&] { return radio.SetValue(2); },
        [&] { return popup.AddItem("a", 1, true); },
        [&] { return popup.AddItem("b", 2, false); },
        [&] { return popup.SetValue(2); },
        [&] { return popup.DeleteItem(1); },
        [&] { return popup.DeleteItem(1); },
        [&] { return popup.DeleteAllItems(); },
        [&] { return field.SetText("typed by the program"); },
        [&] { return slider.SetValue(30); },
        [&] { return slider.SetRange(40, 60); },
        [&] { return arrows.SetValue(2); },
        [&] { return arrows.SetRange(3, 4); },
        [&] { return tabs.SetValue(3); },
        [&] { return tabs.SetMaximum(1); },
        [&] { return tabs.SetMaximum(4); },
        [&] { return progress.SetValue(-1); },
        [&] { return progress.SetValue(10); },
        [&] { return label.SetText("Fertig ✓"); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        EXPECT_EQ(setters[i](), kQvOK) << i;
        // Checked after each setter, so the index in the message names the one that raised an
        // event. Since the list is not cleared, later steps would fail along with it; the first
        // index reported is the one to look at.
        EXPECT_TRUE(dialog.controlEvents.empty()) << i;
    }
    QvStringEx text;
    ASSERT_EQ(label.GetText(text), kQvOK);
    EXPECT_STREQ(text, "Fertig ✓");
}

}  // namespace
