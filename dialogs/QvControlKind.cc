/*
 * Sorts widgets into kinds by a chain of type tests in which the first match wins, so the order of
 * the tests is part of the result. A radio group has no widget type of its own and is recognised
 * by walking a container for radio buttons. That same recursive walk is offered to other code
 * through a visitor.
 */
#include "QvControlKind.h"

#include "QvCommandButton.h"
#include "QvUserPane.h"

namespace {

bool HoldsRadioButton(GtkWidget* widget)
{
    // The walk has no early stop; it visits every button even after the first has set the flag.
    bool found = false;
    QvForEachRadioButton(widget, [&found](GtkWidget* /*button*/) { found = true; });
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
    // A single radio button gets no kind of its own: the group's container is the control. Without
    // this test it would pass as a check box below.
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
    // Only the command button counts as a push button; a plain GtkButton falls through to kOther.
    if (QV_IS_COMMAND_BUTTON(control))
        return QvControlKind::kPushButton;
    if (GTK_IS_PROGRESS_BAR(control))
        return QvControlKind::kProgress;
    if (GTK_IS_LABEL(control))
        return QvControlKind::kStaticText;
    if (GTK_IS_IMAGE(control))
        return QvControlKind::kImage;
    if (QV_IS_USER_PANE(control))
        return QvControlKind::kUserPane;
    // Tested late because notebooks and other kinds above are containers too: a notebook with
    // radio buttons on a page must stay kTabs.
    if (GTK_IS_CONTAINER(control) && HoldsRadioButton(control))
        return QvControlKind::kRadioGroup;
    return QvControlKind::kOther;
}

void QvForEachRadioButton(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit)
{
    if (GTK_IS_RADIO_BUTTON(widget)) {
        visit(widget);
        // Stops here because a radio button is itself a container, with its label as child.
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next)
        QvForEachRadioButton(GTK_WIDGET(child->data), visit);
    g_list_free(children);
}
