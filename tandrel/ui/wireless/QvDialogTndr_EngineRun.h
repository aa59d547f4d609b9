// QvDialogTndr_EngineRun: what the preparation and restore dialogs share:
// the "PreparePassThru" window (status text 1, progress bar 2), an engine
// run whose progress callback only posts to the dialog's queue, the status
// texts per stage, and a close that is refused while the run can still post.
// UI thread, except the progress callback (the update thread).
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"
#include "QvTndrWireless.h"

class QvHWUpdateEngine;
class QvHWUpdateEngineWLR63;

class QvDialogTndr_EngineRun : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TPW");
    enum : u32 { kStatus = 1, kBar = 2 };

    QvDialogTndr_EngineRun(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine, u32 progressEvent,
                           GtkWindow* parent);

    // True while an engine run can still post to the dialog.
    bool IsEngineRunning() const { return engineRunning; }

    bool OnCancel() override;
    void OnDestroy() override;

protected:
    // Attaches the status text and the bar, bar 0.
    void SetUpControls();
    // Starts the engine with options; a start that fails shows the start
    // message and answers its code.
    [[nodiscard]] QvResult StartEngine(u32 options);
    // Shows a progress event of the engine; true for the final report, whose
    // result is then in result. A negative result has shown its message.
    bool ShowProgress(const QvEVENT& event, QvResult& result);
    void SetStatus(const char* text);

    const QvTndrWirelessHost& host;
    QvHWUpdateEngineWLR63& engine;
    QvDlgCtrl_StaticText status;
    QvDlgCtrl_Progress bar;
    i32 stageShown = -1;

private:
    static void OnEngineProgress(QvHWUpdateEngine* engine, i32 kindOrResult, u32 stageOrFailed, u32 percent,
                                 void* context);

    const u32 progressEvent;
    bool engineRunning = false;
};
