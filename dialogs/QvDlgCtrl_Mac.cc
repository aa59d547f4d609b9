/*
 * Carries out the control operations by choosing the GTK calls from the kind that Attach stored.
 * State that all wrappers of a widget must agree on (key filter, progress range and value) hangs
 * on the widget as object data, while the pulse timer and the saved tab labels belong to the
 * single wrapper. Attach does its set-up after the base class has entered the wrapper in
 * QvDlgCtrlMap, and Detach undoes it; the map's count tells each whether the wrapper is the first
 * or the last. On a kind that does not fit, setters answer kQvErrCtrlStore, getters kQvErrCtrlRead
 * and the menu operations kQvErrCtrlRefused.
 */
#include "QvDlgCtrl_Mac.h"

#include "QvControlChangeGuard.h"
#include "QvControlId.h"
#include "QvControlVisibility.h"
#include "QvDialogCodes.h"
#include "QvDlgCtrlMap.h"
#include "QvEditKeyFilter.h"
#include "QvTextPane.h"
#include "QvUserPane.h"
#include "QvUtf8ForGtk.h"
#include "TWindowOstrap.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr guint kPulseMilliseconds = 100;
constexpr u32 kTextTag = QvFourCC("text");
constexpr u32 kReadOnlyTag = QvFourCC("rdpm");
constexpr u32 kFocusRingTag = QvFourCC("fdrw");

// An edit field's one key-filter slot, kept on the entry so that every
// wrapper of the field sees the same.
struct KeyFilterSlot {
    // The limit counts only under kMaxLength; SetDigitsOnly stores 0 there.
    QvEditKeyFilter filter = QvEditKeyFilter::kNone;
    u32 limit = 0;
};
constexpr char kKeyFilterKey[] = "qv-key-filter";

// A progress bar's range and value; GTK keeps only a fraction.
struct ProgressState {
    // These defaults hold until the first SetRange or SetValue, so a fresh bar reads 0 in the
    // range 0 to 100.
    i32 minimum = 0;
    i32 maximum = 100;
    i32 value = 0;
    // GTK's bar may show something else: no value shown yet, or pulsing.
    bool stale = true;
};
constexpr char kProgressKey[] = "qv-progress";

// Runs before the entry's own insert-text handler, so stopping the emission keeps the text out
// altogether: a paste is taken whole or not at all. gtk_entry_set_text emits the same signal, so
// text from SetText passes through the filter too.
void OnFilteredInsert(GtkEditable* editable, const gchar* text, gint length, gint* /*position*/, gpointer slot)
{
    const auto& filter = *static_cast<const KeyFilterSlot*>(slot);
    // GTK passes a negative length for text that ends at its NUL.
    const std::string_view inserted(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    bool taken = true;
    if (filter.filter == QvEditKeyFilter::kDigitsOnly)
        taken = QvDigitsOnlyTakes(inserted);
    else if (filter.filter == QvEditKeyFilter::kMaxLength)
        taken = QvMaxLengthTakes(std::strlen(gtk_entry_get_text(GTK_ENTRY(editable))), inserted, filter.limit);
    if (!taken) {
        g_signal_stop_emission_by_name(editable, "insert-text");
        gtk_widget_error_bell(GTK_WIDGET(editable));
    }
}

// The first call on an entry creates the slot and connects the handler; later calls only overwrite
// the slot. Connecting each time would run the filter, and ring the bell, more than once per
// insertion.
void SetKeyFilter(GtkWidget* entry, QvEditKeyFilter filter, u32 limit)
{
    auto* slot = static_cast<KeyFilterSlot*>(g_object_get_data(G_OBJECT(entry), kKeyFilterKey));
    if (slot == nullptr) {
        slot = new KeyFilterSlot;
        // The entry owns the slot and deletes it with its other object data, so the filter
        // outlives the wrapper that set it.
        g_object_set_data_full(G_OBJECT(entry), kKeyFilterKey, slot,
                               [](gpointer data) { delete static_cast<KeyFilterSlot*>(data); });
        g_signal_connect(entry, "insert-text", G_CALLBACK(OnFilteredInsert), slot);
    }
    slot->filter = filter;
    slot->limit = limit;
}

// Creates the state on first request, even when a getter asks. The reference stays valid as long
// as the bar does, since the bar owns the state.
ProgressState& ProgressOf(GtkWidget* bar)
{
    auto* state = static_cast<ProgressState*>(g_object_get_data(G_OBJECT(bar), kProgressKey));
    if (state == nullptr) {
        state = new ProgressState;
        g_object_set_data_full(G_OBJECT(bar), kProgressKey, state,
                               [](gpointer data) { delete static_cast<ProgressState*>(data); });
    }
    return *state;
}

// Draws the stored value as a fraction of the range: 100 in the range 50 to 250 gives 50 / 200 =
// 0.25. Setting a fraction also takes the bar out of GTK's pulsing mode, so the bar now matches
// the state and stale is cleared.
void ShowProgress(GtkWidget* bar, ProgressState& state)
{
    state.stale = false;
    // Subtracting as doubles keeps a range as wide as i32 from overflowing. An empty or reversed
    // range has no positive span and shows an empty bar instead of dividing by zero.
    const double span = static_cast<double>(state.maximum) - state.minimum;
    double fraction = span > 0 ? (static_cast<double>(state.value) - state.minimum) / span : 0.0;
    fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
}

// A spin button is a GtkEntry, not a GtkRange, so it needs its own call. Callers must have checked
// for a slider or little arrows, since everything else is cast to GtkRange.
GtkAdjustment* AdjustmentOf(GtkWidget* control)
{
    if (GTK_IS_SPIN_BUTTON(control))
        return gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(control));
    return gtk_range_get_adjustment(GTK_RANGE(control));
}

// Collects the group's buttons in the order QvForEachRadioButton visits them; radio value n is
// element n - 1, for SetValue and GetValue alike.
std::vector<GtkWidget*> RadioButtons(GtkWidget* group)
{
    std::vector<GtkWidget*> buttons;
    QvForEachRadioButton(group, [&buttons](GtkWidget* button) { buttons.push_back(button); });
    return buttons;
}

// Writes the text without a change guard of its own; SetText holds one around the call. A user
// pane without a text pane ends in kQvErrCtrlStore like any other unsuitable control.
QvResult StoreText(GtkWidget* control, QvControlKind kind, const QvStringEx& text)
{
    if (kind == QvControlKind::kStaticText) {
        gtk_label_set_text(GTK_LABEL(control), QvUtf8ForGtk(text).c_str());
        return kQvOK;
    }
    if (kind == QvControlKind::kEdit) {
        gtk_entry_set_text(GTK_ENTRY(control), QvUtf8ForGtk(text).c_str());
        return kQvOK;
    }
    if (QvTextPane* pane = QvTextPane::FromPane(control)) {
        // GTK's text view breaks lines at line feeds.
        QvStringEx copy(text);
        // The line ends are converted in a copy because the caller's text is const.
        copy.FixCRLF(1);
        return pane->SetData(kTextTag, static_cast<const char*>(copy), copy.LengthBytes()) == 0 ? kQvOK
                                                                                                : kQvErrCtrlStore;
    }
    return kQvErrCtrlStore;
}

}  // namespace

// The qualified call names the version that runs: in a destructor, virtual dispatch no longer
// reaches a derived class.
QvDlgCtrl_Mac::~QvDlgCtrl_Mac()
{
    QvDlgCtrl_Mac::Detach();
}

// The cast gives null both when the map has no wrapper for the control and when its first one is
// not a QvDlgCtrl_Mac.
QvDlgCtrl_Mac* QvDlgCtrl_Mac::FirstAttached(GtkWidget* control)
{
    return control != nullptr ? dynamic_cast<QvDlgCtrl_Mac*>(QvDlgCtrlMap::First(control)) : nullptr;
}

void QvDlgCtrl_Mac::Attach(GtkWidget* newControl)
{
    // Drops the previous control first, so that its timer, image and saved labels do not carry
    // over to the new one.
    Detach();
    QvDlgCtrl::Attach(newControl);
    if (!IsAttached())
        return;
    kind = QvClassifyControl(newControl);
    // Counted after the base class has entered this wrapper, so 1 means that it is alone on the
    // control.
    const bool firstWrapper = QvDlgCtrlMap::Count(newControl) == 1;
    switch (kind) {
    case QvControlKind::kTabs:
        // Later wrappers find the tab the first one or the user chose.
        if (firstWrapper)
            static_cast<void>(SetValue(1));
        break;
    case QvControlKind::kList: AttachListView(); break;
    case QvControlKind::kUserPane: AttachUserPane(firstWrapper); break;
    default: break;
    }
}

// Calling it again, or on a wrapper that never attached, does nothing. The kind is reset last
// because the steps before it still depend on it.
void QvDlgCtrl_Mac::Detach()
{
    if (!IsAttached())
        return;
    // The timer callback gets the bare widget pointer, so it must end before this wrapper lets go
    // of the control.
    StopPulsing();
    if (kind == QvControlKind::kList)
        DetachListView();
    // The extra reference keeps the widget valid after the base class has let go of it, for the
    // image and pane clean-up below.
    GtkWidget* control = GTK_WIDGET(g_object_ref(GetControl()));
    // Counted while this wrapper is still in the map; after the base Detach the last wrapper would
    // see 0.
    const bool lastWrapper = QvDlgCtrlMap::Count(control) == 1;
    QvDlgCtrl::Detach();
    if (lastWrapper)
        ReleaseImage(control);
    if (kind == QvControlKind::kUserPane)
        DetachUserPane(control, lastWrapper);
    g_object_unref(control);
    kind = QvControlKind::kOther;
    // Cleared along with the flag, so that SetMaximum saves the labels of the next tab control
    // afresh.
    savedTabLabels.Clear();
    tabLabelsSaved = false;
    multiLine = false;
}

void QvDlgCtrl_Mac::AttachUserPane(bool firstWrapper)
{
    GtkWidget* pane = GetControl();
    const auto paneKind = QvUserPaneKind(pane);
    if (paneKind == kQvPaneKindText) {
        // One text pane per pane, shared by every wrapper.
        if (QvTextPane::FromPane(pane) == nullptr && firstWrapper)
            static_cast<void>(QvTextPane::Create(pane));
        // Asks again instead of assuming success: if no text pane could be made, the flag stays
        // false and Detach will not destroy the pane.
        multiLine = QvTextPane::FromPane(pane) != nullptr;
    } else if (paneKind == kQvPaneKindImage) {
        AttachImagePane();
    }
}

void QvDlgCtrl_Mac::DetachUserPane(GtkWidget* pane, bool lastWrapper)
{
    // The pane goes with the last wrapper of its text pane.
    if (multiLine && lastWrapper)
        gtk_widget_destroy(pane);
}

QvResult QvDlgCtrl_Mac::Enable(bool enable)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // Sets the control's own flag only. GTK also greys a control out under an insensitive parent,
    // which neither this call nor IsEnabled takes into account.
    gtk_widget_set_sensitive(GetControl(), enable);
    return kQvOK;
}

bool QvDlgCtrl_Mac::IsEnabled() const
{
    return IsAttached() && gtk_widget_get_sensitive(GetControl());
}

QvResult QvDlgCtrl_Mac::Show(bool show)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    QvSetControlVisible(GetControl(), show);
    return kQvOK;
}

bool QvDlgCtrl_Mac::IsVisible() const
{
    return IsAttached() && gtk_widget_get_visible(GetControl());
}

// A text pane takes the keyboard in its inner text view, so the focus goes there and not to the
// surrounding pane.
QvResult QvDlgCtrl_Mac::SetFocus()
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* target = GetControl();
    if (QvTextPane* pane = QvTextPane::FromPane(target))
        target = GTK_WIDGET(pane->GetView());
    gtk_widget_grab_focus(target);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetText(const QvStringEx& text)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // Stays in force until the return, so the change signals raised while the text is stored fall
    // inside it.
    QvControlChangeGuard guard(GetControl());
    return StoreText(GetControl(), kind, text);
}

QvResult QvDlgCtrl_Mac::GetText(QvStringEx& text) const
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (kind == QvControlKind::kStaticText) {
        text = gtk_label_get_text(GTK_LABEL(GetControl()));
        return kQvOK;
    }
    if (kind == QvControlKind::kEdit) {
        text = gtk_entry_get_text(GTK_ENTRY(GetControl()));
        return kQvOK;
    }
    if (const QvTextPane* pane = QvTextPane::FromPane(GetControl())) {
        size_t size = 0;
        // The first call passes no buffer and only asks for the size; the second fills a buffer of
        // that size.
        if (pane->GetData(kTextTag, nullptr, 0, &size) != 0)
            return kQvErrCtrlRead;
        std::string bytes(size, '\0');
        if (pane->GetData(kTextTag, bytes.data(), bytes.size(), &size) != 0)
            return kQvErrCtrlRead;
        // Converting from a C string ends the text at the first NUL byte.
        text = bytes.c_str();
        return kQvOK;
    }
    return kQvErrCtrlRead;
}

// Only switching on is supported: false answers kQvErrCtrlStore and leaves the present filter in
// place.
QvResult QvDlgCtrl_Mac::SetDigitsOnly(bool on)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (!on || kind != QvControlKind::kEdit)
        return kQvErrCtrlStore;
    SetKeyFilter(GetControl(), QvEditKeyFilter::kDigitsOnly, 0);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetMaxLength(u32 length)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (kind != QvControlKind::kEdit)
        return kQvErrCtrlStore;
    SetKeyFilter(GetControl(), QvEditKeyFilter::kMaxLength, length);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetReadOnly(bool on)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (kind == QvControlKind::kEdit) {
        gtk_editable_set_editable(GTK_EDITABLE(GetControl()), !on);
        return kQvOK;
    }
    if (QvTextPane* pane = QvTextPane::FromPane(GetControl())) {
        // Read-only panes draw no focus ring.
        const u8 readOnly = on ? 1 : 0;
        const u8 focusRing = on ? 0 : 1;
        // The focus ring is set only once the read-only flag has been accepted; a failure of
        // either one is reported as kQvErrCtrlStore.
        if (pane->SetData(kReadOnlyTag, &readOnly, 1) != 0 || pane->SetData(kFocusRingTag, &focusRing, 1) != 0)
            return kQvErrCtrlStore;
        return kQvOK;
    }
    return kQvErrCtrlStore;
}

QvResult QvDlgCtrl_Mac::SetTitle(const QvStringEx& title)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // Tests the GTK class rather than the kind, because a GtkCheckButton is a GtkButton too and
    // takes its label the same way.
    if (!GTK_IS_BUTTON(GetControl()))
        return kQvErrCtrlStore;
    gtk_button_set_label(GTK_BUTTON(GetControl()), QvUtf8ForGtk(title).c_str());
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::GetTitle(QvStringEx& title) const
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (!GTK_IS_BUTTON(GetControl()))
        return kQvErrCtrlRead;
    title = gtk_button_get_label(GTK_BUTTON(GetControl()));
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetDefault(bool on)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* button = GetControl();
    // Returns the topmost ancestor, which is no window while the button is not yet placed in one;
    // hence the check below.
    GtkWidget* toplevel = gtk_widget_get_toplevel(button);
    if (kind != QvControlKind::kPushButton || !GTK_IS_WINDOW(toplevel))
        return kQvErrCtrlStore;
    if (on) {
        // GTK refuses a default widget that lacks this flag, so it has to come before
        // gtk_window_set_default.
        gtk_widget_set_can_default(button, TRUE);
        gtk_window_set_default(GTK_WINDOW(toplevel), button);
    } else if (gtk_window_get_default_widget(GTK_WINDOW(toplevel)) == button) {
        gtk_window_set_default(GTK_WINDOW(toplevel), nullptr);
    }
    gtk_widget_queue_draw(button);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetCheck(bool on)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (kind != QvControlKind::kCheckBox)
        return kQvErrCtrlStore;
    // Setting the toggle emits its signals at once, within the guard's lifetime.
    QvControlChangeGuard guard(GetControl());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(GetControl()), on);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::GetCheck(bool& on) const
{
    if (!IsAttached()) {
        on = false;
        return kQvErrNotAttached;
    }
    if (kind != QvControlKind::kCheckBox)
        return kQvErrCtrlRead;
    on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(GetControl()));
    return kQvOK;
}

// Takes values in the dialog's terms and converts them for each kind. A popup turns a value out of
// range into no selection, while radio groups and tab controls refuse it and stay as they are.
QvResult QvDlgCtrl_Mac::SetValue(i32 value)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* control = GetControl();
    QvControlChangeGuard guard(control);
    switch (kind) {
    case QvControlKind::kPopup: {
        const i32 count = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(control)), nullptr);
        // With 3 items, value 3 selects row 2, while 0 and 4 both give -1, GTK's no selection.
        gtk_combo_box_set_active(GTK_COMBO_BOX(control), value >= 1 && value <= count ? value - 1 : -1);
        return kQvOK;
    }
    case QvControlKind::kRadioGroup: {
        const std::vector<GtkWidget*> buttons = RadioButtons(control);
        if (value < 1 || static_cast<size_t>(value) > buttons.size())
            return kQvErrCtrlStore;
        // GTK switches off the group's other button by itself.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[value - 1]), TRUE);
        return kQvOK;
    }
    case QvControlKind::kProgress: {
        if (value < 0) {
            // The stored value is kept, but the bar no longer shows it. After 40, -1, 40 the
            // second 40 equals the stored value and is drawn only because of this flag.
            ProgressOf(control).stale = true;
            // Repeated negative values keep the running timer; a second one would overwrite the
            // only id by which the first can be stopped.
            if (pulseTimer == 0)
                pulseTimer = g_timeout_add(
                    kPulseMilliseconds,
                    [](gpointer bar) -> gboolean {
                        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
                        return G_SOURCE_CONTINUE;
                    },
                    control);
            return kQvOK;
        }
        // Has to come before the early return below, or the bar would go on pulsing under a value
        // that has arrived.
        StopPulsing();
        ProgressState& state = ProgressOf(control);
        // The value the bar already shows: GTK would lay the bar out and
        // draw it again for nothing, once per report of a long download.
        if (value == state.value && !state.stale)
            return kQvOK;
        state.value = value;
        ShowProgress(control, state);
        return kQvOK;
    }
    case QvControlKind::kSlider:
    // The adjustment clamps the value to its own limits, so one out of range is not an error.
    case QvControlKind::kLittleArrows: gtk_adjustment_set_value(AdjustmentOf(control), value); return kQvOK;
    case QvControlKind::kTabs: {
        // Tabs are found by control id, not by page index, so value n need not be page n - 1 of
        // the notebook.
        GtkWidget* pane = TabPane(value);
        if (pane == nullptr)
            return kQvErrCtrlStore;
        GtkNotebook* notebook = GTK_NOTEBOOK(control);
        GtkWidget* shown = gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook));
        if (shown != pane) {
            // The focus has to leave the old page while it is still showing. When the wanted page
            // is already shown, the focus stays where it is.
            QvClearFocusWithin(shown);
            gtk_notebook_set_current_page(notebook, gtk_notebook_page_num(notebook, pane));
        }
        return kQvOK;
    }
    default: return kQvErrCtrlStore;
    }
}

// The inverse of SetValue, in the same numbering from 1. An unsuitable kind sets value to 0 along
// with the error.
QvResult QvDlgCtrl_Mac::GetValue(i32& value) const
{
    if (!IsAttached()) {
        value = 0;
        return kQvErrNotAttached;
    }
    GtkWidget* control = GetControl();
    switch (kind) {
    // GTK answers -1 for no active row, which becomes 0.
    case QvControlKind::kPopup: value = gtk_combo_box_get_active(GTK_COMBO_BOX(control)) + 1; return kQvOK;
    case QvControlKind::kRadioGroup: {
        const std::vector<GtkWidget*> buttons = RadioButtons(control);
        value = 0;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(buttons[i])))
                value = static_cast<i32>(i + 1);
        return kQvOK;
    }
    // While the bar pulses, this is still the last value that was stored.
    case QvControlKind::kProgress: value = ProgressOf(control).value; return kQvOK;
    case QvControlKind::kSlider:
    case QvControlKind::kLittleArrows:
        value = static_cast<i32>(gtk_adjustment_get_value(AdjustmentOf(control)));
        return kQvOK;
    case QvControlKind::kTabs: {
        GtkNotebook* notebook = GTK_NOTEBOOK(control);
        GtkWidget* page = gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook));
        value = 0;
        // Looks for the tab number whose pane is the current page. Numbers run only up to the page
        // count, and value stays 0 when none matches.
        for (i32 tab = 1; tab <= gtk_notebook_get_n_pages(notebook); ++tab)
            if (page != nullptr && TabPane(tab) == page)
                value = tab;
        return kQvOK;
    }
    default: value = 0; return kQvErrCtrlRead;
    }
}

QvResult QvDlgCtrl_Mac::SetRange(i32 minimum, i32 maximum)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* control = GetControl();
    QvControlChangeGuard guard(control);
    if (kind == QvControlKind::kProgress) {
        ProgressState& state = ProgressOf(control);
        state.minimum = minimum;
        state.maximum = maximum;
        // Drawing a fraction would interrupt the pulsing, so a pulsing bar takes up the new range
        // with its next value from 0 up.
        if (pulseTimer == 0)
            ShowProgress(control, state);
        return kQvOK;
    }
    if (kind == QvControlKind::kSlider || kind == QvControlKind::kLittleArrows) {
        GtkAdjustment* adjustment = AdjustmentOf(control);
        gtk_adjustment_set_lower(adjustment, minimum);
        gtk_adjustment_set_upper(adjustment, maximum);
        // Changing the limits does not move the value, so it is set again to be clamped: with no
        // page size, 80 becomes 50 when the range shrinks to 0 to 50.
        gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment));
        return kQvOK;
    }
    return kQvErrCtrlStore;
}

QvResult QvDlgCtrl_Mac::GetRange(i32& minimum, i32& maximum) const
{
    if (!IsAttached()) {
        minimum = -1;
        maximum = -1;
        return kQvErrNotAttached;
    }
    GtkWidget* control = GetControl();
    if (kind == QvControlKind::kProgress) {
        minimum = ProgressOf(control).minimum;
        maximum = ProgressOf(control).maximum;
        return kQvOK;
    }
    if (kind == QvControlKind::kSlider || kind == QvControlKind::kLittleArrows) {
        minimum = static_cast<i32>(gtk_adjustment_get_lower(AdjustmentOf(control)));
        maximum = static_cast<i32>(gtk_adjustment_get_upper(AdjustmentOf(control)));
        return kQvOK;
    }
    return kQvErrCtrlRead;
}

void QvDlgCtrl_Mac::StopPulsing()
{
    if (pulseTimer != 0)
        g_source_remove(pulseTimer);
    // Zero marks no timer; it keeps a second call from removing a source that is gone and lets
    // SetValue start a new one.
    pulseTimer = 0;
}

QvResult QvDlgCtrl_Mac::AppendMenuItem(const QvStringEx& text)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // The text calls exist only for GtkComboBoxText, so a popup built on a plain GtkComboBox is
    // refused. The two delete operations make the same check.
    if (!GTK_IS_COMBO_BOX_TEXT(GetControl()) || kind != QvControlKind::kPopup)
        return kQvErrCtrlRefused;
    QvControlChangeGuard guard(GetControl());
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(GetControl()), QvUtf8ForGtk(text).c_str());
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::DeleteMenuItem(u32 position)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (!GTK_IS_COMBO_BOX_TEXT(GetControl()) || kind != QvControlKind::kPopup)
        return kQvErrCtrlRefused;
    GtkComboBox* combo = GTK_COMBO_BOX(GetControl());
    const i32 count = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr);
    // Refusing 0 here keeps position - 1 below from wrapping around.
    if (position == 0 || position > static_cast<u32>(count))
        return kQvErrCtrlRefused;
    // The combo box follows its active row, so an item before the selected
    // one leaves the same item selected, and the selected one none.
    QvControlChangeGuard guard(GetControl());
    gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(combo), static_cast<gint>(position - 1));
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::DeleteAllMenuItems()
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (!GTK_IS_COMBO_BOX_TEXT(GetControl()) || kind != QvControlKind::kPopup)
        return kQvErrCtrlRefused;
    // Clearing the list also drops the selection, a change that the guard has to cover.
    QvControlChangeGuard guard(GetControl());
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(GetControl()));
    return kQvOK;
}

// Shows tabs 1 to count and hides the others without removing pages, so a later call with a higher
// count brings them back with their saved labels. With count 0 every pane is hidden and the
// current tab is not moved first.
QvResult QvDlgCtrl_Mac::SetMaximum(u32 count)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (kind != QvControlKind::kTabs)
        return kQvErrCtrlStore;
    GtkNotebook* notebook = GTK_NOTEBOOK(GetControl());
    const u32 tabs = static_cast<u32>(gtk_notebook_get_n_pages(notebook));
    if (!tabLabelsSaved) {
        for (u32 tab = 1; tab <= tabs; ++tab) {
            GtkWidget* pane = TabPane(tab);
            const char* label = pane != nullptr ? gtk_notebook_get_tab_label_text(notebook, pane) : nullptr;
            // A number without a pane still takes a slot, so that label tab - 1 belongs to that
            // tab in the loop below.
            savedTabLabels.Append(QvStringEx(label));
        }
        tabLabelsSaved = true;
    }
    QvControlChangeGuard guard(GetControl());
    i32 value = 0;
    // Moves to the last remaining tab before any pane is hidden. With tab 4 of 5 current and count
    // 2, tab 2 is selected first and then panes 3 to 5 are hidden.
    if (GetValue(value) == kQvOK && count >= 1 && static_cast<u32>(value) > count)
        static_cast<void>(SetValue(static_cast<i32>(count)));
    for (u32 tab = 1; tab <= tabs; ++tab) {
        GtkWidget* pane = TabPane(tab);
        if (pane == nullptr)
            continue;
        QvSetControlVisible(pane, tab <= count);
        if (tab <= count && tab <= savedTabLabels.GetCount())
            gtk_notebook_set_tab_label_text(notebook, pane, *savedTabLabels.Get(tab - 1));
    }
    return kQvOK;
}

// Gives the highest visible tab number, not how many are visible: with only panes 1 and 3 showing,
// the answer is 3.
QvResult QvDlgCtrl_Mac::GetMaximum(u32& count) const
{
    if (!IsAttached()) {
        count = 0;
        return kQvErrNotAttached;
    }
    if (kind != QvControlKind::kTabs)
        return kQvErrCtrlRead;
    u32 shown = 0;
    const u32 tabs = static_cast<u32>(gtk_notebook_get_n_pages(GTK_NOTEBOOK(GetControl())));
    for (u32 tab = 1; tab <= tabs; ++tab) {
        GtkWidget* pane = TabPane(tab);
        if (pane != nullptr && gtk_widget_get_visible(pane))
            shown = tab;
    }
    count = shown;
    return kQvOK;
}

GtkWidget* QvDlgCtrl_Mac::GetSubControl(u32 tab, u32 id) const
{
    // The tab number is added to the signature's last character, the digit 0, so tab 3 looks under
    // 7PN3. Above 9 there is no digit left.
    if (!IsAttached() || tab > 9)
        return nullptr;
    return FindWindowControl(QvFourCC("7PN0") + tab, id);
}

// Needs an attached tab control, because the control is cast to a notebook.
GtkWidget* QvDlgCtrl_Mac::TabPane(u32 tab) const
{
    GtkWidget* pane = FindWindowControl(QvFourCC("7PAN"), tab);
    // The lookup covers the whole window, so a widget that is not a page of this notebook is
    // turned away here.
    if (pane == nullptr || gtk_notebook_page_num(GTK_NOTEBOOK(GetControl()), pane) < 0)
        return nullptr;
    return pane;
}

// Goes from the control up to its window and looks the id up in that window's builder. The result
// is null while the control is outside a window, or when the window has no TWindowOstrap or no
// builder.
GtkWidget* QvDlgCtrl_Mac::FindWindowControl(u32 signature, u32 id) const
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(GetControl());
    const TWindowOstrap* window = GTK_IS_WINDOW(toplevel) ? TWindowOstrap::FromWindow(GTK_WINDOW(toplevel)) : nullptr;
    if (window == nullptr || window->GetBuilder() == nullptr)
        return nullptr;
    GObject* found = gtk_builder_get_object(window->GetBuilder(), QvControlId::Format(signature, id).c_str());
    // The type check fails for null too, so an unknown id gives null.
    return GTK_IS_WIDGET(found) ? GTK_WIDGET(found) : nullptr;
}

// Serves switches made by the user; SetValue clears the focus itself when the program switches
// tabs.
void QvDlgCtrl_Mac::OnControlEvent(const QvPlatformEvent& event)
{
    // A tab control's hit comes before the switch: the focus leaves the pane
    // that is about to hide.
    if (kind == QvControlKind::kTabs && event.type == QvPlatformEvents::kControlHit) {
        GtkNotebook* notebook = GTK_NOTEBOOK(GetControl());
        QvClearFocusWithin(gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook)));
    }
}
