// QvDlgImplCocoa: the second program's platform side of a QvDialog. It loads
// the dialog's window, a QvDialogWindow, from "<Name>.ui" of the "Dialogs"
// folder, wraps each control in an adapter, runs the window modally (a nested
// main loop) or modelessly, and turns the user's commands and changes into
// the dialog's calls. Made by the dialog through Make and owned by it; the
// window and its builder go with it. PostQvDlgMsg and EndDlg may come from
// any thread and reach the UI thread through a shared link that this object
// clears when it goes; everything else runs on the UI thread.
#pragma once

#include "QvDialog.h"
#include "QvDlgImpl.h"
#include "QvLock.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

class QvDialogPrefPane;

class QvDlgImplCocoa final : public QvDlgImpl {
public:
    // Command ids of the ending push buttons (the dialog core ends on them).
    static constexpr u32 kCommandOK = 0x10000;
    static constexpr u32 kCommandCancel = 0x10001;
    static constexpr u32 kCommandNo = 0x10002;

    // The QvDlgImplMaker. resourceRef: the "Dialogs" folder, a UTF-8 path
    // (const char*); parent: a GtkWindow or null. Null, with a level-2
    // trace naming the file, when the file is missing, unreadable or
    // malformed or holds no QvDialogWindow named windowName: the dialog then
    // answers kQvErrNoDlgImpl for its runs and its title.
    static QvDlgImpl* Make(QvDialog& dialog, void* resourceRef, const char* windowName, void* parent);
    // The QvDlgImplMaker of the pane form: parent is the QvDialogPrefPane
    // that hosts the dialog (null: no platform side); nothing is loaded.
    static QvDlgImpl* MakeForPane(QvDialog& dialog, void* resourceRef, const char* windowName, void* parent);
    // The pane of the latest pane-form platform side while one lives, else null.
    static QvDialogPrefPane* CurrentPane();
    // Runs the core's own QvDialog::OnDestroy (the dialog is already being
    // destroyed, so no derived override runs): the adapters go before the
    // window. Then destroys the window and the builder.
    ~QvDlgImplCocoa() override;
    QvDlgImplCocoa(const QvDlgImplCocoa&) = delete;
    QvDlgImplCocoa& operator=(const QvDlgImplCocoa&) = delete;

    void* GetWndRef() override;
    void BeginModal() override;
    [[nodiscard]] i32 DoModal(bool center) override;
    [[nodiscard]] QvResult DoModeless(bool center) override;
    void EndDlg(i32 result) override;
    [[nodiscard]] QvResult SetTitle(const char* title) override;
    void Show(bool show) override;
    bool IsVisible() override;
    void CreateControls(QvDlgCtrlMap& controls) override;
    [[nodiscard]] i32 PostQvDlgMsg(u32 message, void* data) override;
    void CreateTimer(u32 intervalMs) override;
    void DestroyTimer() override;
    IQvDlgCtrl* MakeControlAdapter(u32 id, void* platformControl) override;
    i32 RefusedInitResult(bool modal) const override;

    // Called by the window and the adapters, on the UI thread.
    void OnQvDlgMsg(u32 message, void* data);
    void OnTimerPulse(u32 milliseconds);
    // A push button's tag: the dialog core's ending dispatch.
    void OnCommand(u32 id);
    // The user changed the control id: OnControlChange(id, true).
    void OnControlChange(u32 id);
    // The program changed it: OnControlChange(id, false).
    void SignalPassiveControlChange(u32 id);
    // The close button: ends with kQvDlgResultCancel without asking OnCancel.
    void OnCloseButton();
    // Escape: in a modal run, the Cancel command (the dialog's OnCancel
    // decides); true when it was taken.
    bool OnEscape();
    // The pane's selection: the dialog's OnInit, its OnDestroy.
    void OnPaneSelected();
    void OnPaneDeselected();

    // Walks view and its descendants, storing each adapter made under its id.
    void EnumerateViews(QvDlgCtrlMap& controls, GtkWidget* view);
    // The adapter for a widget by its builder id's kind: a control for
    // "<window>.<tag>", a tagged view for "<window>.view<n>"; null for none.
    static IQvDlgCtrl* MakeNSControlAdapter(GtkWidget* control, u32 tag, QvDlgImplCocoa* impl);
    static IQvDlgCtrl* MakeNSViewAdapter(GtkWidget* view, u32 id, QvDlgImplCocoa* impl);
    // A control adapter for control whose changes signal nobody; null for a
    // widget that is no control. The caller owns it.
    static IQvDlgCtrl* CreateControlAdapter(GtkWidget* control, u32 tag);

private:
    struct Link;
    struct Posted;
    struct Finish;

    QvDlgImplCocoa(QvDialog& dialog, GtkBuilder* builder, GtkWidget* window, const char* windowName, GtkWindow* parent);
    QvDlgImplCocoa(QvDialog& dialog, QvDialogPrefPane& pane, const char* windowName);
    // Registers the widget types the interface files may name.
    static void RegisterWidgetTypes();
    // Whether the widget's own children belong to it (a control's parts),
    // so the walk does not enter them.
    static bool IsControl(GtkWidget* widget, u32 tag);
    // The id the builder id gives: a tag, kQvTaggedViewBase + n, or 0.
    u32 IdOf(GtkWidget* widget) const;
    GtkWidget* Root() const;
    // The window the dialog stands over: its parent while that shows, else
    // the one QvDialogParent names (the splash during the start); null: none.
    GtkWindow* Above() const;
    void Center(GtkWindow* above);
    // The end of the run number run on the UI thread: hides the window and
    // quits the modal loop, or ends the modeless run.
    void FinishRun(u32 run);
    static gboolean RunMessage(gpointer message);
    static gboolean RunFinish(gpointer finish);
    static gboolean FireTimer(gpointer impl);
    static gboolean FireFirstTimer(gpointer impl);

    QvDialog& dialog;
    GtkBuilder* builder = nullptr;
    GtkWidget* window = nullptr;
    QvDialogPrefPane* pane = nullptr;
    GtkWindow* parent = nullptr;  // weak: cleared when it goes
    std::string windowName;
    std::shared_ptr<Link> link;

    // Guarded by the link's lock: set once the dialog began to end; posts
    // are dropped from then on until the next run begins.
    bool ending = false;
    i32 result;
    u32 run = 0;

    // UI thread only.
    bool modal = false;
    bool running = false;
    GMainLoop* modalLoop = nullptr;
    u64 loadedAtMs = 0;
    guint timerSource = 0;
    guint firstTickSource = 0;
};
