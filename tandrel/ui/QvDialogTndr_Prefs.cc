/*
 * Edits the network time-out: OnInit shows the stored number, and OnOK parses the field and stores
 * it only when it is in range, so a refused entry leaves the old value in place.
 */
#include "QvDialogTndr_Prefs.h"

#include "QvMessageBox.h"
#include "TandrelApp.h"

#include <cctype>

QvDialogTndr_Prefs::QvDialogTndr_Prefs(TandrelApp& application, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "Prefs", kSignature, parent), application(application)
{
}

u32 QvDialogTndr_Prefs::ParseEntry(const char* text)
{
    // Leading blanks and digits are read as far as they go; a value past
    // the range stays past it without overflowing.
    const char* at = text;
    while (*at == ' ' || *at == '\t')
        ++at;
    u32 value = 0;
    // Reading stops at the first other character: "120 s" gives 120, while "abc", "-5" and an
    // empty field give 0, which OnOK refuses. "123456" stops growing at 12345, still above
    // kHighest. The cast keeps negative char values out of isdigit.
    for (; std::isdigit(static_cast<unsigned char>(*at)) != 0; ++at)
        value = value > kHighest ? value : value * 10 + static_cast<u32>(*at - '0');
    return value;
}

bool QvDialogTndr_Prefs::OnInit()
{
    static_cast<void>(SetTitle(application.GetProductName() + " Settings"));
    timeoutEdit.Attach(GetControl(kTimeoutEdit));
    QvStringEx text;
    text.FormatSPrint("%u", networkTimeout);
    static_cast<void>(timeoutEdit.SetText(text));
    return true;
}

bool QvDialogTndr_Prefs::OnOK()
{
    QvStringEx text;
    static_cast<void>(timeoutEdit.GetText(text));
    const u32 value = ParseEntry(text);
    if (value < kLowest || value > kHighest) {
        ShowMessageBox(application.GetProductName(), "Invalid entry.  Please enter a value between 1 and 9999.",
                       kQvAlertCaution);
        return false;
    }
    networkTimeout = value;
    return true;
}

void QvDialogTndr_Prefs::OnDestroy()
{
    timeoutEdit.Detach();
}
