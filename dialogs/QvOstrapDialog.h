// QvOstrapDialog: the base of every window of the updater. It owns a window
// loaded by name from an interface file (through its window implementation,
// QvDlgImplMac), a 1024-slot event queue through which any thread hands work
// to the user-interface (UI) thread, and the shared link that workers post
// through when they may outlive it. Concrete dialogs derive from it and
// override its hooks. Created, run and destroyed on the UI thread; the hooks
// run there. PostEvent, PostUnique, Wake, EndDlg and the link are for any
// thread.
#pragma once

#include "QvDialogCodes.h"
#include "QvDialogLink.h"
#include "QvEventQueue.h"
#include "QvOstrapDlgImpl.h"
#include "QvPlatformEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <memory>

enum class QvDialogFlags : u32 {
    kNone = 0,
    // Ending or closing the modeless window quits the application.
    kQuitOnClose = 1,
};

class QvOstrapDialog {
public:
    // The window windowName of the interface file "<interface>/<windowName>.ui"
    // (null interface: "main"), whose controls have the builder ids
    // "<signature>.<n>". A window that cannot be loaded leaves the dialog
    // without an implementation (traced at level 2).
    QvOstrapDialog(const char* interfaceName, const char* windowName, u32 signature, GtkWindow* parent,
                   QvDialogFlags flags = QvDialogFlags::kNone);
    // A dialog without a window: it queues, posts and wakes; runs answer kQvErrNoDlgImpl.
    QvOstrapDialog();
    // Clears the link first: sources and posts that come later do nothing.
    virtual ~QvOstrapDialog();
    QvOstrapDialog(const QvOstrapDialog&) = delete;
    QvOstrapDialog& operator=(const QvOstrapDialog&) = delete;

    // The dialog result (kQvDlgResultOK, ...); kQvErrNoDlgImpl without implementation.
    [[nodiscard]] virtual i32 DoModal(bool center);
    // 0, or kQvErrNoDlgImpl without implementation.
    [[nodiscard]] virtual QvResult DoModeless(bool center);
    // OnDlgEvent at once on the calling thread; 0.
    [[nodiscard]] virtual QvResult SendEvent(const QvEVENT& event);
    // Ends the run in progress with result, or the next run when none is.
    // Any thread; modal runs and other threads end through the main context,
    // never inside the caller. A second EndDlg of an ended modeless dialog
    // does nothing.
    virtual void EndDlg(i32 result);
    // False: a modal run returns kQvDlgResultCancel and never shows the window.
    virtual bool OnInit() { return true; }
    // Once per ending of a run; must stay harmless when called twice.
    virtual void OnDestroy() {}
    // True when the command was handled.
    virtual bool OnCommand(u32 /*command*/) { return false; }
    // True lets the command end the run.
    virtual bool OnOK() { return true; }
    virtual bool OnCancel() { return true; }
    virtual bool OnNo() { return true; }
    [[nodiscard]] virtual QvResult OnDlgEvent(const QvEVENT& /*event*/) { return kQvOK; }
    // Drains the queue, events posted meanwhile included; the last
    // OnDlgEvent's result, 0 when there was none.
    [[nodiscard]] virtual QvResult ProcessEvents();
    // The platform events of the types a run adds and AddEventTypes adds;
    // true when consumed.
    virtual bool HandleCarbonEvent(const QvPlatformEvent& /*event*/) { return false; }
    // Queues a drain on the UI thread; 0, or kQvErrNoDlgImpl without implementation.
    // PostEvent and PostUnique wake through the implementation, not through
    // this operation: a worker may post while a subclass is being destroyed.
    [[nodiscard]] virtual QvResult Wake();

    GtkWindow* GetWndRef() const;
    // The window's 32-bit handle, the first integer of the layer's events; 0 without a window.
    u32 GetWndHandle() const;
    // UTF-8 title; kQvErrNoDlgImpl without a window.
    [[nodiscard]] QvResult SetTitle(const QvStringEx& title);
    // The widget "<signature>.<id>", or null.
    GtkWidget* GetControl(u32 id) const;
    void Redraw();
    void AddEventTypes(u32 count, const QvPlatformEventType* types);

    // Any thread. Queue full: kQvErrFailure and nothing else happens; else
    // the dialog is woken and 0.
    [[nodiscard]] QvResult PostEvent(const QvEVENT& event);
    // Any thread. The oldest waiting event with the same id is overwritten in
    // place (nothing appended); without one the event is appended.
    [[nodiscard]] QvResult PostUnique(const QvEVENT& event);
    // UI thread: up to 64 non-blocking iterations of the default main context
    // while something is pending (every window's events run). 0 when it
    // dispatched something, else kQvErrFailure; another thread gets
    // kQvErrFailure at once.
    [[nodiscard]] QvResult PumpEvents();

    // The control's own visible or sensitive state; false without the control.
    bool IsControlVisible(u32 id) const;
    bool IsControlEnabled(u32 id) const;
    // 0, or kQvErrNoControl without the control.
    [[nodiscard]] QvResult ShowControl(u32 id, bool show);
    [[nodiscard]] QvResult EnableControl(u32 id, bool enable);

    // The shared link for workers that may outlive the dialog. Its EndDlg is
    // the base's, for the same reason as the posts' wake-up.
    std::shared_ptr<QvDialogLink> GetLink() const { return link; }

    // Set by a window at the end of its OnInit; the layer does not read it.
    u8 IsInitialised() const { return initialised; }
    void SetInitialised(bool value) { initialised = value ? 1 : 0; }
    bool HasNoInitialFocus() const { return noInitialFocus != 0; }

protected:
    // Stops runs from giving the keyboard focus to the first control.
    void SetNoInitialFocus(bool value) { noInitialFocus = value ? 1 : 0; }
    QvEventQueue& EventQueue() { return queue; }

private:
    friend class QvDialogLink;
    [[nodiscard]] QvResult WakeImplementation();
    void EndImplementationRun(i32 result);
    void OnFinishRequest(u32 run, i32 result);

    QvEventQueue queue;
    std::shared_ptr<QvDialogLink> link;
    std::unique_ptr<QvOstrapDlgImpl> impl;
    u8 noInitialFocus = 0;
    u8 initialised = 0;
};
