// QvDialogLink: the shared link to one dialog. The dialog makes it, hands it
// out (QvOstrapDialog::GetLink) to workers that may outlive it, and clears it
// in its destructor; from then on posts through the link do nothing and
// answer kQvErrNoDlgImpl. The dialog's wake-ups and finish requests are
// main-context sources that hold the link too, so a source that runs after
// the dialog has gone finds no dialog and does nothing. Any thread.
#pragma once

#include "QvEvent.h"
#include "QvLock.h"
#include "QvTypes.h"

#include <glib.h>

#include <atomic>
#include <memory>

class QvOstrapDialog;

class QvDialogLink {
public:
    // A link to dialog, shared by the returned pointer and by the sources
    // queued through it.
    static std::shared_ptr<QvDialogLink> Create(QvOstrapDialog& dialog);
    QvDialogLink(const QvDialogLink&) = delete;
    QvDialogLink& operator=(const QvDialogLink&) = delete;

    // The dialog's operations while it lives; kQvErrNoDlgImpl once it has gone.
    [[nodiscard]] QvResult PostEvent(const QvEVENT& event);
    [[nodiscard]] QvResult PostUnique(const QvEVENT& event);
    [[nodiscard]] QvResult EndDlg(i32 result);

    // For the dialog layer. Queues a drain of the dialog's queue.
    void QueueWake();
    // Queues a request to end the dialog's run number run with result.
    void QueueFinish(u32 run, i32 result);
    // Called by the dialog's destructor on the UI thread. When it returns no
    // other thread is inside the dialog through the link.
    void Clear();

private:
    struct FinishRequest;

    explicit QvDialogLink(QvOstrapDialog& dialog) : dialog(&dialog) {}
    ~QvDialogLink() = default;

    // Main-context callbacks, on the UI thread.
    static gboolean RunWake(gpointer link);
    static gboolean RunFinish(gpointer request);
    static void ReleaseLink(gpointer link);
    static void ReleaseFinishRequest(gpointer request);

    // The dialog, read under the lock; on the UI thread it stays valid after
    // the lock is released, since only that thread destroys dialogs.
    QvOstrapDialog* DialogOnUiThread();
    void AddReference();
    void Release();

    QvLock lock;
    QvOstrapDialog* dialog;
    // The shared pointers as one, plus one per queued source.
    std::atomic<u32> references{1};
};
