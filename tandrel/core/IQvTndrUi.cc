/*
 * Answers for the windows when there are none: nothing is shown, no question is taken up, and each
 * dialog call returns kQvDlgResultCancel at once. The out parameters are still written, so a
 * caller that reads one despite the cancel finds a definite "none" instead of what it passed in.
 */
#include "IQvTndrUi.h"

#include "QvDialogCodes.h"
#include "QvOstrapDialog.h"
#include "QvTandrelDevice.h"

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

i32 QvTndrNoUi::RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>&, bool, QvTandrelDevice*& selection)
{
    selection = nullptr;
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunNoDevices(bool, std::unique_ptr<QvTandrelDevice>& device)
{
    // Deletes a device the caller may have passed in, so that null means none was set up.
    device.reset();
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunChooseWireless(QvUSBDevice&, GtkWindow*, u32& chosenId)
{
    chosenId = 0xFFFFFFFF;
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunChooseGeneration2Wireless(QvUSBDevice&, GtkWindow*, u32& chosenId)
{
    chosenId = 0xFFFFFFFF;
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunRestoreWireless(IQvTndrWirelessUnit&, GtkWindow*)
{
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunPassThruPrompt(QvHWUpdateEngine&, u32, GtkWindow*)
{
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunPreparePassThru(QvHWUpdateEngine&, u32, GtkWindow*)
{
    return kQvDlgResultCancel;
}

i32 QvTndrNoUi::RunCheckWirelessVersion(u32, GtkWindow*)
{
    return kQvDlgResultCancel;
}
