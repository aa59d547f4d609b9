// QvNSTextFieldAdapter: a text field, a GtkEntry. Its text is the entry's;
// ending an edit (Return or leaving the field) with a new text is the
// user's change. The field has one input rule at a time, the last one set:
// its own (as loaded), a length limit (QvANSTextLimitFormatter) or numbers
// only. Messages: the edit field set of QvDlgCtrlMessages.h. Owned by the
// dialog core; UI thread.
#pragma once

#include "QvANSTextLimitFormatter.h"
#include "QvNSControlAdapter.h"

class QvNSTextFieldAdapter : public QvNSControlAdapter {
public:
    QvNSTextFieldAdapter(GtkWidget* entry, QvDlgImplCocoa* impl, u32 tag);
    // Puts the field's own rule back.
    ~QvNSTextFieldAdapter() override;

    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

protected:
    void SetStringValue(const std::string& text) override;

private:
    enum class Rule { kInitial, kLimit, kNumbers };

    void SetCharLimit(i32 limit);
    void SetNumbersOnly(bool on);
    static void OnInsertText(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer adapter);

    const gint initialMaxLength;
    Rule rule = Rule::kInitial;
    QvANSTextLimitFormatter limit;
    gulong insertHandler = 0;
};
