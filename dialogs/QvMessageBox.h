// The updater's one-call message boxes: a system alert with a message and an
// explanation, a variant that adds the text of a result code, and a question
// with a fixed set of buttons. Each runs modally above the program's active
// window (centred on the screen when there is none). UI thread.
#pragma once

#include "QvPlatformAlert.h"
#include "QvTypes.h"

#include <optional>
#include <string>
#include <string_view>

// Alert kinds: the look of a message box.
constexpr i32 kQvAlertQuestion = -1;
constexpr i32 kQvAlertNote = -2;
constexpr i32 kQvAlertCaution = -3;
constexpr i32 kQvAlertStop = -4;

// Buttons of a standard alert, summed into a button set.
constexpr u32 kQvAlertButtonOK = 1;
constexpr u32 kQvAlertButtonCancel = 2;
constexpr u32 kQvAlertButtonYes = 4;
constexpr u32 kQvAlertButtonNo = 8;
constexpr u32 kQvAlertButtonRetry = 32;

struct QvMessageParts {
    std::string message;
    std::string explanation;

    bool operator==(const QvMessageParts&) const = default;
};

// How a message box splits its text: from "Reason:" on is the explanation,
// the message the text before it without its trailing line ends. Then a tab
// in the message splits it when there is no explanation yet, and otherwise
// becomes a blank line.
QvMessageParts QvSplitMessageText(std::string_view text);

// How a standard alert splits its text: at its first tab.
QvMessageParts QvSplitAlertText(std::string_view text);

// -1 and -2 the note look, -3 and -4 the caution look, any other the plain one.
QvAlertStyle QvAlertStyleOfKind(i32 alertKind);

// Shows text with one OK button; the title only goes into the trace line
// "MesssageBox: Title=<title> Msg=<text>", written at level 2.
void ShowMessageBox(const char* title, const char* text, i32 alertKind);

// Shows text + "\n\nReason: " + the text of result; for a failure of the
// network or the Tolvex facility also a hint about programs that block
// connections.
void ShowErrorMessageBox(const char* title, const char* text, QvResult result, i32 alertKind);

// Asks with the buttons of buttonSet (1 OK; 12 Yes, No; 14 Yes, No, Cancel;
// 34 Retry, Cancel; any other OK, Cancel) and answers the chosen button's
// flag; the title is not shown. An alert that cannot be shown, or is closed
// without a choice, answers the second button's (Cancel for set 1).
[[nodiscard]] u32 ShowStandardAlert(const char* title, const char* text, i32 alertKind, u32 buttonSet);

// Runs an alert above parent: the chosen button's index, kClosed, or none when
// the alert could not be made. Tests replace it to make creation fail.
using QvAlertRunner = std::optional<int> (*)(const QvPlatformAlert& alert, GtkWindow* parent);
// Puts runner in place (null: the system alert) and answers the one before.
QvAlertRunner QvSetAlertRunner(QvAlertRunner runner);
