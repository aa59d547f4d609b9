/*
 * Builds alerts from a message text and runs them through one replaceable runner. The plain and
 * error boxes split the text at its reason, show it and then trace it; the error box only appends
 * to the text before passing it on. The standard alert splits at a tab alone and translates the
 * index of the chosen button into a button flag.
 */
#include "QvMessageBox.h"

#include "QvDialogParent.h"
#include "QvErrorText.h"
#include "QvTrace.h"
#include "QvUtf8ForGtk.h"

#include <vector>

namespace {

constexpr std::string_view kReason = "Reason:";
constexpr const char* kBlockerHint =
    "\n\nIf you have popup blockers, anti-spyware, or anti-virus programs running, try temporarily disabling them.";
constexpr u32 kFacilityNetwork = 2;
constexpr u32 kFacilityTolvex = 3;

std::optional<int> RunSystemAlert(const QvPlatformAlert& alert, GtkWindow* parent)
{
    return alert.Run(parent);
}

QvAlertRunner& Runner()
{
    // Created on first use and returned by reference, so QvSetAlertRunner can assign through it.
    static QvAlertRunner runner = RunSystemAlert;
    return runner;
}

QvPlatformAlert MakeAlert(const QvMessageParts& parts, i32 alertKind)
{
    QvPlatformAlert alert;
    alert.style = QvAlertStyleOfKind(alertKind);
    alert.message = QvUtf8ForGtk(parts.message.c_str());
    alert.explanation = QvUtf8ForGtk(parts.explanation.c_str());
    return alert;
}

// Parallel lists: the flag at an index belongs to the label at the same index, which is how a
// runner's answer is translated back.
struct ButtonSet {
    std::vector<std::string> labels;
    std::vector<u32> flags;
};

ButtonSet ButtonsOf(u32 buttonSet)
{
    // The set is matched as a whole, not bit by bit, so a combination not listed here gets OK and
    // Cancel.
    switch (buttonSet) {
    case kQvAlertButtonOK: return {{"OK"}, {kQvAlertButtonOK}};
    case kQvAlertButtonYes | kQvAlertButtonNo: return {{"Yes", "No"}, {kQvAlertButtonYes, kQvAlertButtonNo}};
    case kQvAlertButtonYes | kQvAlertButtonNo | kQvAlertButtonCancel:
        return {{"Yes", "No", "Cancel"}, {kQvAlertButtonYes, kQvAlertButtonNo, kQvAlertButtonCancel}};
    case kQvAlertButtonRetry | kQvAlertButtonCancel:
        return {{"Retry", "Cancel"}, {kQvAlertButtonRetry, kQvAlertButtonCancel}};
    default: return {{"OK", "Cancel"}, {kQvAlertButtonOK, kQvAlertButtonCancel}};
    }
}

}  // namespace

QvMessageParts QvSplitMessageText(std::string_view text)
{
    QvMessageParts parts{std::string(text), {}};
    if (const size_t reason = text.find(kReason); reason != std::string_view::npos) {
        // "Failed\n\nReason: timeout" becomes the message "Failed" and the explanation "Reason:
        // timeout"; the line breaks between them are dropped.
        std::string_view message = text.substr(0, reason);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.remove_suffix(1);
        parts.message = std::string(message);
        parts.explanation = std::string(text.substr(reason));
    }
    if (const size_t tab = parts.message.find('\t'); tab != std::string::npos) {
        // The explanation is empty only when no reason was found, and then the first tab divides
        // the text. Otherwise "A\tB" stays in the message as two paragraphs.
        if (parts.explanation.empty()) {
            // Copy the tail before the resize below cuts it off.
            parts.explanation = parts.message.substr(tab + 1);
            parts.message.resize(tab);
        } else {
            parts.message.replace(tab, 1, "\n\n");
        }
    }
    return parts;
}

QvMessageParts QvSplitAlertText(std::string_view text)
{
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos)
        return {std::string(text), {}};
    return {std::string(text.substr(0, tab)), std::string(text.substr(tab + 1))};
}

QvAlertStyle QvAlertStyleOfKind(i32 alertKind)
{
    switch (alertKind) {
    case kQvAlertQuestion:
    case kQvAlertNote: return QvAlertStyle::kNote;
    case kQvAlertCaution:
    case kQvAlertStop: return QvAlertStyle::kCaution;
    default: return QvAlertStyle::kPlain;
    }
}

void ShowMessageBox(const char* title, const char* text, i32 alertKind)
{
    const std::string_view whole = text != nullptr ? text : "";
    // The title is not shown, only traced. The trace line is written once the runner has returned
    // and holds the text undivided.
    static_cast<void>(Runner()(MakeAlert(QvSplitMessageText(whole), alertKind), QvDialogParent::For(nullptr)));
    std::string line = "MesssageBox: Title=";
    line.append(title != nullptr ? title : "").append(" Msg=").append(whole).append("\n");
    _Trace(line.c_str(), 2);
}

void ShowErrorMessageBox(const char* title, const char* text, QvResult result, i32 alertKind)
{
    std::string whole = text != nullptr ? text : "";
    // This marker is where QvSplitMessageText cuts, unless the caller's text already contains one
    // earlier.
    whole.append("\n\nReason: ").append(static_cast<const char*>(QvErrorToString(result)));
    // The facility is bits 12 to 15: 0x80042001 gives 2, and being negative as a signed result it
    // gets the hint.
    const u32 facility = (u32(result) >> 12) & 0xF;
    if (result < 0 && (facility == kFacilityNetwork || facility == kFacilityTolvex))
        whole.append(kBlockerHint);
    ShowMessageBox(title, whole.c_str(), alertKind);
}

u32 ShowStandardAlert(const char* /*title*/, const char* text, i32 alertKind, u32 buttonSet)
{
    const ButtonSet buttons = ButtonsOf(buttonSet);
    // Stands in when no valid button comes back: No for the sets with Yes, Cancel for the others,
    // even for a lone OK.
    const u32 fallback = buttons.flags.size() > 1 ? buttons.flags[1] : kQvAlertButtonCancel;
    QvPlatformAlert alert = MakeAlert(QvSplitAlertText(text != nullptr ? text : ""), alertKind);
    alert.buttons = buttons.labels;
    alert.defaultButton = 0;
    const std::optional<int> chosen = Runner()(alert, QvDialogParent::For(nullptr));
    // Checked before indexing, since a replaced runner may return any number.
    if (!chosen || *chosen < 0 || size_t(*chosen) >= buttons.flags.size())
        return fallback;
    return buttons.flags[size_t(*chosen)];
}

QvAlertRunner QvSetAlertRunner(QvAlertRunner runner)
{
    // Read before the assignment so that the caller can put the earlier runner back; null selects
    // the system alert.
    const QvAlertRunner previous = Runner();
    Runner() = runner != nullptr ? runner : RunSystemAlert;
    return previous;
}
