#include "IQvTndrUi.h"

#include "QvDialogCodes.h"
#include "QvOstrapDialog.h"

std::unique_ptr<QvOstrapDialog> QvTndrNoUi::CreateMainWindow()
{
    return nullptr;
}

bool QvTndrNoUi::CheckTandrelUpdate(u32, bool)
{
    return false;
}

i32 QvTndrNoUi::RunUserGroups(u32& choice)
{
    choice = 0;
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunDevices(const QvArray<QvTandrelDevice*>&, bool, QvTandrelDevice*& selection)
{
    selection = nullptr;
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunNoDevices(bool, QvTandrelDevice*& device)
{
    device = nullptr;
    return kQvDlgResultCancel;
}
