// QvNSSlider: a GtkScale with a detent (QvNSSliderCell) and a value tip of
// its own (QvToolTipOwner). A Control-click on a slider with a detent puts
// the value at the detent with no drag; when it was there already, the
// slider emits "detent-action" instead, so the click acts once either way. Registered
// for GtkBuilder (QvNSSliderRegister). UI thread.
#pragma once

#include "QvNSSliderCell.h"

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define QV_TYPE_NS_SLIDER (qv_ns_slider_get_type())
G_DECLARE_FINAL_TYPE(QvNSSlider, qv_ns_slider, QV, NS_SLIDER, GtkScale)
G_END_DECLS

void QvNSSliderRegister();
QvNSSliderCell& QvNSSliderGetCell(QvNSSlider* slider);
