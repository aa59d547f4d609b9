/*
 * Shows a text with up to three buttons and gives back the code of the one pressed. The
 * constructor settles the title, text and button codes, OnInit fills the controls, and LayOut fits
 * the window to the text. OnCommand stores the pressed button's code before ending the run, and
 * OnDestroy writes the check box back to the caller. LayOut's measuring and OnTextDraw's drawing
 * use the same text and font, and must go on doing so for the height to fit.
 */
#include "QvDialog_MessageBox.h"

#include "QvPaneLayout.h"
#include "QvUtf8ForGtk.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace {

// In the order of the buttons array: OnCommand uses the index of the matching command to pick the
// code.
constexpr u32 kButtonCommands[3] = {QvFourCC("XBT1"), QvFourCC("XBT2"), QvFourCC("XBT3")};
constexpr double kSystemFont = 1.0;
// Title bar and borders a window manager adds, used until the real frame is known.
constexpr int kFrameAllowance = 48;

// Height the window manager's frame adds to the window: measured once the
// window is mapped, an allowance before that, 0 when no manager draws frames.
int FrameHeight(GtkWindow* window)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdkWindow != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdkWindow, &frame);
        // A frame 437 pixels high around a window of 400 gives 37; the lower bound keeps odd
        // extents from giving a negative height.
        return std::max(0, frame.height - gdk_window_get_height(gdkWindow));
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Only an X11 display can be asked for this hint; others get the allowance.
    if (GDK_IS_X11_DISPLAY(display) &&
        !gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                             gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")))
        return 0;
    return kFrameAllowance;
}

}  // namespace

const char* QvMessageButtonTitle(u32 code)
{
    switch (code) {
    case kQvButtonOK: return "OK";
    case kQvButtonCancel: return "Cancel";
    case kQvButtonYes: return "Yes";
    case kQvButtonNo: return "No";
    case kQvButtonAbort: return "Abort";
    case kQvButtonRetry: return "Retry";
    case kQvButtonHelp: return "Help";
    case kQvButtonClose: return "Close";
    default: return nullptr;
    }
}

u32 QvMessageIconType(i32 icon)
{
    switch (icon) {
    case -4: return QvFourCC("stop");
    case -3: return QvFourCC("caut");
    case -2: return QvFourCC("note");
    case -1: return QvFourCC("ques");
    default: return icon >= 0 ? static_cast<u32>(icon) : 0;
    }
}

int QvMessageGrowth(int excess, int windowHeight, int frameHeight, int workAreaHeight)
{
    // std::clamp needs its upper bound to be no less than its lower one, so a negative excess must
    // not reach it.
    if (excess <= 0)
        return 0;
    // With a window of 200, a frame of 48 and a work area of 500 there is room for 252: an excess
    // of 300 gives 252, an excess of 100 gives 100. A window already too tall gives 0.
    return std::clamp(workAreaHeight - frameHeight - windowHeight, 0, excess);
}

QvDialog_MessageBox::QvDialog_MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon, u32 button1,
                                         u32 button2, u32 button3, u32 defaultButton, u8* checkValue, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "MessageBox", kSignature, parent),
      title(QvUtf8ForGtk(title).c_str()),
      iconType(QvMessageIconType(icon)),
      buttons{button1, button2, button3},
      defaultButton(defaultButton),
      checkValue(checkValue)
{
    const std::string body = QvUtf8ForGtk(text);
    // Only the first tab splits. Title "Save" with text "Disk full\tFree some space" becomes "Save
    // - Disk full" and "Free some space"; later tabs stay in the text.
    const std::string::size_type tab = body.find('\t');
    if (tab == std::string::npos) {
        this->text = body.c_str();
    } else {
        if (!std::string_view(this->title).empty())
            this->title << " - ";
        this->title << body.substr(0, tab).c_str();
        this->text = body.substr(tab + 1).c_str();
    }
    // OnOK and OnCancel refuse to end the box, so at least one button has to be visible.
    if (std::none_of(std::begin(buttons), std::end(buttons),
                     [](u32 code) { return QvMessageButtonTitle(code) != nullptr; }))
        buttons[0] = kQvButtonOK;
    // GetResult gives this if the run ends without a button press.
    result = buttons[0];
}

bool QvDialog_MessageBox::OnInit()
{
    static_cast<void>(SetTitle(title));
    checkBox.Attach(GetControl(kCheckBox));
    if (checkValue != nullptr)
        static_cast<void>(checkBox.SetCheck(*checkValue != 0));
    else
        static_cast<void>(checkBox.Show(false));
    image.Attach(GetControl(kIcon));
    if (iconType != 0)
        static_cast<void>(image.SetIcon(iconType));
    else
        static_cast<void>(image.Show(false));
    // The control ids of the buttons must stay consecutive, as they are reached by adding the
    // index. defaultButton counts from 1, so 0 makes none the default.
    for (u32 index = 0; index < 3; ++index) {
        QvDlgCtrl_Button& button = buttonControls[index];
        button.Attach(GetControl(kButton1 + index));
        if (const char* buttonTitle = QvMessageButtonTitle(buttons[index]))
            static_cast<void>(button.SetTitle(buttonTitle));
        else
            static_cast<void>(button.Show(false));
        if (defaultButton == index + 1)
            static_cast<void>(button.SetDefault(true));
    }
    if (GtkWidget* pane = GetControl(kTextPane))
        drawHandler = g_signal_connect(pane, "draw", G_CALLBACK(OnTextDraw), this);
    LayOut();
    return true;
}

void QvDialog_MessageBox::LayOut()
{
    GtkWidget* pane = GetControl(kTextPane);
    GtkWindow* window = GetWndRef();
    if (pane == nullptr || window == nullptr)
        return;
    QvFixedPlace place = QvGetFixedPlace(pane);
    // Without an icon the pane takes over its space and keeps its right edge: icon x 20 and pane x
    // 80, width 300, give x 20, width 360. This comes before measuring, because the width decides
    // how the text wraps.
    if (iconType == 0) {
        const QvFixedPlace icon = QvGetFixedPlace(GetControl(kIcon));
        place.width += place.x - icon.x;
        place.x = icon.x;
    }
    const int textHeight = QvWrappedTextHeight(pane, text, place.width, kSystemFont);
    // The pane holds the whole text; its scroller shows what fits.
    gtk_widget_set_size_request(pane, place.width, std::max(textHeight, place.height));

    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    GtkRequisition size{};
    if (content != nullptr)
        gtk_widget_get_preferred_size(content, nullptr, &size);
    // If no monitor is found the area stays 0 high, which makes the growth 0.
    GdkRectangle workArea{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display))
        gdk_monitor_get_workarea(monitor, &workArea);
    else if (GdkMonitor* first = gdk_display_get_monitor(display, 0))
        gdk_monitor_get_workarea(first, &workArea);
    const int growth = QvMessageGrowth(textHeight - place.height, size.height, FrameHeight(window), workArea.height);
    place.height += growth;
    QvSetFixedPlace(pane, place);
    if (growth > 0) {
        // These controls move down by exactly what the pane gained, so their distance from it
        // stays the same.
        for (const u32 id : {kButton1, kButton2, kButton3, kCheckBox, kSeparator}) {
            QvFixedPlace moved = QvGetFixedPlace(GetControl(id));
            moved.y += growth;
            QvSetFixedPlace(GetControl(id), moved);
        }
    }
    if (content != nullptr) {
        // Measured again, since the grown pane and the moved controls have changed the content's
        // size.
        gtk_widget_get_preferred_size(content, nullptr, &size);
        gtk_window_resize(window, size.width, size.height);
    }
}

bool QvDialog_MessageBox::OnCommand(u32 command)
{
    for (u32 index = 0; index < 3; ++index) {
        if (command == kButtonCommands[index]) {
            result = buttons[index];
            // The run's own result carries nothing; RunMessageBoxDialog ignores it and reads
            // GetResult.
            EndDlg(0);
            return true;
        }
    }
    return false;
}

void QvDialog_MessageBox::OnDestroy()
{
    // The state is written back whichever button ended the run. If the control was never attached
    // or cannot be read, the caller's value stays as it was.
    if (checkValue != nullptr && checkBox.IsAttached()) {
        bool on = false;
        if (checkBox.GetCheck(on) == kQvOK)
            *checkValue = on ? 1 : 0;
    }
    // The handler holds this dialog as its data, so it must not outlive it.
    if (GtkWidget* pane = GetControl(kTextPane); pane != nullptr && drawHandler != 0)
        g_signal_handler_disconnect(pane, drawHandler);
    drawHandler = 0;
    for (QvDlgCtrl_Button& button : buttonControls)
        button.Detach();
    checkBox.Detach();
    image.Detach();
}

gboolean QvDialog_MessageBox::OnTextDraw(GtkWidget* pane, cairo_t* cairo, gpointer self)
{
    const auto& dialog = *static_cast<const QvDialog_MessageBox*>(self);
    const int width = gtk_widget_get_allocated_width(pane);
    // Each draw makes a new layout and releases it below.
    PangoLayout* layout = QvWrappedTextLayout(pane, dialog.text, width, kSystemFont, PANGO_ALIGN_LEFT);
    GtkStyleContext* style = gtk_widget_get_style_context(pane);
    gtk_render_layout(style, cairo, 0, 0, layout);
    g_object_unref(layout);
    return FALSE;
}

u32 RunMessageBoxDialog(const QvStringEx& title, const QvStringEx& text, i32 icon, u32 button1, u32 button2,
                        u32 button3, u32 defaultButton, u8* checkValue, GtkWindow* parent)
{
    QvDialog_MessageBox dialog(title, text, icon, button1, button2, button3, defaultButton, checkValue, parent);
    static_cast<void>(dialog.DoModal(true));
    return dialog.GetResult();
}
