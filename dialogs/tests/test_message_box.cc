// The message boxes on the display: their looks, texts and trace line, the
// hint of ShowErrorMessageBox, and the answers of every button set of
// ShowStandardAlert, each alert answered by the window test driver.
#include "PzDialog.h"
#include "QvCaptureSink.h"
#include "QvDialogCodes.h"
#include "QvIconRegistry.h"
#include "QvMessageBox.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"
#include "support/QvDialogClose.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Checks message boxes in two ways. Tests of looks and buttons open live GTK alerts: ExpectModal
// registers a callback for an alert with a given message, then RunModal makes the blocking call,
// so the expectation must come first. Tests of the hint and of failed alerts install
// RecordingRunner instead, which shows nothing, keeps the alert in gLastAlert and returns gAnswer.
// TearDown removes that runner, so the two kinds of test can follow each other in any order.
constexpr const char* kBlockerHint = "If you have popup blockers";

GtkMessageType TypeOf(GtkWindow* alert)
{
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(alert, "message-type", &type, nullptr);
    return type;
}

std::string SecondaryText(GtkWindow* alert)
{
    // The property comes back as a copy to be freed, or as null when the alert has no secondary
    // text, which is turned into an empty string.
    gchar* text = nullptr;
    g_object_get(alert, "secondary-text", &text, nullptr);
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
    }

    // The runner outlives the fixture; left in place, it would answer the next test's alerts
    // before the driver saw them.
    void TearDown() override { static_cast<void>(QvSetAlertRunner(nullptr)); }

    // Optional because the driver may be built only once the display has started; after a skip it
    // stays empty.
    std::optional<QvWindowTestDriver> driver;
};

TEST_F(MessageBoxTest, KindsGiveTheirLooksAndTextsArriveUnchanged)
{
    struct Case {
        i32 kind;
        GtkMessageType type;
    };
    for (const Case& test : {Case{kQvAlertQuestion, GTK_MESSAGE_INFO}, Case{kQvAlertNote, GTK_MESSAGE_INFO},
                             Case{kQvAlertCaution, GTK_MESSAGE_WARNING}, Case{kQvAlertStop, GTK_MESSAGE_WARNING},
                             Case{0, GTK_MESSAGE_OTHER}}) {
        // Umlauts, markup and a printf directive in one string: escaping, markup parsing or
        // formatting along the way would change it, and the expected alert would not match.
        const std::string message = "Gerät „Ölf“ <b>%s</b> " + std::to_string(test.kind);
        // The blank line separates the message from the explanation. The alert shows the two parts
        // apart, while the trace line keeps the text whole.
        const std::string text = message + "\n\nReason: Ünknown & 100%";
        // No case expects GTK_MESSAGE_ERROR, so a callback that never ran cannot pass for a right
        // answer.
        GtkMessageType shownType = GTK_MESSAGE_ERROR;
        std::string explanation;
        const char* title = "unset";
        // A new sink for each case, so the comparison below also proves that one box writes
        // exactly one line at this level.
        QvCaptureSink trace;
        driver->ExpectModal(message, [&](GtkWindow* alert) {
            shownType = TypeOf(alert);
            explanation = SecondaryText(alert);
            title = gtk_window_get_title(alert);
            EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), 0)));
        });
        driver->RunModal([&] {
            ShowMessageBox("Tïtle", text.c_str(), test.kind);
            return 0;
        });
        EXPECT_EQ(shownType, test.type) << test.kind;
        EXPECT_EQ(explanation, "Reason: Ünknown & 100%");
        EXPECT_TRUE(title == nullptr || *title == '\0') << title;
        EXPECT_EQ(trace.LinesAtLevel(2), std::vector<std::string>{"MesssageBox: Title=Tïtle Msg=" + text + "\n"});
    }
}

TEST_F(MessageBoxTest, InvalidUtf8IsShownReplaced)
{
    std::string shown;
    // The byte FF is not valid UTF-8 and must appear as U+FFFD, whose bytes are EF BF BD. The
    // match on the message is the real check; shown only proves that the callback ran. The spaces
    // after the escapes matter, since a "b" directly behind one would be read as another hex
    // digit.
    driver->ExpectModal("Bad \xEF\xBF\xBD byte", [&](GtkWindow* alert) {
        shown = "seen";
        EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), 0)));
    });
    driver->RunModal([] {
        ShowMessageBox("", "Bad \xFF byte", kQvAlertNote);
        return 0;
    });
    EXPECT_EQ(shown, "seen");
}

// What the last alert that the stand-in runner was given showed.
std::optional<QvPlatformAlert> gLastAlert;
std::optional<int> gAnswer;

std::optional<int> RecordingRunner(const QvPlatformAlert& alert, GtkWindow*)
{
    // Copied, because the tests look at the alert after the call that made it has returned.
    gLastAlert = alert;
    return gAnswer;
}

TEST_F(MessageBoxTest, NetworkAndTolvexFailuresCarryTheBlockerHint)
{
    struct Case {
        QvResult code;
        bool hint;
    };
    static_cast<void>(QvSetAlertRunner(RecordingRunner));
    gAnswer = 0;
    for (const Case& test : {Case{QvFailureCode(0x80002005u), true}, Case{QvFailureCode(0x80003029u), true},
                             Case{QvFailureCode(0x80007004u), false}, Case{0x2005, false}}) {
        // Without the reset, a call that never reached the runner would be judged by the previous
        // case's alert.
        gLastAlert.reset();
        ShowErrorMessageBox("Title", "Could not connect.", test.code, kQvAlertStop);
        ASSERT_TRUE(gLastAlert.has_value());
        EXPECT_EQ(gLastAlert->message, "Could not connect.");
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(gLastAlert->explanation.rfind("Reason: ", 0), 0u) << gLastAlert->explanation;
        EXPECT_EQ(gLastAlert->explanation.find(kBlockerHint) != std::string::npos, test.hint) << test.code;
    }
}

TEST_F(MessageBoxTest, EveryButtonOfEverySetGivesItsFlag)
{
    struct Case {
        u32 set;
        std::vector<std::string> labels;
        std::vector<u32> flags;
    };
    // Each known set is the sum of its buttons' flags: 14 is Yes 4, No 8 and Cancel 2. The unknown
    // 99 falls back to OK and Cancel although it also contains Retry's 32, so sets are matched
    // whole and not bit by bit.
    const Case cases[] = {
        {1, {"OK"}, {1}},
        {3, {"OK", "Cancel"}, {1, 2}},
        {12, {"Yes", "No"}, {4, 8}},
        {14, {"Yes", "No", "Cancel"}, {4, 8, 2}},
        {34, {"Retry", "Cancel"}, {32, 2}},
        {99, {"OK", "Cancel"}, {1, 2}},
    };
    for (const Case& test : cases) {
        for (size_t press = 0; press < test.flags.size(); ++press) {
            const std::string message = "Set " + std::to_string(test.set) + " button " + std::to_string(press);
            std::vector<std::string> labels;
            std::string explanation;
            driver->ExpectModal(message, [&](GtkWindow* alert) {
                // Response ids are button positions, so counting up until GTK finds no widget
                // collects the labels in order, and an extra button would show as an extra label.
                // This must happen before the click, which ends the alert.
                for (int answer = 0; GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), answer);
                     ++answer)
                    labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
                explanation = SecondaryText(alert);
                EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), int(press))));
            });
            // The first tab splits message from explanation; the second is part of the explanation
            // and must survive.
            const std::string text = message + "\tWhy\there";
            const int flag = driver->RunModal([&] {
                return int(ShowStandardAlert("Title", text.c_str(), kQvAlertCaution, test.set));
            });
            EXPECT_EQ(u32(flag), test.flags[press]) << message;
            EXPECT_EQ(labels, test.labels) << message;
            EXPECT_EQ(explanation, "Why\there");
        }
    }
}

TEST_F(MessageBoxTest, AnAlertThatCannotBeMadeGivesTheSecondButton)
{
    static_cast<void>(QvSetAlertRunner(RecordingRunner));
    gAnswer.reset();
    // The fallback follows the button order: No is second in sets 14 and 12, Cancel in 34 and 3.
    // Set 1 has only an OK button and still gives Cancel, so its callers can receive a flag they
    // offered no button for.
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 14), kQvAlertButtonNo);
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 12), kQvAlertButtonNo);
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 34), kQvAlertButtonCancel);
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 3), kQvAlertButtonCancel);
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 1), kQvAlertButtonCancel);
    gAnswer = QvPlatformAlert::kClosed;
    EXPECT_EQ(ShowStandardAlert("Title", "Ask", kQvAlertNote, 14), kQvAlertButtonNo);
}

TEST_F(MessageBoxTest, AnAlertClosedWithoutAButtonGivesTheSecondButton)
{
    struct Case {
        u32 set;
        u32 flag;
    };
    for (const QvDialogCloseWay way : {QvDialogCloseWay::kEscape, QvDialogCloseWay::kCloseBox}) {
        for (const Case& test : {Case{14, kQvAlertButtonNo}, Case{1, kQvAlertButtonCancel}}) {
            const std::string message = "Set " + std::to_string(test.set) + " closed by " + QvDialogCloseWayName(way);
            bool kept = false;
            // kept starts false, so a true value also shows that the alert opened and the callback
            // ran.
            driver->ExpectModal(message, [&](GtkWindow* alert) { kept = QvCloseDialogKeepsIt(*driver, alert, way); });
            const int flag = driver->RunModal([&] {
                return int(ShowStandardAlert("Title", message.c_str(), kQvAlertNote, test.set));
            });
            EXPECT_EQ(u32(flag), test.flag) << message;
            EXPECT_TRUE(kept) << message;
        }
        const std::string message = std::string("Message closed by ") + QvDialogCloseWayName(way);
        bool kept = false;
        driver->ExpectModal(message, [&](GtkWindow* alert) { kept = QvCloseDialogKeepsIt(*driver, alert, way); });
        // ShowMessageBox has no answer to compare, so this half checks only kept and that the
        // modal call returns.
        driver->RunModal([&] {
            ShowMessageBox("Title", message.c_str(), kQvAlertStop);
            return 0;
        });
        EXPECT_TRUE(kept) << message;
    }
}

TEST_F(MessageBoxTest, SystemTypesLoadThemeIcons)
{
    for (const char* type : {"stop", "caut", "note", "ques"}) {
        GdkPixbuf* icon = QvIconRegistry::Instance().LoadIcon(kQvSystemIconCreator, StringToOSType(type), 32);
        // Skips only when the icon is missing and the theme has no dialog-warning either; with a
        // theme that has it, a missing icon is a failure.
        if (icon == nullptr && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "dialog-warning") == FALSE)
            GTEST_SKIP() << "no icon theme with dialog icons is installed";
        EXPECT_NE(icon, nullptr) << type;
        // A loaded icon comes with a reference that the caller must release.
        if (icon != nullptr)
            g_object_unref(icon);
    }
    // The type "caut" loads above under the system creator, so a null here shows that the creator
    // is part of the lookup.
    EXPECT_EQ(QvIconRegistry::Instance().LoadIcon(QvFourCC("QUOR"), QvFourCC("caut"), 32), nullptr);
}

}  // namespace
