// The choice of adapter for each widget of a dialog window, by its kind.
#include "QvDlgImplCocoa.h"
#include "QvIndexedImageView.h"
#include "QvNSBoxAdapter.h"
#include "QvNSButtonAdapter.h"
#include "QvNSComboBoxAdapter.h"
#include "QvNSImageViewAdapter.h"
#include "QvNSMatrixAdapter.h"
#include "QvNSPopUpButtonAdapter.h"
#include "QvNSProgressIndicatorAdapter.h"
#include "QvNSSlider.h"
#include "QvNSSliderAdapter.h"
#include "QvNSTabViewAdapter.h"
#include "QvNSTableViewAdapter.h"
#include "QvNSTextFieldAdapter.h"

namespace {

// A box counts as a radio group only when CellsOf finds a cell in it, so an ordinary layout box
// does not.
bool IsRadioGroup(GtkWidget* widget)
{
    return GTK_IS_BOX(widget) && !QvNSMatrixAdapter::CellsOf(widget).empty();
}

}  // namespace

// Makes both types known to GObject by name, which GtkBuilder needs before it reads an interface
// description that uses them.
void QvDlgImplCocoa::RegisterWidgetTypes()
{
    g_type_ensure(QV_TYPE_INDEXED_IMAGE_VIEW);
    g_type_ensure(QV_TYPE_NS_SLIDER);
}

// A box with radio cells is a control only when it carries a tag; with tag 0 it is left out.
bool QvDlgImplCocoa::IsControl(GtkWidget* widget, u32 tag)
{
    return GTK_IS_BUTTON(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_ENTRY(widget) || GTK_IS_RANGE(widget) ||
           GTK_IS_TREE_VIEW(widget) || GTK_IS_IMAGE(widget) || GTK_IS_LABEL(widget) || GTK_IS_DRAWING_AREA(widget) ||
           GTK_IS_PROGRESS_BAR(widget) || GTK_IS_SWITCH(widget) || GTK_IS_SPIN_BUTTON(widget) ||
           (tag != 0 && IsRadioGroup(widget));
}

// The order settles overlaps: the specific adapters are tried before the general IsControl check
// at the end. A GtkSpinButton is also a GtkEntry and so gets the text field adapter, while labels
// and switches match no earlier case and get the plain control adapter. Null means that the widget
// is not a control.
IQvDlgCtrl* QvDlgImplCocoa::MakeNSControlAdapter(GtkWidget* control, u32 tag, QvDlgImplCocoa* impl)
{
    if (GTK_IS_COMBO_BOX_TEXT(control)) {
        if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(control)))
            return new QvNSComboBoxAdapter(control, impl, tag);
        return new QvNSPopUpButtonAdapter(control, impl, tag);
    }
    if (GTK_IS_BUTTON(control))
        return new QvNSButtonAdapter(control, impl, tag);
    if (GTK_IS_ENTRY(control))
        return new QvNSTextFieldAdapter(control, impl, tag);
    if (IsRadioGroup(control))
        return new QvNSMatrixAdapter(control, impl, tag);
    if (GTK_IS_IMAGE(control) || QV_IS_INDEXED_IMAGE_VIEW(control))
        return new QvNSImageViewAdapter(control, impl, tag);
    if (QV_IS_NS_SLIDER(control))
        return new QvNSSliderAdapter(control, impl, tag);
    // The table view goes here.
    if (GTK_IS_TREE_VIEW(control))
        return new QvNSTableViewAdapter(control, impl, tag);
    if (IsControl(control, tag))
        return new QvNSControlAdapter(control, impl, tag);
    return nullptr;
}

// Never null: a view of no special kind gets the plain view adapter.
IQvDlgCtrl* QvDlgImplCocoa::MakeNSViewAdapter(GtkWidget* view, u32 id, QvDlgImplCocoa* impl)
{
    if (GTK_IS_PROGRESS_BAR(view))
        return new QvNSProgressIndicatorAdapter(view, impl, id);
    if (GTK_IS_NOTEBOOK(view))
        return new QvNSTabViewAdapter(view, impl, id);
    if (GTK_IS_FRAME(view))
        return new QvNSBoxAdapter(view, impl, id);
    return new QvNSViewAdapter(view, impl, id);
}

// The null impl makes an adapter that has no dialog behind it.
IQvDlgCtrl* QvDlgImplCocoa::CreateControlAdapter(GtkWidget* control, u32 tag)
{
    return MakeNSControlAdapter(control, tag, nullptr);
}
