// QvDlgImpl: the platform side of one QvDialog, which owns the real window
// and turns its events into calls on the dialog. Each program supplies its
// own; the dialog makes it through a QvDlgImplMaker at construction and
// deletes it in its destructor. Everything runs on the UI thread except
// PostQvDlgMsg, and EndDlg during a modal run, which any thread may call.
//
// The rules that need no window live in QvDialog, so every platform side
// keeps them: DoModal and DoModeless (OnInit first), the ending commands
// (DispatchCommand), the adapters' choice (AdoptControl). What is left:
// - DoModal shows the window and runs until EndDlg; a run that ends without
//   EndDlg answers kQvDlgResultCancel. The dialog calls OnDestroy after it.
//   An EndDlg after the run has ended is ignored until the next BeginModal.
//   A modeless window ends with EndDlg too; then the platform side calls the
//   dialog's OnDestroy.
// - CreateControls calls the dialog's AdoptControl for every control with an
//   id; the dialog keeps the adapters in controls.
// - The user's commands go to the dialog's DispatchCommand; a changed value
//   to OnControlChange (id, true), a focus change to OnFocusChange.
// - PostQvDlgMsg ends in one OnQvDlgMessage on the UI thread and never
//   blocks on that thread; messages for a dialog that has gone are dropped.
// - The timer repeats on the UI thread and calls OnTimer with QvClock's time.
#pragma once

#include "QvDialogCodes.h"
#include "QvMap.h"
#include "QvTypes.h"

class IQvDlgCtrl;
class QvDialog;

using QvDlgCtrlMap = QvMap<u32, IQvDlgCtrl*>;

class QvDlgImpl {
public:
    virtual ~QvDlgImpl() = default;

    // The platform's window; null when none.
    virtual void* GetWndRef() = 0;
    // Called by the dialog as a modal pass begins, before its OnInit: from
    // here on an EndDlg belongs to this pass, and ends coming after the
    // previous run are no longer ignored.
    virtual void BeginModal() = 0;
    // The dialog's result.
    [[nodiscard]] virtual i32 DoModal(bool center) = 0;
    [[nodiscard]] virtual QvResult DoModeless(bool center) = 0;
    virtual void EndDlg(i32 result) = 0;
    // UTF-8.
    [[nodiscard]] virtual QvResult SetTitle(const char* title) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual void CreateControls(QvDlgCtrlMap& controls) = 0;
    // 1 when the message was handed to the UI thread, 0 when it cannot be.
    [[nodiscard]] virtual i32 PostQvDlgMsg(u32 message, void* data) = 0;
    // Replaces a running timer.
    virtual void CreateTimer(u32 intervalMs) = 0;
    virtual void DestroyTimer() = 0;
    // This platform's own adapter for a control that the registered control
    // factory left alone; null for none.
    virtual IQvDlgCtrl* MakeControlAdapter(u32 id, void* platformControl) = 0;
    // What a run answers when the dialog's OnInit refuses: a modal run's
    // dialog result, a modeless run's failure.
    virtual i32 RefusedInitResult(bool modal) const { return modal ? kQvDlgResultCancel : kQvErrFailure; }
};

// Makes the platform side of dialog for the window windowName of the
// interface resource, or null when there is none.
using QvDlgImplMaker = QvDlgImpl* (*)(QvDialog& dialog, void* resourceRef, const char* windowName, void* parent);
