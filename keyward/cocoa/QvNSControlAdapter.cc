/*
 * Splits a control's value and text handling in two layers: public calls do the bookkeeping, while
 * the virtual IntValue, SetIntValue, StringValue and SetStringValue touch the widget. The setters
 * write inside a ProgramChange and signal once that scope has closed. User edits take another
 * path: the end of an edit in a watched entry leads to ReportIfEdited, which reports only a text
 * that differs from seenText.
 */
#include "QvNSControlAdapter.h"

#include "QvDialogCodes.h"
#include "QvTextCopy.h"
#include "QvUtf8ForGtk.h"

#include <cmath>
#include <cstdlib>

QvNSControlAdapter::QvNSControlAdapter(GtkWidget* control, QvDlgImplCocoa* impl, u32 tag)
    : QvNSViewAdapter(control, impl, tag)
{
}

void QvNSControlAdapter::Enable(bool enable)
{
    gtk_widget_set_sensitive(View(), enable);
}

bool QvNSControlAdapter::IsEnabled() const
{
    return gtk_widget_get_sensitive(View());
}

QvResult QvNSControlAdapter::SetVal(i32 value)
{
    // Kept to judge the result afterwards: setting 150 on a range that ends at 100 and already
    // stands there changes nothing, so nothing is signalled.
    const i32 before = GetVal();
    if (value == before)
        return kQvOK;
    {
        const ProgramChange change(*this);
        SetIntValue(value);
    }
    // A value the control refuses or clamps back may leave it as it was.
    if (GetVal() != before)
        SignalProgramChange();
    return kQvOK;
}

i32 QvNSControlAdapter::GetVal()
{
    SetLastError(kQvOK);
    return IntValue();
}

QvResult QvNSControlAdapter::SetText(const char* text)
{
    {
        const ProgramChange change(*this);
        SetStringValue(QvUtf8ForGtk(text != nullptr ? text : ""));
    }
    SignalProgramChange();
    return kQvOK;
}

QvResult QvNSControlAdapter::GetText(char* buffer, u32& length)
{
    return QvCopyTextOut(StringValue(), buffer, length);
}

i32 QvNSControlAdapter::IntValue()
{
    GtkWidget* control = View();
    // Toggle buttons come before plain buttons because they derive from GtkButton and would
    // otherwise read as 0.
    if (GTK_IS_TOGGLE_BUTTON(control))
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control)) ? 1 : 0;
    // Truncates toward zero: 7.9 reads as 7 and -7.9 as -7.
    if (GTK_IS_RANGE(control))
        return static_cast<i32>(std::trunc(gtk_range_get_value(GTK_RANGE(control))));
    if (GTK_IS_BUTTON(control))
        return 0;
    // Takes the leading decimal number, so "12 pt" gives 12 and a text without one gives 0.
    return static_cast<i32>(std::strtol(StringValue().c_str(), nullptr, 10));
}

void QvNSControlAdapter::SetIntValue(i32 value)
{
    GtkWidget* control = View();
    if (GTK_IS_TOGGLE_BUTTON(control))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control), value != 0);
    else if (GTK_IS_RANGE(control))
        gtk_range_set_value(GTK_RANGE(control), value);
    else if (!GTK_IS_BUTTON(control))
        SetStringValue(std::to_string(value));
}

std::string QvNSControlAdapter::StringValue()
{
    GtkWidget* control = View();
    const char* text = nullptr;
    if (GTK_IS_ENTRY(control))
        text = gtk_entry_get_text(GTK_ENTRY(control));
    else if (GTK_IS_LABEL(control))
        text = gtk_label_get_text(GTK_LABEL(control));
    else if (GTK_IS_BUTTON(control))
        text = gtk_button_get_label(GTK_BUTTON(control));
    else if (GTK_IS_RANGE(control))
        return std::to_string(IntValue());
    return text != nullptr ? text : "";
}

void QvNSControlAdapter::SetStringValue(const std::string& text)
{
    GtkWidget* control = View();
    if (GTK_IS_ENTRY(control))
        gtk_entry_set_text(GTK_ENTRY(control), text.c_str());
    else if (GTK_IS_LABEL(control))
        gtk_label_set_text(GTK_LABEL(control), text.c_str());
    else if (GTK_IS_BUTTON(control))
        gtk_button_set_label(GTK_BUTTON(control), text.c_str());
    else if (GTK_IS_RANGE(control))
        gtk_range_set_value(GTK_RANGE(control), std::strtod(text.c_str(), nullptr));
}

void QvNSControlAdapter::WatchEditEnd(GtkWidget* entry)
{
    // The text present now counts as seen, so leaving the entry untouched reports nothing.
    seenText = StringValue();
    ConnectUserSignal(entry, "activate", G_CALLBACK(OnEditActivate));
    ConnectUserSignal(entry, "focus-out-event", G_CALLBACK(OnEditFocusOut));
}

void QvNSControlAdapter::ReportIfEdited()
{
    std::string text = StringValue();
    if (text == seenText)
        return;
    // Stored before the report, so that Return followed by leaving the entry reports the edit
    // once.
    seenText = std::move(text);
    ReportUserChange();
}

void QvNSControlAdapter::OnEditActivate(GtkEntry*, gpointer adapter)
{
    static_cast<QvNSControlAdapter*>(adapter)->ReportIfEdited();
}

gboolean QvNSControlAdapter::OnEditFocusOut(GtkWidget*, GdkEvent*, gpointer adapter)
{
    static_cast<QvNSControlAdapter*>(adapter)->ReportIfEdited();
    // FALSE lets GTK go on with its own focus-out handling.
    return FALSE;
}
