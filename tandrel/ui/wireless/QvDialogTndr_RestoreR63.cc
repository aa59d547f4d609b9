/*
 * Makes sure that the data folder holds a usable restore file, starts one engine run on it, and
 * turns the run's outcome into the dialog's OK or Cancel when the progress events report the end.
 */
#include "QvDialogTndr_RestoreR63.h"

#include "QvTrace.h"

QvDialogTndr_RestoreR63::QvDialogTndr_RestoreR63(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine,
                                                 GtkWindow* parent)
    : QvDialogTndr_EngineRun(host, engine, kEventProgress, parent)
{
}

bool QvDialogTndr_RestoreR63::OnInit()
{
    static_cast<void>(SetTitle("Restoring WL-R63 Receiver"));
    SetUpControls();
    TakeBuiltInWhenNeeded();
    if (QvFailed(StartEngine(QvTndrWireless::kRestoreOptions)))
        return false;
    SetInitialised(true);
    return true;
}

QvResult QvDialogTndr_RestoreR63::OnDlgEvent(const QvEVENT& event)
{
    QvResult result = kQvOK;
    // A false return means the run is still going on; result is read only once it has ended.
    if (event.id == kEventProgress && ShowProgress(event, result))
        EndDlg(QvFailed(result) ? kQvDlgResultCancel : kQvDlgResultOK);
    return kQvOK;
}

void QvDialogTndr_RestoreR63::TakeBuiltInWhenNeeded()
{
    // A required version of 0 refuses no file for its age, so an old but intact restore file is
    // kept.
    if (QvSucceeded(QvTndrWireless::CheckRestoreFile(host.RestorePath(), 0, nullptr)))
        return;
    QvStringEx builtIn = host.resourcesFolder;
    builtIn += QvTndrWireless::kBuiltInRestoreName;
    // Without it the engine's load of the data folder's file fails and says why.
    if (QvFailed(QvTndrWireless::InstallRestoreFile(builtIn, host.dataFolder)))
        _Trace("The program's own restore file could not be installed.\n", 1);
}
