// QvKxGtkShellUi: the shell's windows on GTK: message boxes over the main
// window, the three dialogs from the "Dialogs" folder and the desktop's
// opener for folders. Texts are made valid UTF-8 before they are shown.
#pragma once

#include "IQvKxShellUi.h"

class QvKxGtkShellUi final : public IQvKxShellUi {
public:
    void Attach(QvKxAppShell* owner) override { shell = owner; }
    void MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon) override;
    i32 RunLogin(QvKxLoginAnswer& answer) override;
    i32 RunGroups(const std::vector<std::string>& names, i32& index) override;
    void RunAbout(QvKxAppShell& owner) override;
    [[nodiscard]] QvResult OpenFolder(const QvStringEx& path) override;

private:
    QvKxAppShell* shell = nullptr;
};
