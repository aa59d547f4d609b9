/*
 * Fills three modal dialogs and, for the login and the groups, copies the user's answers into
 * members on OK, so that the getters need no control after the run. Each OnInit runs the base's
 * first and gives up when that fails, before it touches a control. The About dialog only shows
 * texts, which it takes from the shell and its string manager.
 */
#include "QvKxDialogs.h"

#include "QvDlgCtrlMessages.h"
#include "QvDlgImplCocoa.h"
#include "QvKxAppShell.h"
#include "QvStringManager.h"
#include "QvVersion.h"

#include <algorithm>
#include <vector>

namespace {

constexpr u32 kGroupABUT = QvFourCC("ABUT");
constexpr u32 kCreditsView = 0x7F000000;

std::string ReadText(IQvDlgCtrl& control, u32 bytes)
{
    std::vector<char> buffer(bytes, '\0');
    u32 length = bytes;
    // A cut text still fills the buffer; a missing control leaves it empty.
    static_cast<void>(control.GetText(buffer.data(), length));
    // Ends the text even when a cut one fills the whole buffer: of 256 bytes at most 255 remain as
    // text. bytes must not be 0, because back() needs an element.
    buffer.back() = '\0';
    std::string text(buffer.data());
    std::fill(buffer.begin(), buffer.end(), '\0');
    return text;
}

}  // namespace

QvLoginDialog::QvLoginDialog(const char* dialogsFolder, GtkWindow* parent)
    : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(dialogsFolder), "Login", parent)
{
}

QvLoginDialog::~QvLoginDialog()
{
    // Covers a dialog whose user never called it. A second call finds an empty string and changes
    // nothing.
    WipePassword();
}

bool QvLoginDialog::OnInit()
{
    if (!QvDialog::OnInit())
        return false;
    // The box starts checked, so the user has to turn remembering off.
    static_cast<void>(GetSafeControl(3).SetVal(1));  // a missing box answers with its failure
    return true;
}

bool QvLoginDialog::OnOK()
{
    userName = ReadText(GetSafeControl(1), kFieldBytes);
    password = ReadText(GetSafeControl(2), kFieldBytes);
    remember = GetSafeControl(3).GetVal() != 0;
    // The field gives the password back only once.
    static_cast<void>(GetSafeControl(2).SetText(""));
    return true;
}

void QvLoginDialog::WipePassword()
{
    // The fill has to come before clear(), which sets the length to zero without overwriting the
    // characters.
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
}

QvGroupsDialog::QvGroupsDialog(const char* dialogsFolder, GtkWindow* parent)
    : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(dialogsFolder), "Groups", parent)
{
}

bool QvGroupsDialog::OnInit()
{
    if (!QvDialog::OnInit())
        return false;
    IQvDlgCtrl& list = GetSafeControl(1);
    static_cast<void>(list.SendMsg(QvPopupMenuMsg::kRemoveItem, -1, 0, 0, 0, nullptr, nullptr));
    // The message carries its text as a mutable pointer, hence the cast.
    for (u32 i = 0; i < names.GetCount(); ++i)
        static_cast<void>(list.SendMsg(QvPopupMenuMsg::kInsertItem, -1, 0, 0, 0,
                                       const_cast<char*>(static_cast<const char*>(*names.Get(i))), nullptr));
    // Starts the list at value 0, which is also what selected holds when OK never comes.
    static_cast<void>(list.SetVal(0));
    return true;
}

bool QvGroupsDialog::OnOK()
{
    selected = GetSafeControl(1).GetVal();
    return true;
}

QvAboutDialog::QvAboutDialog(QvKxAppShell& shell, const char* dialogsFolder, GtkWindow* parent)
    : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(dialogsFolder), "About", parent), shell(shell)
{
}

bool QvAboutDialog::OnInit()
{
    if (!QvDialog::OnInit())
        return false;
    QvStringManager* strings = shell.GetStringManager();
    const QvStringEx name = shell.GetAppName();
    char version[QvVersion::kTextSize] = {};
    QvVersion(shell.GetAppVersion()).GetVersion(version, 4);
    // A null string manager gives empty texts instead of a failed OnInit. The argument fills the
    // entry's placeholder: the name for TITL, the version for VERS.
    const auto text = [strings](u32 entry, const QvStringEx& argument) {
        return strings != nullptr ? strings->GetStringAndFormat(kGroupABUT, entry, {argument}, "") : QvStringEx();
    };
    // Texts the language file lacks stay empty.
    static_cast<void>(SetDialogTitle(text(QvFourCC("TITL"), name)));
    static_cast<void>(GetSafeControl(1).SetText(name));
    static_cast<void>(GetSafeControl(2).SetText(text(QvFourCC("VERS"), QvStringEx(version))));
    // The reference comes back without a widget type, so the type test has to pass before the cast
    // to a text view. A dialog without such a view opens with no credits.
    if (auto* view = static_cast<GtkWidget*>(GetControlRef(kCreditsView)); view != nullptr && GTK_IS_TEXT_VIEW(view)) {
        const QvStringEx credits = strings != nullptr ? strings->GetString(kGroupABUT, QvFourCC("CRED"), "") : "";
        // With -1 GTK measures the text up to its terminating zero.
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), credits, -1);
    }
    return true;
}
