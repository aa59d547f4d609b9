// QvNSProgressIndicatorAdapter: a GtkProgressBar in a tagged view. Its
// value is the progress within its range (0 to 100 until message 1 sets
// another); a negative value makes the bar indeterminate (it pulses) and
// reads back as -1. Owned by the dialog core; UI thread.
#pragma once

#include "QvNSViewAdapter.h"

class QvNSProgressIndicatorAdapter : public QvNSViewAdapter {
public:
    QvNSProgressIndicatorAdapter(GtkWidget* bar, QvDlgImplCocoa* impl, u32 id);
    ~QvNSProgressIndicatorAdapter() override;

    [[nodiscard]] QvResult SetVal(i32 value) override;
    i32 GetVal() override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

private:
    void ShowValue();
    void StopPulse();
    static gboolean Pulse(gpointer bar);

    i32 minimum = 0;
    i32 maximum = 100;
    i32 value = 0;
    guint pulseSource = 0;
};
