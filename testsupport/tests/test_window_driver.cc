// Self-tests of the display launcher and the window test driver: small windows
// from data/DriverWindow.ui driven through GDK's event queue, modal runs that
// are answered, unexpected or overdue, and a private Xvfb that lives and ends
// with the program that started it.
#include "QvChildProcess.h"
#include "QvTestDisplay.h"
#include "QvWaitUntil.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts a signal's emissions on a widget.
void CountEmission(GtkWidget*, gpointer count)
{
    ++*static_cast<int*>(count);
}

// SetUpTestSuite runs once for each suite name, and ModalRunTest and WindowDriverDeathTest reuse
// this fixture, so one process can call QvStartTestDisplay several times. The outcome is kept in
// statics, and each test that finds no display skips with the stored reason instead of failing.
// Builder, windows and driver are made anew for each test.
class WindowDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { displayReady = QvStartTestDisplay(&displayProblem); }

    void SetUp() override
    {
        // The skip returns from SetUp at once, leaving builder null and driver empty. GoogleTest
        // still calls TearDown afterwards, which relies on exactly that state.
        if (!displayReady)
            GTEST_SKIP() << displayProblem;
        builder = gtk_builder_new();
        GError* error = nullptr;
        ASSERT_TRUE(gtk_builder_add_from_file(builder, QV_DRIVER_DATA_DIR "/DriverWindow.ui", &error))
            << (error != nullptr ? error->message : "");
        window = GTK_WINDOW(gtk_builder_get_object(builder, "DriverWindow"));
        question = GTK_WINDOW(gtk_builder_get_object(builder, "DriverQuestion"));
        GtkListStore* rows = GTK_LIST_STORE(gtk_builder_get_object(builder, "DriverRows"));
        // Position -1 appends, so the list holds "Row 0" to "Row 59" in index order and a row's
        // number equals its tree path.
        for (int n = 0; n < kRowCount; ++n)
            gtk_list_store_insert_with_values(rows, nullptr, -1, 0, ("Row " + std::to_string(n)).c_str(), -1);
        // The optional delays construction until the display is known to work, and lets TearDown
        // end the driver before the windows go.
        driver.emplace();
        // The unary plus turns the captureless lambda into a plain function pointer, which
        // G_CALLBACK can cast. The fixture therefore travels as the user data argument.
        g_signal_connect(driver->FindControl(question, "XDRQ.1"), "clicked",
                         G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<WindowDriverTest*>(self)->EndQuestion(kAnsweredResult);
                         }),
                         this);
        // The question window is left alone here; RunQuestion shows it for the length of a run.
        gtk_widget_show(GTK_WIDGET(window));
    }

    void TearDown() override
    {
        // The driver goes first, while the windows it was used on still exist.
        driver.reset();
        if (builder == nullptr)
            return;
        // GTK itself holds a reference to each toplevel window, so releasing the builder would not
        // destroy them. Without these calls they would stay alive into the next test.
        gtk_widget_destroy(GTK_WIDGET(question));
        gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(builder);
    }

    // A missing id is recorded as a non-fatal failure naming the id, and null is returned, so the
    // calling test carries on.
    GtkWidget* Control(const char* id)
    {
        GtkWidget* control = driver->FindControl(window, id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    // Runs the question window as a program runs its own modal windows: shown
    // modal, in a nested main loop that EndQuestion quits (its button does).
    int RunQuestion()
    {
        // The null context means the default one, so GDK events and timeouts are still dispatched
        // while this call blocks. That is how a click or a timer can end the run from inside it.
        questionLoop = g_main_loop_new(nullptr, FALSE);
        gtk_widget_show(GTK_WIDGET(question));
        g_main_loop_run(questionLoop);
        gtk_widget_hide(GTK_WIDGET(question));
        g_main_loop_unref(questionLoop);
        // Cleared so that a later EndQuestion stores its result without touching a freed loop.
        questionLoop = nullptr;
        return questionResult;
    }

    // The result is stored before the loop is told to quit, because RunQuestion returns
    // questionResult as soon as the loop is left. With no run in progress only the result changes.
    void EndQuestion(int result)
    {
        questionResult = result;
        if (questionLoop != nullptr)
            g_main_loop_quit(questionLoop);
    }

    static constexpr int kRowCount = 60;
    // The results differ by how a run ended: 0 is the initial value, 1 the button, 2 the ender in
    // ModalRunTest, 3 the close handler in the delete-event test. Keep them distinct, or a test
    // could pass on the wrong path.
    static constexpr int kAnsweredResult = 1;
    static inline bool displayReady = false;
    static inline std::string displayProblem;
    GtkBuilder* builder = nullptr;
    GtkWindow* window = nullptr;
    GtkWindow* question = nullptr;
    GMainLoop* questionLoop = nullptr;
    int questionResult = 0;
    std::optional<QvWindowTestDriver> driver;
};

TEST_F(WindowDriverTest, FindsWindowsAndControlsByBuilderId)
{
    EXPECT_EQ(driver->FindWindow("DriverWindow"), window);
    EXPECT_EQ(driver->FindWindow("DriverQuestion"), question);
    // "Driver" is a prefix of both window ids, so this shows that the whole id has to match.
    EXPECT_EQ(driver->FindWindow("Driver"), nullptr);
    EXPECT_TRUE(GTK_IS_BUTTON(driver->FindControl(window, "XDRV.1")));
    EXPECT_TRUE(GTK_IS_TREE_VIEW(driver->FindControl(window, "XDRV.6")));
    EXPECT_EQ(driver->FindControl(window, "XDRV.8"), nullptr);
    // A window's own id does not count as a control, and the next check shows that a control of
    // another window is not found from this one.
    EXPECT_EQ(driver->FindControl(window, "DriverWindow"), nullptr);
    EXPECT_EQ(driver->FindControl(window, "XDRQ.1"), nullptr);
}

TEST_F(WindowDriverTest, ClickFiresClickedOnceAndRefusesHiddenWidgets)
{
    GtkWidget* button = Control("XDRV.1");
    int clicks = 0;
    g_signal_connect(button, "clicked", G_CALLBACK(CountEmission), &clicks);

    EXPECT_TRUE(driver->Click(button));
    EXPECT_EQ(clicks, 1);

    gtk_widget_hide(button);
    const auto start = Clock::now();
    EXPECT_FALSE(driver->Click(button));
    // The refusal has to come quickly. A click that waited out the driver's full bound for the
    // button to appear would also return false, but would fail here.
    EXPECT_LT(MsSince(start), QvWindowTestDriver::kBoundMs / 2);
    EXPECT_EQ(clicks, 1);
}

// Records, at each key press the window sees, the text its field held then.
struct KeyPressLog {
    GtkEntry* field;
    std::vector<std::string> textsSeen;
};

// A handler connected this way runs before GtkWindow's own key handler, which passes the key on to
// the focused widget. The log therefore holds the text as it was before each key took effect, and
// returning FALSE lets the key travel on.
gboolean LogKeyPress(GtkWidget*, GdkEventKey*, gpointer data)
{
    auto* log = static_cast<KeyPressLog*>(data);
    log->textsSeen.emplace_back(gtk_entry_get_text(log->field));
    return FALSE;
}

TEST_F(WindowDriverTest, TypeTextReachesTheFieldAfterTheWindowSeesEachKey)
{
    struct Case {
        const char* control;
        const char* text;
    };
    // Shifted characters, characters the keymap lacks, and a combo box's entry.
    const Case cases[] = {
        {"XDRV.2", "ab"},
        {"XDRV.3", "Hello, World!"},
        {"XDRV.2", "gr\u00fc\u00dfe \u2713"},
        {"XDRV.5", "Zed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GtkWidget* control = Control(c.control);
        // For a combo box with an entry, the text lives in its child entry, while TypeText is
        // still given the combo box itself.
        GtkEntry* field = GTK_ENTRY(GTK_IS_COMBO_BOX(control) ? gtk_bin_get_child(GTK_BIN(control)) : control);
        // XDRV.2 appears in two cases, so text left by the first would spoil the second.
        gtk_entry_set_text(field, "");
        KeyPressLog log{field, {}};
        const gulong handler = g_signal_connect(window, "key-press-event", G_CALLBACK(LogKeyPress), &log);

        EXPECT_TRUE(driver->TypeText(control, c.text));
        // The handler points at this iteration's log, so it has to be gone before the log leaves
        // scope.
        g_signal_handler_disconnect(window, handler);

        EXPECT_STREQ(gtk_entry_get_text(field), c.text);
        std::vector<std::string> before;
        // Builds the prefix in front of each character: "ab" gives "" and "a". Stepping is by
        // UTF-8 character, so the third text, 11 bytes long, gives 7 prefixes. As the lists must
        // be equal, a separate Shift press reaching the window would show up as an extra entry.
        for (const char* character = c.text; *character != '\0'; character = g_utf8_next_char(character))
            before.emplace_back(c.text, size_t(character - c.text));
        EXPECT_EQ(log.textsSeen, before);
    }
}

TEST_F(WindowDriverTest, TypeTextRefusesTextThatIsNotUtf8)
{
    GtkWidget* field = Control("XDRV.2");
    // The byte 0xff cannot occur in UTF-8. The field must stay empty, so not even the valid "a" in
    // front of it may be typed.
    EXPECT_FALSE(driver->TypeText(field, "a\xff"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "");
}

TEST_F(WindowDriverTest, PressKeyTabMovesTheFocusBothWays)
{
    struct Case {
        const char* from;
        GdkModifierType modifiers;
        const char* to;
    };
    const Case cases[] = {
        {"XDRV.2", GdkModifierType(0), "XDRV.3"},
        {"XDRV.3", GDK_SHIFT_MASK, "XDRV.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        // The test does not focus the starting control itself; PressKey has to deliver the key
        // there. The second case goes back over the same pair with Shift held.
        EXPECT_TRUE(driver->PressKey(Control(c.from), GDK_KEY_Tab, c.modifiers));
        EXPECT_EQ(gtk_window_get_focus(window), Control(c.to));
    }
}

TEST_F(WindowDriverTest, ClickAtTheUpArrowStepsASpinButtonOnce)
{
    GtkWidget* arrows = Control("XDRV.7");
    int changes = 0;
    g_signal_connect(arrows, "value-changed", G_CALLBACK(CountEmission), &changes);

    // The point is relative to the widget: 4 pixels in from the right edge at half height, where a
    // horizontal spin button has its increment button.
    EXPECT_TRUE(driver->ClickAt(arrows, gtk_widget_get_allocated_width(arrows) - 4,
                                gtk_widget_get_allocated_height(arrows) / 2));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(arrows)), 4);
    // A spin button repeats its step while the mouse button is held, so a release that came too
    // late would show as more than one change.
    EXPECT_EQ(changes, 1);
}

TEST_F(WindowDriverTest, SelectItemChoosesAComboBoxItemOnce)
{
    for (const char* id : {"XDRV.4", "XDRV.5"}) {
        SCOPED_TRACE(id);
        GtkComboBox* combo = GTK_COMBO_BOX(Control(id));
        int changes = 0;
        const gulong handler = g_signal_connect(combo, "changed", G_CALLBACK(CountEmission), &changes);

        EXPECT_TRUE(driver->SelectItem(GTK_WIDGET(combo), 2));
        EXPECT_EQ(gtk_combo_box_get_active(combo), 2);
        EXPECT_EQ(changes, 1);

        EXPECT_TRUE(driver->SelectItem(GTK_WIDGET(combo), 0));
        EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
        EXPECT_EQ(changes, 2);

        // An index the combo box does not have is refused, and both the active item and the change
        // count stay as they were.
        EXPECT_FALSE(driver->SelectItem(GTK_WIDGET(combo), 4));
        EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
        EXPECT_EQ(changes, 2);
        // The counter is local to this iteration, so the handler must not outlive it.
        g_signal_handler_disconnect(combo, handler);
    }
}

TEST_F(WindowDriverTest, SelectItemClicksATreeRowScrolledIntoView)
{
    GtkTreeView* tree = GTK_TREE_VIEW(Control("XDRV.6"));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
    int changes = 0;
    g_signal_connect(selection, "changed", G_CALLBACK(CountEmission), &changes);

    // Row 55 needs scrolling down from the top, and row 1 then needs scrolling back up, so both
    // directions are covered.
    for (int row : {kRowCount - 5, 1}) {
        SCOPED_TRACE(row);
        changes = 0;
        EXPECT_TRUE(driver->SelectItem(GTK_WIDGET(tree), row));
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        EXPECT_TRUE(gtk_tree_selection_path_is_selected(selection, path));
        gtk_tree_path_free(path);
        EXPECT_EQ(changes, 1);
    }
    // Valid rows are 0 to 59, so kRowCount is the first index past the end.
    EXPECT_FALSE(driver->SelectItem(GTK_WIDGET(tree), kRowCount));
}

TEST_F(WindowDriverTest, CloseWindowSendsOneDeleteEvent)
{
    int deletes = 0;
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                         ++*static_cast<int*>(count);
                         // TRUE stops GTK's default handling, which would destroy the window. It
                         // is needed for the visibility check below and for TearDown.
                         return TRUE;
                     }),
                     &deletes);
    EXPECT_TRUE(driver->CloseWindow(window));
    EXPECT_EQ(deletes, 1);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(WindowDriverTest, WaitUntilRunsTheLoopWithinItsBound)
{
    struct Case {
        int trueAfterMs;  // negative: never
        int boundMs;
        bool held;
    };
    const Case cases[] = {{50, 5000, true}, {-1, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trueAfterMs);
        bool condition = false;
        if (c.trueAfterMs >= 0) {
            // The flag is set by a source on the default main context, so the first case holds
            // only if WaitUntil dispatches that context while it waits.
            g_timeout_add(guint(c.trueAfterMs), [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            }, &condition);
        }
        const auto start = Clock::now();
        EXPECT_EQ(driver->WaitUntil([&condition] { return condition; }, c.boundMs), c.held);
        const double elapsed = MsSince(start);
        // A wait that succeeds may not end before the 50 ms timer; one that fails has to use its
        // whole 200 ms, with 2000 ms of slack allowed for a busy machine.
        EXPECT_GE(elapsed, c.held ? c.trueAfterMs : c.boundMs);
        EXPECT_LT(elapsed, c.held ? c.boundMs : c.boundMs + 2000);
    }
}

TEST_F(WindowDriverTest, ExpectedModalWindowThatNeverCameFailsTheTest)
{
    // The inner braces end this second driver's life inside the macro's statement, so a failure
    // reported on its destruction is caught as well. The macro demands exactly one non-fatal
    // failure containing the text.
    EXPECT_NONFATAL_FAILURE(
        {
            QvWindowTestDriver watching;
            watching.ExpectModal("Never shown", nullptr);
        },
        "expected modal window 'Never shown' never came");
}

TEST_F(WindowDriverTest, ScreenshotIsAPngOfTheWindowsSize)
{
    const std::string path = driver->SaveScreenshot(window, "DriverWindow");
    ASSERT_FALSE(path.empty());
    const char* folder = getenv("QUORVEL_SCREENSHOT_DIR");
    if (folder != nullptr) {
        EXPECT_EQ(path, std::string(folder) + "/DriverWindow.png");
    }

    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // 24 bytes cover all that is read below: the 8-byte signature, the chunk length and type at 8
    // and 12, and width and height at 16 and 20.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // PNG stores integers with the high byte first: 00 00 01 2C becomes 1 << 8 | 44, which is 300.
    // The cast to u_char keeps bytes of 0x80 and above from being sign-extended and flooding the
    // higher bits.
    const auto bigEndian = [&bytes](size_t at) {
        return int(u_char(bytes[at])) << 24 | int(u_char(bytes[at + 1])) << 16 | int(u_char(bytes[at + 2])) << 8 |
               int(u_char(bytes[at + 3]));
    };
    EXPECT_EQ(bigEndian(16), gtk_widget_get_allocated_width(GTK_WIDGET(window)));
    EXPECT_EQ(bigEndian(20), gtk_widget_get_allocated_height(GTK_WIDGET(window)));

    // A name that would lead out of the screenshot folder and an empty name are both refused,
    // which shows as an empty path.
    EXPECT_EQ(driver->SaveScreenshot(window, "../DriverWindow"), "");
    EXPECT_EQ(driver->SaveScreenshot(window, ""), "");
}

// Modal runs of both kinds the driver tells apart: a toolkit dialog run with
// gtk_dialog_run, and one of the program's own windows run in a nested loop
// that its button or the program's ender quits.
enum class ModalKind { Toolkit, Own };

// Each test runs once per kind. The helpers below hide the difference, so a test body states only
// what the driver has to do and the expected values follow from GetParam.
class ModalRunTest : public WindowDriverTest, public ::testing::WithParamInterface<ModalKind> {
protected:
    static constexpr const char* kMessage = "Overwrite the file?";
    static constexpr int kEnderResult = 2;

    void SetUp() override
    {
        WindowDriverTest::SetUp();
        // A skip or fatal assertion in the base SetUp returns only from that function, so it has
        // to be checked here before window and driver are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == ModalKind::Toolkit) {
            dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
                                            kMessage);
        }
        // Returning true tells the driver that the ender dealt with the window. Each call is
        // recorded, so tests can check that it ran for the program's own window and not for a
        // toolkit dialog.
        driver->SetModalEnder([this](GtkWindow* ending) {
            endedByEnder.push_back(ending);
            EndQuestion(kEnderResult);
            return true;
        });
    }

    void TearDown() override
    {
        // The dialog is transient for the main window, so it is destroyed before the base class
        // destroys that window. It is null for the Own kind and after a skip.
        if (dialog != nullptr)
            gtk_widget_destroy(dialog);
        WindowDriverTest::TearDown();
    }

    GtkWindow* ModalWindow() const { return GetParam() == ModalKind::Toolkit ? GTK_WINDOW(dialog) : question; }
    // The toolkit dialog is made in code and has no builder id, so it is expected by its message
    // text; the program's own window goes by its id.
    std::string ExpectedName() const { return GetParam() == ModalKind::Toolkit ? kMessage : "DriverQuestion"; }
    std::string Description() const
    {
        return GetParam() == ModalKind::Toolkit ? std::string("with the message '") + kMessage + "'"
                                                : "'DriverQuestion'";
    }
    int AnsweredResult() const { return GetParam() == ModalKind::Toolkit ? GTK_RESPONSE_YES : kAnsweredResult; }
    // The dialog offers only Yes and No, so a Cancel response cannot have come from one of its
    // buttons and marks a run the driver ended.
    int EndedResult() const { return GetParam() == ModalKind::Toolkit ? GTK_RESPONSE_CANCEL : kEnderResult; }

    // The button a user presses to answer the window.
    GtkWidget* AnswerButton(GtkWindow* shown) const
    {
        if (GetParam() == ModalKind::Toolkit)
            return gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), GTK_RESPONSE_YES);
        return driver->FindControl(shown, "XDRQ.1");
    }

    int Run() { return GetParam() == ModalKind::Toolkit ? gtk_dialog_run(GTK_DIALOG(dialog)) : RunQuestion(); }

    GtkWidget* dialog = nullptr;
    std::vector<GtkWindow*> endedByEnder;
};

INSTANTIATE_TEST_SUITE_P(Kinds, ModalRunTest, ::testing::Values(ModalKind::Toolkit, ModalKind::Own),
                         [](const ::testing::TestParamInfo<ModalKind>& info) {
                             // The returned text becomes the end of the test's name, so it has to
                             // be unique per kind and free of spaces and punctuation.
                             return info.param == ModalKind::Toolkit ? "ToolkitDialog" : "OwnWindow";
                         });

TEST_P(ModalRunTest, ExpectedWindowGetsItsAnswerInsideTheRun)
{
    GtkWindow* answered = nullptr;
    // The callback runs while RunModal is still blocked in the nested run, so capturing locals by
    // reference is fine and the click can end that run.
    driver->ExpectModal(ExpectedName(), [&](GtkWindow* shown) {
        answered = shown;
        EXPECT_TRUE(driver->Click(AnswerButton(shown)));
    });
    EXPECT_EQ(driver->RunModal([this] { return Run(); }), AnsweredResult());
    EXPECT_EQ(answered, ModalWindow());
    EXPECT_TRUE(endedByEnder.empty());
}

TEST_P(ModalRunTest, UnexpectedWindowFailsTheTestAndIsEndedAtOnce)
{
    int result = 0;
    const auto start = Clock::now();
    // The result is assigned inside the macro's statement because RunModal must still return
    // normally after reporting the failure.
    EXPECT_NONFATAL_FAILURE(result = driver->RunModal([this] { return Run(); }),
                            "unexpected modal window " + Description());
    EXPECT_LT(MsSince(start), QvWindowTestDriver::kBoundMs / 2);
    EXPECT_EQ(result, EndedResult());
    const std::vector<GtkWindow*> ownEnded{question};
    // The ender is called exactly once, for the question window. For a toolkit dialog the list
    // stays empty, as the driver ends that kind without it.
    EXPECT_EQ(endedByEnder, GetParam() == ModalKind::Own ? ownEnded : std::vector<GtkWindow*>{});
}

TEST_P(ModalRunTest, RunPastItsBoundFailsTheTestAndIsEnded)
{
    constexpr int kBoundMs = 500;
    // The window is expected, so its arrival is no failure, but the empty callback leaves it
    // unanswered and only the bound can end the run.
    driver->ExpectModal(ExpectedName(), [](GtkWindow*) {});
    int result = 0;
    const auto start = Clock::now();
    EXPECT_NONFATAL_FAILURE(result = driver->RunModal([this] { return Run(); }, kBoundMs),
                            "modal run still going after 500 ms; ending the modal window " + Description());
    const double elapsed = MsSince(start);
    EXPECT_GE(elapsed, kBoundMs);
    EXPECT_LT(elapsed, kBoundMs + 4500);
    EXPECT_EQ(result, EndedResult());
}

TEST_F(WindowDriverTest, UnexpectedOwnWindowWithoutAnEnderGetsADeleteEvent)
{
    constexpr int kClosedResult = 3;
    // The program's close handling: a close ends the run.
    struct Closing {
        std::function<void()> endRun;
        int deletes = 0;
    } closing{[this] { EndQuestion(kClosedResult); }};
    // No ender is set in this fixture, so the driver falls back to a delete-event. The handler
    // ends the loop itself and returns TRUE to keep the window alive for RunQuestion to hide and
    // TearDown to destroy.
    g_signal_connect(question, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* closing = static_cast<Closing*>(data);
                         ++closing->deletes;
                         closing->endRun();
                         return TRUE;
                     }),
                     &closing);
    int result = 0;
    EXPECT_NONFATAL_FAILURE(result = driver->RunModal([this] { return RunQuestion(); }),
                            "unexpected modal window 'DriverQuestion'");
    EXPECT_EQ(result, kClosedResult);
    EXPECT_EQ(closing.deletes, 1);
}

using WindowDriverDeathTest = WindowDriverTest;

TEST_F(WindowDriverDeathTest, RunWhoseWindowWillNotEndAbortsRatherThanHang)
{
    // In this style the child process starts the test program afresh and runs the test up to the
    // statement, so it opens its own display connection instead of sharing a forked copy of the
    // parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto stuck = [this] {
        // This ender claims success but ends nothing, so the nested loop keeps running after the
        // 200 ms bound and the driver's last resort is reached.
        driver->SetModalEnder([](GtkWindow*) { return true; });
        driver->ExpectModal("DriverQuestion", [](GtkWindow*) {});
        driver->RunModal([this] { return RunQuestion(); }, 200);
    };
    EXPECT_DEATH(stuck(), "its modal window did not end; aborting");
}

// The launcher without DISPLAY: a helper program gets a private Xvfb, shows a
// window on it, and the server ends with the helper, whether it returns from
// main or is killed.
class TestDisplayLauncherTest : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Endings, TestDisplayLauncherTest, ::testing::Values("exit", "wait"));

TEST_P(TestDisplayLauncherTest, PrivateServerServesTheProgramAndEndsWithIt)
{
    gchar* server = g_find_program_in_path("Xvfb");
    // Only the presence of the program matters; the path found is freed unused.
    if (server == nullptr)
        GTEST_SKIP() << "Xvfb is not installed";
    g_free(server);
    constexpr int kProbeBoundMs = 20'000;
    const bool waits = std::string(GetParam()) == "wait";

    QvChildProcess probe;
    // The empty DISPLAY makes the launcher start a server of its own. The other two values are
    // deliberately unsuitable: the probe has to report "environment x11 1", which shows that they
    // were replaced.
    ASSERT_TRUE(probe.Start(QV_DISPLAY_PROBE_PATH, {GetParam()},
                            {"DISPLAY=", "GDK_BACKEND=wayland", "NO_AT_BRIDGE=0"}));
    const std::optional<std::string> display = probe.ReadLine(kProbeBoundMs);
    ASSERT_TRUE(display.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(display->rfind("display :", 0), 0u) << *display;
    // The prefix "display :" is 9 characters long, so "display :99" leaves "99" and gives the
    // socket /tmp/.X11-unix/X99.
    const std::string serverSocket = "/tmp/.X11-unix/X" + display->substr(9);
    EXPECT_EQ(probe.ReadLine(kProbeBoundMs), "environment x11 1");
    EXPECT_EQ(probe.ReadLine(kProbeBoundMs), "shown");

    // Only the waiting probe is sure to be alive still, so only then can the socket be expected to
    // exist. The other one may already have returned from main and taken its server with it.
    if (waits) {
        EXPECT_EQ(access(serverSocket.c_str(), F_OK), 0) << serverSocket;
        probe.KillAndReap();
    }
    const auto serverGone = [&serverSocket] { return access(serverSocket.c_str(), F_OK) != 0; };
    // The server needs a moment to go after its program has ended, so the socket is polled for up
    // to 5 seconds. The free function is used because this test has no driver.
    EXPECT_TRUE(QvWaitUntil(serverGone, 5'000)) << serverSocket;
}

}  // namespace
