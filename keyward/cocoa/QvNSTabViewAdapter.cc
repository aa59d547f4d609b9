/*
 * Maps a notebook's pages to fixed indexes and tells the dialog who moved the selection. The
 * constructor takes the list of pages once, and values, messages and visibility go through that
 * list, so hiding a page does not renumber the others. SetVal raises busy and SetPageShown blocks
 * the handler, and each then signals a program change itself; a page switch arriving outside both
 * is reported as the user's.
 */
#include "QvNSTabViewAdapter.h"

#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"

QvNSTabViewAdapter::QvNSTabViewAdapter(GtkWidget* notebook, QvDlgImplCocoa* impl, u32 id)
    : QvNSViewAdapter(notebook, impl, id)
{
    for (gint page = 0, count = gtk_notebook_get_n_pages(Notebook()); page < count; ++page)
        initialPages.push_back(GTK_WIDGET(g_object_ref(gtk_notebook_get_nth_page(Notebook(), page))));
    ConnectUserSignal(notebook, "switch-page", G_CALLBACK(OnSwitchPage));
}

QvNSTabViewAdapter::~QvNSTabViewAdapter()
{
    // The base destructor disconnects the handler only later, and showing a page can make the
    // notebook select it; busy keeps that switch unreported.
    busy = true;
    for (GtkWidget* page : initialPages) {
        gtk_widget_show(page);
        g_object_unref(page);
    }
}

QvResult QvNSTabViewAdapter::SetVal(i32 value)
{
    if (value == GetVal())
        return kQvOK;
    // This is also the bounds check for the index below.
    if (!IsShown(value))
        return kQvErrCtrlStore;
    busy = true;
    gtk_notebook_set_current_page(Notebook(), gtk_notebook_page_num(Notebook(), initialPages[size_t(value)]));
    busy = false;
    SignalProgramChange();
    return kQvOK;
}

i32 QvNSTabViewAdapter::GetVal()
{
    const gint current = gtk_notebook_get_current_page(Notebook());
    GtkWidget* page = current >= 0 ? gtk_notebook_get_nth_page(Notebook(), current) : nullptr;
    // A page added to the notebook later is not in the list, so it reads as -1 with
    // kQvErrCtrlRead, as does a notebook with no current page.
    for (size_t index = 0; page != nullptr && index < initialPages.size(); ++index)
        if (initialPages[index] == page) {
            SetLastError(kQvOK);
            return static_cast<i32>(index);
        }
    SetLastError(kQvErrCtrlRead);
    return -1;
}

i32 QvNSTabViewAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void*, void*)
{
    if (message == QvTabControlMsg::kShowTab) {
        const QvResult result = b != 0 ? ShowTab(a) : HideTab(a);
        // Set last, because the GetVal calls in SetPageShown leave their own error behind.
        SetLastError(result);
        return result == kQvOK ? 0 : -1;
    }
    if (message == QvTabControlMsg::kIsTabShown) {
        if (a < 0 || size_t(a) >= initialPages.size()) {
            SetLastError(kQvErrNoControl);
            return -1;
        }
        SetLastError(kQvOK);
        // Here -1 means shown, but it is also the failure answer above; the last error tells them
        // apart.
        return IsShown(a) ? -1 : 0;
    }
    return UnknownMessage();
}

QvResult QvNSTabViewAdapter::HideTab(i32 index)
{
    if (index < 0 || size_t(index) >= initialPages.size())
        return kQvErrNoControl;
    if (IsShown(index))
        SetPageShown(index, false);
    return kQvOK;
}

QvResult QvNSTabViewAdapter::ShowTab(i32 index)
{
    if (index < 0 || size_t(index) >= initialPages.size())
        return kQvErrNoControl;
    if (!IsShown(index))
        SetPageShown(index, true);
    return kQvOK;
}

bool QvNSTabViewAdapter::IsShown(i32 index) const
{
    return index >= 0 && size_t(index) < initialPages.size() && gtk_widget_get_visible(initialPages[size_t(index)]);
}

void QvNSTabViewAdapter::SetPageShown(i32 index, bool shown)
{
    // Hiding the current page makes the notebook move to another. If that turns the value from 1
    // into 2, the move is signalled once, after the guard's scope has ended.
    const i32 before = GetVal();
    {
        const ProgramChange change(*this);
        gtk_widget_set_visible(initialPages[size_t(index)], shown);
    }
    if (GetVal() != before)
        SignalProgramChange();
}

void QvNSTabViewAdapter::OnSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer adapter)
{
    QvTabViewDelegate::DidSelectTabViewItem(*static_cast<QvNSTabViewAdapter*>(adapter));
}

void QvTabViewDelegate::DidSelectTabViewItem(QvNSTabViewAdapter& adapter)
{
    if (!adapter.IsBusy())
        adapter.ReportUserChange();
}
