/*
 * Turns the GTK signals of one loaded window into QvPlatformEvents for a single receiver. The
 * constructor hooks the toplevel, the objects that carry commands and the widgets inside the
 * window whose builder id parses as a control id. The static handlers get this object back as
 * their user data and go through Deliver, or through DeliverControlHit when a control was used.
 * ControlOf ties a widget to the control around it. Disconnect removes the handlers and clears
 * builder, which both delivery methods take as the sign to send nothing more.
 */
#include "QvWindowSignals.h"

#include "QvDlgCtrl_Mac.h"

#include "QvCommandWidget.h"
#include "QvControlId.h"
#include "QvLittleArrows.h"
#include "TWindowOstrap.h"

namespace {

using namespace QvPlatformEvents;

// Holds because each connection made here passes this as its data.
QvWindowSignals& Self(gpointer self)
{
    return *static_cast<QvWindowSignals*>(self);
}

// GDK sends the plain presses as well, so a double click arrives as counts 1, 1, 2.
u32 ClickCount(const GdkEventButton* event)
{
    switch (event->type) {
    case GDK_2BUTTON_PRESS:
        return 2;
    case GDK_3BUTTON_PRESS:
        return 3;
    default:
        return 1;
    }
}

}  // namespace

QvWindowSignals::QvWindowSignals(GtkBuilder* builder, GtkWindow* window, u32 signature, TWindowOstrap& receiver)
    : builder(builder), window(window), signature(signature), receiver(receiver)
{
    ConnectToplevel();
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* at = objects; at != nullptr; at = at->next) {
        GObject* object = G_OBJECT(at->data);
        // Comes before the window test below, so an object outside the window's widget tree, such
        // as a separate menu's item, still sends its command.
        ConnectCommand(object);
        if (!GTK_IS_WIDGET(object) || gtk_widget_get_toplevel(GTK_WIDGET(object)) != GTK_WIDGET(window))
            continue;
        const auto number = QvControlId::Parse(gtk_buildable_get_name(GTK_BUILDABLE(object)), signature);
        if (number)
            ConnectControl(GTK_WIDGET(object), QvClassifyControl(GTK_WIDGET(object)));
    }
    g_slist_free(objects);
}

// A second call finds builder null and does nothing.
void QvWindowSignals::Disconnect()
{
    if (builder == nullptr)
        return;
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* at = objects; at != nullptr; at = at->next) {
        g_signal_handlers_disconnect_by_data(at->data, this);
        // The selection is an object of its own and carries the list handler, so disconnecting the
        // view alone would leave that handler connected.
        if (GTK_IS_TREE_VIEW(at->data))
            g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(at->data)), this);
    }
    g_slist_free(objects);
    // Also silences a handler that is still running: if the receiver disconnects during the first
    // of OnSetFocus's two events, the second is not sent.
    builder = nullptr;
}

// Holds back the hits that setting a control's value from the program would cause. GLib counts
// blocks, so each call with true needs one with false. Only widget and its tree selection are
// touched; the toggled handlers of a radio group sit on its buttons, so those need calls of their
// own.
void QvWindowSignals::SetChangeHandlersBlocked(GtkWidget* widget, bool blocked)
{
    const auto setBlocked = [blocked](gpointer instance, GCallback handler) {
        const auto match = G_SIGNAL_MATCH_FUNC;
        if (blocked)
            g_signal_handlers_block_matched(instance, match, 0, 0, nullptr, reinterpret_cast<gpointer>(handler),
                                            nullptr);
        else
            g_signal_handlers_unblock_matched(instance, match, 0, 0, nullptr, reinterpret_cast<gpointer>(handler),
                                              nullptr);
    };
    // A handler that is not connected to the widget matches nothing, so one list serves all kinds
    // of control.
    static const GCallback kChangeHandlers[] = {G_CALLBACK(OnToggled), G_CALLBACK(OnComboChanged),
                                                G_CALLBACK(OnValueChanged), G_CALLBACK(OnSwitchPage),
                                                G_CALLBACK(OnControlButtonPress)};
    for (const GCallback handler : kChangeHandlers)
        setBlocked(widget, handler);
    if (GTK_IS_TREE_VIEW(widget))
        setBlocked(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget)), G_CALLBACK(OnListSelectionChanged));
}

// Walks from widget up through its parents, and the innermost one with a control id wins. A radio
// button without such an id, in a box that has one, gives the box. A null widget gives none.
std::optional<QvWindowSignals::Control> QvWindowSignals::ControlOf(GtkWidget* widget) const
{
    for (GtkWidget* at = widget; at != nullptr; at = gtk_widget_get_parent(at)) {
        if (const auto number = QvControlId::Parse(gtk_buildable_get_name(GTK_BUILDABLE(at)), signature))
            return Control{at, *number, QvClassifyControl(at)};
    }
    return std::nullopt;
}

// An event whose widget lies in no control still goes out, with its control fields as the caller
// left them. The answer is the receiver's, and several handlers return it to GTK as "handled".
bool QvWindowSignals::Deliver(QvPlatformEvent event, GtkWidget* widget)
{
    if (builder == nullptr)
        return false;
    if (const auto control = ControlOf(widget)) {
        event.control = control->widget;
        event.controlNumber = control->number;
        event.controlKind = control->kind;
    }
    return receiver.HandleEvent(event);
}

// Unlike Deliver, sends nothing when no control encloses the widget.
void QvWindowSignals::DeliverControlHit(GtkWidget* widget)
{
    const auto control = ControlOf(widget);
    if (!control || builder == nullptr)
        return;
    const QvPlatformEvent event{.type = kControlHit,
                                .control = control->widget,
                                .controlNumber = control->number,
                                .controlKind = control->kind};
    // The control's wrapper sees the hit before the dialog does.
    if (QvDlgCtrl_Mac* wrapper = QvDlgCtrl_Mac::FirstAttached(control->widget))
        wrapper->OnControlEvent(event);
    static_cast<void>(receiver.HandleEvent(event));
}

void QvWindowSignals::ConnectToplevel()
{
    // GDK hands a widget only the events in its mask, so the mask names the presses and keys
    // connected below.
    gtk_widget_add_events(GTK_WIDGET(window), GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(OnActiveChanged), this);
    g_signal_connect(window, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window, "button-press-event", G_CALLBACK(OnWindowButtonPress), this);
    g_signal_connect(window, "set-focus", G_CALLBACK(OnSetFocus), this);
}

// Every kind reports presses; the switch adds the signal that means the control was used. Kinds
// not listed send no hit from here.
void QvWindowSignals::ConnectControl(GtkWidget* control, QvControlKind kind)
{
    g_signal_connect(control, "button-press-event", G_CALLBACK(OnControlButtonPress), this);
    switch (kind) {
    case QvControlKind::kCheckBox:
        g_signal_connect(control, "toggled", G_CALLBACK(OnToggled), this);
        break;
    case QvControlKind::kRadioGroup:
        // The buttons emit the signal, not the group; ControlOf later leads from the button back
        // to the group.
        QvForEachRadioButton(control, [this](GtkWidget* button) {
            g_signal_connect(button, "toggled", G_CALLBACK(OnToggled), this);
        });
        break;
    case QvControlKind::kPopup:
        g_signal_connect(control, "changed", G_CALLBACK(OnComboChanged), this);
        break;
    case QvControlKind::kSlider:
    case QvControlKind::kLittleArrows:
        g_signal_connect(control, "value-changed", G_CALLBACK(OnValueChanged), this);
        break;
    case QvControlKind::kTabs:
        // After the notebook's own handler, so that the hit reads the new page.
        g_signal_connect_after(control, "switch-page", G_CALLBACK(OnSwitchPage), this);
        break;
    case QvControlKind::kList:
        // A list is used when its selection changes, by a click or a key:
        // the hit then reads the rows GTK has selected.
        g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(control)), "changed",
                         G_CALLBACK(OnListSelectionChanged), this);
        break;
    default:
        break;
    }
}

// OnCommand takes just the object and the data, so the signal named must have no further
// arguments.
void QvWindowSignals::ConnectCommand(GObject* object)
{
    if (const char* signal = QvCommandWidget::CommandSignal(object))
        g_signal_connect(object, signal, G_CALLBACK(OnCommand), this);
}

gboolean QvWindowSignals::OnDelete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self)
{
    // The layer decides what a close does; GTK never destroys the window.
    static_cast<void>(Self(self).Deliver(QvPlatformEvent{.type = kWindowClose}));
    return TRUE;
}

void QvWindowSignals::OnActiveChanged(GObject* window, GParamSpec* /*spec*/, gpointer self)
{
    const bool active = gtk_window_is_active(GTK_WINDOW(window));
    static_cast<void>(Self(self).Deliver(QvPlatformEvent{.type = active ? kWindowActivated : kWindowDeactivated}));
}

// Runs before GTK's own drawing, so a true answer stops the window from painting its background
// and children.
gboolean QvWindowSignals::OnDraw(GtkWidget* /*window*/, cairo_t* cairo, gpointer self)
{
    return Self(self).Deliver(QvPlatformEvent{.type = kWindowDrawContent, .cairo = cairo});
}

gboolean QvWindowSignals::OnConfigure(GtkWidget* /*window*/, GdkEventConfigure* event, gpointer self)
{
    // GTK's own handling must always follow, whatever the wrapper answers.
    static_cast<void>(Self(self).Deliver(QvPlatformEvent{.type = kWindowBoundsChanged,
                                                         .bounds = {event->x, event->y, event->width, event->height}}));
    return FALSE;
}

gboolean QvWindowSignals::OnKey(GtkWidget* window, GdkEventKey* event, gpointer self)
{
    // Keys without a character, such as the arrows, give character 0; the keyval still tells them
    // apart.
    QvPlatformEvent key{.type = event->type == GDK_KEY_PRESS ? kRawKeyDown : kRawKeyUp,
                        .keyval = event->keyval,
                        .character = gdk_keyval_to_unicode(event->keyval),
                        .modifiers = GdkModifierType(event->state)};
    // The window sees keys before its focus widget does, so a true answer keeps the key from that
    // widget and from the accelerators.
    return Self(self).Deliver(key, gtk_window_get_focus(GTK_WINDOW(window)));
}

// A press no child widget handled travels up to here, so one press can arrive as kControlClick and
// then as kMouseDown, the latter without a control.
gboolean QvWindowSignals::OnWindowButtonPress(GtkWidget* /*window*/, GdkEventButton* event, gpointer self)
{
    return Self(self).Deliver(QvPlatformEvent{.type = kMouseDown,
                                              .modifiers = GdkModifierType(event->state),
                                              .clickCount = ClickCount(event)});
}

void QvWindowSignals::OnSetFocus(GtkWindow* window, GtkWidget* next, gpointer self)
{
    // Runs before GTK moves the focus, so the window still names the old one.
    QvWindowSignals& signals = Self(self);
    const auto before = signals.ControlOf(gtk_window_get_focus(window));
    const auto after = signals.ControlOf(next);
    // Focus moving inside one control, say between two buttons of a radio group, is no change for
    // the receiver.
    if (before && after && before->widget == after->widget)
        return;
    if (before)
        static_cast<void>(signals.Deliver(QvPlatformEvent{.type = kControlSetFocusPart, .focusGained = false},
                                          before->widget));
    if (after)
        static_cast<void>(signals.Deliver(QvPlatformEvent{.type = kControlSetFocusPart, .focusGained = true},
                                          after->widget));
}

gboolean QvWindowSignals::OnControlButtonPress(GtkWidget* control, GdkEventButton* event, gpointer self)
{
    QvWindowSignals& signals = Self(self);
    // The click goes out first, so for little arrows the receiver gets kControlClick before the
    // hit below. The arrows step whatever it answered, and TRUE then ends the press.
    const bool handled = signals.Deliver(QvPlatformEvent{.type = kControlClick,
                                                         .modifiers = GdkModifierType(event->state),
                                                         .clickCount = ClickCount(event)},
                                         control);
    // GTK leaves little arrows that are not editable still; the layer steps them.
    if (GTK_IS_SPIN_BUTTON(control) && !gtk_editable_get_editable(GTK_EDITABLE(control)) &&
        QvLittleArrows::StepOnPress(GTK_SPIN_BUTTON(control), event)) {
        signals.DeliverControlHit(control);
        return TRUE;
    }
    return handled;
}

// Choosing B while A is on emits the signal for both, and only B gives a hit. A check box reports
// both directions.
void QvWindowSignals::OnToggled(GtkToggleButton* button, gpointer self)
{
    // A radio group reports the button switched on, not the one switched off.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(button))
        return;
    Self(self).DeliverControlHit(GTK_WIDGET(button));
}

void QvWindowSignals::OnComboChanged(GtkComboBox* combo, gpointer self)
{
    Self(self).DeliverControlHit(GTK_WIDGET(combo));
}

// Shared by sliders and little arrows, whose signals have the same form.
void QvWindowSignals::OnValueChanged(GtkWidget* control, gpointer self)
{
    Self(self).DeliverControlHit(control);
}

// The signal comes from the selection, so the view is looked up to find the control. GTK may emit
// it when the selected rows are unchanged, so a hit does not prove a difference.
void QvWindowSignals::OnListSelectionChanged(GtkTreeSelection* selection, gpointer self)
{
    Self(self).DeliverControlHit(GTK_WIDGET(gtk_tree_selection_get_tree_view(selection)));
}

void QvWindowSignals::OnSwitchPage(GtkNotebook* notebook, GtkWidget* /*page*/, guint /*number*/, gpointer self)
{
    Self(self).DeliverControlHit(GTK_WIDGET(notebook));
}

// The command is read at each emission, so a property changed later takes effect. Without a valid
// command nothing is sent.
void QvWindowSignals::OnCommand(GObject* widget, gpointer self)
{
    if (const auto command = QvCommandWidget::CommandOf(widget))
        static_cast<void>(Self(self).Deliver(QvPlatformEvent{.type = kCommandProcess, .command = *command}));
}
