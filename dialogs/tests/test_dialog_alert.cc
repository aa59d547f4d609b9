// The platform alert on the display: its texts shown as given, its buttons
// and default, and the answers of a choice and of a close.
#include "QvPlatformAlert.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"
#include "support/QvDialogClose.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// The labels of the alert's buttons by their answers 0, 1, 2, ...
std::vector<std::string> ButtonLabels(GtkWindow* alert)
{
    std::vector<std::string> labels;
    // Answers are expected to run from 0 without gaps, so the first number that has no button ends
    // the list.
    for (int answer = 0;; ++answer) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), answer);
        if (button == nullptr)
            return labels;
        // GTK returns the label as it was set, so a mnemonic underscore stays in, as in "_Later".
        labels.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
}

// The texts the alert's labels show, markup already applied.
std::vector<std::string> ShownTexts(GtkWindow* alert)
{
    std::vector<std::string> texts;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(alert));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (GTK_IS_LABEL(child->data) && gtk_widget_get_visible(GTK_WIDGET(child->data)))
            texts.push_back(gtk_label_get_text(GTK_LABEL(child->data)));
    }
    // The list is the caller's to free, but the widgets in it still belong to the container, so
    // only the links go.
    g_list_free(children);
    return texts;
}

GtkWidget* Button(GtkWindow* alert, int index)
{
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), index);
}

// Skips its tests when the test display cannot be started. The driver is made only once the
// display is up, hence the optional; a skipped SetUp leaves it empty.
class DialogAlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
    }

    int Run(const QvPlatformAlert& alert, const std::string& message, std::function<void(GtkWindow*)> answer)
    {
        // The handler is handed over before the run starts, since alert.Run() holds this thread
        // until the alert is answered.
        driver->ExpectModal(message, std::move(answer));
        return driver->RunModal([&alert] { return alert.Run(); });
    }

    std::optional<QvWindowTestDriver> driver;
};

TEST_F(DialogAlertTest, ShowsTextsAndButtonsAsGivenAndAnswersTheChosenButton)
{
    QvPlatformAlert alert;
    alert.style = QvAlertStyle::kCaution;
    // Tags, the ampersand and the printf conversions must come out literally; a text taken as
    // markup or as a format string would differ from the one given.
    alert.message = "<b>50%s</b> & more";
    alert.explanation = "Second %d <i>line</i>";
    // Four labels are given and three expected: the last gets no button. Clicking index 1 while 0
    // is the default shows that the answer follows the click.
    alert.buttons = {"OK", "Energy Saver Preferences...", "_Later", "dropped"};
    alert.defaultButton = 0;
    std::vector<std::string> labels;
    std::vector<std::string> shownTexts;
    bool defaultFocused = false;
    // Labels, texts and the default are read inside the handler, while the alert is shown; the
    // checks after the run use these copies.
    const int answer = Run(alert, alert.message, [&](GtkWindow* shown) {
        labels = ButtonLabels(shown);
        shownTexts = ShownTexts(shown);
        defaultFocused = gtk_widget_has_default(Button(shown, 0));
        EXPECT_TRUE(driver->Click(Button(shown, 1)));
    });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{"OK", "Energy Saver Preferences...", "_Later"}));
    EXPECT_EQ(shownTexts, (std::vector<std::string>{alert.message, alert.explanation}));
    EXPECT_TRUE(defaultFocused);
}

TEST_F(DialogAlertTest, WithoutButtonsThereIsOneOkAndAClosedAlertAnswersClosed)
{
    QvPlatformAlert alert;
    alert.style = QvAlertStyle::kStop;
    alert.message = "Stop here.";
    std::vector<std::string> labels;
    EXPECT_EQ(Run(alert, alert.message,
                  [&](GtkWindow* shown) {
                      labels = ButtonLabels(shown);
                      EXPECT_TRUE(driver->CloseWindow(shown));
                  }),
              QvPlatformAlert::kClosed);
    EXPECT_EQ(labels, std::vector<std::string>{"OK"});
}

TEST_F(DialogAlertTest, EscapeOrTheCloseBoxAnswersClosedAndLeavesTheAlertToItsCaller)
{
    for (const QvDialogCloseWay way : {QvDialogCloseWay::kEscape, QvDialogCloseWay::kCloseBox}) {
        QvPlatformAlert alert;
        alert.message = std::string("Closed by ") + QvDialogCloseWayName(way);
        // One button is labelled Cancel, so the test shows that Escape and the close box answer
        // kClosed even when such a button exists.
        alert.buttons = {"OK", "Cancel"};
        // Starts false, so the check below also fails if the handler never ran.
        bool kept = false;
        EXPECT_EQ(Run(alert, alert.message,
                      [&](GtkWindow* shown) { kept = QvCloseDialogKeepsIt(*driver, shown, way); }),
                  QvPlatformAlert::kClosed)
            << alert.message;
        EXPECT_TRUE(kept) << alert.message;
    }
}

}  // namespace
