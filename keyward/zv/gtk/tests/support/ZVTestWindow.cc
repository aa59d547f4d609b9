/*
 * Builds a real GTK window around one view for the window suites. Prepare must succeed before a
 * window is made; the constructor then lets the toolkit fill the window and picks up the view and
 * root from it, and Show maps it. Destroy ends all three together.
 */
#include "ZVTestWindow.h"

#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "ZVFontLookup.h"
#include "ZVPlatformView.h"
#include "ZVToolkit.h"

bool ZVTestWindow::Prepare(std::string* reason)
{
    if (!QvStartTestDisplay(reason))
        return false;
    if (!QvUiThread::Start()) {
        *reason = "another thread is the user-interface thread";
        return false;
    }
    // Function statics load the font and start the toolkit once; later calls reuse the first
    // result, even a failure.
    static const bool fonts = ZVLoadFontFile(QV_ZV_FONT_FILE);
    if (!fonts) {
        *reason = "the toolkit's font file cannot be read";
        return false;
    }
    static const bool started = ZVInit(nullptr, 1);
    return started;
}

// Referenced, so a test may see it closed by the program and still end it.
ZVTestWindow::ZVTestWindow(i32 width, i32 height)
    : window(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL))))
{
    gtk_buildable_set_name(GTK_BUILDABLE(window), "ZVTest");
    gtk_window_set_title(window, "ZVTest");
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, width, height);
    root = ZVInitPlatformWindow(window);
    // ZVInitPlatformWindow has made the view's widget the window's child, so this must come after
    // it.
    view = ZVView::FromWidget(gtk_bin_get_child(GTK_BIN(window)));
    root->SetBgColor(kSheet, false);
    root->Show(true, false);
}

ZVTestWindow::~ZVTestWindow()
{
    Destroy();
}

void ZVTestWindow::Show()
{
    gtk_widget_show(GTK_WIDGET(window));
    root->Redraw();
}

// The extra reference keeps the pointer valid even if the program has already destroyed the
// window. Clearing it makes a second call do nothing.
void ZVTestWindow::Destroy()
{
    if (window == nullptr)
        return;
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(window);
    window = nullptr;
    view = nullptr;
    root = nullptr;
}
