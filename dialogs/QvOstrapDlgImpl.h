// QvOstrapDlgImpl: what a QvOstrapDialog asks of its window implementation,
// which the dialog creates and owns. EndDlg and Wake are for any thread;
// everything else runs on the UI thread.
#pragma once

#include "QvPlatformEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

class QvOstrapDlgImpl {
public:
    virtual ~QvOstrapDlgImpl() = default;

    virtual GtkWindow* GetWndRef() = 0;
    // The window's 32-bit handle (QvWindowHandles); 0 without a window.
    virtual u32 GetWndHandle() = 0;
    [[nodiscard]] virtual i32 DoModal(bool center) = 0;
    [[nodiscard]] virtual QvResult DoModeless(bool center) = 0;
    virtual void EndDlg(i32 result) = 0;
    [[nodiscard]] virtual QvResult Wake() = 0;
    [[nodiscard]] virtual QvResult SetTitle(const QvStringEx& title) = 0;
    virtual GtkWidget* GetControl(u32 id) = 0;
    virtual void DrawControls() = 0;
    virtual void ShowWindow(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual bool HandleEvent(const QvPlatformEvent& event) = 0;
    virtual void AddEventTypes(u32 count, const QvPlatformEventType* types) = 0;
    // A finish request (EndDlg) for run number run reaches the UI thread.
    virtual void OnFinishRequest(u32 run, i32 result) = 0;
};
