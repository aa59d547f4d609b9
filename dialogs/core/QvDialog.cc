#include "QvDialog.h"

#include "PzDialog.h"
#include "QvDialogCodes.h"
#include "QvLockHold.h"
#include "QvNullCtrl.h"

QvDialog::QvDialog(QvDlgImplMaker makeImpl, void* resourceRef, const char* windowName, void* parent)
    : resourceRef(resourceRef)
{
    if (makeImpl != nullptr)
        impl.reset(makeImpl(*this, resourceRef, windowName, parent));
    // No one could deliver an event: none is ever queued.
    if (!impl)
        events.Close();
}

QvDialog::~QvDialog()
{
    // Moved out first, so that the platform side, while it goes, finds the
    // dialog without one.
    std::unique_ptr<QvDlgImpl> going;
    {
        // A post or an end under way finishes with the platform side before
        // it goes.
        const QvLockHold ends(endLock);
        const QvPostGate::Alone posts(postGate);
        // A post that comes too late finds the queue closed, never the
        // platform side gone.
        events.Close();
        going = std::move(impl);
    }
    going.reset();
    DeleteControls();
}

i32 QvDialog::DoModal(bool center)
{
    if (!impl)
        return kQvErrNoDlgImpl;
    impl->BeginModal();
    if (!OnInit()) {
        OnDestroy();
        return impl->RefusedInitResult(true);
    }
    const i32 result = impl->DoModal(center);
    OnDestroy();
    return result;
}

QvResult QvDialog::DoModeless(bool center)
{
    if (!impl)
        return kQvErrNoDlgImpl;
    if (!OnInit()) {
        OnDestroy();
        return impl->RefusedInitResult(false);
    }
    return impl->DoModeless(center);
}

void QvDialog::EndDlg(i32 result)
{
    // Like a post, an end from a worker finishes with the platform side
    // before the destructor lets it go.
    const QvLockHold hold(endLock);
    if (impl)
        impl->EndDlg(result);
}

bool QvDialog::OnInit()
{
    if (impl)
        impl->CreateControls(controls);
    return true;
}

void QvDialog::OnDestroy()
{
    {
        // Waits for the posts under way, so none reaches the platform side
        // after.
        const QvPostGate::Alone hold(postGate);
        events.Close();
    }
    DestroyTimer();
    DeleteControls();
}

bool QvDialog::OnCommand(u32)
{
    return false;
}

void QvDialog::OnControlChange(u32, bool) {}

void QvDialog::OnFocusChange(u32, bool) {}

void QvDialog::OnDlgEvent(u32, i32, i32, i32, void*, void*) {}

void QvDialog::OnTimer(u64) {}

bool QvDialog::OnOK()
{
    return true;
}

bool QvDialog::OnCancel()
{
    return true;
}

bool QvDialog::OnNo()
{
    return true;
}

void* QvDialog::GetWndRef()
{
    return impl ? impl->GetWndRef() : nullptr;
}

QvResult QvDialog::SetDialogTitle(const char* title)
{
    return impl ? impl->SetTitle(title) : kQvErrNoDlgImpl;
}

void QvDialog::ShowDlg(bool show)
{
    if (impl)
        impl->Show(show);
}

bool QvDialog::IsDlgVisible()
{
    return impl && impl->IsVisible();
}

void QvDialog::CreateTimer(u32 intervalMs)
{
    if (impl)
        impl->CreateTimer(intervalMs);
}

void QvDialog::DestroyTimer()
{
    if (impl)
        impl->DestroyTimer();
}

i32 QvDialog::PostDlgEvent(u32 code, i32 arg1, i32 arg2, i32 arg3, void* ptr1, void* ptr2)
{
    // A full queue refuses before the gate, so posts retried against it do
    // not hold up the end.
    if (events.WasFull())
        return 0;
    const QvPostGate::Shared hold(postGate);
    // The queue is closed without a platform side, so one is there when the
    // event goes in, and stays until the gate is let go.
    u32 ticket = 0;
    if (!events.Post(QvDLGEVENT{code, arg1, arg2, arg3, ptr1, ptr2}, ticket))
        return 0;
    const i32 answer = impl->PostQvDlgMsg(kCheckEventsMessage, nullptr);
    if (answer != 0)
        return answer;
    // Not handed over: withdrawn, unless a delivery already took it.
    return events.Withdraw(ticket) ? 0 : 1;
}

void QvDialog::DeliverEvents()
{
    // Stops early when a handler ends the dialog, which empties the queue.
    const u32 end = events.RunEnd();
    QvDLGEVENT event;
    while (events.GetNextEvent(event, end))
        OnDlgEvent(event.code, event.arg1, event.arg2, event.arg3, event.ptr1, event.ptr2);
}

IQvDlgCtrl& QvDialog::GetSafeControl(u32 id)
{
    const auto found = controls.find(id);
    if (found == controls.end() || found->value == nullptr)
        return QvNullCtrl::Shared();
    return *found->value;
}

bool QvDialog::IsControlVisible(u32 id)
{
    return GetSafeControl(id).IsVisible();
}

QvResult QvDialog::ShowControl(u32 id, bool show)
{
    GetSafeControl(id).Show(show);
    return kQvOK;
}

bool QvDialog::IsControlEnabled(u32 id)
{
    return GetSafeControl(id).IsEnabled();
}

QvResult QvDialog::EnableControl(u32 id, bool enable)
{
    GetSafeControl(id).Enable(enable);
    return kQvOK;
}

void* QvDialog::GetControlRef(u32 id)
{
    return GetSafeControl(id).GetCtrlRef();
}

IQvDlgCtrl* QvDialog::AdoptControl(u32 id, void* platformControl)
{
    IQvDlgCtrl* adapter = nullptr;
    if (const QvControlFactory factory = PzDialog::GetControlFactory())
        adapter = factory(static_cast<GtkWidget*>(platformControl), PzDialog::GetControlFactoryContext());
    if (adapter == nullptr && impl)
        adapter = impl->MakeControlAdapter(id, platformControl);
    if (adapter == nullptr)
        return nullptr;
    IQvDlgCtrl*& slot = controls[id];
    delete slot;
    slot = adapter;
    return adapter;
}

bool QvDialog::DispatchCommand(u32 command)
{
    bool agreed = false;
    i32 result = 0;
    switch (command) {
    case kQvCommandOK:
    case kQvCommandIdOK:
        agreed = OnOK();
        result = kQvDlgResultOK;
        break;
    case kQvCommandCancel:
    case kQvCommandIdCancel:
    case kQvCommandClose:
    case kQvCommandQuit:
        agreed = OnCancel();
        result = kQvDlgResultCancel;
        break;
    case kQvCommandNo:
    case kQvCommandIdNo:
        agreed = OnNo();
        result = kQvDlgResultNo;
        break;
    default: return OnCommand(command);
    }
    if (agreed)
        EndDlg(result);
    return true;
}

void QvDialog::DeleteControls()
{
    for (auto it = controls.begin(); it != controls.end(); ++it)
        delete it->value;
    controls = QvDlgCtrlMap();
}
