// The second program's message boxes: a system alert with a title, a text,
// one of six fixed button sets and an optional check box, run modally above
// its parent window until a button is chosen, and answered with a small
// result code. At most one box shows at a time; code may dismiss it. The box
// being shown is process-wide state of the UI thread, the only caller.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

// The look: 1 and 2 critical, any other value informational.
using eQvMsgBoxIcon = i32;
constexpr eQvMsgBoxIcon kQvMsgBoxIconNote = 0;
constexpr eQvMsgBoxIcon kQvMsgBoxIconStop = 2;

// The button sets, default button first; any value not listed is kQvMsgBoxOK.
using eQvMsgBoxButton = i32;
constexpr eQvMsgBoxButton kQvMsgBoxOK = 0;
constexpr eQvMsgBoxButton kQvMsgBoxOKCancel = 1;
constexpr eQvMsgBoxButton kQvMsgBoxYesNo = 2;
constexpr eQvMsgBoxButton kQvMsgBoxYesNoCancel = 3;
constexpr eQvMsgBoxButton kQvMsgBoxRetryCancel = 4;
constexpr eQvMsgBoxButton kQvMsgBoxContinueRetryCancel = 5;

// What QvMsgBox answers.
constexpr i32 kQvMsgBoxFailed = 0;  // no box could be shown
constexpr i32 kQvMsgBoxResultOK = 1;
constexpr i32 kQvMsgBoxResultCancel = 2;
constexpr i32 kQvMsgBoxResultYes = 3;
constexpr i32 kQvMsgBoxResultNo = 4;
constexpr i32 kQvMsgBoxResultRetry = 5;
constexpr i32 kQvMsgBoxResultContinue = 6;
constexpr i32 kQvMsgBoxResultDismissed = 7;  // closed by QvMsgBoxDismiss or a later box

struct QvMSGBOXDEF {
    const char* title = nullptr;  // UTF-8, the bold first line
    const char* text = nullptr;   // UTF-8, the explanation below it
    eQvMsgBoxIcon icon = kQvMsgBoxIconNote;
    eQvMsgBoxButton buttons = kQvMsgBoxOK;
    bool checkBox = false;
    const char* checkBoxTitle = nullptr;  // UTF-8
    bool checkBoxState = false;           // in: the initial state; out: the state when the box closed
};

// Shows the box described by def above parent (null: the window of the pane
// that hosts a dialog, if one does; null or hidden: the window QvDialogParent
// names, else centred on the screen),
// first dismissing any box already shown, and waits until it closes. Texts
// are plain text, shown literally (never markup or a format).
[[nodiscard]] i32 QvMsgBox(GtkWindow* parent, QvMSGBOXDEF& def);
[[nodiscard]] i32 QvMsgBox(GtkWindow* parent, const char* title, const char* text, eQvMsgBoxIcon icon,
                           eQvMsgBoxButton buttons);

// Closes the box being shown, whose QvMsgBox answers kQvMsgBoxResultDismissed,
// and then calls callback(userParam) (when not null) from the main loop, after
// that QvMsgBox has returned. With no box shown, or while a pane hosts a
// dialog, it does nothing at all.
void QvMsgBoxDismiss(void (*callback)(void* userParam), void* userParam);

// True while a box is shown.
bool IsQvMsgBoxActive();
