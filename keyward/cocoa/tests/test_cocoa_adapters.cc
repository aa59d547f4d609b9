// The adapters of the second program's dialogs: which widget gets which id,
// how program and user changes reach the dialog, and each kind's rules.
#include "PzDialog.h"
#include "QvBundle.h"
#include "QvCocoaCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvNSSlider.h"
#include "QvNullCtrl.h"
#include "QvTempFolder.h"
#include "support/QvCocoaTestDialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The plain numbers are the suffixes of the builder ids in the TestAll window, so 1 is
// "TestAll.1", and 0x10000 is the button with suffix 65536. Tagged views count from
// kQvTaggedViewBase and have the suffixes view0, view1 and view2.
constexpr u32 kEntry = 1;
constexpr u32 kCheck = 2;
constexpr u32 kLabel = 3;
constexpr u32 kCombo = 4;
constexpr u32 kPopup = 5;
constexpr u32 kRadio = 6;
constexpr u32 kSlider = 7;
constexpr u32 kImage = 8;
constexpr u32 kIndexed = 9;
constexpr u32 kPlainBox = 11;
constexpr u32 kBoxedCheck = 12;
constexpr u32 kOK = 0x10000;
constexpr u32 kTabs = kQvTaggedViewBase + 0;
constexpr u32 kProgress = kQvTaggedViewBase + 1;
constexpr u32 kBox = kQvTaggedViewBase + 2;

// A dialog whose adapters are made (its OnInit has run) and whose window is
// not shown; its adapters go with the fixture.
class CocoaAdapterTest : public QvCocoaWindowTest {
protected:
    void SetUp() override
    {
        QvCocoaWindowTest::SetUp();
        // A skip in the base's SetUp only leaves that function, so it has to be asked for here
        // before a dialog is made without a display.
        if (IsSkipped())
            return;
        dialog.emplace();
        ASSERT_TRUE(dialog->OnInit());
        // Drops whatever was reported while the adapters were made, so each test compares only the
        // changes it causes.
        dialog->changes.clear();
    }

    void TearDown() override
    {
        // SetUp called OnInit directly and not through a modal run, so the matching OnDestroy is
        // called by hand. After a skip there is no dialog. The driver goes last, in the base's
        // TearDown.
        if (dialog)
            dialog->OnDestroy();
        dialog.reset();
        QvCocoaWindowTest::TearDown();
    }

    IQvDlgCtrl& Control(u32 id) { return dialog->GetSafeControl(id); }
    // Leaves out the two float arguments, which no test here needs, and passes 0 for them.
    i32 Send(u32 id, u32 message, i32 a = 0, i32 b = 0, void* p = nullptr, void* q = nullptr)
    {
        return Control(id).SendMsg(message, a, b, 0, 0, p, q);
    }
    std::string Text(u32 id)
    {
        char buffer[256] = {};
        u32 length = sizeof buffer;
        // A text of 256 bytes or more would be cut and fail this check.
        EXPECT_EQ(Control(id).GetText(buffer, length), kQvOK);
        return buffer;
    }

    std::optional<QvCocoaTestDialog> dialog;
};

// --- Ids --------------------------------------------------------------------------------------------------

struct IdCase {
    const char* builderSuffix;
    u32 id;
};

class AdapterIds : public CocoaAdapterTest, public testing::WithParamInterface<IdCase> {};

TEST_P(AdapterIds, EveryTaggedWidgetGetsAnAdapterUnderItsId)
{
    const IdCase& c = GetParam();
    IQvDlgCtrl& control = Control(c.id);
    // An id without an adapter is answered with one shared null control and not with a null
    // pointer, so the test compares addresses. It stops here, as the checks below would say
    // nothing about the widget.
    ASSERT_NE(&control, &QvNullCtrl::Shared()) << "no adapter for " << c.builderSuffix;
    EXPECT_EQ(control.GetID(), c.id);
    EXPECT_EQ(control.GetCtrlRef(), dialog->Widget(c.builderSuffix));
}

// Pages 2 to 5 of the notebook are not shown; the check box sits inside a tagged box.
INSTANTIATE_TEST_SUITE_P(Widgets, AdapterIds,
                         testing::Values(IdCase{"1", kEntry}, IdCase{"2", kCheck}, IdCase{"3", kLabel},
                                         IdCase{"4", kCombo}, IdCase{"5", kPopup}, IdCase{"6", kRadio},
                                         IdCase{"7", kSlider}, IdCase{"8", kImage}, IdCase{"9", kIndexed},
                                         IdCase{"12", kBoxedCheck}, IdCase{"65536", kOK}, IdCase{"view0", kTabs},
                                         IdCase{"view1", kProgress}, IdCase{"view2", kBox}));

TEST_F(CocoaAdapterTest, UntaggedWidgetsAndPlainContainersGetNone)
{
    EXPECT_EQ(&Control(0), &QvNullCtrl::Shared());
    EXPECT_EQ(&Control(kPlainBox), &QvNullCtrl::Shared());
    // The radio buttons are the group's parts, not controls of their own.
    EXPECT_EQ(&Control(10), &QvNullCtrl::Shared());
}

TEST_F(CocoaAdapterTest, ARadioGroupAnswersTheTagOfItsActiveButton)
{
    EXPECT_EQ(Control(kRadio).GetVal(), 10);
    // Activating one button of a group releases the others. The suffix is cell12 because the plain
    // suffix 12 belongs to the check box in the tagged box: a button's tag is the group's value
    // and not a control id, so the two numbers do not clash.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dialog->Widget("cell12")), TRUE);
    EXPECT_EQ(Control(kRadio).GetVal(), 12);
}

// --- Program changes --------------------------------------------------------------------------------------

struct ProgramChangeCase {
    const char* name;
    u32 id;
    std::function<QvResult(IQvDlgCtrl&)> change;
    // True when exactly one change, marked as not the user's, is expected; false when none is.
    bool reports;
    i32 valueAfter;  // checked unless kUnchecked
};

// The largest i32 stands for no check, because -1 is a real answer: a pop-up without a choice and
// an indeterminate progress bar both give it.
constexpr i32 kUnchecked = 0x7FFFFFFF;

class ProgramChanges : public CocoaAdapterTest, public testing::WithParamInterface<ProgramChangeCase> {};

TEST_P(ProgramChanges, ReachTheDialogAsTheProgramsOnly)
{
    const ProgramChangeCase& c = GetParam();
    EXPECT_EQ(c.change(Control(c.id)), kQvOK);
    // Lets everything waiting in the main context run before the comparison, so that a report
    // delivered late, or a second one, is caught as well.
    EXPECT_TRUE(RunReadySources());
    const std::vector<QvControlChange> expected =
        c.reports ? std::vector<QvControlChange>{{c.id, false}} : std::vector<QvControlChange>{};
    EXPECT_EQ(dialog->changes, expected);
    if (c.valueAfter != kUnchecked) {
        EXPECT_EQ(Control(c.id).GetVal(), c.valueAfter);
    }
}

QvResult SetVal(IQvDlgCtrl& control, i32 value)
{
    return control.SetVal(value);
}

// The second call finds the control as the first left it: one report at most.
QvResult SetValTwice(IQvDlgCtrl& control, i32 value)
{
    const QvResult first = control.SetVal(value);
    // A first call that fails is answered as it is, so its error is not hidden by the second.
    return first == kQvOK ? control.SetVal(value) : first;
}

// Setting the value a check box, radio group, slider or notebook already has reports nothing,
// while setting a text reports even if it is the same. Values out of range still answer kQvOK: the
// pop-up has items 0 to 2, so 3 gives -1 without a report, and radio tag 99 leaves 10 active. The
// slider clamps 150 to 100, so the second call finds 100 already there and only one report comes.
// A progress value of -7 reads back as -1, and the combo box takes the text Gamma as its item 2.
INSTANTIATE_TEST_SUITE_P(
    Changes, ProgramChanges,
    testing::Values(
        ProgramChangeCase{"check", kCheck, [](IQvDlgCtrl& c) { return SetVal(c, 1); }, true, 1},
        ProgramChangeCase{"checkSame", kCheck, [](IQvDlgCtrl& c) { return SetVal(c, 0); }, false, 0},
        ProgramChangeCase{"entryText", kEntry, [](IQvDlgCtrl& c) { return c.SetText("typed"); }, true, kUnchecked},
        ProgramChangeCase{"entrySameText", kEntry, [](IQvDlgCtrl& c) { return c.SetText("start"); }, true, kUnchecked},
        ProgramChangeCase{"labelText", kLabel, [](IQvDlgCtrl& c) { return c.SetText("said"); }, true, kUnchecked},
        ProgramChangeCase{"comboItem", kCombo, [](IQvDlgCtrl& c) { return SetVal(c, 1); }, true, 1},
        ProgramChangeCase{"comboSameTwice", kCombo, [](IQvDlgCtrl& c) { return SetValTwice(c, 1); }, true, 1},
        ProgramChangeCase{"comboText", kCombo, [](IQvDlgCtrl& c) { return c.SetText("Gamma"); }, true, 2},
        ProgramChangeCase{"popupChoice", kPopup, [](IQvDlgCtrl& c) { return SetVal(c, 2); }, true, 2},
        ProgramChangeCase{"popupNegative", kPopup, [](IQvDlgCtrl& c) { return SetVal(c, -1); }, false, -1},
        ProgramChangeCase{"popupPastEnd", kPopup, [](IQvDlgCtrl& c) { return SetVal(c, 3); }, false, -1},
        ProgramChangeCase{"radio", kRadio, [](IQvDlgCtrl& c) { return SetVal(c, 11); }, true, 11},
        ProgramChangeCase{"radioUnknownTag", kRadio, [](IQvDlgCtrl& c) { return SetVal(c, 99); }, false, 10},
        ProgramChangeCase{"radioSame", kRadio, [](IQvDlgCtrl& c) { return SetVal(c, 10); }, false, 10},
        ProgramChangeCase{"slider", kSlider, [](IQvDlgCtrl& c) { return SetVal(c, 40); }, true, 40},
        ProgramChangeCase{"sliderPastEndTwice", kSlider, [](IQvDlgCtrl& c) { return SetValTwice(c, 150); }, true, 100},
        ProgramChangeCase{"sliderSame", kSlider, [](IQvDlgCtrl& c) { return SetVal(c, 0); }, false, 0},
        ProgramChangeCase{"page", kTabs, [](IQvDlgCtrl& c) { return SetVal(c, 3); }, true, 3},
        ProgramChangeCase{"pageSame", kTabs, [](IQvDlgCtrl& c) { return SetVal(c, 0); }, false, 0},
        ProgramChangeCase{"progress", kProgress, [](IQvDlgCtrl& c) { return SetVal(c, 50); }, true, 50},
        ProgramChangeCase{"progressIndeterminate", kProgress, [](IQvDlgCtrl& c) { return SetVal(c, -7); }, true, -1},
        ProgramChangeCase{"boxTitle", kBox, [](IQvDlgCtrl& c) { return c.SetText("Renamed"); }, true, kUnchecked}),
    [](const testing::TestParamInfo<ProgramChangeCase>& info) { return std::string(info.param.name); });

// --- Texts ------------------------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    u32 id;
    const char* text;
};

class TextOfOneByte : public CocoaAdapterTest, public testing::WithParamInterface<TextCase> {};

// A single byte has room for the terminator only. For "hello" the call answers kQvErrTextCut and
// sets length to 6, the size a second call would need. The X in the buffer shows that the
// terminator is really written.
TEST_P(TextOfOneByte, GivesTheEmptyTextAndTheNeededLength)
{
    const TextCase& c = GetParam();
    ASSERT_EQ(Control(c.id).SetText(c.text), kQvOK);
    char buffer[1] = {'X'};
    u32 length = 1;
    EXPECT_EQ(Control(c.id).GetText(buffer, length), kQvErrTextCut);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(length, std::strlen(c.text) + 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TextOfOneByte,
                         testing::Values(TextCase{"entry", kEntry, "hello"}, TextCase{"label", kLabel, "said"},
                                         TextCase{"button", kOK, "Accept"}, TextCase{"combo", kCombo, "Beta"},
                                         TextCase{"box", kBox, "Group"}),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(CocoaAdapterTest, ACutTextNeverEndsInsideACharacter)
{
    // "ü" is two bytes: a 3-byte buffer holds "a" and the terminator only.
    ASSERT_EQ(Control(kEntry).SetText("aüb"), kQvOK);
    char buffer[3] = {};
    u32 length = sizeof buffer;
    // The text has 4 bytes, so length comes back as 5. Two bytes would fit beside the terminator,
    // but a cut at 2 falls on the second byte of the ü and moves back to 1.
    EXPECT_EQ(Control(kEntry).GetText(buffer, length), kQvErrTextCut);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(length, 5u);
}

TEST_F(CocoaAdapterTest, InvalidUtf8IsMadeValidBeforeTheControlSeesIt)
{
    // The byte FF never occurs in UTF-8. The literal is split because the b is a hexadecimal digit
    // and would otherwise be read as part of the escape.
    ASSERT_EQ(Control(kEntry).SetText("a\xFF"
                                      "b"),
              kQvOK);
    EXPECT_TRUE(g_utf8_validate(Text(kEntry).c_str(), -1, nullptr));
}

// --- Combo box and pop-up messages ------------------------------------------------------------------------

struct MessageStep {
    // One message with its arguments, the answer it must give and the last error it must leave.
    u32 message;
    i32 a;
    i32 b;
    const char* text;
    i32 answer;
    QvResult lastError;
};

// The steps share one control, so each starts from the state the steps before it left. The last
// error is read after every message, before the next one can replace it, and the step's index
// marks a failure in the table.
void RunSteps(const std::function<i32(const MessageStep&)>& send, const std::function<QvResult()>& lastError,
              const std::vector<MessageStep>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(send(steps[i]), steps[i].answer) << "step " << i;
        EXPECT_EQ(lastError(), steps[i].lastError) << "step " << i;
    }
}

// The insertions at 0, -1 and 99 give First, Alpha, Beta, Gamma, Last, Beyond: both -1 and an
// index past the end append. Beyond is then at 5, and "beta" is not found because the case counts.
// With 6 items index 6 is refused; removing index 1 takes Alpha out, moves Beta to 1 and leaves 5
// items. Removing -1 empties the list. A message that succeeds after a refused one puts the last
// error back to kQvOK.
TEST_F(CocoaAdapterTest, ComboBoxMessages)
{
    // Items from the file: Alpha, Beta, Gamma.
    RunSteps([&](const MessageStep& s) { return Send(kCombo, s.message, s.a, s.b, const_cast<char*>(s.text)); },
             [&] { return Control(kCombo).GetLastError(); },
             {
                 {QvComboBoxMsg::kGetCount, 0, 0, nullptr, 3, kQvOK},
                 {QvComboBoxMsg::kInsertItem, 0, 0, "First", 0, kQvOK},
                 {QvComboBoxMsg::kInsertItem, -1, 0, "Last", 0, kQvOK},
                 {QvComboBoxMsg::kInsertItem, 99, 0, "Beyond", 0, kQvOK},
                 {QvComboBoxMsg::kFindText, 0, 0, "First", 0, kQvOK},
                 {QvComboBoxMsg::kFindText, 0, 0, "Beyond", 5, kQvOK},
                 {QvComboBoxMsg::kFindText, 0, 0, "beta", -1, kQvOK},
                 {QvComboBoxMsg::kRemoveItem, 6, 0, nullptr, -1, kQvErrCtrlRefused},
                 {QvComboBoxMsg::kRemoveItem, 1, 0, nullptr, 0, kQvOK},
                 {QvComboBoxMsg::kFindText, 0, 0, "Beta", 1, kQvOK},
                 {QvComboBoxMsg::kGetCount, 0, 0, nullptr, 5, kQvOK},
                 {QvComboBoxMsg::kRemoveItem, -1, 0, nullptr, 0, kQvOK},
                 {QvComboBoxMsg::kGetCount, 0, 0, nullptr, 0, kQvOK},
                 {99, 0, 0, nullptr, -1, kQvErrCtrlNotSupported},
             });
}

TEST_F(CocoaAdapterTest, ComboBoxItemTitlesAndValues)
{
    // Four bytes hold three letters and the terminator. The buffer's size travels in b and the
    // buffer in p. Unlike GetText, the message answers 0 even when the title was cut.
    char title[4] = {};
    EXPECT_EQ(Send(kCombo, QvComboBoxMsg::kGetItemText, 2, sizeof title, title), 0);
    EXPECT_STREQ(title, "Gam") << "cut to the buffer";
    EXPECT_EQ(Send(kCombo, QvComboBoxMsg::kGetItemText, 7, sizeof title, title), 0);
    EXPECT_STREQ(title, "") << "outside the list the title is empty";

    // Writes to the entry inside the combo box, past the adapter, as typing would. The value is
    // found from the entry's text, so it follows at once: -1 for a text that matches no item, the
    // item's index for one that does.
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(dialog->Widget("4")))), "Delta");
    EXPECT_EQ(Control(kCombo).GetVal(), -1) << "a text that is no item";
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(dialog->Widget("4")))), "Beta");
    EXPECT_EQ(Control(kCombo).GetVal(), 1);
}

TEST_F(CocoaAdapterTest, PopUpMessages)
{
    // Only the addresses of these two are used, as item data that can be told apart.
    int first = 0;
    int second = 0;
    // Items from the file: One, Two, Three, without data.
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kInsertItem, 1, 0, const_cast<char*>("Half"), &first), 0);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kInsertItem, -1, 0, const_cast<char*>("End"), &second), 0);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kGetCount), 5);
    // The list is now One, Half, Two, Three, End. With a at 1 the search goes by the data in q and
    // finds End at 4; with a at 0 it goes by the title in p.
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kFindItem, 1, 0, nullptr, &second), 4);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kFindItem, 0, 0, const_cast<char*>("Half")), 1);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kFindItem, 0, 0, const_cast<char*>("None")), -1);

    // Both outputs start with something in them, so the checks show that the message overwrites
    // them, also with an empty title and null data for an index outside the list.
    char title[16] = "stale";
    void* data = &title;
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kGetItem, 1, sizeof title, title, &data), 0);
    EXPECT_STREQ(title, "Half");
    EXPECT_EQ(data, &first);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kGetItem, 0, sizeof title, title, &data), 0);
    EXPECT_STREQ(title, "One");
    EXPECT_EQ(data, nullptr) << "an item from the file has no data";
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kGetItem, 9, sizeof title, title, &data), 0);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(data, nullptr);

    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kSetItemText, 0, 0, const_cast<char*>("Uno")), 0);
    // Item 0 now has the same data as End, so the search by data below has two matches and must
    // answer the first.
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kSetItemData, 0, 0, nullptr, &second), 0);
    // Setting the title of an item that does not exist is ignored and still answers 0, whereas
    // removing one is refused.
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kSetItemText, 9, 0, const_cast<char*>("Nowhere")), 0);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kFindItem, 1, 0, nullptr, &second), 0) << "the first item with the data";
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kFindItem, 0, 0, const_cast<char*>("Uno")), 0);
    // The list has five items, so 5 is the first index outside it.
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kRemoveItem, 5), -1);
    EXPECT_EQ(Control(kPopup).GetLastError(), kQvErrCtrlRefused);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kRemoveItem, 0), 0);
    EXPECT_EQ(Send(kPopup, QvPopupMenuMsg::kGetCount), 4);
    EXPECT_TRUE(dialog->changes.empty()) << "item messages are no value changes";
}

// --- Tabs -------------------------------------------------------------------------------------------------

std::vector<std::string> PageTitles(GtkNotebook* notebook)
{
    std::vector<std::string> titles;
    // The count includes hidden pages, so visibility is asked page by page. The titles come in
    // page order.
    for (gint page = 0; page < gtk_notebook_get_n_pages(notebook); ++page) {
        GtkWidget* child = gtk_notebook_get_nth_page(notebook, page);
        if (gtk_widget_get_visible(child))
            titles.push_back(gtk_notebook_get_tab_label_text(notebook, child));
    }
    return titles;
}

TEST_F(CocoaAdapterTest, HidingTheSelectedPageMovesTheValueToThePageShownInstead)
{
    gtk_widget_show(GTK_WIDGET(dialog->Window()));
    ASSERT_EQ(Control(kTabs).SetVal(2), kQvOK);
    // Drops the report of choosing page 2, so that only what hiding the page causes is left.
    dialog->changes.clear();
    EXPECT_EQ(Send(kTabs, QvTabControlMsg::kShowTab, 2, 0), 0);
    // Which page takes over is the notebook's choice. The test asks the notebook and expects the
    // adapter to give the same answer.
    const gint shown = gtk_notebook_get_current_page(GTK_NOTEBOOK(dialog->Widget("view0")));
    EXPECT_NE(shown, 2);
    EXPECT_EQ(Control(kTabs).GetVal(), shown);
    // The number of reports is left open; none of them may count as the user's.
    for (const QvControlChange& change : dialog->changes)
        EXPECT_FALSE(change.byUser) << "hiding a page is the program's change";
    EXPECT_EQ(Control(kTabs).SetVal(2), kQvErrCtrlStore) << "a hidden page cannot be chosen";
    gtk_widget_hide(GTK_WIDGET(dialog->Window()));
}

// kShowTab takes the page in a and whether to show it in b. kIsTabShown answers -1 for a shown
// page and 0 for a hidden one, but also -1 for a page that does not exist, so only the last error
// tells these apart. The notebook has pages 0 to 4, which puts 5 and -1 outside. Hiding a page
// that is already hidden succeeds.
TEST_F(CocoaAdapterTest, TabMessages)
{
    RunSteps([&](const MessageStep& s) { return Send(kTabs, s.message, s.a, s.b); },
             [&] { return Control(kTabs).GetLastError(); },
             {
                 {QvTabControlMsg::kIsTabShown, 1, 0, nullptr, -1, kQvOK},
                 {QvTabControlMsg::kShowTab, 1, 0, nullptr, 0, kQvOK},
                 {QvTabControlMsg::kIsTabShown, 1, 0, nullptr, 0, kQvOK},
                 {QvTabControlMsg::kShowTab, 1, 0, nullptr, 0, kQvOK},
                 {QvTabControlMsg::kShowTab, 5, 1, nullptr, -1, kQvErrNoControl},
                 {QvTabControlMsg::kShowTab, -1, 0, nullptr, -1, kQvErrNoControl},
                 {QvTabControlMsg::kIsTabShown, 5, 0, nullptr, -1, kQvErrNoControl},
                 {QvTabControlMsg::kShowTab, 1, 1, nullptr, 0, kQvOK},
                 {QvTabControlMsg::kIsTabShown, 1, 0, nullptr, -1, kQvOK},
             });
}

TEST_F(CocoaAdapterTest, TheNextRunFindsEveryPageInItsOrder)
{
    EXPECT_EQ(Send(kTabs, QvTabControlMsg::kShowTab, 1, 0), 0);
    EXPECT_EQ(Send(kTabs, QvTabControlMsg::kShowTab, 3, 0), 0);
    auto* notebook = GTK_NOTEBOOK(dialog->Widget("view0"));
    EXPECT_EQ(PageTitles(notebook), (std::vector<std::string>{"Text", "Radio", "Progress"}));
    // The end of a run must bring the hidden pages 1 and 3 back to their old places, because the
    // same notebook serves the next run. The second OnInit is matched by the OnDestroy in
    // TearDown.
    dialog->OnDestroy();
    EXPECT_EQ(PageTitles(notebook), (std::vector<std::string>{"Text", "Lists", "Radio", "Slider", "Progress"}));
    ASSERT_TRUE(dialog->OnInit());
    EXPECT_EQ(Send(kTabs, QvTabControlMsg::kIsTabShown, 3), -1);
}

// --- Text field, slider, progress -------------------------------------------------------------------------

TEST_F(CocoaAdapterTest, ProgressNegativeIsIndeterminateAndTheRangeScales)
{
    auto* bar = GTK_PROGRESS_BAR(dialog->Widget("view1"));
    EXPECT_EQ(Control(kProgress).GetVal(), 0);
    // With the range 0 to 200 the value 50 fills 50 / 200 = 0.25 of the bar and 200 fills it
    // whole. The last step also shows that an ordinary value ends the indeterminate state.
    EXPECT_EQ(Send(kProgress, QvProgressBarMsg::kSetRange, 0, 200), 0);
    ASSERT_EQ(Control(kProgress).SetVal(50), kQvOK);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.25);
    ASSERT_EQ(Control(kProgress).SetVal(-1), kQvOK);
    EXPECT_EQ(Control(kProgress).GetVal(), -1);
    ASSERT_EQ(Control(kProgress).SetVal(200), kQvOK);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 1.0);
}

TEST_F(CocoaAdapterTest, SliderMessagesSetTheRangeAndRefuseMessageThree)
{
    EXPECT_EQ(Send(kSlider, QvSliderMsg::kSetRange, -10, 10), 0);
    EXPECT_EQ(Control(kSlider).SetVal(40), kQvOK);
    EXPECT_EQ(Control(kSlider).GetVal(), 10) << "clamped to the new range";
    // After message 1 the slider's cell has a detent. Message 3 is one the adapter does not know:
    // it answers -1 and leaves kQvErrCtrlNotSupported as the last error.
    EXPECT_EQ(Send(kSlider, 1, 0, 6), 0);
    EXPECT_TRUE(QvNSSliderGetCell(QV_NS_SLIDER(dialog->Widget("7"))).HasDetent());
    EXPECT_EQ(Send(kSlider, 3), -1);
    EXPECT_EQ(Control(kSlider).GetLastError(), kQvErrCtrlNotSupported);
}

TEST_F(CocoaAdapterTest, ViewsWithoutValuesSayTheyDoNotSupportThem)
{
    EXPECT_EQ(Control(kBox).SetVal(1), kQvErrCtrlNotSupported);
    // GetVal has no result code of its own, so a 0 from a view without a value can be told from a
    // real 0 only by the last error.
    EXPECT_EQ(Control(kBox).GetVal(), 0);
    EXPECT_EQ(Control(kBox).GetLastError(), kQvErrCtrlNotSupported);
    EXPECT_EQ(Control(kEntry).EnableToolTip(true), kQvErrCtrlNotSupported);
    EXPECT_EQ(Control(kSlider).EnableToolTip(true), kQvOK);
    EXPECT_EQ(Control(kSlider).SetToolTipText("42"), kQvOK);
    // GTK hands out a newly allocated copy, which the caller frees.
    gchar* tip = gtk_widget_get_tooltip_text(dialog->Widget("7"));
    EXPECT_STREQ(tip, "42");
    g_free(tip);
}

// --- Images -----------------------------------------------------------------------------------------------

class CocoaImageTest : public CocoaAdapterTest {
protected:
    void SetUp() override
    {
        CocoaAdapterTest::SetUp();
        if (IsSkipped())
            return;
        // Lays out a small application bundle in a temporary folder, with two images in its
        // resources, and starts PzDialog with it. The image messages then find their files by name
        // alone.
        const std::filesystem::path resources = std::filesystem::path(folder.Path()) / "Test.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 32);
        gdk_pixbuf_fill(image, 0x3366CCFF);
        ASSERT_TRUE(gdk_pixbuf_save(image, (resources / "sprite.png").c_str(), "png", nullptr, nullptr));
        ASSERT_TRUE(gdk_pixbuf_save(image, (resources / "badge.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(image);
        bundle = QvBundle::Open((std::filesystem::path(folder.Path()) / "Test.app").string().c_str());
        ASSERT_NE(bundle, nullptr);
        ASSERT_EQ(PzDialog::Init(bundle.get(), nullptr, nullptr), kQvOK);
    }

    void TearDown() override
    {
        // Terminate runs while the bundle given to Init still exists, as the member goes only with
        // the fixture. Without a bundle, after a skip or a failed start, Init was never called.
        if (bundle)
            static_cast<void>(PzDialog::Terminate());
        CocoaAdapterTest::TearDown();
    }

    // Declared before the bundle and so destroyed after it: the folder object outlives the bundle
    // opened from it.
    QvTempFolder folder;
    std::unique_ptr<QvBundle> bundle;
};

struct ImageCase {
    const char* name;
    u32 id;
    u32 message;
    const char* image;
    i32 answer;
    QvResult lastError;
};

class ImageMessages : public CocoaImageTest, public testing::WithParamInterface<ImageCase> {};

TEST_P(ImageMessages, LoadPngsFromTheBundle)
{
    const ImageCase& c = GetParam();
    // The arguments a and b are 2 for every case, and the name travels in p, which is not const,
    // hence the cast.
    EXPECT_EQ(Send(c.id, c.message, 2, 2, const_cast<char*>(c.image)), c.answer);
    EXPECT_EQ(Control(c.id).GetLastError(), c.lastError);
}

// A PNG is found with or without its suffix. The path "../Resources/sprite" would lead back to a
// file that exists, yet it is refused like a missing one. The icon case asks for badge.icns and
// succeeds although the folder holds only badge.png. A missing icon is no error: it answers 1 with
// kQvOK, where a missing PNG answers -1 with kQvErrCtrlStore.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageMessages,
    testing::Values(ImageCase{"png", kImage, QvImageMsg::kShowPng, "sprite", 0, kQvOK},
                    ImageCase{"pngWithSuffix", kImage, QvImageMsg::kShowPng, "sprite.png", 0, kQvOK},
                    ImageCase{"missingPng", kImage, QvImageMsg::kShowPng, "absent", -1, kQvErrCtrlStore},
                    ImageCase{"outsideResources", kImage, QvImageMsg::kShowPng, "../Resources/sprite", -1,
                              kQvErrCtrlStore},
                    ImageCase{"icon", kImage, QvIconMsg::kShowIcon, "badge.icns", 0, kQvOK},
                    ImageCase{"missingIcon", kImage, QvIconMsg::kShowIcon, "absent.icns", 1, kQvOK},
                    ImageCase{"indexedPng", kIndexed, QvImageMsg::kShowPng, "sprite", 0, kQvOK}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST_F(CocoaImageTest, AnIndexedViewShowsFramesAndStartsAgainAtFrameZero)
{
    ASSERT_EQ(Send(kIndexed, QvImageMsg::kShowPng, 2, 2, const_cast<char*>("sprite")), 0);
    // Moves away from frame 0 first; otherwise the 0 expected after the second image would prove
    // nothing.
    ASSERT_EQ(Control(kIndexed).SetVal(3), kQvOK);
    EXPECT_EQ(Control(kIndexed).GetVal(), 3);
    // Loads the same file with another division, 1 and 4 in place of 2 and 2. Frame 3 was set
    // under the old one and must not be carried over.
    ASSERT_EQ(Send(kIndexed, QvImageMsg::kShowPng, 1, 4, const_cast<char*>("sprite")), 0);
    EXPECT_EQ(Control(kIndexed).GetVal(), 0);
}

}  // namespace
