/*
 * Forwards window operations to the implementation and answers an error, null or zero when there
 * is none. Events take another path: PostEvent and PostUnique put them into the queue and wake the
 * implementation, and ProcessEvents drains them into OnDlgEvent. Control state goes through the
 * wrapper attached to the widget where there is one, else straight to the widget.
 */
#include "QvOstrapDialog.h"

#include "QvControlVisibility.h"
#include "QvDlgCtrl_Mac.h"
#include "QvDlgImplMac.h"
#include "QvUiThread.h"

namespace {

constexpr int kPumpIterations = 64;

[[nodiscard]] QvResult SetControlState(GtkWidget* control, void (*set)(GtkWidget*, gboolean), bool value)
{
    if (control == nullptr)
        return kQvErrNoControl;
    set(control, value);
    return kQvOK;
}

}  // namespace

QvOstrapDialog::QvOstrapDialog(const char* interfaceName, const char* windowName, u32 signature,
                               GtkWindow* parent, QvDialogFlags flags)
    : link(QvDialogLink::Create(*this))
{
    const bool quitOnClose = (u32(flags) & u32(QvDialogFlags::kQuitOnClose)) != 0;
    auto loaded = std::make_unique<QvDlgImplMac>(*this, *link, interfaceName, windowName, signature, parent,
                                                 quitOnClose);
    // A window that did not load leaves impl null, the state the forwarding methods test for; the
    // rejected implementation is destroyed when the constructor ends.
    if (loaded->GetWndRef() != nullptr)
        impl = std::move(loaded);
}

QvOstrapDialog::QvOstrapDialog()
    : link(QvDialogLink::Create(*this)), impl(std::make_unique<QvDlgImplMac>(*this, *link))
{
}

QvOstrapDialog::~QvOstrapDialog()
{
    // This body runs before the members are destroyed, so the link lets go while the queue and the
    // implementation still exist.
    link->Clear();
}

i32 QvOstrapDialog::DoModal(bool center)
{
    return impl ? impl->DoModal(center) : kQvErrNoDlgImpl;
}

QvResult QvOstrapDialog::DoModeless(bool center)
{
    return impl ? impl->DoModeless(center) : kQvErrNoDlgImpl;
}

QvResult QvOstrapDialog::SendEvent(const QvEVENT& event)
{
    // Bypasses the queue, so this event overtakes those already waiting. The handler's own result
    // is dropped.
    static_cast<void>(OnDlgEvent(event));
    return kQvOK;
}

void QvOstrapDialog::EndDlg(i32 result)
{
    EndImplementationRun(result);
}

QvResult QvOstrapDialog::ProcessEvents()
{
    QvResult last = kQvOK;
    QvEVENT event;
    // A handler must not post a new event on every call, or this loop does not end.
    while (queue.GetNextEvent(event))
        last = OnDlgEvent(event);
    return last;
}

QvResult QvOstrapDialog::Wake()
{
    return WakeImplementation();
}

GtkWindow* QvOstrapDialog::GetWndRef() const
{
    return impl ? impl->GetWndRef() : nullptr;
}

u32 QvOstrapDialog::GetWndHandle() const
{
    return impl ? impl->GetWndHandle() : 0;
}

QvResult QvOstrapDialog::SetTitle(const QvStringEx& title)
{
    return impl ? impl->SetTitle(title) : kQvErrNoDlgImpl;
}

GtkWidget* QvOstrapDialog::GetControl(u32 id) const
{
    return impl ? impl->GetControl(id) : nullptr;
}

void QvOstrapDialog::Redraw()
{
    if (impl)
        impl->DrawControls();
}

void QvOstrapDialog::AddEventTypes(u32 count, const QvPlatformEventType* types)
{
    if (impl)
        impl->AddEventTypes(count, types);
}

QvResult QvOstrapDialog::PostEvent(const QvEVENT& event)
{
    if (!queue.Post(event))
        return kQvErrFailure;
    // The event is already queued, so a wake that fails for want of an implementation does not
    // make the post an error.
    static_cast<void>(WakeImplementation());
    return kQvOK;
}

QvResult QvOstrapDialog::PostUnique(const QvEVENT& event)
{
    if (!queue.PostOnce(event, nullptr, true))
        return kQvErrFailure;
    static_cast<void>(WakeImplementation());
    return kQvOK;
}

QvResult QvOstrapDialog::PumpEvents()
{
    if (!QvUiThread::IsCurrent())
        return kQvErrFailure;
    bool dispatched = false;
    // The iteration stands left of the || so that it still runs once dispatched is true; the other
    // way round, the short circuit would skip it. The cap returns control even when sources keep
    // becoming ready.
    for (int i = 0; i < kPumpIterations && g_main_context_pending(nullptr); ++i)
        dispatched = g_main_context_iteration(nullptr, FALSE) || dispatched;
    return dispatched ? kQvOK : kQvErrFailure;
}

bool QvOstrapDialog::IsControlVisible(u32 id) const
{
    GtkWidget* control = GetControl(id);
    // The wrapper's answer goes before the widget's flag. ShowControl makes the same choice, so
    // reading and writing use the same place.
    if (QvDlgCtrl_Mac* wrapper = QvDlgCtrl_Mac::FirstAttached(control))
        return wrapper->IsVisible();
    return control != nullptr && gtk_widget_get_visible(control);
}

bool QvOstrapDialog::IsControlEnabled(u32 id) const
{
    GtkWidget* control = GetControl(id);
    if (QvDlgCtrl_Mac* wrapper = QvDlgCtrl_Mac::FirstAttached(control))
        return wrapper->IsEnabled();
    // This is the widget's own flag: a control inside an insensitive container still answers true.
    return control != nullptr && gtk_widget_get_sensitive(control);
}

QvResult QvOstrapDialog::ShowControl(u32 id, bool show)
{
    GtkWidget* control = GetControl(id);
    if (QvDlgCtrl_Mac* wrapper = QvDlgCtrl_Mac::FirstAttached(control))
        return wrapper->Show(show);
    return SetControlState(
        control, [](GtkWidget* hidden, gboolean visible) { QvSetControlVisible(hidden, visible); }, show);
}

QvResult QvOstrapDialog::EnableControl(u32 id, bool enable)
{
    GtkWidget* control = GetControl(id);
    if (QvDlgCtrl_Mac* wrapper = QvDlgCtrl_Mac::FirstAttached(control))
        return wrapper->Enable(enable);
    return SetControlState(control, gtk_widget_set_sensitive, enable);
}

QvResult QvOstrapDialog::WakeImplementation()
{
    return impl ? impl->Wake() : kQvErrNoDlgImpl;
}

void QvOstrapDialog::EndImplementationRun(i32 result)
{
    if (impl)
        impl->EndDlg(result);
}

void QvOstrapDialog::OnFinishRequest(u32 run, i32 result)
{
    if (impl)
        impl->OnFinishRequest(run, result);
}
