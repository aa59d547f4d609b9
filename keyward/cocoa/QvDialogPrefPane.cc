/*
 * Forwards pane selection and deselection to the handler, doing nothing without one.
 */
#include "QvDialogPrefPane.h"

#include "QvDlgImplCocoa.h"

void QvDialogPrefPane::WillSelect()
{
    if (handler != nullptr)
        handler->OnPaneSelected();
}

void QvDialogPrefPane::DidUnselect()
{
    if (handler != nullptr)
        handler->OnPaneDeselected();
}
