#include "QvTndrUi.h"

#include "QvDialogTndr_Devices.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_NoDevices.h"
#include "QvDialogTndr_UpdateTandrel.h"
#include "QvDialogTndr_UserGroups.h"
#include "QvTandrelDevice.h"
#include "TandrelApp.h"

std::unique_ptr<QvOstrapDialog> QvTndrUi::CreateMainWindow()
{
    return std::make_unique<QvDialogTndr_Main>(application, devices);
}

bool QvTndrUi::CheckTandrelUpdate(u32 releaseId, bool required)
{
    return ::CheckTandrelUpdate(application, releaseId, required);
}

i32 QvTndrUi::RunUserGroups(u32& choice)
{
    QvDialogTndr_UserGroups dialog(application);
    const i32 answer = dialog.DoModal(true);
    if (answer == kQvDlgResultOK)
        choice = dialog.GetChosenGroup();
    return answer;
}

i32 QvTndrUi::RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                         QvTandrelDevice*& selection)
{
    QvDialogTndr_Devices dialog(application.GetHWMgr(), candidates, application.GetProductName(), startUp,
                                application.GetMainWindowRef());
    for (;;) {
        const i32 answer = dialog.DoModal(true);
        selection = answer == kQvDlgResultOK ? dialog.GetChosenDevice() : nullptr;
        if (selection != nullptr || answer != kQvDlgResultOK)
            return selection != nullptr ? answer : kQvDlgResultCancel;
        // The chosen device was unplugged between OK and the end of the run:
        // the list comes back rather than OK turning into a Cancel.
    }
}

i32 QvTndrUi::RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device)
{
    QvDialogTndr_NoDevices dialog(application.GetHWMgr(), application.GetProductName(), startUp,
                                  application.GetMainWindowRef());
    const i32 answer = dialog.DoModal(true);
    device = answer == kQvDlgResultOK ? dialog.TakeChosenDevice() : nullptr;
    return device != nullptr ? answer : kQvDlgResultCancel;
}
