// The window suites' alert runner: each box or alert shown is recorded three
// ways (shown: "message\n\nexplanation", a message box's "Reason:" part
// joined as the box shows it; messages and explanations apart), onShow runs
// while it shows (a test may act on the world then), and a standard alert is
// answered with the button labelled as the next answer says (none left, or
// no such button: the first). Installed with QvSetAlertRunner; Reset in each
// test's set-up; UI thread.
#pragma once

#include "QvMessageBox.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QvRecordedAlerts {
    static inline std::vector<std::string> shown;
    static inline std::vector<std::string> messages;
    static inline std::vector<std::string> explanations;
    static inline std::vector<std::string> answers;
    static inline std::function<void(const QvPlatformAlert&)> onShow;

    // A message and its explanation as shown records them.
    static std::string Joined(const std::string& message, const std::string& explanation)
    {
        return message + (explanation.empty() ? "" : "\n\n" + explanation);
    }

    static void Reset()
    {
        shown.clear();
        messages.clear();
        explanations.clear();
        answers.clear();
        onShow = nullptr;
    }

    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow*)
    {
        shown.push_back(Joined(alert.message, alert.explanation));
        messages.push_back(alert.message);
        explanations.push_back(alert.explanation);
        if (onShow)
            onShow(alert);
        if (answers.empty())
            return 0;
        const std::string answer = answers.front();
        answers.erase(answers.begin());
        const auto found = std::find(alert.buttons.begin(), alert.buttons.end(), answer);
        return found != alert.buttons.end() ? int(found - alert.buttons.begin()) : 0;
    }
};
