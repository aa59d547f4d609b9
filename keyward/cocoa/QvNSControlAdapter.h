// QvNSControlAdapter: the adapter for a control known by its tag, and the
// base of every control kind's adapter. Its value and text are the widget's
// own: a toggle's state, a range's value, an entry's or label's text, a
// button's label (IntValue and StringValue, which the kinds refine). Owned
// by the dialog core; UI thread only.
#pragma once

#include "QvNSViewAdapter.h"

class QvNSControlAdapter : public QvNSViewAdapter {
public:
    QvNSControlAdapter(GtkWidget* control, QvDlgImplCocoa* impl, u32 tag);

    void Enable(bool enable) override;
    bool IsEnabled() const override;
    // Changes the value only when it differs, and then signals a program change.
    [[nodiscard]] QvResult SetVal(i32 value) override;
    i32 GetVal() override;
    // Always signals a program change, even with the same text.
    [[nodiscard]] QvResult SetText(const char* text) override;
    [[nodiscard]] QvResult GetText(char* buffer, u32& length) override;

protected:
    virtual i32 IntValue();
    // Called inside a ProgramChange.
    virtual void SetIntValue(i32 value);
    virtual std::string StringValue();
    // Called inside a ProgramChange with valid UTF-8.
    virtual void SetStringValue(const std::string& text);

    // Reports the user's edit of entry when it ends (Return, or leaving the
    // entry) with a text the dialog has not seen yet.
    void WatchEditEnd(GtkWidget* entry);
    // The dialog has seen text (the program set it).
    void NoteTextSeen(const std::string& text) { seenText = text; }
    void ReportIfEdited();

private:
    static void OnEditActivate(GtkEntry* entry, gpointer adapter);
    static gboolean OnEditFocusOut(GtkWidget* entry, GdkEvent* event, gpointer adapter);

    std::string seenText;
};
