// QvDialog: the base of a dialog built on the dialog core. It keeps one
// control adapter per control id, a queue of dialog events that any thread
// may fill, and the hooks a dialog overrides; its platform side (QvDlgImpl)
// owns the window. Created and destroyed by its owner on the UI thread;
// PostDlgEvent is the one operation for other threads.
#pragma once

#include "IQvDlgCtrl.h"
#include "QvDlgEventQueue.h"
#include "QvDlgImpl.h"
#include "QvLock.h"
#include "QvPostGate.h"
#include "QvTypes.h"

#include <memory>

class QvDialog {
public:
    // The message that asks the dialog to deliver its queued events.
    static constexpr u32 kCheckEventsMessage = QvFourCC("CKEV");

    // makeImpl builds the platform side; without one (or when it makes none)
    // the operations that need a window answer kQvErrNoDlgImpl.
    QvDialog(QvDlgImplMaker makeImpl, void* resourceRef, const char* windowName, void* parent);
    // Deletes the platform side first (after any post under way), then the
    // adapters and the queue. The owner stops every posting thread first:
    // a post must not begin on a dialog that is going.
    virtual ~QvDialog();
    QvDialog(const QvDialog&) = delete;
    QvDialog& operator=(const QvDialog&) = delete;

    // OnInit, then the platform's run; OnDestroy follows the modal run. When
    // OnInit refuses, nothing is shown and OnDestroy runs: each answers the
    // platform side's RefusedInitResult.
    [[nodiscard]] virtual i32 DoModal(bool center);
    [[nodiscard]] virtual QvResult DoModeless(bool center);
    virtual void EndDlg(i32 result);

    // Default: the platform side creates the adapters; true.
    virtual bool OnInit();
    // Closes the queue (later posts answer 0) once any post under way is
    // done, so none reaches the platform side after; stops the timer and
    // deletes every adapter. Harmless when repeated.
    virtual void OnDestroy();
    virtual bool OnCommand(u32 command);
    virtual void OnControlChange(u32 id, bool byUser);
    virtual void OnFocusChange(u32 id, bool gained);
    virtual void OnDlgEvent(u32 code, i32 arg1, i32 arg2, i32 arg3, void* ptr1, void* ptr2);
    // nowMs: QvClock's time.
    virtual void OnTimer(u64 nowMs);
    // True lets the dialog end with kQvDlgResultOK, Cancel, No.
    virtual bool OnOK();
    virtual bool OnCancel();
    virtual bool OnNo();

    void* GetWndRef();
    void* GetResRef() const { return resourceRef; }
    [[nodiscard]] QvResult SetDialogTitle(const char* title);
    void ShowDlg(bool show);
    bool IsDlgVisible();
    void SetNoInitialFocus(bool set) { noInitialFocus = set; }
    bool GetNoInitialFocus() const { return noInitialFocus; }

    void CreateTimer(u32 intervalMs);
    void DestroyTimer();

    // Any thread. Queues the event and asks the platform side to deliver it:
    // its answer. 0 when there is no platform side, the queue is full or
    // closed, or the platform side could not take the message: the event is
    // then not queued (it is lost).
    [[nodiscard]] i32 PostDlgEvent(u32 code, i32 arg1, i32 arg2, i32 arg3, void* ptr1, void* ptr2);
    // Called by the platform side for each message it delivers. A
    // kCheckEventsMessage delivers the events that wait when it begins;
    // events posted meanwhile come with their own message. Inline: most of
    // the messages of a busy queue find their events delivered by an earlier
    // one, and cost a look at the next slot only.
    void OnQvDlgMessage(u32 message, void*)
    {
        if (message == kCheckEventsMessage && events.NextIsReady())
            DeliverEvents();
    }

    // The adapter of id, or the shared null adapter.
    IQvDlgCtrl& GetSafeControl(u32 id);
    bool IsControlVisible(u32 id);
    [[nodiscard]] QvResult ShowControl(u32 id, bool show);
    bool IsControlEnabled(u32 id);
    [[nodiscard]] QvResult EnableControl(u32 id, bool enable);
    void* GetControlRef(u32 id);

    // For the platform side. Stores the adapter of a control under id (in
    // place of any earlier one): the control factory registered with
    // PzDialog's, when it makes one, else the platform's own. Answers the
    // adapter kept, or null.
    IQvDlgCtrl* AdoptControl(u32 id, void* platformControl);
    // For the platform side, for a command of the window: "ok  " and 0x10000
    // ask OnOK, "not!", "clos", "quit" and 0x10001 OnCancel, "7DNO" and
    // 0x10002 OnNo, and the dialog ends
    // with their result when they agree; others go to OnCommand. True when
    // handled; an ending command counts as handled even when its hook refused.
    bool DispatchCommand(u32 command);

private:
    // Hands the events that wait now to OnDlgEvent, oldest first.
    void DeliverEvents();
    void DeleteControls();

    void* resourceRef;
    std::unique_ptr<QvDlgImpl> impl;
    QvDlgCtrlMap controls;
    QvDlgEventQueue events;
    // Passed by each post for its whole course, shared, and held alone by
    // OnDestroy and the destructor, so neither acts while a post is under
    // way; posts do not wait for each other.
    QvPostGate postGate;
    // Held by EndDlg and the destructor, so an end from a worker finishes
    // with the platform side before it goes. Recursive: a modeless end calls
    // OnDestroy.
    QvLock endLock;
    bool noInitialFocus = false;
};
