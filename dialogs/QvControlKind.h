// The kinds of control the dialog layer tells apart, read from the widget's
// type. UI thread.
#pragma once

#include <gtk/gtk.h>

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
};

QvControlKind QvClassifyControl(GtkWidget* control);

// Whether the user's typing in a control of this kind raises control events.
constexpr bool QvIsTextControl(QvControlKind kind)
{
    return kind == QvControlKind::kEdit || kind == QvControlKind::kCombo;
}
