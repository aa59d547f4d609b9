#include "QvTndrUi.h"

#include "QvDialogTndr_Main.h"

std::unique_ptr<QvOstrapDialog> QvTndrUi::CreateMainWindow()
{
    return std::make_unique<QvDialogTndr_Main>(application, devices);
}
