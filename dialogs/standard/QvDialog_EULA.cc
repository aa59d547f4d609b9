/*
 * Builds the agreement's final text once, at construction, and lets a run end with OK only on a
 * clear acceptance. OnInit puts that text in the pane and OnOK judges the radio choice.
 */
#include "QvDialog_EULA.h"

#include "QvRegEx.h"
#include "QvUtf8ForGtk.h"

namespace {

QvStringEx ReplaceWithProduct(const QvStringEx& /*match*/, void* product)
{
    return *static_cast<const QvStringEx*>(product);
}

}  // namespace

QvStringEx QvDialog_EULA::WithProductName(const QvStringEx& text, const QvStringEx& product)
{
    QvStringEx replaced(QvUtf8ForGtk(text).c_str());
    const QvStringEx name(QvUtf8ForGtk(product).c_str());
    // The backslash makes the dollar sign literal; bare, it would be an end anchor. If the pattern
    // does not compile, the text comes back with its placeholders.
    QvRegEx pattern("\\$PRODUCT", false, false);
    if (pattern.CompilePattern() == kQvOK)
        static_cast<void>(pattern.SearchReplace(replaced, ReplaceWithProduct, const_cast<QvStringEx*>(&name)));
    return replaced;
}

QvDialog_EULA::QvDialog_EULA(const QvStringEx& agreement, const QvStringEx& product, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "EULABox", kSignature, parent), text(WithProductName(agreement, product))
{
}

bool QvDialog_EULA::OnInit()
{
    choice.Attach(GetControl(kChoice));
    pane.Attach(GetControl(kText));
    static_cast<void>(pane.SetText(text));
    static_cast<void>(pane.SetReadOnly(true));
    static_cast<void>(choice.SetValue(kDecline));
    return true;
}

bool QvDialog_EULA::OnOK()
{
    i32 value = 0;
    if (choice.GetValue(value) == kQvOK && value == kAccept)
        return true;
    // A choice that cannot be read counts as declined. Returning false keeps OK from ending the
    // run as accepted.
    EndDlg(kQvDlgResultCancel);
    return false;
}

void QvDialog_EULA::OnDestroy()
{
    choice.Detach();
    pane.Detach();
}
