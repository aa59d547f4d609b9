// IQvKxShellUi: the windows the second program's shell opens for its
// events: message boxes, the login, account group and About dialogs, and the
// file browser on the data folder. QvKxGtkShellUi shows them; the shell's
// suites record them instead. User-interface thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <string>
#include <vector>

class QvKxAppShell;

struct QvKxLoginAnswer {
    std::string userName;
    std::string password;
    bool remember = false;
};

class IQvKxShellUi {
public:
    // The icons of the shell's message boxes.
    static constexpr i32 kIconInformation = 0;
    static constexpr i32 kIconCritical = 2;

    virtual ~IQvKxShellUi() = default;
    // The shell whose windows these are, from its creation until before it
    // goes (then null).
    virtual void Attach(QvKxAppShell* /*shell*/) {}
    // A box with the OK button over the main window; the texts are shown as
    // they stand.
    virtual void MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon) = 0;
    // The dialogs answer the run's result (0x5001 for OK); the login dialog
    // fills answer, the group dialog index, only then.
    [[nodiscard]] virtual i32 RunLogin(QvKxLoginAnswer& answer) = 0;
    [[nodiscard]] virtual i32 RunGroups(const std::vector<std::string>& names, i32& index) = 0;
    virtual void RunAbout(QvKxAppShell& shell) = 0;
    // Shows the folder in the platform's file browser: the answer of
    // QvSystemUtils::OpenLocalFile.
    [[nodiscard]] virtual QvResult OpenFolder(const QvStringEx& path) = 0;
};
