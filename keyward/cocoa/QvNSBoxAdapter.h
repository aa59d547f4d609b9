// QvNSBoxAdapter: a GtkFrame in a tagged view; its text is the frame's
// title. Owned by the dialog core; UI thread.
#pragma once

#include "QvNSViewAdapter.h"

class QvNSBoxAdapter : public QvNSViewAdapter {
public:
    QvNSBoxAdapter(GtkWidget* frame, QvDlgImplCocoa* impl, u32 id) : QvNSViewAdapter(frame, impl, id) {}

    // Always signals a program change.
    [[nodiscard]] QvResult SetText(const char* text) override;
    [[nodiscard]] QvResult GetText(char* buffer, u32& length) override;
};
