// The text pane in a real window: its data tags, the text it shows after a
// set, its keys, the clipboard commands and their status, two panes side by
// side and the Edit menu that follows the focused pane.
#include "PzDialog.h"
#include "QvCommandMenuItem.h"
#include "QvMenuBarCommands.h"
#include "QvPlatformString.h"
#include "QvTestDisplay.h"
#include "QvTextPane.h"
#include "QvUserPane.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The parameter takes exactly four characters and the closing NUL, so a literal of another length
// does not compile. Shorter codes are padded with spaces, as in "cut ".
constexpr u32 kTag(const char (&code)[5])
{
    return QvFourCC(code);
}

// Builds a fresh window from the .ui file for each test, turns two of its panes into text panes
// and gives the window the keyboard. The static helpers wrap the tag calls; an ASSERT that fails
// inside one leaves only that helper, and the test body goes on.
class TextPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        // Skipping returns from SetUp early, but TearDown still runs. That is why window and
        // builder start as null and are checked there.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
        // GtkBuilder looks classes up by type name, so both custom types must be registered before
        // the .ui file is read.
        g_type_ensure(QV_TYPE_USER_PANE);
        g_type_ensure(QV_TYPE_COMMAND_MENU_ITEM);
        builder = gtk_builder_new_from_file(QV_DIALOG_TEST_DATA_DIR "/main/TextPaneDemo.ui");
        window = GTK_WINDOW(gtk_builder_get_object(builder, "TextPaneDemo"));
        ASSERT_NE(window, nullptr);
        for (const char* id : {"XTXP.1", "XTXP.2"}) {
            GtkWidget* pane = Widget(id);
            ASSERT_EQ(QvUserPaneKind(pane), kQvPaneKindText);
            ASSERT_EQ(QvTextPane::Create(pane), 0);
        }
        first = QvTextPane::FromPane(Widget("XTXP.1"));
        second = QvTextPane::FromPane(Widget("XTXP.2"));
        QvMenuBarCommands::Attach(Widget("XTXP.menu"));
        gtk_window_present(window);
        GiveWindowFocus();
        ASSERT_TRUE(gtk_window_is_active(window));
    }

    void TearDown() override
    {
        // GTK keeps its own reference to a toplevel window, so releasing the builder alone would
        // not close it; it has to be destroyed explicitly. A test that has already destroyed the
        // window sets the pointer to null.
        if (window != nullptr)
            gtk_widget_destroy(GTK_WIDGET(window));
        if (builder != nullptr)
            g_object_unref(builder);
    }

    // The display has no window manager to make the window the active one:
    // the test tells it that it has the keyboard, as one would.
    void GiveWindowFocus()
    {
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own; without the extra reference the widget's window would lose one it still needs.
        focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        focus->focus_change.send_event = TRUE;
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(window), focus);
        gdk_event_free(focus);
    }

    GtkWidget* Widget(const char* id) const { return GTK_WIDGET(gtk_builder_get_object(builder, id)); }

    static void SetText(QvTextPane* pane, const std::string& text)
    {
        ASSERT_EQ(pane->SetData(kTag("text"), text.data(), text.size()), 0);
    }

    static std::string Text(const QvTextPane* pane)
    {
        // Two calls: the first passes no buffer and only asks for the size in bytes, the second
        // fills a string of that size.
        size_t size = 0;
        EXPECT_EQ(pane->GetData(kTag("text"), nullptr, 0, &size), 0);
        std::string text(size, '\0');
        EXPECT_EQ(pane->GetData(kTag("text"), text.data(), text.size()), 0);
        return text;
    }

    static void Select(QvTextPane* pane, u32 start, u32 end)
    {
        // The offsets count characters, not UTF-8 bytes, and the end is exclusive: 1 to 7 in
        // "Ünïcode text" selects "nïcode", which is six characters but seven bytes.
        const u32 range[2] = {start, end};
        ASSERT_EQ(pane->SetData(kTag("tsel"), range, sizeof range), 0);
    }

    static u8 Flag(const QvTextPane* pane, const char (&tag)[5])
    {
        // Starts at a value that is neither 0 nor 1, so a call that succeeds without writing the
        // flag would be noticed.
        u8 flag = 0xFF;
        EXPECT_EQ(pane->GetData(QvFourCC(tag), &flag, 1), 0);
        return flag;
    }

    static void SetFlag(QvTextPane* pane, const char (&tag)[5], u8 flag)
    {
        ASSERT_EQ(pane->SetData(QvFourCC(tag), &flag, 1), 0);
    }

    // Optional because the driver may only be made once the display has started, which SetUp finds
    // out first.
    std::optional<QvWindowTestDriver> driver;
    GtkBuilder* builder = nullptr;
    GtkWindow* window = nullptr;
    // Both pointers are good only while their pane lives; a test that destroys a pane must not use
    // its pointer again.
    QvTextPane* first = nullptr;
    QvTextPane* second = nullptr;
};

TEST_F(TextPaneTest, EveryTagIsSetAndReadBack)
{
    SetText(first, "Größe\nzwei");
    EXPECT_EQ(Text(first), "Größe\nzwei");
    char cut[3] = {};
    size_t full = 0;
    // A short buffer is filled as far as it goes and still succeeds, while full reports the whole
    // length. Three bytes hold "G", "r" and the first of the two bytes of "ö", so the cut can fall
    // inside a character; the whole text is 12 bytes.
    ASSERT_EQ(first->GetData(kTag("text"), cut, sizeof cut, &full), 0);
    EXPECT_EQ(std::string(cut, sizeof cut), "Gr\xC3");
    EXPECT_EQ(full, std::strlen("Größe\nzwei"));

    QvPlatformString* string = QvPlatformString::Create("Ünïcode text", u32(std::strlen("Ünïcode text")));
    // The data for this tag is the string pointer itself, so its address and the size of a pointer
    // are passed. The test gives up its reference before reading back, and the text must still be
    // there.
    ASSERT_EQ(first->SetData(kTag("cfst"), &string, sizeof string), 0);
    string->Release();
    QvPlatformString* whole = nullptr;
    // Reading hands out a reference that the caller has to release.
    ASSERT_EQ(first->GetData(kTag("cfst"), &whole, sizeof whole), 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(whole->Text(), "Ünïcode text");
    whole->Release();

    Select(first, 1, 7);
    u32 range[2] = {};
    ASSERT_EQ(first->GetData(kTag("tsel"), range, sizeof range), 0);
    EXPECT_EQ(range[0], 1u);
    EXPECT_EQ(range[1], 7u);
    QvPlatformString* selected = nullptr;
    ASSERT_EQ(first->GetData(kTag("selt"), &selected, sizeof selected), 0);
    EXPECT_STREQ(selected->Text(), "nïcode");
    selected->Release();
    QvPlatformString* replacement = QvPlatformString::Create("NI", 2);
    // Setting this tag replaces the selection: characters 1 to 7 become "NI", which leaves "ÜNI
    // text" with "text" at 4 to 8 for the next step.
    ASSERT_EQ(first->SetData(kTag("selt"), &replacement, sizeof replacement), 0);
    replacement->Release();
    EXPECT_EQ(Text(first), "ÜNI text");
    Select(first, 4, 8);
    char bytes[16] = {};
    ASSERT_EQ(first->GetData(kTag("selc"), bytes, sizeof bytes, &full), 0);
    EXPECT_EQ(std::string(bytes, full), "text");
    ASSERT_EQ(first->SetData(kTag("selc"), "words", 5), 0);
    EXPECT_EQ(Text(first), "ÜNI words");
    // Offsets past the end are held at it.
    Select(first, 2, 400);
    ASSERT_EQ(first->GetData(kTag("tsel"), range, sizeof range), 0);
    // "ÜNI words" has 9 characters, though 10 bytes, so the end 400 comes back as 9.
    EXPECT_EQ(range[1], 9u);

    EXPECT_EQ(Flag(first, "rdpm"), 0);
    EXPECT_EQ(Flag(first, "fdrw"), 1);
    EXPECT_EQ(Flag(first, "ftab"), 1);
    // Each flag is set to the opposite of its default, so a set that did nothing could not pass
    // the checks that follow.
    SetFlag(first, "rdpm", 1);
    SetFlag(first, "fdrw", 0);
    SetFlag(first, "ftab", 0);
    EXPECT_EQ(Flag(first, "rdpm"), 1);
    EXPECT_EQ(Flag(first, "fdrw"), 0);
    EXPECT_EQ(Flag(first, "ftab"), 0);
    GtkTextView* view = first->GetView();
    EXPECT_FALSE(gtk_text_view_get_editable(view));
    EXPECT_FALSE(gtk_text_view_get_cursor_visible(view));
    // The sense is reversed: with ftab at 0 the view keeps the Tab key for typing.
    EXPECT_TRUE(gtk_text_view_get_accepts_tab(view));
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(view)), "qv-no-focus-ring"));

    const u16 width = 48;
    ASSERT_EQ(first->SetData(kTag("tabs"), &width, sizeof width), 0);
    u16 readWidth = 0;
    ASSERT_EQ(first->GetData(kTag("tabs"), &readWidth, sizeof readWidth), 0);
    EXPECT_EQ(readWidth, 48);
    PangoTabArray* tabs = gtk_text_view_get_tabs(view);
    ASSERT_NE(tabs, nullptr);
    gint location = 0;
    pango_tab_array_get_tab(tabs, 0, nullptr, &location);
    EXPECT_EQ(location, 48);
    // gtk_text_view_get_tabs returns a copy that the caller frees.
    pango_tab_array_free(tabs);

    GtkTextView* object = nullptr;
    ASSERT_EQ(first->GetData(kTag("txob"), &object, sizeof object), 0);
    EXPECT_EQ(object, view);
    // The view can be read through this tag but not replaced; setting it is refused even with the
    // right size.
    EXPECT_EQ(first->SetData(kTag("txob"), &object, sizeof object), kQvPlatformErrDataNotSupported);
}

TEST_F(TextPaneTest, AWrongSizeAnswersParameterError)
{
    u8 bytes[16] = {};
    // Three bytes fit none of these tags, whose data is one byte, a u16, two u32 or a pointer.
    // "text" and "selc" are left out because they take data of varying length.
    for (const char* tag : {"cfst", "selt", "tsel", "rdpm", "fdrw", "ftab", "tabs", "txob"}) {
        const u32 code = StringToOSType(tag);
        EXPECT_EQ(first->GetData(code, bytes, 3), kQvPlatformErrParam) << tag;
        // Setting "txob" is refused with a different error, whatever the size, so only reading it
        // is checked here.
        if (code != kTag("txob")) {
            EXPECT_EQ(first->SetData(code, bytes, 3), kQvPlatformErrParam) << tag;
        }
    }
    EXPECT_EQ(Flag(first, "rdpm"), 0);
}

TEST_F(TextPaneTest, TextSetOnAReadOnlyPaneStaysReadOnlyAndShowsTheFirstLine)
{
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += "Line " + std::to_string(line) + "\n";
    SetText(first, text);
    GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(first->GetView()));
    // The scroll range grows only as the lines are laid out. Scrolling earlier would be clamped to
    // the small range known so far, and the pane would never be far from the top.
    ASSERT_TRUE(driver->WaitUntil([scroll] { return gtk_adjustment_get_upper(scroll) > 2000; }));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    ASSERT_TRUE(driver->WaitUntil([scroll] { return gtk_adjustment_get_value(scroll) > 1000; }));
    // The flag stops the user's typing, not SetData: the new text must go in while the pane is
    // read-only, and the flag must survive it.
    SetFlag(first, "rdpm", 1);
    SetText(first, "First line\n" + text);
    EXPECT_EQ(Flag(first, "rdpm"), 1);
    EXPECT_FALSE(gtk_text_view_get_editable(first->GetView()));
    EXPECT_TRUE(driver->WaitUntil([scroll] { return gtk_adjustment_get_value(scroll) == 0.0; }))
        << gtk_adjustment_get_value(scroll);
    driver->SaveScreenshot(window, "TextPaneReadOnly");
}

TEST_F(TextPaneTest, TabTypesATabOnlyWithFtabCleared)
{
    GtkWidget* view = GTK_WIDGET(first->GetView());
    SetFlag(first, "ftab", 0);
    // The click gives the view the keyboard focus, without which the key presses would not test
    // the Tab handling.
    ASSERT_TRUE(driver->Click(view));
    ASSERT_TRUE(driver->PressKey(view, GDK_KEY_Tab));
    EXPECT_EQ(Text(first), "\t");
    EXPECT_TRUE(gtk_widget_is_focus(view));

    SetFlag(first, "ftab", 1);
    // Now Tab moves the focus away instead: the text still holds just the one tab typed before.
    ASSERT_TRUE(driver->PressKey(view, GDK_KEY_Tab));
    EXPECT_EQ(Text(first), "\t");
    EXPECT_FALSE(gtk_widget_is_focus(view));
}

TEST_F(TextPaneTest, ControlKeysSelectAllAndTypeNothingForUndo)
{
    GtkWidget* view = GTK_WIDGET(first->GetView());
    SetText(first, "abc");
    ASSERT_TRUE(driver->Click(view));
    ASSERT_TRUE(driver->PressKey(view, GDK_KEY_a, GDK_CONTROL_MASK));
    u32 range[2] = {};
    ASSERT_EQ(first->GetData(kTag("tsel"), range, sizeof range), 0);
    EXPECT_EQ(range[0], 0u);
    EXPECT_EQ(range[1], 3u);
    // All three characters are still selected from Control-A, so a letter typed by mistake here
    // would replace "abc" and show in the final check.
    ASSERT_TRUE(driver->PressKey(view, GDK_KEY_z, GDK_CONTROL_MASK));
    // Or-ing two enumerators gives an int in C++, which needs the cast back to the enum.
    ASSERT_TRUE(driver->PressKey(view, GDK_KEY_Z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_EQ(Text(first), "abc");
}

TEST_F(TextPaneTest, ClipboardCommandsGoThroughTheClipboard)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    SetText(first, "Hello world");
    Select(first, 0, 5);
    ASSERT_TRUE(first->ProcessCommand(QvFourCC("copy")));
    // Runs the main loop until the clipboard answers and returns a new string, which the test
    // frees.
    gchar* copied = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(copied, "Hello");
    g_free(copied);

    // Characters 5 to 11 are " world" with its leading space, so "Hello" stays behind.
    Select(first, 5, 11);
    ASSERT_TRUE(first->ProcessCommand(QvFourCC("cut ")));
    EXPECT_EQ(Text(first), "Hello");
    gchar* cut = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(cut, " world");
    g_free(cut);

    // An empty selection puts the cursor at the front, so the paste yields " worldHello", 11
    // characters. The paste is waited for because the text arrives through the main loop.
    Select(first, 0, 0);
    ASSERT_TRUE(first->ProcessCommand(QvFourCC("past")));
    EXPECT_TRUE(driver->WaitUntil([this] { return Text(first) == " worldHello"; })) << Text(first);

    ASSERT_TRUE(first->ProcessCommand(QvFourCC("sall")));
    u32 range[2] = {};
    ASSERT_EQ(first->GetData(kTag("tsel"), range, sizeof range), 0);
    EXPECT_EQ(range[1], 11u);
    ASSERT_TRUE(first->ProcessCommand(QvFourCC("clea")));
    EXPECT_EQ(Text(first), "");
    EXPECT_FALSE(first->ProcessCommand(QvFourCC("ok  ")));
}

TEST_F(TextPaneTest, CommandStatusFollowsSelectionTextAndClipboard)
{
    // One state of the pane and the status expected for each command; enabled follows the order of
    // the commands array below. Clear and cut need a selection and an editable pane, copy only a
    // selection, and select all only some text.
    struct Case {
        const char* name;
        const char* text;
        u32 selectFrom;
        u32 selectTo;
        bool readOnly;
        // clea, copy, cut , sall, undo, redo
        std::vector<bool> enabled;
    };
    const Case cases[] = {
        {"Empty", "", 0, 0, false, {false, false, false, false, false, false}},
        {"NoSelection", "abc", 1, 1, false, {false, false, false, true, false, false}},
        {"Selection", "abc", 0, 2, false, {true, true, true, true, false, false}},
        {"ReadOnlySelection", "abc", 0, 2, true, {false, true, false, true, false, false}},
    };
    const char* commands[] = {"clea", "copy", "cut ", "sall", "undo", "redo"};
    for (const Case& test : cases) {
        SetFlag(first, "rdpm", test.readOnly ? 1 : 0);
        SetText(first, test.text);
        Select(first, test.selectFrom, test.selectTo);
        for (size_t i = 0; i < std::size(commands); ++i)
            EXPECT_EQ(first->CommandStatus(StringToOSType(commands[i])), std::optional<bool>(test.enabled[i]))
                << test.name << " " << commands[i];
    }
    // No value means that the pane does not know the command at all, as opposed to false, which
    // means known but disabled now.
    EXPECT_EQ(first->CommandStatus(QvFourCC("ok  ")), std::nullopt);
    // With text on the clipboard, the read-only flag alone decides the two answers below.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "x", 1);
    SetFlag(first, "rdpm", 0);
    EXPECT_EQ(first->CommandStatus(QvFourCC("past")), std::optional<bool>(true));
    SetFlag(first, "rdpm", 1);
    EXPECT_EQ(first->CommandStatus(QvFourCC("past")), std::optional<bool>(false));
}

// Opening the Edit menu asks the clipboard without running a main loop of
// its own, which would let anything run meanwhile, up to the end of the
// pane it asks for: Paste comes on when the clipboard answers that it holds
// text, and an answer that comes after the pane has ended touches nothing.
TEST_F(TextPaneTest, TheEditMenusPasteFollowsTheClipboardWithoutWaitingForIt)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkWidget* paste = Widget("XTXP.past");
    // Emitting the signal opens the menu as far as its handlers are concerned, without a pointer
    // click.
    const auto openMenu = [this] { g_signal_emit_by_name(Widget("XTXP.edit"), "activate"); };
    const auto closeMenu = [this] { gtk_menu_shell_deactivate(GTK_MENU_SHELL(Widget("XTXP.menu"))); };
    SetText(first, "menu text");
    ASSERT_TRUE(driver->Click(GTK_WIDGET(first->GetView())));
    ASSERT_EQ(QvTextPane::FocusedIn(window), first);

    struct Case {
        const char* name;
        const char* clipboardText;  // null: the clipboard has no owner
        bool readOnly;
        bool enabled;
    };
    const Case cases[] = {
        {"text on the clipboard", "x", false, true},
        {"a read-only pane", "x", true, false},
        {"nothing on the clipboard", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clipboardText != nullptr)
            gtk_clipboard_set_text(clipboard, c.clipboardText, -1);
        else
            gtk_clipboard_clear(clipboard);
        SetFlag(first, "rdpm", c.readOnly ? 1 : 0);
        openMenu();
        // The test's own question is answered after the menu's.
        EXPECT_EQ(gtk_clipboard_wait_is_text_available(clipboard) != FALSE, c.clipboardText != nullptr);
        // The status may change only once the clipboard's answer has come through the main loop,
        // so it is waited for rather than read at once.
        EXPECT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_sensitive(paste) == (c.enabled ? TRUE : FALSE); }));
        closeMenu();
    }

    // The pane ends from a callback that any main loop would run first.
    SetFlag(first, "rdpm", 0);
    gtk_clipboard_clear(clipboard);
    struct Ending {
        // Lives on the test's stack and is written by the idle callback, so the callback has to
        // run before the test returns; the wait below sees to that.
        GtkWidget* pane;
        bool ended;
    } ending{Widget("XTXP.1"), false};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
            auto* end = static_cast<Ending*>(data);
            gtk_widget_destroy(end->pane);
            end->ended = true;
            return G_SOURCE_REMOVE;
        },
        &ending, nullptr);
    // The menu asks the clipboard on behalf of a pane that is about to end. If opening ran any
    // main loop, the high-priority callback would already have set ended.
    openMenu();
    EXPECT_FALSE(ending.ended) << "the menu ran a main loop while it opened";
    EXPECT_TRUE(driver->WaitUntil([&] { return ending.ended; }));
    first = nullptr;
    // Asked after the menu's question, so by the time this returns the menu's late answer has come
    // in too. Paste must still be off, and select all must be as the opening left it.
    EXPECT_FALSE(gtk_clipboard_wait_is_text_available(clipboard));
    EXPECT_FALSE(gtk_widget_get_sensitive(paste));
    EXPECT_TRUE(gtk_widget_get_sensitive(Widget("XTXP.sall")));
    closeMenu();
}

TEST_F(TextPaneTest, APaneStillHeldAfterItsWindowIsDestroyedIsNoTextPane)
{
    // The builder still holds the pane; its text view is gone.
    GtkWidget* pane = Widget("XTXP.1");
    gtk_widget_destroy(GTK_WIDGET(window));
    // Keeps TearDown from destroying the window a second time.
    window = nullptr;
    EXPECT_EQ(QvTextPane::FromPane(pane), nullptr);
}

TEST_F(TextPaneTest, TwoPanesKeepTheirTextsApart)
{
    SetText(first, "first pane");
    SetText(second, "second pane");
    EXPECT_EQ(Text(first), "first pane");
    EXPECT_EQ(Text(second), "second pane");
    // A pane can become a text pane only once, and XTXP.3 is refused as well; the refusal leaves
    // no text pane behind on it.
    EXPECT_EQ(QvTextPane::Create(Widget("XTXP.1")), kQvPlatformErrParam);
    EXPECT_EQ(QvTextPane::Create(Widget("XTXP.3")), kQvPlatformErrParam);
    EXPECT_EQ(QvTextPane::FromPane(Widget("XTXP.3")), nullptr);
}

TEST_F(TextPaneTest, MenuCommandsReachTheFocusedPaneAndTheEditMenuFollowsIt)
{
    SetText(first, "menu text");
    SetText(second, "other");
    GtkWidget* view = GTK_WIDGET(first->GetView());
    ASSERT_TRUE(driver->Click(view));
    ASSERT_EQ(QvTextPane::FocusedIn(window), first);
    // The command goes to the pane with the focus: all 9 characters of "menu text" become
    // selected, while the other pane's selection still ends at 0.
    EXPECT_TRUE(QvMenuBarCommands::Dispatch(QvFourCC("sall")));
    u32 range[2] = {};
    ASSERT_EQ(first->GetData(kTag("tsel"), range, sizeof range), 0);
    EXPECT_EQ(range[1], 9u);
    ASSERT_EQ(second->GetData(kTag("tsel"), range, sizeof range), 0);
    EXPECT_EQ(range[1], 0u);

    // The items take their state when the menu opens. Copy is on because the dispatched command
    // above left a selection.
    g_signal_emit_by_name(Widget("XTXP.edit"), "activate");
    EXPECT_TRUE(gtk_widget_get_sensitive(Widget("XTXP.copy")));
    EXPECT_TRUE(gtk_widget_get_sensitive(Widget("XTXP.sall")));
    EXPECT_FALSE(gtk_widget_get_sensitive(Widget("XTXP.undo")));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(Widget("XTXP.menu")));

    // Moves the focus to a pane that is no text pane. The menu has to be opened again for its
    // items to notice.
    ASSERT_TRUE(driver->Click(Widget("XTXP.3")));
    EXPECT_EQ(QvTextPane::FocusedIn(window), nullptr);
    g_signal_emit_by_name(Widget("XTXP.edit"), "activate");
    EXPECT_FALSE(gtk_widget_get_sensitive(Widget("XTXP.copy")));
    EXPECT_FALSE(gtk_widget_get_sensitive(Widget("XTXP.sall")));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(Widget("XTXP.menu")));
}

}  // namespace
