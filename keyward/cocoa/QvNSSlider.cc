/*
 * Extends GtkScale with a cell that can adjust dragged values, a detent reached by Control-click,
 * and a value tip. A press starts tracking in the cell and shows the tip if it is enabled;
 * ChangeValue then sends each pointer jump through the cell before GtkRange applies it, and the
 * release ends both. The cell and the tip live as long as the slider: instance init creates them
 * and Finalize destroys them.
 */
#include "QvNSSlider.h"

#include "QvToolTip.h"
#include "QvToolTipOwner.h"

#include <cmath>
#include <new>

namespace {

// The slider's value tip: its text is the slider's tool tip while enabled.
class SliderTip final : public QvToolTipOwner {
public:
    explicit SliderTip(GtkWidget* slider) : slider(slider) {}

    void SetToolTipString(const std::string& newText) override
    {
        text = newText;
        // While disabled, the text is only stored, and SetToolTipEnabled hands it to GTK later.
        gtk_widget_set_tooltip_text(slider, enabled ? text.c_str() : nullptr);
        // A value tip shown during a drag takes the new text at once.
        QvToolTip::UpdateText(this);
    }
    std::string ToolTipString() const override { return text; }
    void SetToolTipEnabled(bool on) override
    {
        enabled = on;
        gtk_widget_set_tooltip_text(slider, enabled && !text.empty() ? text.c_str() : nullptr);
    }
    bool IsToolTipEnabled() const override { return enabled; }
    bool WillShowToolTipAt(double, double) const override { return enabled; }

private:
    GtkWidget* slider;
    std::string text;
    bool enabled = false;
};

// Filled in by class init, which runs before the first slider exists.
guint detentActionSignal = 0;

}  // namespace

// GObject allocates this struct without running C++ constructors, so the members are set up by
// hand. The parent must come first for GTK's casts to work.
struct _QvNSSlider {
    GtkScale parent;
    QvNSSliderCell cell;
    SliderTip* tip;
    bool tracking;
};

G_DEFINE_TYPE(QvNSSlider, qv_ns_slider, GTK_TYPE_SCALE)

namespace {

// Gives the pointer's place in the widget's own coordinates, the same ones that button events
// carry for the press.
QvSliderPoint PointerIn(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    double x = 0;
    double y = 0;
    if (window != nullptr && seat != nullptr)
        gdk_window_get_device_position_double(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    // A widget without its own window reports positions in its parent's, so its offset is taken
    // off: a pointer at 130 in a slider placed at 100 gives 30.
    if (!gtk_widget_get_has_window(widget)) {
        x -= allocation.x;
        y -= allocation.y;
    }
    return QvSliderPoint{x, y};
}

// Hides the value tip when this slider's is the one shown.
void HideTipOf(QvNSSlider* slider)
{
    if (QvToolTip::IsVisible(slider->tip))
        QvToolTip::Hide();
}

gboolean ButtonPress(GtkWidget* widget, GdkEventButton* event)
{
    QvNSSlider* slider = QV_NS_SLIDER(widget);
    GtkRange* range = GTK_RANGE(widget);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY &&
        (event->state & GDK_CONTROL_MASK) != 0 && slider->cell.HasDetent()) {
        // One action either way: the value's change, or the action itself.
        if (gtk_range_get_value(range) != slider->cell.DetentValue())
            gtk_range_set_value(range, slider->cell.DetentValue());
        else
            g_signal_emit(slider, detentActionSignal, 0);
        // The press ends here, so GtkRange starts no drag and the cell no tracking.
        return TRUE;
    }
    // The tracking state is in place before the parent class sees the press, ready for any value
    // change that follows from it.
    slider->tracking = true;
    slider->cell.StartTracking(static_cast<i32>(std::trunc(gtk_range_get_value(range))),
                               QvSliderPoint{event->x, event->y});
    // The value tip shows at the press and follows the drag.
    HideTipOf(slider);
    if (slider->tip->WillShowToolTipAt(event->x, event->y))
        QvToolTip::ShowForView(widget, event->x, event->y, slider->tip);
    return GTK_WIDGET_CLASS(qv_ns_slider_parent_class)->button_press_event(widget, event);
}

gboolean ButtonRelease(GtkWidget* widget, GdkEventButton* event)
{
    QvNSSlider* slider = QV_NS_SLIDER(widget);
    // Cleared before chaining up, so a change made while the parent handles the release bypasses
    // the cell.
    slider->tracking = false;
    slider->cell.StopTracking();
    HideTipOf(slider);
    return GTK_WIDGET_CLASS(qv_ns_slider_parent_class)->button_release_event(widget, event);
}

gboolean ChangeValue(GtkRange* range, GtkScrollType scroll, gdouble value)
{
    QvNSSlider* slider = QV_NS_SLIDER(range);
    // Only jumps during a press are pointer drags; keyboard steps and other scroll types keep the
    // value GTK proposes.
    if (slider->tracking && scroll == GTK_SCROLL_JUMP) {
        const bool vertical = gtk_orientable_get_orientation(GTK_ORIENTABLE(range)) == GTK_ORIENTATION_VERTICAL;
        const QvSliderPoint pointer = PointerIn(GTK_WIDGET(range));
        // The cell's answer replaces the proposed value, and the parent class then applies that
        // one.
        value = slider->cell.ContinueTracking(pointer, value, vertical);
        QvToolTip::UpdatePosition(GTK_WIDGET(range), pointer.x, pointer.y, slider->tip);
    }
    return GTK_RANGE_CLASS(qv_ns_slider_parent_class)->change_value(range, scroll, value);
}

void Finalize(GObject* object)
{
    QvNSSlider* slider = QV_NS_SLIDER(object);
    // The tip must be hidden while its owner still exists, since the shown tip refers to it.
    HideTipOf(slider);
    delete slider->tip;
    // Matches the placement new in instance init; freeing the GObject would not run this
    // destructor.
    slider->cell.~QvNSSliderCell();
    // Comes last, because the parent's finalize ends the object's life.
    G_OBJECT_CLASS(qv_ns_slider_parent_class)->finalize(object);
}

}  // namespace

static void qv_ns_slider_class_init(QvNSSliderClass* klass)
{
    GTK_WIDGET_CLASS(klass)->button_press_event = ButtonPress;
    GTK_WIDGET_CLASS(klass)->button_release_event = ButtonRelease;
    GTK_RANGE_CLASS(klass)->change_value = ChangeValue;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    detentActionSignal = g_signal_new("detent-action", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                      nullptr, G_TYPE_NONE, 0);
}

static void qv_ns_slider_init(QvNSSlider* slider)
{
    // Builds the cell inside memory that GObject has already allocated.
    new (&slider->cell) QvNSSliderCell();
    slider->tracking = false;
    slider->tip = new SliderTip(GTK_WIDGET(slider));
    // Attached without a destroy function, so the slider remains the owner and Finalize does the
    // delete.
    g_object_set_data(G_OBJECT(slider), QvToolTipOwner::kQvToolTipOwnerKey, slider->tip);
}

void QvNSSliderRegister()
{
    // Registers the type early, so that a lookup by name, as GtkBuilder does, can find it before
    // any slider has been made.
    g_type_ensure(QV_TYPE_NS_SLIDER);
}

QvNSSliderCell& QvNSSliderGetCell(QvNSSlider* slider)
{
    // The reference points into the slider itself and is valid only as long as the slider lives.
    return slider->cell;
}
