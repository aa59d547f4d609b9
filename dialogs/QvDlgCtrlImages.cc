// The image group of QvDlgCtrl_Mac: PNG pictures from the dialog bundle,
// registered icons, and the drawing of "QvIM" panes (dimmed when disabled).
#include "QvDlgCtrl_Mac.h"

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogCodes.h"
#include "QvIconRegistry.h"
#include "QvImageDimming.h"
#include "QvUserPane.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Both the size asked of the icon registry and the size GetImageSize reports for an icon.
constexpr int kIconSize = 32;
// The shown picture of a control, shared by its wrappers: a GdkPixbuf.
constexpr char kImageKey[] = "qv-image";
// Set while the picture is an icon.
constexpr char kIconKey[] = "qv-icon";
// The drawing area a "QvIM" pane draws in.
constexpr char kImageAreaKey[] = "qv-image-area";

// Keeps a picture's name to a single file of the Resources folder: "logo" passes, while
// "icons/logo" and ".." do not. SetPNGImage adds the ".png" ending afterwards.
bool IsPlainFileName(const char* name)
{
    const std::string text(name);
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// The control keeps the reference. The pointer is only borrowed, and may die at the next
// ShowPicture or ReleaseImage for the same control.
GdkPixbuf* PictureOf(GtkWidget* control)
{
    return static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(control), kImageKey));
}

// Shows picture (null: none) in control, owning one reference.
void ShowPicture(GtkWidget* control, GdkPixbuf* picture, bool isIcon)
{
    // Replacing the data runs the old entry's destroy function, which drops the reference on the
    // previous picture.
    g_object_set_data_full(G_OBJECT(control), kImageKey, picture, picture != nullptr ? g_object_unref : nullptr);
    g_object_set_data(G_OBJECT(control), kIconKey, GINT_TO_POINTER(isIcon && picture != nullptr ? 1 : 0));
    if (GTK_IS_IMAGE(control))
        gtk_image_set_from_pixbuf(GTK_IMAGE(control), picture);
    // A pane holds no copy of the picture: DrawImagePane looks it up at each draw, so a redraw is
    // enough to show the change.
    if (auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(control), kImageAreaKey)))
        gtk_widget_queue_draw(area);
}

// Where a picture stands in a pane: scaled by one factor on both axes, as
// large as the pane allows, and centred.
struct PictureFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The smaller of the two ratios wins, so neither side overflows the pane. A 64 by 32 picture in a
// 100 by 100 pane has ratios 1.5625 and 3.125; it becomes 100 by 50 and stands at x 0, y 25. A
// very flat picture, say 1000 by 1 in the same pane, would round to height 0, so each side is kept
// to at least 1.
PictureFrame FitPicture(GdkPixbuf* picture, int paneWidth, int paneHeight)
{
    const double pictureWidth = gdk_pixbuf_get_width(picture);
    const double pictureHeight = gdk_pixbuf_get_height(picture);
    const double scale = std::min(paneWidth / pictureWidth, paneHeight / pictureHeight);
    PictureFrame frame;
    frame.width = std::max(1, static_cast<int>(std::lround(pictureWidth * scale)));
    frame.height = std::max(1, static_cast<int>(std::lround(pictureHeight * scale)));
    frame.x = (paneWidth - frame.width) / 2;
    frame.y = (paneHeight - frame.height) / 2;
    return frame;
}

// Paints picture scaled to width by height, dimmed: the premultiplied
// drawing is rewritten pixel by pixel and painted as straight alpha.
void PaintDimmed(cairo_t* cairo, GdkPixbuf* picture, int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* offscreen = cairo_create(surface);
    cairo_scale(offscreen, static_cast<double>(width) / gdk_pixbuf_get_width(picture),
                static_cast<double>(height) / gdk_pixbuf_get_height(picture));
    gdk_cairo_set_source_pixbuf(offscreen, picture, 0, 0);
    cairo_paint(offscreen);
    cairo_destroy(offscreen);
    // Cairo must finish its pending drawing before the pixels are read and changed directly
    // through the data pointer.
    cairo_surface_flush(surface);

    const int stride = cairo_image_surface_get_stride(surface);
    u8* data = cairo_image_surface_get_data(surface);
    QvDimImage(data, width, height, stride);
    GdkPixbuf* dimmed = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    const int rowstride = gdk_pixbuf_get_rowstride(dimmed);
    guchar* pixels = gdk_pixbuf_get_pixels(dimmed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            u32 argb;
            // Cairo's ARGB32 pixel is one 32-bit word in the machine's byte order with alpha on
            // top, while GdkPixbuf wants the bytes red, green, blue, alpha. Shifting the word
            // works in either byte order: 0x80102030 is stored as 10 20 30 80. Both rows are
            // addressed by their own stride, since either may be padded.
            std::memcpy(&argb, data + y * stride + x * 4, sizeof argb);
            guchar* rgba = pixels + y * rowstride + x * 4;
            rgba[0] = static_cast<guchar>(argb >> 16);
            rgba[1] = static_cast<guchar>(argb >> 8);
            rgba[2] = static_cast<guchar>(argb);
            rgba[3] = static_cast<guchar>(argb >> 24);
        }
    }
    // The surface owns the memory behind data, so it can go only now that the pixels are copied.
    cairo_surface_destroy(surface);
    // Drawn at 0, 0 without scaling: the caller has moved the origin to the frame's corner, and
    // the pixels already have their final size.
    gdk_cairo_set_source_pixbuf(cairo, dimmed, 0, 0);
    cairo_paint(cairo);
    g_object_unref(dimmed);
}

gboolean DrawImagePane(GtkWidget* area, cairo_t* cairo, gpointer pane)
{
    GdkPixbuf* picture = PictureOf(GTK_WIDGET(pane));
    const int width = gtk_widget_get_allocated_width(area);
    const int height = gtk_widget_get_allocated_height(area);
    if (picture == nullptr || width <= 0 || height <= 0)
        return FALSE;
    const PictureFrame frame = FitPicture(picture, width, height);
    cairo_save(cairo);
    cairo_translate(cairo, frame.x, frame.y);
    // This is the effective state, so a pane inside a disabled parent is dimmed too.
    if (gtk_widget_is_sensitive(GTK_WIDGET(pane))) {
        cairo_scale(cairo, static_cast<double>(frame.width) / gdk_pixbuf_get_width(picture),
                    static_cast<double>(frame.height) / gdk_pixbuf_get_height(picture));
        gdk_cairo_set_source_pixbuf(cairo, picture, 0, 0);
        cairo_paint(cairo);
    } else {
        PaintDimmed(cairo, picture, frame.width, frame.height);
    }
    cairo_restore(cairo);
    return FALSE;
}

}  // namespace

void QvDlgCtrl_Mac::AttachImagePane()
{
    GtkWidget* pane = GetControl();
    // A second call for the same pane finds the area already there and must not pack another one
    // beside it.
    if (g_object_get_data(G_OBJECT(pane), kImageAreaKey) != nullptr)
        return;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_box_pack_start(GTK_BOX(pane), area, TRUE, TRUE, 0);
    // The pane, not the area, is handed to the handler, because the picture and the enabled state
    // are read from it.
    g_signal_connect(area, "draw", G_CALLBACK(DrawImagePane), pane);
    gtk_widget_show(area);
    // Stored without a reference of its own; the pane owns the area as its child.
    g_object_set_data(G_OBJECT(pane), kImageAreaKey, area);
}

void QvDlgCtrl_Mac::ReleaseImage(GtkWidget* control)
{
    // Drops only the control's stored reference. Nothing is redrawn, and a GtkImage goes on
    // showing its pixbuf through the reference it holds itself.
    g_object_set_data(G_OBJECT(control), kImageKey, nullptr);
    g_object_set_data(G_OBJECT(control), kIconKey, nullptr);
}

QvResult QvDlgCtrl_Mac::SetPNGImage(const QvStringEx& name)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* control = GetControl();
    const bool pane = QvUserPaneKind(control) == kQvPaneKindImage;
    if (kind != QvControlKind::kImage && !pane)
        return kQvErrCtrlRefused;
    // Cleared before the name is checked, so a picture that cannot be loaded leaves the control
    // empty rather than showing the previous one.
    ShowPicture(control, nullptr, false);
    const QvBundle* bundle = PzDialog::GetBundle();
    if (bundle == nullptr || !IsPlainFileName(name))
        return kQvErrCtrlRefused;
    const std::string file = bundle->GetPath() + "/Contents/Resources/" + static_cast<const char*>(name) + ".png";
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (picture == nullptr)
        return kQvErrCtrlRefused;
    ShowPicture(control, picture, false);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetIcon(u32 type)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* control = GetControl();
    if (kind != QvControlKind::kImage && QvUserPaneKind(control) != kQvPaneKindImage)
        return kQvErrCtrlRefused;
    GdkPixbuf* icon = QvIconRegistry::Instance().LoadIcon(QvIconRegistry::CreatorOfType(type), type, kIconSize);
    // Unlike SetPNGImage, a failed load here leaves the earlier picture in place.
    if (icon == nullptr)
        return kQvErrCtrlRefused;
    ShowPicture(control, icon, true);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::GetImageSize(i32& width, i32& height) const
{
    if (!IsAttached())
        return kQvErrNotAttached;
    GtkWidget* control = GetControl();
    const GdkPixbuf* picture = PictureOf(control);
    // The icon mark is tested first, so an icon reports 32 by 32 whatever its pixbuf measures.
    if (g_object_get_data(G_OBJECT(control), kIconKey) != nullptr) {
        width = kIconSize;
        height = kIconSize;
    } else if (picture != nullptr) {
        width = gdk_pixbuf_get_width(picture);
        height = gdk_pixbuf_get_height(picture);
    } else {
        // A control without a picture still succeeds, with a size of 1 by 1 rather than zero.
        width = 1;
        height = 1;
    }
    return kQvOK;
}
