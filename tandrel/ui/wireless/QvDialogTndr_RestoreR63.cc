#include "QvDialogTndr_RestoreR63.h"

QvDialogTndr_RestoreR63::QvDialogTndr_RestoreR63(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine,
                                                 GtkWindow* parent)
    : QvDialogTndr_EngineRun(host, engine, kEventProgress, parent)
{
}

bool QvDialogTndr_RestoreR63::OnInit()
{
    (void)SetTitle("Restoring WL-R63 Receiver");
    SetUpControls();
    if (QvFailed(StartEngine(QvTndrWireless::kRestoreOptions)))
        return false;
    SetInitialised(true);
    return true;
}

QvResult QvDialogTndr_RestoreR63::OnDlgEvent(const QvEVENT& event)
{
    QvResult result = kQvOK;
    if (event.id == kEventProgress && ShowProgress(event, result))
        EndDlg(QvFailed(result) ? kQvDlgResultCancel : kQvDlgResultOK);
    return kQvOK;
}
