/*
 * Runs the updater's dialogs modally and turns each run's end into a result code, handing choices
 * back through reference parameters. The device dialogs answer OK only together with a device, so
 * a caller that sees OK has one to use. Wireless dialogs that need application data get it from a
 * host built anew for each run. Runs that depend on the first generation's engine look for it
 * first and answer Cancel, showing nothing, when it is absent.
 */
#include "QvTndrUi.h"

#include "IQvTndrHardwareFactory.h"
#include "QvDialogTndr_CheckWirelessVersion.h"
#include "QvDialogTndr_ChooseGeneration2Wireless.h"
#include "QvDialogTndr_ChooseWireless.h"
#include "QvDialogTndr_Devices.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_NoDevices.h"
#include "QvDialogTndr_PassThruPrompt.h"
#include "QvDialogTndr_PreparePassThru.h"
#include "QvDialogTndr_RestoreR63.h"
#include "QvDialogTndr_UpdateTandrel.h"
#include "QvDialogTndr_UserGroups.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvTandrelDevice.h"
#include "TandrelApp.h"

std::unique_ptr<QvOstrapDialog> QvTndrUi::CreateMainWindow()
{
    return std::make_unique<QvDialogTndr_Main>(application, devices);
}

bool QvTndrUi::CheckTandrelUpdate(u32 releaseId, bool required)
{
    // The leading :: is needed: inside the class the plain name finds this two-argument member,
    // which hides the free function.
    return ::CheckTandrelUpdate(application, releaseId, required);
}

i32 QvTndrUi::RunUserGroups(u32& choice)
{
    QvDialogTndr_UserGroups dialog(application);
    const i32 answer = dialog.DoModal(true);
    // On any other answer choice keeps the value the caller gave it.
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
        // Written on every pass, so selection is null after a Cancel. OK with a device returns OK,
        // OK with null runs the same dialog again, and any other answer ends as Cancel.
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
    // Ownership moves to the caller, and whatever device held before is destroyed. OK without a
    // device becomes Cancel here, with no second run as in RunDevices.
    device = answer == kQvDlgResultOK ? dialog.TakeChosenDevice() : nullptr;
    return device != nullptr ? answer : kQvDlgResultCancel;
}

QvTndrWirelessHost QvTndrUi::WirelessHost() const
{
    QvTndrWirelessHost host;
    host.productName = application.GetProductName();
    host.dataFolder = application.GetDataFolder();
    host.resourcesFolder = application.GetAppPath();
    host.resourcesFolder += "/Contents/Resources/";
    host.network = application.GetReleaseNetwork();
    host.releaseDB = &application.GetReleaseDB();
    // Reads the name at each call rather than now. It captures this, so the host must not be used
    // after this object is gone.
    host.userName = [this] { return application.GetAccounts().GetUserName(); };
    host.devices = &application.GetHWMgr();
    host.mainWindow = application.GetMainWindowRef();
    return host;
}

i32 QvTndrUi::RunChooseWireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId)
{
    // Declared before the dialog so that it is destroyed after it.
    const QvTndrWirelessHost host = WirelessHost();
    QvDialogTndr_ChooseWireless dialog(host, receiver, parent);
    const i32 answer = dialog.DoModal(true);
    // Set whatever the answer, so the caller must check for OK before using it.
    chosenId = dialog.GetChosenId();
    return answer;
}

i32 QvTndrUi::RunChooseGeneration2Wireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId)
{
    const QvTndrWirelessHost host = WirelessHost();
    QvDialogTndr_ChooseGeneration2Wireless dialog(host, receiver, parent);
    const i32 answer = dialog.DoModal(true);
    chosenId = dialog.GetChosenId();
    return answer;
}

i32 QvTndrUi::RunRestoreWireless(IQvTndrWirelessUnit& engine, GtkWindow* parent)
{
    // Null when the unit has no such engine; the caller then sees the same Cancel as from the
    // user.
    QvHWUpdateEngineWLR63* firstGeneration = engine.GetFirstGenerationEngine();
    if (firstGeneration == nullptr)
        return kQvDlgResultCancel;
    const QvTndrWirelessHost host = WirelessHost();
    QvDialogTndr_RestoreR63 dialog(host, *firstGeneration, parent);
    return dialog.DoModal(true);
}

i32 QvTndrUi::RunPassThruPrompt(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent)
{
    // Only the first generation's engine passes a unit through the receiver.
    auto* passThru = dynamic_cast<QvHWUpdateEngineWLR63*>(&engine);
    if (passThru == nullptr)
        return kQvDlgResultCancel;
    QvDialogTndr_PassThruPrompt dialog(application.GetProductName(), *passThru, deviceId, parent);
    return dialog.DoModal(true);
}

i32 QvTndrUi::RunPreparePassThru(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent)
{
    // The cast gives null for another engine type, and the dialog takes a reference, so the check
    // must come first.
    auto* passThru = dynamic_cast<QvHWUpdateEngineWLR63*>(&engine);
    if (passThru == nullptr)
        return kQvDlgResultCancel;
    const QvTndrWirelessHost host = WirelessHost();
    QvDialogTndr_PreparePassThru dialog(host, *passThru, deviceId, parent);
    return dialog.DoModal(true);
}

i32 QvTndrUi::RunCheckWirelessVersion(u32 deviceId, GtkWindow* parent)
{
    QvDialogTndr_CheckWirelessVersion dialog(deviceId, parent);
    return dialog.DoModal(true);
}
