#include "QvControlKind.h"

namespace {

bool HoldsRadioButton(GtkWidget* widget)
{
    if (GTK_IS_RADIO_BUTTON(widget))
        return true;
    if (!GTK_IS_CONTAINER(widget))
        return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    bool found = false;
    for (GList* child = children; child != nullptr && !found; child = child->next)
        found = HoldsRadioButton(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

}  // namespace

QvControlKind QvClassifyControl(GtkWidget* control)
{
    // Subclasses first: a spin button is an entry, a radio button a check box.
    if (GTK_IS_SPIN_BUTTON(control))
        return QvControlKind::kLittleArrows;
    if (GTK_IS_ENTRY(control))
        return QvControlKind::kEdit;
    if (GTK_IS_COMBO_BOX(control))
        return gtk_combo_box_get_has_entry(GTK_COMBO_BOX(control)) ? QvControlKind::kCombo : QvControlKind::kPopup;
    if (GTK_IS_RADIO_BUTTON(control))
        return QvControlKind::kOther;
    if (GTK_IS_CHECK_BUTTON(control))
        return QvControlKind::kCheckBox;
    if (GTK_IS_SCALE(control))
        return QvControlKind::kSlider;
    if (GTK_IS_TREE_VIEW(control))
        return QvControlKind::kList;
    if (GTK_IS_NOTEBOOK(control))
        return QvControlKind::kTabs;
    if (GTK_IS_CONTAINER(control) && HoldsRadioButton(control))
        return QvControlKind::kRadioGroup;
    return QvControlKind::kOther;
}
