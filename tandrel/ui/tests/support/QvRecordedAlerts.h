// The window suites' alert runner: each box or alert shown is recorded as
// "message\n\nexplanation" (a message box's "Reason:" part), and a standard
// alert is answered with the button labelled as the next answer says (none
// left, or no such button: the first). Installed with QvSetAlertRunner;
// UI thread.
#pragma once

#include "QvMessageBox.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

struct QvRecordedAlerts {
    static inline std::vector<std::string> shown;
    static inline std::vector<std::string> answers;
    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow*)
    {
        shown.push_back(alert.message + (alert.explanation.empty() ? "" : "\n\n" + alert.explanation));
        if (answers.empty())
            return 0;
        const std::string answer = answers.front();
        answers.erase(answers.begin());
        const auto found = std::find(alert.buttons.begin(), alert.buttons.end(), answer);
        return found != alert.buttons.end() ? int(found - alert.buttons.begin()) : 0;
    }
};
