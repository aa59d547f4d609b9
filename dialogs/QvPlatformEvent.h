// QvPlatformEvent: one event of a dialog's window as the layer hands it to
// QvOstrapDialog::HandleCarbonEvent. It keeps the class and kind codes of the
// platform the dialogs were designed for, so that a dialog asks for and tells
// apart its events as designed, and carries what the GTK signal behind it
// told: the control, the key, the click count, the Cairo context to draw
// with. Lives on the UI thread's stack for one call.
#pragma once

#include "QvControlKind.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

struct QvPlatformEventType {
    u32 eventClass;
    u32 kind;

    bool operator==(const QvPlatformEventType&) const = default;
};

namespace QvPlatformEvents {

constexpr u32 kClassWindow = QvFourCC("wind");
constexpr u32 kClassControl = QvFourCC("cntl");
constexpr u32 kClassKeyboard = QvFourCC("keyb");
constexpr u32 kClassMouse = QvFourCC("mous");
constexpr u32 kClassCommand = QvFourCC("cmds");

constexpr QvPlatformEventType kWindowDrawContent{kClassWindow, 2};      // "draw"
constexpr QvPlatformEventType kWindowActivated{kClassWindow, 5};        // "notify::is-active"
constexpr QvPlatformEventType kWindowDeactivated{kClassWindow, 6};      // "notify::is-active"
constexpr QvPlatformEventType kWindowBoundsChanged{kClassWindow, 27};   // "configure-event"
constexpr QvPlatformEventType kWindowClose{kClassWindow, 72};           // "delete-event"
constexpr QvPlatformEventType kControlHit{kClassControl, 1};            // a user's change of a control
constexpr QvPlatformEventType kControlSetFocusPart{kClassControl, 7};   // the window's "set-focus"
constexpr QvPlatformEventType kControlClick{kClassControl, 13};         // "button-press-event" on a control
constexpr QvPlatformEventType kRawKeyDown{kClassKeyboard, 1};           // "key-press-event"
constexpr QvPlatformEventType kRawKeyUp{kClassKeyboard, 3};             // "key-release-event"
constexpr QvPlatformEventType kMouseDown{kClassMouse, 1};               // "button-press-event" on the window
constexpr QvPlatformEventType kCommandProcess{kClassCommand, 1};        // a command button or menu item

}  // namespace QvPlatformEvents

struct QvPlatformEvent {
    QvPlatformEventType type;
    // The control concerned (for keys the one with the keyboard focus): the
    // nearest widget with a control id of the window, or null.
    GtkWidget* control = nullptr;
    u32 controlNumber = 0;
    QvControlKind controlKind = QvControlKind::kOther;
    bool focusGained = false;  // set-focus-part: gained, or lost
    // Keys: the key value, its Unicode character (0 when it has none) and
    // the modifiers held.
    guint keyval = 0;
    u32 character = 0;
    GdkModifierType modifiers = GdkModifierType(0);
    u32 clickCount = 0;       // mouse down and control click: 1, 2 or 3
    cairo_t* cairo = nullptr;  // draw content
    GdkRectangle bounds{};     // bounds changed: the window's new position and size
    u32 command = 0;           // command process
};
