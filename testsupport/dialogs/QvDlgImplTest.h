// QvDlgImplTest: a platform side of the dialog core without a window, for
// tests and benchmarks. Its "window" is a QvDlgTestWindow that the test
// passes as the dialog's resource reference: the controls it holds and the
// GLib main context of the thread that stands for the UI thread. Posted
// messages wait in a mailbox and reach the dialog's OnQvDlgMessage through
// that context, once each and in order, with one wake per batch; the timer
// runs there on QvClock's scale. A message still queued when the dialog has
// gone is dropped: the mailbox outlives the platform side and knows it has
// gone. Owned by the dialog (QvDialog's constructor makes it through
// Make); PostQvDlgMsg and EndDlg may come from any thread, the rest runs on
// the UI thread.
#pragma once

#include "QvDialog.h"
#include "QvDlgImpl.h"
#include "QvLock.h"

#include <glib.h>

#include <string>
#include <vector>

struct QvDlgTestControl {
    u32 id;
    void* platformControl;
};

struct QvDlgTestWindow {
    std::vector<QvDlgTestControl> controls;
    // Null: the calling thread's default context when the dialog is made.
    GMainContext* context = nullptr;
};

// The adapter QvDlgImplTest makes itself: it keeps its state in memory and
// answers SendMsg with the message number, so a test sees which side made it.
class QvDlgTestCtrl : public IQvDlgCtrl {
public:
    QvDlgTestCtrl(u32 id, void* platformControl) : id(id), platformControl(platformControl) {}

    u32 GetID() const override { return id; }
    void* GetCtrlRef() const override { return platformControl; }
    void Enable(bool enable) override { enabled = enable; }
    bool IsEnabled() const override { return enabled; }
    void Show(bool show) override { visible = show; }
    bool IsVisible() const override { return visible; }
    [[nodiscard]] QvResult SetVal(i32 newValue) override;
    i32 GetVal() override { return value; }
    void RevertVal(bool) override {}
    [[nodiscard]] QvResult SetText(const char* newText) override;
    [[nodiscard]] QvResult GetText(char* buffer, u32& length) override;
    [[nodiscard]] i32 SendMsg(u32 message, i32, i32, float, float, void*, void*) override { return i32(message); }
    [[nodiscard]] QvResult EnableToolTip(bool) override { return kQvOK; }
    [[nodiscard]] QvResult SetToolTipText(const char*) override { return kQvOK; }
    QvResult GetLastError() const override { return kQvOK; }

private:
    u32 id;
    void* platformControl;
    bool enabled = true;
    bool visible = true;
    i32 value = 0;
    std::string text;
};

class QvDlgImplTest final : public QvDlgImpl {
public:
    // A modal run that nothing ends gives up after this much real time and
    // answers kQvDlgResultCancel, so a faulty test fails instead of hanging.
    static constexpr u32 kModalBoundMs = 10'000;

    // The QvDlgImplMaker: null when resourceRef (a QvDlgTestWindow) is null.
    static QvDlgImpl* Make(QvDialog& dialog, void* resourceRef, const char* windowName, void* parent);
    // The platform side of a dialog made by Make.
    static QvDlgImplTest& Of(QvDialog& dialog) { return *static_cast<QvDlgImplTest*>(dialog.GetWndRef()); }

    ~QvDlgImplTest() override;

    void* GetWndRef() override { return this; }
    void BeginModal() override;
    [[nodiscard]] i32 DoModal(bool center) override;
    [[nodiscard]] QvResult DoModeless(bool center) override;
    void EndDlg(i32 result) override;
    [[nodiscard]] QvResult SetTitle(const char* newTitle) override;
    void Show(bool show) override { visible = show; }
    bool IsVisible() override { return visible; }
    void CreateControls(QvDlgCtrlMap& controls) override;
    [[nodiscard]] i32 PostQvDlgMsg(u32 message, void* data) override;
    void CreateTimer(u32 intervalMs) override;
    void DestroyTimer() override;
    IQvDlgCtrl* MakeControlAdapter(u32 id, void* platformControl) override;

    const std::string& GetTitle() const { return title; }
    const std::string& GetWindowName() const { return windowName; }
    // How often the window was shown by a run.
    u32 GetShowCount() const { return showCount; }
    bool IsTimerRunning() const { return timer != nullptr; }
    bool GaveUp() const { return gaveUp; }

private:
    struct Mailbox;

    QvDlgImplTest(QvDialog& dialog, const QvDlgTestWindow& window, const char* windowName);
    static gboolean Tick(gpointer impl);
    static gboolean GiveUp(gpointer impl);
    bool HasEnded();

    QvDialog& dialog;
    const QvDlgTestWindow& window;
    GMainContext* context;
    // Owned by its wake source, which GLib keeps until the last dispatch ends.
    Mailbox* mailbox;
    std::string windowName;
    std::string title;
    bool visible = false;
    u32 showCount = 0;
    GSource* timer = nullptr;
    bool gaveUp = false;

    // The modal run's state, which EndDlg may change from other threads.
    QvLock runLock;
    bool ending = false;
    // A modal run has ended and no pass has begun since.
    bool modalEnded = false;
    i32 result = 0;
    bool modelessShown = false;
};
