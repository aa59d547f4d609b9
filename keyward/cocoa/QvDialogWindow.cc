#include "QvDialogWindow.h"

#include "QvDlgImplCocoa.h"

struct _QvDialogWindow {
    GtkWindow parent;
    QvDlgImplCocoa* handler;
};

G_DEFINE_TYPE(QvDialogWindow, qv_dialog_window, GTK_TYPE_WINDOW)

namespace {

gboolean OnDelete(GtkWidget* widget, GdkEventAny*)
{
    QvDialogWindow* window = QV_DIALOG_WINDOW(widget);
    if (window->handler != nullptr)
        window->handler->OnCloseButton();
    else
        gtk_widget_hide(widget);
    return TRUE;
}

}  // namespace

static void qv_dialog_window_class_init(QvDialogWindowClass* klass)
{
    GTK_WIDGET_CLASS(klass)->delete_event = OnDelete;
}

static void qv_dialog_window_init(QvDialogWindow* window)
{
    window->handler = nullptr;
}

void QvDialogWindowRegister()
{
    g_type_ensure(QV_TYPE_DIALOG_WINDOW);
}

void QvDialogWindowSetHandler(QvDialogWindow* window, QvDlgImplCocoa* handler)
{
    window->handler = handler;
}
