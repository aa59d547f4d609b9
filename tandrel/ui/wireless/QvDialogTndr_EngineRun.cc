/*
 * Runs a firmware update engine behind a small progress window for the dialogs derived from it.
 * StartEngine starts the run, OnEngineProgress turns each report into an event in the dialog's
 * queue, and ShowProgress has to be given those events to update the window. The flag
 * engineRunning links the two ends: it is set after a successful start, cleared by the final
 * report, and blocks OnCancel in between.
 */
#include "QvDialogTndr_EngineRun.h"

#include "QvErrorText.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvHWUpdateOptions.h"
#include "QvMessageBox.h"

using namespace QvTndrWireless;

QvDialogTndr_EngineRun::QvDialogTndr_EngineRun(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine,
                                               u32 progressEvent, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "PreparePassThru", kSignature, parent),
      host(host),
      engine(engine),
      progressEvent(progressEvent)
{
}

void QvDialogTndr_EngineRun::SetUpControls()
{
    status.Attach(GetControl(kStatus));
    bar.Attach(GetControl(kBar));
    static_cast<void>(bar.SetValue(0));
}

void QvDialogTndr_EngineRun::SetStatus(const char* text)
{
    static_cast<void>(status.SetText(text));
}

QvResult QvDialogTndr_EngineRun::StartEngine(u32 options)
{
    // No stage is shown yet, so the first report sets the status text even when its stage is 0,
    // also on a second run.
    stageShown = -1;
    const QvResult started = engine.StartUpdate(options, nullptr, nullptr, &OnEngineProgress, this);
    if (QvFailed(started)) {
        ShowErrorMessageBox(host.productName, "Error programming R63 Receiver.", started, kStop);
        return started;
    }
    engineRunning = true;
    return kQvOK;
}

void QvDialogTndr_EngineRun::OnEngineProgress(QvHWUpdateEngine* engine, i32 kindOrResult, u32 stageOrFailed,
                                              u32 percent, void* context)
{
    // The update thread: the report only goes to the dialog's queue.
    auto* dialog = static_cast<QvDialogTndr_EngineRun*>(context);
    // The order of the arguments is what ShowProgress relies on: a1 is the kind or the final
    // result, a2 the stage, a3 the percentage.
    static_cast<void>(dialog->PostEvent(QvEVENT(dialog->progressEvent, kindOrResult, i32(stageOrFailed), i32(percent),
                                                0, 0, 0, engine)));
}

bool QvDialogTndr_EngineRun::ShowProgress(const QvEVENT& event, QvResult& result)
{
    if (event.a1 == QvHWUPDATE_PROGRESS) {
        // The text is set only when the stage changes, while the bar moves with each report.
        if (event.a2 != stageShown) {
            stageShown = event.a2;
            SetStatus(StageText(u32(event.a2)));
        }
        // A report of 0 % shows the bar working without a figure.
        static_cast<void>(bar.SetValue(event.a3 == 0 ? -1 : event.a3));
        return false;
    }
    // Any a1 other than QvHWUPDATE_PROGRESS is the final result. The flag is cleared before the
    // message box, so closing is allowed again from here on.
    engineRunning = false;
    result = event.a1;
    if (QvFailed(result)) {
        QvStringEx text("Error programming wireless device.\n\n");
        text += QvErrorToString(result);
        text += "\n\nCheck your cables and try again.";
        ShowMessageBox(host.productName, text, kStop);
    }
    return true;
}

bool QvDialogTndr_EngineRun::OnCancel()
{
    // The engine reports to this dialog until its final report: it stays.
    return !engineRunning;
}

void QvDialogTndr_EngineRun::OnDestroy()
{
    status.Detach();
    bar.Detach();
}
