// QvNSViewAdapter: the dialog core's adapter for a tagged view that is not a
// control (id kQvTaggedViewBase + n), and the base of every adapter of the
// second program's dialog layer. It holds its widget by a reference, keeps
// the last error, connects the handlers through which the user's changes
// reach the dialog and blocks them while the program changes the widget.
// Made by QvDlgImplCocoa for each run, owned and deleted by the dialog core;
// UI thread only.
#pragma once

#include "IQvDlgCtrl.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

class QvDlgImplCocoa;

class QvNSViewAdapter : public IQvDlgCtrl {
public:
    // impl may be null: changes then signal nobody.
    QvNSViewAdapter(GtkWidget* view, QvDlgImplCocoa* impl, u32 id);
    // Disconnects the handlers and drops the reference.
    ~QvNSViewAdapter() override;
    QvNSViewAdapter(const QvNSViewAdapter&) = delete;
    QvNSViewAdapter& operator=(const QvNSViewAdapter&) = delete;

    u32 GetID() const override { return id; }
    void* GetCtrlRef() const override { return view; }
    void Enable(bool enable) override;
    bool IsEnabled() const override;
    void Show(bool show) override;
    bool IsVisible() const override;
    [[nodiscard]] QvResult SetVal(i32 value) override;
    i32 GetVal() override;
    void RevertVal(bool revert) override;
    [[nodiscard]] QvResult SetText(const char* text) override;
    [[nodiscard]] QvResult GetText(char* buffer, u32& length) override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;
    [[nodiscard]] QvResult EnableToolTip(bool enable) override;
    [[nodiscard]] QvResult SetToolTipText(const char* text) override;
    QvResult GetLastError() const override { return lastError; }

protected:
    // Blocks every handler the adapter connected for its lifetime, so a
    // change the program makes is not taken for the user's.
    class ProgramChange {
    public:
        explicit ProgramChange(QvNSViewAdapter& adapter);
        ~ProgramChange();
        ProgramChange(const ProgramChange&) = delete;
        ProgramChange& operator=(const ProgramChange&) = delete;

    private:
        QvNSViewAdapter& adapter;
    };

    GtkWidget* View() const { return view; }
    QvDlgImplCocoa* Impl() const { return impl; }
    void SetLastError(QvResult error) { lastError = error; }
    // Answers -1 with kQvErrCtrlNotSupported kept: a message this kind does
    // not know.
    i32 UnknownMessage();

    // Connects handler(instance, ..., this) until the adapter goes.
    void ConnectUserSignal(gpointer instance, const char* signal, GCallback handler);
    // OnControlChange(id, false) to the dialog, through the implementation.
    void SignalProgramChange();
    // OnControlChange(id, true) to the dialog.
    void ReportUserChange();
    // A push button's command to the dialog.
    void ReportCommand();

private:
    struct Connection {
        GObject* instance;  // referenced
        gulong handler;
    };

    QvResult lastError = kQvOK;
    GtkWidget* view;
    QvDlgImplCocoa* impl;
    u32 id;
    i32 savedValue = 0;
    std::vector<Connection> connections;
    u32 blockDepth = 0;
};
