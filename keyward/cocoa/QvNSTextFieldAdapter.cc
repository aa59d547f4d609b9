/*
 * Applies one input rule to text entering the field and lets the program's own text through.
 * SendMsg picks the rule; GTK then calls OnInsertText before an insertion takes place, which
 * judges either the new piece or the whole text as it would become, and stops the insertion if the
 * rule refuses it. Under kInitial, the starting rule, the handler refuses nothing.
 */
#include "QvNSTextFieldAdapter.h"

#include "QvDlgCtrlMessages.h"

#include <cstring>

namespace {

bool IsNumberText(const gchar* text, gint length)
{
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    // strchr also finds the terminating null, hence the second test. Characters are checked, not
    // their order: "-1,5" and "1-2" pass, "12a" is refused, and empty text passes.
    for (size_t i = 0; i < size; ++i)
        if (std::strchr("0123456789-+.,", text[i]) == nullptr || text[i] == '\0')
            return false;
    return true;
}

}  // namespace

QvNSTextFieldAdapter::QvNSTextFieldAdapter(GtkWidget* entry, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(entry, impl, tag), initialMaxLength(gtk_entry_get_max_length(GTK_ENTRY(entry)))
{
    // The input rule is no change report, so program changes do not block it;
    // the program's own texts pass by setting the rule aside.
    insertHandler = g_signal_connect(entry, "insert-text", G_CALLBACK(OnInsertText), this);
    WatchEditEnd(entry);
}

QvNSTextFieldAdapter::~QvNSTextFieldAdapter()
{
    // The handler carries this adapter as its data, so it must go before the adapter does; the
    // base class still holds the view at this point.
    g_signal_handler_disconnect(View(), insertHandler);
    gtk_entry_set_max_length(GTK_ENTRY(View()), initialMaxLength);
}

i32 QvNSTextFieldAdapter::SendMsg(u32 message, i32 a, i32, float, float, void*, void*)
{
    switch (message) {
    case QvEditFieldMsg::kSetReadOnly: gtk_editable_set_editable(GTK_EDITABLE(View()), a == 0); break;
    case QvEditFieldMsg::kSetMaxLength: SetCharLimit(a); break;
    case QvEditFieldMsg::kSetDigitsOnly: SetNumbersOnly(a != 0); break;
    default: return UnknownMessage();
    }
    SetLastError(kQvOK);
    return 0;
}

void QvNSTextFieldAdapter::SetStringValue(const std::string& text)
{
    // The program's text stands whatever the rule: the rule is for typing.
    const Rule kept = rule;
    // gtk_entry_set_text emits insert-text before it returns, so OnInsertText meets kInitial for
    // this text and the kept rule for later typing.
    rule = Rule::kInitial;
    gtk_entry_set_text(GTK_ENTRY(View()), text.c_str());
    rule = kept;
    NoteTextSeen(text);
}

void QvNSTextFieldAdapter::SetCharLimit(i32 newLimit)
{
    // A limit of 0 or less leaves the field without a rule, and an earlier numbers rule is
    // replaced either way. Text already in the field is not checked.
    rule = newLimit > 0 ? Rule::kLimit : Rule::kInitial;
    limit = QvANSTextLimitFormatter(newLimit);
    gtk_entry_set_max_length(GTK_ENTRY(View()), initialMaxLength);
}

void QvNSTextFieldAdapter::SetNumbersOnly(bool on)
{
    // Turning numbers off also ends a length limit, since both share the one rule.
    rule = on ? Rule::kNumbers : Rule::kInitial;
    limit = QvANSTextLimitFormatter();
    gtk_entry_set_max_length(GTK_ENTRY(View()), initialMaxLength);
}

void QvNSTextFieldAdapter::OnInsertText(GtkEditable* editable, const gchar* text, gint length, gint* position,
                                        gpointer data)
{
    auto* adapter = static_cast<QvNSTextFieldAdapter*>(data);
    bool refused = false;
    if (adapter->rule == Rule::kNumbers) {
        refused = !IsNumberText(text, length);
    } else if (adapter->rule == Rule::kLimit) {
        // The signal comes before the entry changes, so the result is composed in a copy.
        std::string edited = gtk_entry_get_text(GTK_ENTRY(editable));
        const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
        // The position counts characters while the insertion needs bytes: in "né", position 2 is
        // byte 3. A position past the end is brought back to the end.
        const gint at = std::min(*position, static_cast<gint>(g_utf8_strlen(edited.c_str(), -1)));
        const size_t byteAt = g_utf8_offset_to_pointer(edited.c_str(), at) - edited.c_str();
        edited.insert(byteAt, text, size);
        refused = !adapter->limit.IsPartialStringValid(edited);
    }
    if (refused) {
        // Stopping the emission keeps GTK's default handler from inserting, so a refused paste is
        // dropped whole, not shortened.
        g_signal_stop_emission_by_name(editable, "insert-text");
        gtk_widget_error_bell(GTK_WIDGET(editable));
    }
}
