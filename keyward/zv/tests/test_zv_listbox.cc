// The list box on the headless port, driven through the root with synthetic
// tick times: mouse and keyboard selection, in-place editing and what an
// edit belongs to, row texts cut at whole characters, hover and scroll
// redrawing, scrolling back to the top and the auto-hidden scroll bar.
#include "ZVFontLookup.h"
#include "ZVListBoxWidget.h"
#include "ZVRootWidget.h"
#include "ZVScrollWidget.h"
#include "ZVTextEditWidget.h"
#include "ZVWindowPortTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Root = ZVRootWidget;
using Item = ZVListBoxWidget::LISTBOXITEM;

const ZVFont kFont{"Helvetica", ZVFont::kSansSerif, 0};
// The list is 100 pixels high, so 20-pixel rows leave five of the ten visible and the scroll
// position runs from 0 to 5. Many expected numbers in the tests rest on this.
constexpr i32 kRowHeight = 20;
constexpr i32 kRows = 10;
constexpr ZVPoint kListAt{10, 10};

// Counts the rows it draws.
class CountingList final : public ZVListBoxWidget {
public:
    // The colours given here come back as expected pixels in RowsDrawTheirStatesInTheirColours:
    // {40, 80, 200} is read there as 0xFF2850C8 and {90, 90, 90} as 0xFF5A5A5A. A change here
    // needs the same change in the probes.
    CountingList()
        : ZVListBoxWidget(QvFourCC("list"), {kListAt.x, kListAt.y, kListAt.x + 200, kListAt.y + 100}, kRowHeight, kFont,
                          12, {0, 0, 0, 255}, {90, 90, 90, 255}, {255, 255, 255, 255}, {240, 240, 250, 255},
                          {255, 255, 255, 255}, {40, 80, 200, 255}, {200, 120, 0, 255})
    {
    }
    // Notes the index and then passes the call on to the real drawing, so tests that read pixels
    // see the same output as with the plain list box.
    void DrawItem(ZVDrawContext* context, const ZVRect& row, const Item* item, i32 index) override
    {
        drawn.push_back(index);
        ZVListBoxWidget::DrawItem(context, row, item, index);
    }
    // Row indices in drawing order, added to until a test clears them. Tests clear it just before
    // the step they measure.
    std::vector<i32> drawn;
};

// A notification as received. The item is compared by address with GetItemByIndex, which tells
// which row was meant even when texts are alike.
struct Signal {
    i32 code;
    Item* item;
};

class ZVListBoxTest : public testing::Test {
protected:
    // Runs once per test suite. The parameterised fixtures inherit it, so each of them also has
    // the font loaded before its first test.
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    // The callback is registered after the rows are inserted, so building the list leaves no
    // entries in signals. Index -1 appends, which puts "row 0" to "row 9" at indices 0 to 9.
    ZVListBoxTest()
    {
        list = new CountingList;
        port.GetRootWidget()->AddChild(list, false);
        for (i32 i = 0; i < kRows; ++i)
            list->InsertItem(-1, ("row " + std::to_string(i)).c_str(), 100 + i, nullptr, 0, false);
        list->RegisterNotificationCallback(&ZVListBoxTest::Record, this);
    }

    // Static, to serve as a plain callback; the fixture comes back through the context pointer
    // given at registration. Codes below kNotifySelectionChanged are dropped, so the filter
    // depends on the enum's order: the activation and edit codes must not be numbered lower, or
    // the tests would miss them.
    static void Record(ZVWidget::eNotify notify, ZVWidget*, void* data, void* context)
    {
        if (notify >= ZVWidget::kNotifySelectionChanged)
            static_cast<ZVListBoxTest*>(context)->signals.push_back({notify, static_cast<Item*>(data)});
    }
    i32 Count(i32 code) const
    {
        return static_cast<i32>(std::count_if(signals.begin(), signals.end(),
                                              [code](const Signal& s) { return s.code == code; }));
    }

    // The window point over a visible row.
    static ZVPoint RowPoint(i32 visibleRow) { return {kListAt.x + 50, kListAt.y + visibleRow * kRowHeight + 10}; }
    // The row counts from the top of the visible area, not from the start of the list. With the
    // list scrolled to 5, Press(4) lands on item 9.
    void Press(i32 row, u8 modifiers = 0) { root->HandleMouseEvent(Root::kMouseDown, 0, RowPoint(row), modifiers); }
    void Release(i32 row, u8 modifiers = 0) { root->HandleMouseEvent(Root::kMouseUp, 0, RowPoint(row), modifiers); }
    // Sends no double-click event, since that is an event of its own to the root. Two calls in a
    // row are therefore two single clicks, which arm editing instead of activating the row.
    void Click(i32 row, u8 modifiers = 0)
    {
        Press(row, modifiers);
        Release(row, modifiers);
    }
    // Sends the key-down alone, through the root and not straight to the list. The tests that use
    // it click a row first.
    void Key(eZVKey key, u8 modifiers = 0) { root->HandleKeyEvent(Root::kKeyDown, key, modifiers); }

    // '1' for each selected row, in list order.
    std::string Selection() const
    {
        std::string marks;
        for (i32 i = 0; i < static_cast<i32>(list->GetNumItems()); ++i)
            marks += list->IsItemSelected(i) ? '1' : '0';
        return marks;
    }

    // Arms editing of row by clicking it twice and lets the edit delay pass.
    void EditByClicking(i32 row)
    {
        // The clicks arrive while the clock stands at 1000. The first selects the row and the
        // second, on a row now selected, arms the edit; 1501 is the first tick past the 500 ms
        // delay. The row is a visible row, as in Press.
        root->HandleTimer(1000);
        Click(row);
        Click(row);
        root->HandleTimer(1501);
    }
    // Plays the part of the port's text session: the text arrives first and then the session ends.
    // Calling it makes sense only while an edit is open.
    void CommitEdit(const char* text)
    {
        list->GetEditor()->OnTextEntered(text);
        list->GetEditor()->OnEditSessionEnded();
    }

    // Must stay declared before root, whose initialiser calls port.GetRootWidget(). Members are
    // initialised in the order of declaration.
    ZVWindowPortTest port{320, 240};
    Root* root = port.GetRootWidget();
    CountingList* list;
    std::vector<Signal> signals;
};

// ---- mouse selection ----

struct MouseStep {
    // Press and release are separate steps because some clicks act on the press and others only on
    // the release, and the selection is checked after each.
    bool press;  // else release
    i32 row;
    u8 modifiers;
    const char* selection;  // afterwards, over the ten rows
};

struct MouseCase {
    const char* name;
    ZVListBoxWidget::eSelType type;
    // Selected by calls that send no notification, so these rows do not add to selectionSignals.
    std::vector<i32> preselected;  // without anchor or cursor
    std::vector<MouseStep> steps;
    // The total over all steps; steps that leave the selection as it was add nothing.
    i32 selectionSignals;
};

constexpr u8 kShift = kZVModShift;
constexpr u8 kCommand = kZVModCommand;

// Takes WithParamInterface and not TestWithParam, because ZVListBoxTest already derives from
// testing::Test and a second copy of that base would be ambiguous.
class ZVListBoxMouseTest : public ZVListBoxTest, public testing::WithParamInterface<MouseCase> {};

TEST_P(ZVListBoxMouseTest, SelectionFollowsTheClicks)
{
    const MouseCase& c = GetParam();
    list->SetSelectionBehavior(c.type);
    // The behaviour is set before this loop, so the rows are selected under the mode the case is
    // about.
    for (i32 row : c.preselected)
        list->SelectItem(true, row, false, false);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const MouseStep& step = c.steps[i];
        if (step.press)
            Press(step.row, step.modifiers);
        else
            Release(step.row, step.modifiers);
        EXPECT_EQ(Selection(), step.selection) << "after step " << i;
    }
    EXPECT_EQ(Count(ZVWidget::kNotifySelectionChanged), c.selectionSignals);
}

// The anchor stays where the last plain click put it. In ShiftClickSelectsFromTheAnchor it is row
// 2: shift on row 4 gives rows 2 to 4, and shift on row 0 then gives 0 to 2, not 0 to 4. A plain
// press on one of several selected rows keeps them all until the release, while a press on an
// unselected row selects at once. A command click acts on the release, so its presses show the old
// selection.
INSTANTIATE_TEST_SUITE_P(Cases, ZVListBoxMouseTest,
                         testing::Values(MouseCase{"PlainClickOnOneOfSeveralReducesOnRelease",
                                                   ZVListBoxWidget::kSelectMultiple,
                                                   {1, 2, 3},
                                                   {{true, 2, 0, "0111000000"}, {false, 2, 0, "0010000000"}},
                                                   1},
                                         MouseCase{"PlainClickSelectsOnPress",
                                                   ZVListBoxWidget::kSelectMultiple,
                                                   {1},
                                                   {{true, 4, 0, "0000100000"}, {false, 4, 0, "0000100000"}},
                                                   1},
                                         MouseCase{"ShiftClickWithoutAnchorChangesNothing",
                                                   ZVListBoxWidget::kSelectMultiple,
                                                   {},
                                                   {{true, 3, kShift, "0000000000"}, {false, 3, kShift, "0000000000"}},
                                                   0},
                                         MouseCase{"ShiftClickSelectsFromTheAnchor",
                                                   ZVListBoxWidget::kSelectMultiple,
                                                   {},
                                                   {{true, 2, 0, "0010000000"},
                                                    {false, 2, 0, "0010000000"},
                                                    {true, 4, kShift, "0011100000"},
                                                    {false, 4, kShift, "0011100000"},
                                                    {true, 0, kShift, "1110000000"}},
                                                   3},
                                         MouseCase{"CommandClickInSingleModeDoesNothing",
                                                   ZVListBoxWidget::kSelectSingle,
                                                   {},
                                                   {{true, 1, 0, "0100000000"},
                                                    {false, 1, 0, "0100000000"},
                                                    {true, 3, kCommand, "0100000000"},
                                                    {false, 3, kCommand, "0100000000"}},
                                                   1},
                                         MouseCase{"CommandClickTogglesOnRelease",
                                                   ZVListBoxWidget::kSelectMultiple,
                                                   {},
                                                   {{true, 1, 0, "0100000000"},
                                                    {false, 1, 0, "0100000000"},
                                                    {true, 3, kCommand, "0100000000"},
                                                    {false, 3, kCommand, "0101000000"},
                                                    {true, 1, kCommand, "0101000000"},
                                                    {false, 1, kCommand, "0001000000"}},
                                                   3},
                                         MouseCase{"NoSelectionModeIgnoresClicks",
                                                   ZVListBoxWidget::kSelectNone,
                                                   {},
                                                   {{true, 1, 0, "0000000000"}, {false, 1, 0, "0000000000"}},
                                                   0}),
                         [](const testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

TEST_F(ZVListBoxTest, ADisabledRowCanBeSelectedButNotHovered)
{
    list->SetItemEnabled(2, false, false);
    root->HandleMouseEvent(Root::kMouseMove, 0, RowPoint(2), 0);
    // A disabled row leaves the hover row as it was, here still -1 for none. In the redraw test
    // below the same rule keeps it at 2.
    EXPECT_EQ(list->GetHoverRow(), -1);
    Click(2);
    EXPECT_TRUE(list->IsItemSelected(2));
}

// ---- keyboard ----

struct KeyStep {
    eZVKey key;
    u8 modifiers;
    const char* selection;
};

struct KeyCase {
    const char* name;
    // An index into the whole list, unlike the rows in MouseStep; the test turns it into a visible
    // row.
    i32 clicked;  // the row clicked first
    std::vector<KeyStep> steps;
    i32 selectionSignals;  // after the click's own
    i32 scrollPos;
};

class ZVListBoxKeyTest : public ZVListBoxTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(ZVListBoxKeyTest, KeysMoveTheSelection)
{
    const KeyCase& c = GetParam();
    // Brings the row into view so that it can be clicked. Row 9 scrolls the list to 5 and is
    // clicked at visible row 9 - 5 = 4. Row 4 is already in view and leaves the position at 0,
    // which the case that scrolls by one row relies on.
    list->ScrollItemToVisibleArea(c.clicked, true, false);
    Click(c.clicked - list->GetScrollPos());
    // Drops what the preparing click reported, so that only the keys are counted.
    signals.clear();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        Key(c.steps[i].key, c.steps[i].modifiers);
        EXPECT_EQ(Selection(), c.steps[i].selection) << "after key " << i;
    }
    EXPECT_EQ(Count(ZVWidget::kNotifySelectionChanged), c.selectionSignals);
    EXPECT_EQ(list->GetScrollPos(), c.scrollPos);
}

// Shift with an arrow moves the far end of the range while the clicked row holds the other. From
// row 3, Up twice gives rows 1 to 3, and Down then shrinks it to 2 and 3. Keys that cannot move,
// at either end of the list, send no signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZVListBoxKeyTest,
    testing::Values(
        KeyCase{
            "ShiftDownThenShiftUp", 3, {{kZVKeyDown, kShift, "0001100000"}, {kZVKeyUp, kShift, "0001000000"}}, 2, 0},
        KeyCase{
            "ShiftUpTwiceThenShiftDown",
            3,
            {{kZVKeyUp, kShift, "0011000000"}, {kZVKeyUp, kShift, "0111000000"}, {kZVKeyDown, kShift, "0011000000"}},
            3,
            0},
        KeyCase{"DownAndUpMoveASingleSelection",
                1,
                {{kZVKeyDown, 0, "0010000000"}, {kZVKeyDown, 0, "0001000000"}, {kZVKeyUp, 0, "0010000000"}},
                3,
                0},
        KeyCase{"DownOnTheLastRowChangesNothing", 9, {{kZVKeyDown, 0, "0000000001"}}, 0, 5},
        KeyCase{"UpOnTheFirstRowChangesNothing", 0, {{kZVKeyUp, 0, "1000000000"}}, 0, 0},
        KeyCase{"DownPastTheLastVisibleRowScrollsOneRow", 4, {{kZVKeyDown, 0, "0000010000"}}, 1, 1},
        KeyCase{"OtherModifiersChangeNothing", 2, {{kZVKeyDown, kCommand, "0010000000"}}, 0, 0}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(ZVListBoxTest, ReturnActivatesTheOnlySelectedRow)
{
    Click(3);
    Key(kZVKeyReturn);
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_EQ(Count(ZVWidget::kNotifyItemActivated), 1);
    EXPECT_EQ(signals.back().item, list->GetItemByIndex(3));
    // Adds row 4 to row 3, so the next Return finds two selected rows and must activate neither.
    // The count is cumulative and has to stay at 1.
    Click(4, kCommand);
    Key(kZVKeyReturn);
    EXPECT_EQ(Count(ZVWidget::kNotifyItemActivated), 1) << "two rows selected";
}

// ---- in-place editing ----

TEST_F(ZVListBoxTest, ClickingTheSelectedRowEditsItAfterTheDelay)
{
    // Sets the clock before the clicks, so the delay runs from a known time. At 1500 exactly 500
    // ms have passed, which is not yet enough; the edit opens at 1501.
    root->HandleTimer(1000);
    Click(2);
    Click(2);
    EXPECT_TRUE(list->IsEditArmed());
    root->HandleTimer(1500);
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr) << "not before the delay has passed";
    EXPECT_EQ(list->GetEditingItem(), nullptr) << "armed is not editing";
    root->HandleTimer(1501);
    EXPECT_EQ(port.GetEngagedEditWidget(), list->GetEditor());
    EXPECT_EQ(list->GetEditingItem(), list->GetItemByIndex(2));
    EXPECT_TRUE(list->GetEditor()->IsVisible());
    // In the list's coordinates, not the window's. Row 2 starts at 2 * 20 = 40, and the rows lie
    // one pixel into the list, hence 41 to 61. The right edge stops 16 pixels short of the list's
    // width of 200.
    EXPECT_EQ(list->GetEditor()->GetRect(), (ZVRect{2, 41, 184, 61}));
    EXPECT_STREQ(list->GetEditor()->GetText(), "row 2");
}

// The second press would arm an edit of the selected row, and the double-click event that follows
// has to cancel it. Tick 2000 is well past the delay, so an edit still armed would have opened by
// then.
TEST_F(ZVListBoxTest, ADoubleClickActivatesInsteadOfEditing)
{
    root->HandleTimer(1000);
    Click(2);
    Press(2);
    root->HandleMouseEvent(Root::kMouseDoubleClick, 0, RowPoint(2), 0);
    Release(2);
    root->HandleTimer(2000);
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr);
    EXPECT_FALSE(list->IsEditArmed());
    EXPECT_EQ(list->GetEditingItem(), nullptr);
    ASSERT_EQ(Count(ZVWidget::kNotifyItemActivated), 1);
    EXPECT_EQ(signals.back().item, list->GetItemByIndex(2));
}

TEST_F(ZVListBoxTest, LeavingOrEditingNotAllowedKeepsTheEditorAway)
{
    root->HandleTimer(1000);
    Click(2);
    // Puts the pointer inside the list, so that the later move to {300, 200}, in the window but
    // outside the list, really leaves it.
    root->HandleMouseEvent(Root::kMouseMove, 0, RowPoint(2), 0);
    Click(2);
    root->HandleMouseEvent(Root::kMouseMove, 0, {300, 200}, 0);
    root->HandleTimer(2000);
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr) << "leaving disarms";
    EXPECT_EQ(list->GetEditingItem(), nullptr);

    // Row 2 is still selected, so with editing allowed the single click below would arm it and the
    // key would open the editor. The setting has to stop both ways in.
    list->SetAllowsEditing(false);
    Click(2);
    root->HandleTimer(3000);
    Key(static_cast<eZVKey>(kZVKeyF1 + 1));
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr);
}

TEST_F(ZVListBoxTest, F2EditsTheCursorRowAtOnce)
{
    Click(3);
    // F2, reached by counting on from F1; the sum is an int and needs the cast back. No tick is
    // sent before the checks, so the editor has to open within the key event itself.
    Key(static_cast<eZVKey>(kZVKeyF1 + 1));
    EXPECT_EQ(port.GetEngagedEditWidget(), list->GetEditor());
    EXPECT_EQ(list->GetEditingItem(), list->GetItemByIndex(3));
}

struct CommitCase {
    const char* name;
    const char* typed;
    i32 editedSignals;
};

class ZVListBoxCommitTest : public ZVListBoxTest, public testing::WithParamInterface<CommitCase> {};

TEST_P(ZVListBoxCommitTest, ACommittedChangeReachesTheRow)
{
    const CommitCase& c = GetParam();
    EditByClicking(2);
    ASSERT_EQ(port.GetEngagedEditWidget(), list->GetEditor());
    CommitEdit(c.typed);
    EXPECT_STREQ(list->GetItemByIndex(2)->text, c.typed);
    // Stops the test on a wrong count, since the check of signals.back() needs an entry to look
    // at.
    ASSERT_EQ(Count(ZVWidget::kNotifyItemEdited), c.editedSignals);
    if (c.editedSignals != 0) {
        EXPECT_EQ(signals.back().item, list->GetItemByIndex(2));
    }
    EXPECT_FALSE(list->GetEditor()->IsVisible());
    EXPECT_EQ(list->GetEditingItem(), nullptr);
}

// Committing the text the row already has is not a change and sends nothing, whereas emptying the
// row is one and is reported.
INSTANTIATE_TEST_SUITE_P(Cases, ZVListBoxCommitTest,
                         testing::Values(CommitCase{"NewText", "renamed", 1}, CommitCase{"SameText", "row 2", 0},
                                         CommitCase{"Emptied", "", 1}),
                         [](const testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

// An edit belongs to its row: rows inserted or deleted meanwhile never take
// the commit, and losing the row ends the edit without one.
struct RowChangeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases can capture nothing and get the list
    // as their argument.
    void (*change)(ZVListBoxWidget& list);
    bool editGoesOn;
    std::vector<std::string> texts;  // the rows afterwards, after committing "edited" if the edit goes on
};

class ZVListBoxEditOwnerTest : public ZVListBoxTest, public testing::WithParamInterface<RowChangeCase> {};

TEST_P(ZVListBoxEditOwnerTest, TheEditFollowsItsRow)
{
    const RowChangeCase& c = GetParam();
    // Deletes from the end so that the remaining indices keep their meaning. Rows 0 to 3 are left,
    // which keeps the expected texts short.
    for (i32 i = kRows - 1; i >= 4; --i)
        list->DeleteItem(i, false);
    EditByClicking(2);
    ASSERT_EQ(list->GetEditingItem(), list->GetItemByIndex(2));
    // Changes the rows while the editor is open on row 2, by calls straight to the list and not
    // through the mouse or keys.
    c.change(*list);
    if (c.editGoesOn) {
        EXPECT_EQ(port.GetEngagedEditWidget(), list->GetEditor());
        CommitEdit("edited");
    } else {
        EXPECT_EQ(port.GetEngagedEditWidget(), nullptr) << "the session ends";
        EXPECT_FALSE(list->GetEditor()->IsVisible());
        EXPECT_EQ(list->GetEditingItem(), nullptr);
    }
    // Reading all rows and not just the edited one shows that no neighbour took the text.
    std::vector<std::string> texts;
    for (u32 i = 0; i < list->GetNumItems(); ++i)
        texts.emplace_back(list->GetItemByIndex(static_cast<i32>(i))->text);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(Count(ZVWidget::kNotifyItemEdited), c.editGoesOn ? 1 : 0);
}

// Index 2 stops being the edited row in some cases. After InsertAbove it is at index 3 and after
// DeleteAbove at index 1, and "edited" must turn up there. An edit tied to the index would have
// overwritten "row 1" or "row 3".
INSTANTIATE_TEST_SUITE_P(
    Cases, ZVListBoxEditOwnerTest,
    testing::Values(
        RowChangeCase{"InsertAbove",
                      [](ZVListBoxWidget& l) { l.InsertItem(0, "new", 1, nullptr, 0, true); },
                      true,
                      {"new", "row 0", "row 1", "edited", "row 3"}},
        RowChangeCase{"InsertBelow",
                      [](ZVListBoxWidget& l) { l.InsertItem(3, "new", 1, nullptr, 0, true); },
                      true,
                      {"row 0", "row 1", "edited", "new", "row 3"}},
        RowChangeCase{
            "DeleteAbove", [](ZVListBoxWidget& l) { l.DeleteItem(0, true); }, true, {"row 1", "edited", "row 3"}},
        RowChangeCase{"DeleteTheEditedRow",
                      [](ZVListBoxWidget& l) { l.DeleteItem(2, true); },
                      false,
                      {"row 0", "row 1", "row 3"}},
        RowChangeCase{"Clear", [](ZVListBoxWidget& l) { l.Clear(true); }, false, {}}),
    [](const testing::TestParamInfo<RowChangeCase>& info) { return info.param.name; });

// ---- row texts ----

struct TextCase {
    const char* name;
    std::string text;
    // The expected length in bytes, not characters: 255 at most, and less when the cut would split
    // a character.
    size_t keptBytes;
};

class ZVListBoxTextTest : public ZVListBoxTest, public testing::WithParamInterface<TextCase> {};

// Text enters a row in three ways, by insertion, by SetItemText and by a committed edit, and each
// must cut it alike. Three different rows are used, so no result can be left over from an earlier
// step.
TEST_P(ZVListBoxTextTest, LongTextsAreCutAtAWholeCharacter)
{
    const TextCase& c = GetParam();
    const std::string kept = c.text.substr(0, c.keptBytes);
    Item* inserted = list->InsertItem(-1, c.text.c_str(), 1, nullptr, 0, false);
    EXPECT_EQ(std::string(inserted->text), kept) << "inserted";
    list->SetItemText(0, c.text.c_str(), false);
    EXPECT_EQ(std::string(list->GetItemByIndex(0)->text), kept) << "set";
    EditByClicking(2);
    CommitEdit(c.text.c_str());
    EXPECT_EQ(std::string(list->GetItemByIndex(2)->text), kept) << "edited";
}

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// With 254 letters and a two-byte character the text has 256 bytes; a cut at 255 would split the
// character, so 254 remain. With 253 letters the same character ends exactly at 255 and stays, and
// only the "b" goes. That "b" is a separate literal because a hex escape would take it in as
// another digit. A run of 0x80 has no character start to go back to and is cut at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZVListBoxTextTest,
    testing::Values(TextCase{"Fits", Repeat('a', 255), 255}, TextCase{"OneByteTooMany", Repeat('a', 256), 255},
                    TextCase{"TwoByteCharacterAcrossTheEnd", Repeat('a', 254) + "\xC3\xA9", 254},
                    TextCase{"ThreeByteCharacterAcrossTheEnd", Repeat('a', 253) + "\xE2\x82\xAC", 253},
                    TextCase{"FourByteCharacterAcrossTheEnd", Repeat('a', 252) + "\xF0\x9F\x98\x80", 252},
                    TextCase{"CharacterEndingAtTheLimit", Repeat('a', 253) + "\xC3\xA9" + "b", 255},
                    TextCase{"NotUtf8IsKeptAsBytes", Repeat('\x80', 300), 255}, TextCase{"Empty", "", 0}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// ---- redrawing ----

TEST_F(ZVListBoxTest, HoverRedrawsOnlyTheRowsItLeavesAndEnters)
{
    list->SetItemEnabled(4, false, false);
    struct Move {
        i32 row;
        std::vector<i32> drawn;
    };
    // The old row is drawn before the new one. The move to the disabled row 4 draws nothing and
    // leaves the hover on row 2, which is why the next move, to row 3, redraws 2 and 3.
    const Move moves[] = {
        {1, {1}}, {1, {}}, {2, {1, 2}}, {4, {}}, {3, {2, 3}},
    };
    for (const Move& move : moves) {
        list->drawn.clear();
        port.ClearRecord();
        root->HandleMouseEvent(Root::kMouseMove, 0, RowPoint(move.row), 0);
        EXPECT_EQ(list->drawn, move.drawn) << "moving to row " << move.row;
        EXPECT_EQ(list->GetHoverRow(), move.row == 4 ? 2 : move.row);
    }
    list->drawn.clear();
    root->HandleMouseEvent(Root::kMouseMove, 0, {300, 200}, 0);
    EXPECT_EQ(list->drawn, std::vector<i32>{3}) << "leaving redraws the old row alone";
    EXPECT_EQ(list->GetHoverRow(), -1);
}

TEST_F(ZVListBoxTest, ScrollingRedrawsTheListAtMostOncePer40Ms)
{
    root->HandleTimer(1000);
    const ZVPoint over = RowPoint(1);
    struct Step {
        i32 wheel;  // 0 for none
        u32 tick;
        bool redrawn;
    };
    // More than 40 ms must have passed since the last redraw. Ticks 1060 and 1081 come 19 and 40
    // ms after the one at 1041, so the redraw stays pending and happens at 1082 without another
    // wheel event. At 1200 nothing is pending, so time alone draws nothing.
    const Step steps[] = {
        {-1, 1041, true}, {-1, 1060, false}, {-1, 1081, false}, {0, 1082, true}, {0, 1200, false}, {1, 1201, true},
    };
    for (const Step& step : steps) {
        list->drawn.clear();
        // Two wheel events per step show that several scrolls are gathered into one redraw. They
        // also give the final position: six rows down stop at 5, and two back up leave 3.
        if (step.wheel != 0) {
            root->HandleMouseEvent(Root::kMouseWheel, step.wheel, over, 0);
            root->HandleMouseEvent(Root::kMouseWheel, step.wheel, over, 0);
            EXPECT_TRUE(list->drawn.empty()) << "the wheel itself does not draw the rows";
        }
        root->HandleTimer(step.tick);
        EXPECT_EQ(!list->drawn.empty(), step.redrawn) << "tick " << step.tick;
    }
    EXPECT_EQ(list->GetScrollPos(), 3) << "down 5 (the last first row), then back 2";
}

// Row colours, the separator, the hover frame and the list's frame, read
// back from the port's bitmap. Rows start one pixel into the list.
TEST_F(ZVListBoxTest, RowsDrawTheirStatesInTheirColours)
{
    list->SelectItem(true, 1, false, false);
    list->SetSeparatorAfterItem(2, true, false);
    root->HandleMouseEvent(Root::kMouseMove, 0, RowPoint(3), 0);
    // The calls above need not have drawn everything, so the whole list is drawn once before its
    // pixels are read.
    list->Redraw();
    struct Probe {
        const char* what;
        ZVPoint at;  // in the list
        u32 argb;
    };
    // Row n covers y from 1 + 20n to 20 + 20n. Row 2 thus ends at 60, where its separator lies,
    // and row 3 begins at 61 with the hover frame. An x of 170 is to the right of the short row
    // texts.
    const Probe probes[] = {
        {"even row", {170, 10}, 0xFFFFFFFF},
        {"selected row", {170, 30}, 0xFF2850C8},
        {"separator under row 2", {170, 60}, 0xFF5A5A5A},
        {"hover frame on row 3", {170, 61}, 0xFFC87800},
        {"odd row", {170, 70}, 0xFFF0F0FA},
        {"row 4, below the separator", {170, 90}, 0xFFFFFFFF},
        {"list frame", {0, 50}, 0xFF5A5A5A},
    };
    for (const Probe& probe : probes) {
        EXPECT_EQ(port.GetPixel({kListAt.x + probe.at.x, kListAt.y + probe.at.y}), probe.argb) << probe.what;
    }
}

// ---- scroll bar ----

TEST_F(ZVListBoxTest, WheelScrollsRowsAndInsertingScrollsBackToTheTop)
{
    root->HandleMouseEvent(Root::kMouseWheel, -3, RowPoint(0), 0);
    EXPECT_EQ(list->GetScrollPos(), 3);
    i32 index = -1;
    // The point is in the list's coordinates and falls on the first visible row, which is item 3
    // at this scroll position. Item 4 is the second visible row and so spans 20 to 40.
    EXPECT_EQ(list->ItemFromPoint({5, 5}, &index), list->GetItemByIndex(3));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list->GetItemRect(4), (ZVRect{0, 20, 200, 40}));
    // Far more than the list can scroll; the position stops at 10 - 5 = 5.
    root->HandleMouseEvent(Root::kMouseWheel, -30, RowPoint(0), 0);
    EXPECT_EQ(list->GetScrollPos(), 5) << "ten rows, five visible";
    list->InsertItem(-1, "more", 1, nullptr, 0, true);
    EXPECT_EQ(list->GetScrollPos(), 0);
}

TEST_F(ZVListBoxTest, PageKeysScrollByTheVisibleRowsAndTheNextTickRedraws)
{
    Click(0);
    root->HandleTimer(1000);
    struct Page {
        eZVKey key;
        i32 first;
        bool redrawn;
    };
    u32 now = 1000;
    // A page is five rows, so the first PageDown reaches the end. The second changes nothing and
    // must not cause a redraw.
    for (const Page& page :
         {Page{kZVKeyPageDown, 5, true}, Page{kZVKeyPageDown, 5, false}, Page{kZVKeyPageUp, 0, true}}) {
        Key(page.key);
        EXPECT_EQ(list->GetScrollPos(), page.first);
        list->drawn.clear();
        // Steps of 50 ms are longer than the 40 ms limit on scroll redraws, so a tick without
        // drawing means that none was pending.
        now += 50;
        root->HandleTimer(now);
        EXPECT_EQ(!list->drawn.empty(), page.redrawn) << "first row " << page.first;
    }
    EXPECT_EQ(Selection(), "1000000000") << "paging leaves the selection alone";
}

TEST_F(ZVListBoxTest, ScrollItemToVisibleAreaBringsRowsIn)
{
    struct Case {
        i32 index;
        bool firstRow;
        i32 from;
        i32 to;
    };
    // Row 7 from the top scrolls only as far as needed and becomes the last visible row: 7 - 4 =
    // 3. Asked for as the first row it would need 7, but the position stops at 5. Row 1 lies above
    // the view and becomes its first row, and row 3 is already visible, so nothing moves.
    for (const Case& c : {Case{7, false, 0, 3}, Case{7, true, 0, 5}, Case{1, false, 4, 1}, Case{3, false, 2, 2}}) {
        list->GetScrollBar()->SetVal(c.from, false, false);
        list->ScrollItemToVisibleArea(c.index, c.firstRow, false);
        EXPECT_EQ(list->GetScrollPos(), c.to) << "row " << c.index << " from " << c.from;
    }
}

TEST_F(ZVListBoxTest, AutoHideShowsTheScrollBarOnlyWhenRowsDoNotFit)
{
    list->SetAutoHideScroll(true);
    list->ResetScrollbar(false);
    EXPECT_TRUE(list->GetScrollBar()->IsVisible());
    // Leaves five rows, 5 * 20 = 100 pixels, which just fit. The bar has to follow each deletion
    // and insertion by itself, as ResetScrollbar is not called again.
    for (i32 i = kRows - 1; i >= 5; --i)
        list->DeleteItem(i, false);
    EXPECT_FALSE(list->GetScrollBar()->IsVisible()) << "five rows fit";
    list->InsertItem(-1, "sixth", 1, nullptr, 0, false);
    EXPECT_TRUE(list->GetScrollBar()->IsVisible());
}

}  // namespace
