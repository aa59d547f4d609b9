/*
 * Drives a progress bar in two modes chosen by the sign of the value. From zero up, the value is
 * drawn as a fraction of the range; below zero, a timer pulses the bar until a value of zero or
 * more or the destructor stops it.
 */
#include "QvNSProgressIndicatorAdapter.h"

#include "QvDlgCtrlMessages.h"

#include <algorithm>

namespace {

constexpr guint kPulseMs = 100;

}  // namespace

QvNSProgressIndicatorAdapter::QvNSProgressIndicatorAdapter(GtkWidget* bar, QvDlgImplCocoa* impl, u32 id)
    : QvNSViewAdapter(bar, impl, id)
{
    ShowValue();
}

QvNSProgressIndicatorAdapter::~QvNSProgressIndicatorAdapter()
{
    // The timer holds a bare pointer to the bar, so it must not outlive this adapter.
    StopPulse();
}

QvResult QvNSProgressIndicatorAdapter::SetVal(i32 newValue)
{
    if (newValue == GetVal())
        return kQvOK;
    if (newValue < 0) {
        value = -1;
        // Going from -1 to -5 passes the comparison above again, and this test keeps a second
        // timer from starting.
        if (pulseSource == 0)
            pulseSource = g_timeout_add(kPulseMs, Pulse, View());
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(View()));
    } else {
        StopPulse();
        value = newValue;
        ShowValue();
    }
    SignalProgramChange();
    return kQvOK;
}

i32 QvNSProgressIndicatorAdapter::GetVal()
{
    SetLastError(kQvOK);
    return value;
}

i32 QvNSProgressIndicatorAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void*, void*)
{
    if (message != QvProgressBarMsg::kSetRange)
        return UnknownMessage();
    minimum = a;
    maximum = b;
    // Setting a fraction would take the bar out of its pulsing mode.
    if (value >= 0)
        ShowValue();
    SetLastError(kQvOK);
    return 0;
}

void QvNSProgressIndicatorAdapter::ShowValue()
{
    // Doubles keep the subtraction from overflowing i32. With a range of 50 to 150, a value of 75
    // shows as 0.25; an empty or reversed range shows as 0.
    const double span = double(maximum) - double(minimum);
    const double fraction = span > 0 ? (double(value) - double(minimum)) / span : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(View()), std::clamp(fraction, 0.0, 1.0));
}

void QvNSProgressIndicatorAdapter::StopPulse()
{
    if (pulseSource != 0)
        g_source_remove(pulseSource);
    pulseSource = 0;
}

gboolean QvNSProgressIndicatorAdapter::Pulse(gpointer bar)
{
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    return G_SOURCE_CONTINUE;
}
