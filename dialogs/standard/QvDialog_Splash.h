// QvDialog_Splash: the start-up window: a picture of the bundle as its
// background, the product's message, a status line and a progress bar.
// Start-up shows it modeless but application-modal, updates it between its
// steps and ends it before the main window shows. UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

class QvDialog_Splash : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XSPL");
    enum : u32 { kMessage = 2, kStatus = 3, kProgress = 4, kCentred = 5 };

    // textColour 0xRRGGBB; imageName a PNG of the bundle's Resources,
    // without ".png".
    QvDialog_Splash(const QvStringEx& title, const QvStringEx& message, u32 textColour, const char* imageName,
                    GtkWindow* parent);
    ~QvDialog_Splash() override;

    // Shows the window with the other windows taking no input, and lets it
    // draw before answering.
    [[nodiscard]] QvResult DoModeless(bool center) override;
    void EndDlg(i32 result) override;
    // Shows text in the status line and, when percent is not negative, the
    // progress; lets the window draw before answering.
    void SetStatus(const QvStringEx& text, i32 percent);

    bool OnInit() override;
    bool OnCancel() override;
    bool HandleCarbonEvent(const QvPlatformEvent& event) override;

    const QvStringEx& GetStatus() const { return status; }
    bool IsCancelRequested() const { return cancelRequested != 0; }
    // 0 and 0 without the picture.
    i32 GetImageWidth() const { return imageWidth; }
    i32 GetImageHeight() const { return imageHeight; }

private:
    void LoadBackground();
    void FitToBackground();
    void DrawBackground(cairo_t* cairo, GtkWidget* relativeTo) const;
    void DrawPane(GtkWidget* pane, cairo_t* cairo) const;
    void StopPaneDrawing();
    static gboolean OnPaneDraw(GtkWidget* pane, cairo_t* cairo, gpointer self);

    QvStringEx title;
    QvStringEx message;
    u32 textColour;
    const char* imageName;
    u8 cancelRequested = 0;
    QvDlgCtrl_Progress progress;
    i32 imageWidth = 0;
    i32 imageHeight = 0;
    QvStringEx status;
    GdkPixbuf* background = nullptr;
    gulong paneHandlers[2] = {};
};
