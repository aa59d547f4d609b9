/*
 * Presents a group of radio buttons as one control whose value is a cell tag. CellsOf walks the
 * widget tree once, at construction, and the cell list it yields serves reading, setting and
 * signal connection alike, so buttons added later are not part of the control.
 */
#include "QvNSMatrixAdapter.h"

#include <cstdlib>
#include <cstring>

namespace {

// Walks depth first in child order. A radio button is a container too, but the walk stops there,
// whether or not its name fits.
void CollectCells(GtkWidget* widget, std::vector<QvNSMatrixAdapter::Cell>& cells)
{
    if (GTK_IS_RADIO_BUTTON(widget)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        const char* cell = name != nullptr ? std::strstr(name, ".cell") : nullptr;
        if (cell != nullptr) {
            char* end = nullptr;
            // Skips the five characters of ".cell" and wants digits up to the end: "main.cell12"
            // gives 12, while "main.cell" and "main.cell3b" are left out.
            const long tag = std::strtol(cell + 5, &end, 10);
            if (end != cell + 5 && *end == '\0')
                cells.push_back(QvNSMatrixAdapter::Cell{widget, static_cast<i32>(tag)});
        }
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it != nullptr; it = it->next)
        CollectCells(GTK_WIDGET(it->data), cells);
    // Frees only the list; the widgets belong to their container.
    g_list_free(children);
}

}  // namespace

QvNSMatrixAdapter::QvNSMatrixAdapter(GtkWidget* group, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(group, impl, tag), cells(CellsOf(group))
{
    for (const Cell& cell : cells)
        ConnectUserSignal(cell.button, "toggled", G_CALLBACK(OnToggled));
}

std::vector<QvNSMatrixAdapter::Cell> QvNSMatrixAdapter::CellsOf(GtkWidget* group)
{
    std::vector<Cell> found;
    CollectCells(group, found);
    return found;
}

i32 QvNSMatrixAdapter::IntValue()
{
    for (const Cell& cell : cells)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cell.button)))
            return cell.tag;
    return -1;
}

void QvNSMatrixAdapter::SetIntValue(i32 tag)
{
    for (const Cell& cell : cells)
        if (cell.tag == tag)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cell.button), TRUE);
}

void QvNSMatrixAdapter::OnToggled(GtkToggleButton* button, gpointer adapter)
{
    // The button left reports too; only the one that became active counts.
    if (gtk_toggle_button_get_active(button))
        static_cast<QvNSMatrixAdapter*>(adapter)->ReportUserChange();
}
