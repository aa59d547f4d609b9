/*
 * Forwards posts and end requests to the dialog with the lock held, and carries wake-ups and
 * finish requests to the UI thread as queued sources. The shared pointers together hold one
 * reference and each queued source another, so whichever lets go last deletes the link. Clear
 * nulls the dialog under the same lock, after which a queued source finds nothing to call.
 */
#include "QvDialogLink.h"

#include "QvDialogCodes.h"
#include "QvLockHold.h"
#include "QvOstrapDialog.h"
#include "QvUiThread.h"

struct QvDialogLink::FinishRequest {
    QvDialogLink* link;
    u32 run;
    i32 result;
};

std::shared_ptr<QvDialogLink> QvDialogLink::Create(QvOstrapDialog& dialog)
{
    // The deleter gives back the one reference the count starts with instead of deleting the link.
    // With two sources still queued the count goes from 3 to 2, and the link lives until both are
    // released.
    return std::shared_ptr<QvDialogLink>(new QvDialogLink(dialog), [](QvDialogLink* link) { link->Release(); });
}

QvResult QvDialogLink::PostEvent(const QvEVENT& event)
{
    const QvLockHold hold(lock);
    return dialog != nullptr ? dialog->PostEvent(event) : kQvErrNoDlgImpl;
}

QvResult QvDialogLink::PostUnique(const QvEVENT& event)
{
    const QvLockHold hold(lock);
    return dialog != nullptr ? dialog->PostUnique(event) : kQvErrNoDlgImpl;
}

QvResult QvDialogLink::EndDlg(i32 result)
{
    const QvLockHold hold(lock);
    if (dialog == nullptr)
        return kQvErrNoDlgImpl;
    dialog->EndImplementationRun(result);
    return kQvOK;
}

// Sources are queued with the lock held, so none is queued for a dialog
// already cleared, and find the dialog under it when they run.
void QvDialogLink::QueueWake()
{
    const QvLockHold hold(lock);
    if (dialog == nullptr)
        return;
    // This reference belongs to the queued source; ReleaseLink gives it back.
    AddReference();
    QvUiThread::Queue(RunWake, this, ReleaseLink);
}

void QvDialogLink::QueueFinish(u32 run, i32 result)
{
    const QvLockHold hold(lock);
    if (dialog == nullptr)
        return;
    AddReference();
    QvUiThread::Queue(RunFinish, new FinishRequest{this, run, result}, ReleaseFinishRequest);
}

void QvDialogLink::Clear()
{
    const QvLockHold hold(lock);
    dialog = nullptr;
}

gboolean QvDialogLink::RunWake(gpointer link)
{
    if (QvOstrapDialog* dialog = static_cast<QvDialogLink*>(link)->DialogOnUiThread())
        static_cast<void>(dialog->ProcessEvents());
    return G_SOURCE_REMOVE;
}

gboolean QvDialogLink::RunFinish(gpointer data)
{
    const auto* request = static_cast<FinishRequest*>(data);
    if (QvOstrapDialog* dialog = request->link->DialogOnUiThread())
        dialog->OnFinishRequest(request->run, request->result);
    return G_SOURCE_REMOVE;
}

void QvDialogLink::ReleaseLink(gpointer link)
{
    static_cast<QvDialogLink*>(link)->Release();
}

void QvDialogLink::ReleaseFinishRequest(gpointer data)
{
    auto* request = static_cast<FinishRequest*>(data);
    // This may delete the link, so the request's pointer to it must not be used afterwards.
    request->link->Release();
    delete request;
}

QvOstrapDialog* QvDialogLink::DialogOnUiThread()
{
    const QvLockHold hold(lock);
    return dialog;
}

void QvDialogLink::AddReference()
{
    references.fetch_add(1, std::memory_order_relaxed);
}

void QvDialogLink::Release()
{
    // Acquire-release order makes the other holders' earlier use of the link complete before the
    // last one deletes it.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
