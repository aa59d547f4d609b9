/*
 * Creates views, puts them into GTK containers and hands back their root widgets. The three
 * functions that return a root end in PrepareRoot, which registers the double-click source and
 * applies the key-event option. After creation the overlay widget owns its ZVView, so destroying
 * the widget is how a view ends.
 */
#include "ZVPlatformView.h"

#include "ZVToolkit.h"
#include "ZVView.h"
#include "ZVWindowPortZVView.h"

namespace {

bool GtkDoubleClickTime(i64* milliseconds)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    // The property is a gint, so it is read into one and then widened.
    gint time = 0;
    g_object_get(settings, "gtk-double-click-time", &time, nullptr);
    *milliseconds = time;
    return true;
}

ZVRootWidget* PrepareRoot(ZVView* view)
{
    // Registered before the view is checked, so this happens even when the answer is null.
    ZVSetDoubleClickTimeSource(GtkDoubleClickTime);
    ZVWindowPortZVView* port = view != nullptr ? view->GetPort() : nullptr;
    if (port == nullptr)
        return nullptr;
    ZVRootWidget* root = port->GetRootWidget();
    // The option can only turn key events off; without it the root keeps its own setting.
    if (ZVGetOptionFlags() & kZVOptionNoKeyEvents)
        root->AllowKeyEvents(false);
    return root;
}

}  // namespace

ZVRootWidget* ZVInitPlatformWindow(GtkWindow* window)
{
    if (window == nullptr)
        return nullptr;
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window, &width, &height);
    ZVView* view = ZVView::Create(width, height);
    gtk_container_add(GTK_CONTAINER(window), view->GetWidget());
    gtk_widget_show(view->GetWidget());
    return PrepareRoot(view);
}

ZVRootWidget* ZVInitPlatformView(ZVView* view)
{
    return PrepareRoot(view);
}

ZVRootWidget* ZVCreatePlatformView(GtkContainer* parent, i32 x, i32 y, i32 height, i32 width, ZVView** view)
{
    if (parent == nullptr)
        return nullptr;
    // Create takes the width first, the reverse of this function's own parameter order.
    ZVView* made = ZVView::Create(width, height);
    GtkWidget* widget = made->GetWidget();
    if (GTK_IS_FIXED(parent))
        gtk_fixed_put(GTK_FIXED(parent), widget, x, y);
    else if (GTK_IS_LAYOUT(parent))
        gtk_layout_put(GTK_LAYOUT(parent), widget, x, y);
    else
        gtk_container_add(parent, widget);
    gtk_widget_show(widget);
    if (view != nullptr)
        *view = made;
    return PrepareRoot(made);
}

void ZVDestroyPlatformView(ZVView* view)
{
    if (view == nullptr)
        return;
    GtkWidget* widget = view->GetWidget();
    // Destroying the overlay removes it from its parent, ends the port and,
    // once the last reference goes, the view.
    gtk_widget_destroy(widget);
}
