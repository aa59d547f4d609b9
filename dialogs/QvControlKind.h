// The kinds of control the dialog layer tells apart, read from the widget's
// type, and the walk over a radio group's buttons. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>

enum class QvControlKind {
    kOther,
    kEdit,          // GtkEntry, a password field too
    kCombo,         // GtkComboBox with an entry
    kCheckBox,      // GtkCheckButton that is not a radio button
    kPopup,         // GtkComboBox without an entry
    kRadioGroup,    // a container of GtkRadioButtons, holding the group's id
    kSlider,        // GtkScale
    kLittleArrows,  // GtkSpinButton
    kList,          // GtkTreeView
    kTabs,          // GtkNotebook
    kPushButton,    // QvCommandButton
    kProgress,      // GtkProgressBar
    kStaticText,    // GtkLabel
    kImage,         // GtkImage: an image well or an icon
    kUserPane,      // QvUserPane
};

QvControlKind QvClassifyControl(GtkWidget* control);

// Calls visit with widget when it is a radio button, else with each radio
// button inside it, in order (not looking inside a radio button).
void QvForEachRadioButton(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit);

// Whether the user's typing in a control of this kind raises control events.
constexpr bool QvIsTextControl(QvControlKind kind)
{
    return kind == QvControlKind::kEdit || kind == QvControlKind::kCombo;
}
