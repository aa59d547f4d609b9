// QvNSSliderAdapter: a QvNSSlider. Its value is the slider's, whole; a
// drag or a Control-click to the detent is the user's change. Message 1 sets
// the detent (value a, threshold b pixels), message 2 the range (a to b).
// Owned by the dialog core; UI thread.
#pragma once

#include "QvNSControlAdapter.h"

class QvNSSliderAdapter : public QvNSControlAdapter {
public:
    static constexpr u32 kSetDetent = 1;

    QvNSSliderAdapter(GtkWidget* slider, QvDlgImplCocoa* impl, u32 tag);

    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

private:
    static void OnValueChanged(GtkRange* range, gpointer adapter);
    static void OnDetentAction(GtkWidget* slider, gpointer adapter);
};
