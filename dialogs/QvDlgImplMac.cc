#include "QvDlgImplMac.h"

#include "QvCentring.h"
#include "QvControlId.h"
#include "QvDialogCodes.h"
#include "QvDialogLayer.h"
#include "QvDialogLink.h"
#include "QvDialogParent.h"
#include "QvFieldKeys.h"
#include "QvModalRuns.h"
#include "QvOstrapDialog.h"
#include "QvScopeExit.h"
#include "QvUiThread.h"

namespace {

using namespace QvPlatformEvents;

// The kinds whose every user change is a control event; text fields report
// typing instead, other kinds only reach HandleCarbonEvent.
bool RaisesControlEvent(QvControlKind kind)
{
    switch (kind) {
    case QvControlKind::kCheckBox:
    case QvControlKind::kPopup:
    case QvControlKind::kRadioGroup:
    case QvControlKind::kSlider:
    case QvControlKind::kLittleArrows:
        return true;
    default:
        return false;
    }
}

}  // namespace

QvDlgImplMac::QvDlgImplMac(QvOstrapDialog& dialog, QvDialogLink& link, const char* interfaceName,
                           const char* windowName, u32 signature, GtkWindow* parent, bool quitOnClose)
    : TWindowOstrap(interfaceName, windowName),
      dialog(dialog),
      link(link),
      parent(parent),
      signature(signature),
      quitOnClose(quitOnClose)
{
    if (parent != nullptr)
        g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&this->parent));
    if (GetWindowRef() != nullptr)
        signals = std::make_unique<QvWindowSignals>(GetBuilder(), GetWindowRef(), signature, *this);
}

QvDlgImplMac::QvDlgImplMac(QvOstrapDialog& dialog, QvDialogLink& link) : dialog(dialog), link(link) {}

QvDlgImplMac::~QvDlgImplMac()
{
    if (parent != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
    // No event may reach this object while its bases take the window down.
    signals.reset();
}

i32 QvDlgImplMac::DoModal(bool center)
{
    if (GetWindowRef() == nullptr)
        return kQvErrNoDlgImpl;
    if (runs.IsRunning())
        return kQvErrFailure;
    result = kQvDlgResultCancel;
    // A quitting program asks nothing more.
    if (QvModalRuns::Quitting())
        return result;
    const u32 run = runs.Begin(QvRunTracker::Mode::kModal);
    if (!dialog.OnInit()) {
        runs.End();
        return kQvDlgResultCancel;
    }
    // A request made for this run before it started ends it before it shows.
    FinishIfHeld(run);
    if (runs.IsRunning()) {
        gtk_window_set_modal(GetWindowRef(), TRUE);
        // A run its caller gave no parent stands over the window the user is
        // at, never loose at the screen's corner.
        PrepareAndShow(center, parent != nullptr ? parent : QvDialogParent::For(GetWindowRef()));
        // A quit ends the run as Cancel, without the dialog's own say.
        const QvModalRuns::Open open(GetWindowRef(), [this] { FinishRun(kQvDlgResultCancel); });
        RunModalLoop();
    }
    // The window lives on, hidden, with its controls: callers read them after the run.
    Hide();
    gtk_window_set_modal(GetWindowRef(), FALSE);
    Close();
    return result;
}

QvResult QvDlgImplMac::DoModeless(bool center)
{
    if (GetWindowRef() == nullptr)
        return kQvErrNoDlgImpl;
    if (runs.IsRunning())
        return kQvErrFailure;
    const u32 run = runs.Begin(QvRunTracker::Mode::kModeless);
    static_cast<void>(dialog.OnInit());
    FinishIfHeld(run);
    // Ended already: by a request made before the run, or by OnInit itself.
    if (!runs.IsRunning())
        return kQvOK;
    gtk_window_set_modal(GetWindowRef(), FALSE);
    PrepareAndShow(center, parent);
    return kQvOK;
}

void QvDlgImplMac::EndDlg(i32 value)
{
    const u32 run = runs.FinishTarget();
    if (run == 0)
        return;
    if (QvUiThread::IsCurrent() && runs.IsModelessRunning()) {
        FinishRun(value);
        return;
    }
    link.QueueFinish(run, value);
}

QvResult QvDlgImplMac::Wake()
{
    link.QueueWake();
    return kQvOK;
}

QvResult QvDlgImplMac::SetTitle(const QvStringEx& title)
{
    if (GetWindowRef() == nullptr)
        return kQvErrNoDlgImpl;
    TWindowOstrap::SetTitle(title);
    return kQvOK;
}

GtkWidget* QvDlgImplMac::GetControl(u32 id)
{
    if (GetBuilder() == nullptr)
        return nullptr;
    GObject* object = gtk_builder_get_object(GetBuilder(), QvControlId::Format(signature, id).c_str());
    return GTK_IS_WIDGET(object) ? GTK_WIDGET(object) : nullptr;
}

void QvDlgImplMac::DrawControls()
{
    if (GetWindowRef() != nullptr)
        gtk_widget_queue_draw(GTK_WIDGET(GetWindowRef()));
}

void QvDlgImplMac::ShowWindow(bool show)
{
    if (show)
        Show(false);
    else
        Hide();
}

bool QvDlgImplMac::IsVisible()
{
    return GetWindowRef() != nullptr && gtk_widget_get_visible(GTK_WIDGET(GetWindowRef()));
}

bool QvDlgImplMac::HandleEvent(const QvPlatformEvent& event)
{
    if (event.type == kWindowClose) {
        OnCloseBox();
        return true;
    }
    if (event.type == kCommandProcess)
        return DispatchCommand(event.command);
    if (event.type == kRawKeyDown && SeesEventType(kRawKeyDown))
        return OnRawKeyDown(event);
    if (event.type == kControlHit && SeesEventType(kControlHit))
        return OnControlHit(event);
    if (event.type == kControlSetFocusPart) {
        if (!focusEventsMuted && SeesEventType(kControlSetFocusPart))
            SendControlEvent(kQvEventControlFocus, event.controlNumber, event.focusGained ? 1 : 0);
        return TWindowOstrap::HandleEvent(event);
    }
    if (SeesEventType(event.type) && dialog.HandleCarbonEvent(event))
        return true;
    return TWindowOstrap::HandleEvent(event);
}

void QvDlgImplMac::AddEventTypes(u32 count, const QvPlatformEventType* types)
{
    TWindowOstrap::AddEventTypes(count, types);
}

void QvDlgImplMac::OnFinishRequest(u32 run, i32 value)
{
    if (runs.Classify(run, value) == QvRunTracker::Verdict::kEndsCurrentRun)
        FinishRun(value);
}

void QvDlgImplMac::PrepareAndShow(bool center, GtkWindow* above)
{
    if (above != nullptr)
        gtk_window_set_transient_for(GetWindowRef(), above);
    if (center)
        CenterOn(above);
    static constexpr QvPlatformEventType kRunTypes[] = {kControlHit, kRawKeyDown, kControlSetFocusPart};
    AddEventTypes(3, kRunTypes);
    ShowForRun();
}

void QvDlgImplMac::CenterOn(GtkWindow* parent)
{
    GtkWindow* window = GetWindowRef();
    if (parent == nullptr) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return;
    }
    if (gtk_window_get_type_hint(parent) != GDK_WINDOW_TYPE_HINT_UTILITY) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        return;
    }
    // A floating parent: where its content cannot be read, the window stays.
    GdkWindow* parentSurface = gtk_widget_get_window(GTK_WIDGET(parent));
    if (parentSurface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(parent)))
        return;
    QvScreenRect parentContent{};
    gdk_window_get_origin(parentSurface, &parentContent.x, &parentContent.y);
    parentContent.width = gdk_window_get_width(parentSurface);
    parentContent.height = gdk_window_get_height(parentSurface);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    QvScreenPoint contentOffset{0, 0};
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(own, &frame);
        gdk_window_get_origin(own, &contentOffset.x, &contentOffset.y);
        contentOffset = {contentOffset.x - frame.x, contentOffset.y - frame.y};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(parentSurface), parentSurface),
                             &area);
    const QvScreenPoint at = QvCenterOnFloatingParent(parentContent, width, height, contentOffset,
                                                      {area.x, area.y, area.width, area.height});
    gtk_window_move(window, at.x, at.y);
}

void QvDlgImplMac::ShowForRun()
{
    const bool initialFocus = !dialog.HasNoInitialFocus();
    {
        // The focus starts again from the first control, whatever an earlier
        // run left; the run's own moves of it are no user's doing.
        focusEventsMuted = true;
        const QvScopeExit unmute([this] { focusEventsMuted = false; });
        gtk_window_set_focus(GetWindowRef(), nullptr);
        if (!initialFocus) {
            Show(false);
            return;
        }
    }
    Show(true);
}

void QvDlgImplMac::RunModalLoop()
{
    modalLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(modalLoop);
    g_main_loop_unref(modalLoop);
    modalLoop = nullptr;
}

void QvDlgImplMac::FinishIfHeld(u32 run)
{
    if (const auto held = runs.TakeHeld(run))
        FinishRun(*held);
}

void QvDlgImplMac::EndRun(ModelessEnd modelessEnd)
{
    if (!runs.IsRunning())
        return;
    const bool modeless = runs.IsModelessRunning();
    runs.End();
    dialog.OnDestroy();
    if (!modeless) {
        if (modalLoop != nullptr)
            g_main_loop_quit(modalLoop);
        return;
    }
    if (modelessEnd == ModelessEnd::kDispose) {
        // Kept, disconnected: this may run inside one of its handlers.
        signals->Disconnect();
        DisposeWindow();
    } else {
        Hide();
    }
    if (quitOnClose)
        QvDialogLayer::SendQuit();
}

void QvDlgImplMac::FinishRun(i32 value)
{
    result = value;
    EndRun(ModelessEnd::kDispose);
}

void QvDlgImplMac::OnCloseBox()
{
    if (!runs.IsRunning()) {
        Hide();
        return;
    }
    if (dialog.OnCancel())
        EndRun(ModelessEnd::kHide);
}

bool QvDlgImplMac::DispatchCommand(u32 command)
{
    // The ending commands: the hook may refuse; a window without a run has
    // nothing to end.
    auto end = [this](bool (QvOstrapDialog::*accepts)(), i32 value) {
        if (runs.IsRunning() && (dialog.*accepts)()) {
            result = value;
            EndRun(ModelessEnd::kHide);
        }
        return true;
    };
    switch (command) {
    case kQvCommandOK:
        return end(&QvOstrapDialog::OnOK, kQvDlgResultOK);
    case kQvCommandNo:
        return end(&QvOstrapDialog::OnNo, kQvDlgResultNo);
    case kQvCommandCancel:
    case kQvCommandClose:
    case kQvCommandQuit:
        return end(&QvOstrapDialog::OnCancel, kQvDlgResultCancel);
    default:
        return dialog.OnCommand(command) || TWindowOstrap::HandleCommand(command);
    }
}

bool QvDlgImplMac::OnRawKeyDown(const QvPlatformEvent& event)
{
    if (QvIsTextControl(event.controlKind)) {
        // Sent before GTK hands the key to the field, which therefore still
        // holds the text it had before the key.
        const QvFieldKey key = QvClassifyFieldKey(event.keyval);
        if (key == QvFieldKey::kTyping)
            SendControlEvent(kQvEventControlUsed, event.controlNumber, 0);
        if (key == QvFieldKey::kEnter) {
            // Return ends the field's editing (the field never sees it), then
            // presses the default button, as GTK users expect.
            gtk_window_set_focus(GetWindowRef(), nullptr);
            if (!dialog.HandleCarbonEvent(event))
                static_cast<void>(gtk_window_activate_default(GetWindowRef()));  // none: Return does nothing more
            return true;
        }
    }
    if (dialog.HandleCarbonEvent(event))
        return true;
    // Escape is a modal dialog's Cancel, or its close box where it has none.
    if (event.keyval == GDK_KEY_Escape && runs.IsRunning() && !runs.IsModelessRunning()) {
        OnCloseBox();
        return true;
    }
    return TWindowOstrap::HandleEvent(event);
}

bool QvDlgImplMac::OnControlHit(const QvPlatformEvent& event)
{
    if (RaisesControlEvent(event.controlKind))
        SendControlEvent(kQvEventControlUsed, event.controlNumber, 0);
    return dialog.HandleCarbonEvent(event) || TWindowOstrap::HandleEvent(event);
}

void QvDlgImplMac::SendControlEvent(u32 id, u32 controlNumber, i32 third)
{
    static_cast<void>(dialog.SendEvent(QvEVENT(id, i32(GetWindowHandle()), i32(controlNumber), third)));
}
