/*
 * Shows a picture with a message, a status line and a progress bar over it. OnInit loads the
 * picture, stretches the layout to its size and connects the draw handlers; SetStatus then changes
 * the status and progress between start-up steps. HandleCarbonEvent paints the picture behind the
 * whole window, and each text pane paints its own part of it again under its text. EndDlg undoes
 * the modal hold and the handlers before the base class ends the window.
 */
#include "QvDialog_Splash.h"

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvPaneLayout.h"
#include "QvUtf8ForGtk.h"

#include <string>

namespace {

// The small system font, against the dialog's regular one.
constexpr double kSmallFont = 0.85;

}  // namespace

// imageName is kept as a pointer, so the caller's string must last until LoadBackground has used
// it.
QvDialog_Splash::QvDialog_Splash(const QvStringEx& title, const QvStringEx& message, u32 textColour,
                                 const char* imageName, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "Splash", kSignature, parent),
      title(title),
      message(QvUtf8ForGtk(message).c_str()),
      textColour(textColour),
      imageName(imageName)
{
}

QvDialog_Splash::~QvDialog_Splash()
{
    // Covers a window that never went through EndDlg; after EndDlg the handler ids are 0 and this
    // does nothing.
    StopPaneDrawing();
    if (background != nullptr)
        g_object_unref(background);
}

QvResult QvDialog_Splash::DoModeless(bool center)
{
    // A modeless run leaves the window non-modal: the hold on the other
    // windows comes after it.
    const QvResult result = QvOstrapDialog::DoModeless(center);
    if (GtkWindow* window = GetWndRef(); window != nullptr && QvSucceeded(result))
        gtk_window_set_modal(window, TRUE);
    static_cast<void>(PumpEvents());
    return result;
}

void QvDialog_Splash::EndDlg(i32 result)
{
    if (GtkWindow* window = GetWndRef())
        gtk_window_set_modal(window, FALSE);
    StopPaneDrawing();
    progress.Detach();
    QvOstrapDialog::EndDlg(result);
}

void QvDialog_Splash::SetStatus(const QvStringEx& text, i32 percent)
{
    // DrawPane reads status when it draws, so hiding and showing the pane around the change makes
    // GTK repaint it with the new text. A negative percent leaves the bar where it was.
    GtkWidget* pane = GetControl(kStatus);
    if (pane != nullptr)
        gtk_widget_hide(pane);
    status = QvUtf8ForGtk(text).c_str();
    if (pane != nullptr)
        gtk_widget_show(pane);
    if (percent >= 0)
        static_cast<void>(progress.SetValue(percent));
    static_cast<void>(PumpEvents());
}

bool QvDialog_Splash::OnInit()
{
    static_cast<void>(SetTitle(title));
    LoadBackground();
    if (background != nullptr)
        FitToBackground();
    progress.Attach(GetControl(kProgress));
    static_cast<void>(progress.SetRange(0, 100));
    static_cast<void>(progress.SetValue(0));
    status = "";
    AddEventTypes(1, &QvPlatformEvents::kWindowDrawContent);
    // StopPaneDrawing pairs the handler ids with the panes by index, so both lists must keep the
    // same order.
    const u32 panes[] = {kMessage, kStatus};
    for (u32 index = 0; index < 2; ++index) {
        if (GtkWidget* pane = GetControl(panes[index]))
            paneHandlers[index] = g_signal_connect(pane, "draw", G_CALLBACK(OnPaneDraw), this);
    }
    return true;
}

bool QvDialog_Splash::OnCancel()
{
    // Nothing in this class clears the flag, so IsCancelRequested stays true from here on.
    cancelRequested = 1;
    return true;
}

bool QvDialog_Splash::HandleCarbonEvent(const QvPlatformEvent& event)
{
    if (event.type != QvPlatformEvents::kWindowDrawContent || event.cairo == nullptr)
        return false;
    GtkWindow* window = GetWndRef();
    if (window == nullptr)
        return false;
    cairo_t* cairo = event.cairo;
    cairo_save(cairo);
    // Black shows wherever the picture does not reach or is transparent, and everywhere if there
    // is none.
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_paint(cairo);
    DrawBackground(cairo, nullptr);
    cairo_restore(cairo);
    // The child is drawn after the picture so that the controls lie on top of it.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)))
        gtk_container_propagate_draw(GTK_CONTAINER(window), child, cairo);
    return true;
}

void QvDialog_Splash::LoadBackground()
{
    const QvBundle* bundle = PzDialog::GetBundle();
    if (bundle == nullptr || imageName == nullptr)
        return;
    const std::string file = bundle->GetPath() + "/Contents/Resources/" + imageName + ".png";
    background = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    // A picture that fails to load leaves both sizes 0, and the window keeps its own layout.
    if (background == nullptr)
        return;
    imageWidth = gdk_pixbuf_get_width(background);
    imageHeight = gdk_pixbuf_get_height(background);
}

void QvDialog_Splash::FitToBackground()
{
    GtkWindow* window = GetWndRef();
    GtkWidget* content = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (content == nullptr || imageWidth <= 0 || imageHeight <= 0)
        return;
    GtkRequisition size{};
    gtk_widget_get_preferred_size(content, nullptr, &size);
    // A content of 400 by 300 and a picture of 640 by 400 give dw 240 and dh 100: the panes and
    // the bar widen by 240 and move down 100, while kCentred moves right by 120. A smaller picture
    // gives negative values and shrinks the layout.
    const int dw = imageWidth - (size.width > 0 ? size.width : 1);
    const int dh = imageHeight - (size.height > 0 ? size.height : 1);

    for (const u32 id : {kMessage, kStatus, kProgress}) {
        QvFixedPlace place = QvGetFixedPlace(GetControl(id));
        place.width += dw;
        place.y += dh;
        QvSetFixedPlace(GetControl(id), place);
    }
    QvFixedPlace centred = QvGetFixedPlace(GetControl(kCentred));
    centred.x += dw / 2;
    centred.y += dh;
    QvSetFixedPlace(GetControl(kCentred), centred);

    // The message keeps its bottom edge and grows upwards: y 200, height 40 with a text 64 high
    // becomes y 176, height 64. It is measured after the widening, as the width decides the
    // wrapping.
    if (GtkWidget* pane = GetControl(kMessage)) {
        QvFixedPlace place = QvGetFixedPlace(pane);
        const int height = QvWrappedTextHeight(pane, message, place.width, kSmallFont);
        place.y += place.height - height;
        place.height = height;
        QvSetFixedPlace(pane, place);
    }
    gtk_widget_set_size_request(content, imageWidth, imageHeight);
    gtk_window_resize(window, imageWidth, imageHeight);
}

void QvDialog_Splash::DrawBackground(cairo_t* cairo, GtkWidget* relativeTo) const
{
    if (background == nullptr)
        return;
    int x = 0;
    int y = 0;
    GtkWindow* window = GetWndRef();
    // The window's origin in the pane's coordinates: for a pane at 20, 150 it is -20, -150, which
    // lines the picture up with the one behind the pane.
    if (relativeTo != nullptr && window != nullptr)
        static_cast<void>(gtk_widget_translate_coordinates(GTK_WIDGET(window), relativeTo, 0, 0, &x, &y));
    gdk_cairo_set_source_pixbuf(cairo, background, x, y);
    cairo_paint(cairo);
}

void QvDialog_Splash::DrawPane(GtkWidget* pane, cairo_t* cairo) const
{
    const int width = gtk_widget_get_allocated_width(pane);
    const int height = gtk_widget_get_allocated_height(pane);
    cairo_save(cairo);
    // The clip keeps the picture, which is painted without bounds, inside the pane.
    cairo_rectangle(cairo, 0, 0, width, height);
    cairo_clip(cairo);
    DrawBackground(cairo, pane);
    const char* text =
        pane == GetControl(kStatus) ? static_cast<const char*>(status) : static_cast<const char*>(message);
    PangoLayout* layout = QvWrappedTextLayout(pane, text, width, kSmallFont, PANGO_ALIGN_CENTER);
    // Each colour byte is scaled to 0 to 1: 0xFF8000 gives red 1.0, green about 0.5 and blue 0.
    cairo_set_source_rgb(cairo, ((textColour >> 16) & 0xFF) / 255.0, ((textColour >> 8) & 0xFF) / 255.0,
                         (textColour & 0xFF) / 255.0);
    cairo_move_to(cairo, 0, 0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_restore(cairo);
}

void QvDialog_Splash::StopPaneDrawing()
{
    const u32 panes[] = {kMessage, kStatus};
    for (u32 index = 0; index < 2; ++index) {
        GtkWidget* pane = GetControl(panes[index]);
        if (paneHandlers[index] != 0 && pane != nullptr)
            g_signal_handler_disconnect(pane, paneHandlers[index]);
        // Cleared even when the pane is gone, so a second call never disconnects an old id.
        paneHandlers[index] = 0;
    }
}

gboolean QvDialog_Splash::OnPaneDraw(GtkWidget* pane, cairo_t* cairo, gpointer self)
{
    static_cast<const QvDialog_Splash*>(self)->DrawPane(pane, cairo);
    // TRUE stops the signal, so the pane's default drawing does not run over this one.
    return TRUE;
}
