/*
 * Holds a widget for the dialog and supplies the default answers that derived adapters override.
 * Derived classes connect signals through ConnectUserSignal, and their handlers reach the dialog
 * through ReportUserChange or ReportCommand. Changes made by the program can run under a
 * ProgramChange, which blocks those handlers. It works from the connection list, so a handler
 * connected in another way is not blocked.
 */
#include "QvNSViewAdapter.h"

#include "QvDialogCodes.h"
#include "QvDlgImplCocoa.h"
#include "QvToolTipOwner.h"
#include "QvUtf8ForGtk.h"

QvNSViewAdapter::QvNSViewAdapter(GtkWidget* view, QvDlgImplCocoa* impl, u32 id)
    : view(GTK_WIDGET(g_object_ref(view))), impl(impl), id(id)
{
}

QvNSViewAdapter::~QvNSViewAdapter()
{
    // Each handler carries this adapter as its data and must not outlive it; the reference taken
    // on connecting keeps the instance valid until here.
    for (const Connection& connection : connections) {
        g_signal_handler_disconnect(connection.instance, connection.handler);
        g_object_unref(connection.instance);
    }
    g_object_unref(view);
}

void QvNSViewAdapter::Enable(bool) {}

bool QvNSViewAdapter::IsEnabled() const
{
    return false;
}

void QvNSViewAdapter::Show(bool show)
{
    gtk_widget_set_visible(view, show);
}

bool QvNSViewAdapter::IsVisible() const
{
    return gtk_widget_get_visible(view);
}

QvResult QvNSViewAdapter::SetVal(i32)
{
    return kQvErrCtrlNotSupported;
}

i32 QvNSViewAdapter::GetVal()
{
    lastError = kQvErrCtrlNotSupported;
    return 0;
}

// False saves the current value and true puts it back, so the saving call comes first. Both use
// the virtual GetVal and SetVal, and so follow a derived class's idea of the value.
void QvNSViewAdapter::RevertVal(bool revert)
{
    if (!revert) {
        savedValue = GetVal();
        return;
    }
    // A value that has not moved is not set again, which spares a needless change.
    if (savedValue != GetVal())
        static_cast<void>(SetVal(savedValue));
}

QvResult QvNSViewAdapter::SetText(const char*)
{
    return kQvErrCtrlNotSupported;
}

QvResult QvNSViewAdapter::GetText(char*, u32&)
{
    return kQvErrCtrlNotSupported;
}

i32 QvNSViewAdapter::SendMsg(u32, i32, i32, float, float, void*, void*)
{
    return UnknownMessage();
}

QvResult QvNSViewAdapter::EnableToolTip(bool enable)
{
    QvToolTipOwner* owner = QvToolTipOwnerOf(view);
    if (owner == nullptr)
        return kQvErrCtrlNotSupported;
    owner->SetToolTipEnabled(enable);
    return kQvOK;
}

QvResult QvNSViewAdapter::SetToolTipText(const char* text)
{
    QvToolTipOwner* owner = QvToolTipOwnerOf(view);
    if (owner == nullptr)
        return kQvErrCtrlNotSupported;
    // A text given while the tip is off is not passed on, though the answer is still kQvOK, so the
    // tip has to be enabled first.
    if (owner->IsToolTipEnabled())
        owner->SetToolTipString(QvUtf8ForGtk(text != nullptr ? text : ""));
    return kQvOK;
}

i32 QvNSViewAdapter::UnknownMessage()
{
    lastError = kQvErrCtrlNotSupported;
    return -1;
}

void QvNSViewAdapter::ConnectUserSignal(gpointer instance, const char* signal, GCallback handler)
{
    // This id is the signal handler's and hides the member of the same name.
    const gulong id = g_signal_connect(instance, signal, handler, this);
    connections.push_back(Connection{G_OBJECT(g_object_ref(instance)), id});
    // The last ProgramChange to end unblocks the whole list, so a connection made meanwhile must
    // start blocked to keep GLib's block count even.
    if (blockDepth > 0)
        g_signal_handler_block(instance, id);
}

void QvNSViewAdapter::SignalProgramChange()
{
    if (impl != nullptr)
        impl->SignalPassiveControlChange(GetID());
}

void QvNSViewAdapter::ReportUserChange()
{
    if (impl != nullptr)
        impl->OnControlChange(GetID());
}

void QvNSViewAdapter::ReportCommand()
{
    if (impl != nullptr)
        impl->OnCommand(GetID());
}

QvNSViewAdapter::ProgramChange::ProgramChange(QvNSViewAdapter& adapter) : adapter(adapter)
{
    // Only the outermost guard acts: a nested one takes the depth from 1 to 2 and back, and the
    // handlers stay blocked until it falls from 1 to 0.
    if (adapter.blockDepth++ == 0)
        for (const Connection& connection : adapter.connections)
            g_signal_handler_block(connection.instance, connection.handler);
}

QvNSViewAdapter::ProgramChange::~ProgramChange()
{
    if (--adapter.blockDepth == 0)
        for (const Connection& connection : adapter.connections)
            g_signal_handler_unblock(connection.instance, connection.handler);
}
