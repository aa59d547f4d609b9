/*
 * Shows the shell's message boxes and dialogs over the main window and copies the answers out
 * before a dialog is destroyed. Attach has to supply the shell first: without it the login and
 * group runs return kQvErrNoDlgImpl, and a message box gets no parent. Answers are written only on
 * OK, so after another result the caller's variables keep their values.
 */
#include "QvKxGtkShellUi.h"

#include "QvDialogCodes.h"
#include "QvKxAppShell.h"
#include "QvKxDialogs.h"
#include "QvMsgBox.h"
#include "QvSystemUtils.h"

#include <glib.h>

namespace {

// Null becomes an empty text. GLib hands back a new allocation that must go to g_free, so the text
// is copied into a string first.
std::string ValidText(const char* text)
{
    gchar* valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
    std::string result(valid);
    g_free(valid);
    return result;
}

}  // namespace

void QvKxGtkShellUi::MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon)
{
    GtkWindow* parent = shell != nullptr ? shell->GetMainQvWNDREF() : nullptr;
    // The only answer of an OK box is OK or its dismissal.
    static_cast<void>(QvMsgBox(parent, ValidText(title).c_str(), ValidText(text).c_str(), icon, kQvMsgBoxOK));
}

i32 QvKxGtkShellUi::RunLogin(QvKxLoginAnswer& answer)
{
    if (shell == nullptr)
        return kQvErrNoDlgImpl;
    QvLoginDialog dialog(shell->GetDialogsFolder(), shell->GetMainQvWNDREF());
    const i32 result = dialog.DoModal(true);
    if (result == kQvDlgResultOK) {
        answer.userName = dialog.GetUserName();
        answer.password = dialog.GetPassword();
        answer.remember = dialog.GetRemember();
    }
    // Has to follow the copy above, which would otherwise take an empty password. The copy in
    // answer is the caller's to clear.
    dialog.WipePassword();
    return result;
}

i32 QvKxGtkShellUi::RunGroups(const std::vector<std::string>& names, i32& index)
{
    if (shell == nullptr)
        return kQvErrNoDlgImpl;
    QvGroupsDialog dialog(shell->GetDialogsFolder(), shell->GetMainQvWNDREF());
    for (const std::string& name : names)
        dialog.AddGroupName(ValidText(name.c_str()).c_str());
    const i32 result = dialog.DoModal(true);
    if (result == kQvDlgResultOK)
        index = dialog.GetSelectedIndex();
    return result;
}

// Takes the shell as an argument, so this one does not depend on Attach.
void QvKxGtkShellUi::RunAbout(QvKxAppShell& owner)
{
    QvAboutDialog dialog(owner, owner.GetDialogsFolder(), owner.GetMainQvWNDREF());
    static_cast<void>(dialog.DoModal(true));  // its result is of no use
}

QvResult QvKxGtkShellUi::OpenFolder(const QvStringEx& path)
{
    return QvSystemUtils::OpenLocalFile(path);
}
