// QvDlgImplMac: the GTK window implementation of one QvOstrapDialog, created
// and owned by the dialog. It runs the window modally in a nested GLib main
// loop or modelessly, dispatches the commands, turns the user's input into
// the dialog's control events (kQvEventControlUsed, kQvEventControlFocus)
// and platform events, and ends runs. Finish requests (EndDlg) and wake-ups
// from any thread reach it through main-context sources; everything else
// runs on the UI thread.
#pragma once

#include "QvDialogCodes.h"
#include "QvOstrapDlgImpl.h"
#include "QvRunTracker.h"
#include "QvWindowSignals.h"
#include "TWindowOstrap.h"

#include <memory>

class QvDialogLink;
class QvOstrapDialog;

class QvDlgImplMac : public QvOstrapDlgImpl, public TWindowOstrap {
public:
    // The window of the interface file, loaded hidden; without it (see
    // GetWndRef) the dialog drops the implementation.
    QvDlgImplMac(QvOstrapDialog& dialog, QvDialogLink& link, const char* interfaceName, const char* windowName,
                 u32 signature, GtkWindow* parent, bool quitOnClose);
    // Without a window: runs answer kQvErrNoDlgImpl; posts and wake-ups work.
    QvDlgImplMac(QvOstrapDialog& dialog, QvDialogLink& link);
    ~QvDlgImplMac() override;

    GtkWindow* GetWndRef() override { return GetWindowRef(); }
    u32 GetWndHandle() override { return GetWindowHandle(); }
    // The dialog result; kQvErrNoDlgImpl without a window, kQvErrFailure while
    // the dialog already runs.
    [[nodiscard]] i32 DoModal(bool center) override;
    [[nodiscard]] QvResult DoModeless(bool center) override;
    void EndDlg(i32 result) override;
    [[nodiscard]] QvResult Wake() override;
    [[nodiscard]] QvResult SetTitle(const QvStringEx& title) override;
    GtkWidget* GetControl(u32 id) override;
    void DrawControls() override;
    void ShowWindow(bool show) override;
    bool IsVisible() override;
    bool HandleEvent(const QvPlatformEvent& event) override;
    void AddEventTypes(u32 count, const QvPlatformEventType* types) override;
    void OnFinishRequest(u32 run, i32 result) override;

private:
    // What a modeless run's end does with the window.
    enum class ModelessEnd { kHide, kDispose };

    // The steps both runs share after OnInit: the window it stands over
    // (transient for it), centring on it (on the screen without one), the
    // run's event types, showing.
    void PrepareAndShow(bool center, GtkWindow* above);
    void CenterOn(GtkWindow* parent);
    void ShowForRun();
    void RunModalLoop();
    // Applies a finish request held for run, when one is.
    void FinishIfHeld(u32 run);

    // The end of the run in progress (nothing when none is): OnDestroy, then
    // the modal loop quits, or the modeless window goes and, with
    // quit-on-close, the application is told to quit.
    void EndRun(ModelessEnd modelessEnd);
    void FinishRun(i32 value);
    void OnCloseBox();
    bool DispatchCommand(u32 command);
    bool OnRawKeyDown(const QvPlatformEvent& event);
    bool OnControlHit(const QvPlatformEvent& event);
    void SendControlEvent(u32 id, u32 controlNumber, i32 third);

    QvOstrapDialog& dialog;
    QvDialogLink& link;
    GtkWindow* parent = nullptr;  // weak: null once the parent has gone
    u32 signature = 0;
    bool quitOnClose = false;
    i32 result = kQvDlgResultCancel;
    QvRunTracker runs;
    GMainLoop* modalLoop = nullptr;
    // Set while the run itself moves the focus, which is no user's doing.
    bool focusEventsMuted = false;
    std::unique_ptr<QvWindowSignals> signals;
};
