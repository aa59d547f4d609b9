// QvDialog_MessageBox: the program's own message box: an icon, a text that
// the window grows to show (up to the screen's work area, then it scrolls),
// up to three buttons and an optional "Do not show this message again" box.
// Only its buttons end it. RunMessageBoxDialog builds, runs and destroys one
// on the UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

// Button codes; any other value hides the button.
enum : u32 {
    kQvButtonOK = 1,
    kQvButtonCancel = 2,
    kQvButtonYes = 4,
    kQvButtonNo = 8,
    kQvButtonAbort = 16,
    kQvButtonRetry = 32,
    kQvButtonHelp = 64,
    kQvButtonClose = 128,
};

// The title of a button code; null for an unknown code.
const char* QvMessageButtonTitle(u32 code);

// The icon type an icon argument gives: -4 'stop', -3 'caut', -2 'note',
// -1 'ques', a non-negative value itself, 0 (none) for other values.
u32 QvMessageIconType(i32 icon);

// How far the text pane and the window grow for a text excess pixels taller
// than the pane: all of it, but never so far that the window's content
// (windowHeight now) plus the window manager's frame (frameHeight) outgrows
// the work area's height. Never negative.
[[nodiscard]] int QvMessageGrowth(int excess, int windowHeight, int frameHeight, int workAreaHeight);

class QvDialog_MessageBox : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XOPT");
    enum : u32 { kIcon = 1, kButton1 = 2, kButton2 = 3, kButton3 = 4, kCheckBox = 5, kTextPane = 6, kSeparator = 7 };

    // A text holding a tab splits there: the part before it joins the title
    // (after " - " when the title is not empty), the rest is the text. With
    // no known button code, button 1 is "OK" (code 1). checkValue, owned by
    // the caller, is shown in the check box and receives its state at the
    // end; null hides the box.
    QvDialog_MessageBox(const QvStringEx& title, const QvStringEx& text, i32 icon, u32 button1, u32 button2,
                        u32 button3, u32 defaultButton, u8* checkValue, GtkWindow* parent);

    // The code of the button that ended the run.
    u32 GetResult() const { return result; }
    const QvStringEx& GetWindowTitle() const { return title; }
    const QvStringEx& GetText() const { return text; }

    bool OnInit() override;
    bool OnCommand(u32 command) override;
    // Neither OK, Cancel, quit nor the close box ends a message box.
    bool OnOK() override { return false; }
    bool OnCancel() override { return false; }
    void OnDestroy() override;

private:
    void LayOut();
    static gboolean OnTextDraw(GtkWidget* pane, cairo_t* cairo, gpointer self);

    QvStringEx title;
    QvStringEx text;
    u32 iconType;
    u32 buttons[3];
    u32 result;
    u32 defaultButton;
    u8* checkValue;
    QvDlgCtrl_Button buttonControls[3];
    QvDlgCtrl_CheckBox checkBox;
    QvDlgCtrl_StaticImage image;
    gulong drawHandler = 0;
};

// Runs a message box modally, centred; the code of the button pressed.
u32 RunMessageBoxDialog(const QvStringEx& title, const QvStringEx& text, i32 icon, u32 button1, u32 button2,
                        u32 button3, u32 defaultButton, u8* checkValue, GtkWindow* parent);
