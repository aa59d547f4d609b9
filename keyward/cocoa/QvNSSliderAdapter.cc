/*
 * Turns the slider's two signals into user-change reports to the dialog, and the dialog's messages
 * into detent or range settings on the slider.
 */
#include "QvNSSliderAdapter.h"

#include "QvDlgCtrlMessages.h"
#include "QvNSSlider.h"

QvNSSliderAdapter::QvNSSliderAdapter(GtkWidget* slider, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(slider, impl, tag)
{
    ConnectUserSignal(slider, "value-changed", G_CALLBACK(OnValueChanged));
    ConnectUserSignal(slider, "detent-action", G_CALLBACK(OnDetentAction));
}

i32 QvNSSliderAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void*, void*)
{
    // A new range can clamp the slider's value and emit value-changed; the guard keeps that from
    // being reported as the user's change.
    const ProgramChange change(*this);
    if (message == kSetDetent)
        QvNSSliderGetCell(QV_NS_SLIDER(View())).SetDetent(a, b);
    else if (message == QvSliderMsg::kSetRange)
        gtk_range_set_range(GTK_RANGE(View()), a, b);
    else
        return UnknownMessage();
    SetLastError(kQvOK);
    return 0;
}

void QvNSSliderAdapter::OnValueChanged(GtkRange*, gpointer adapter)
{
    static_cast<QvNSSliderAdapter*>(adapter)->ReportUserChange();
}

void QvNSSliderAdapter::OnDetentAction(GtkWidget*, gpointer data)
{
    auto* adapter = static_cast<QvNSSliderAdapter*>(data);
    adapter->ReportUserChange();
}
