/*
 * Fills a popup with the account's groups and turns the picked entry into a 1-based group number.
 */
#include "QvDialogTndr_UserGroups.h"

#include "TandrelApp.h"

QvDialogTndr_UserGroups::QvDialogTndr_UserGroups(TandrelApp& application)
    : QvOstrapDialog(nullptr, "UserGroups", kSignature, nullptr), application(application)
{
}

bool QvDialogTndr_UserGroups::OnInit()
{
    static_cast<void>(SetTitle(application.GetProductName()));
    // Set before the loop, which compares i + 1 with it, so entry 0 is added as the selected one.
    chosenGroup = 1;
    groupPopup.Attach(GetControl(kGroupPopup));
    static_cast<void>(groupPopup.DeleteAllItems());
    const QvTndrAcctMgr& accounts = application.GetAccounts();
    // Names are the server's text, shown as they are.
    for (u32 i = 0; i < accounts.GetUserGroupCount(); ++i)
        static_cast<void>(groupPopup.AddItem(accounts.GetUserGroupName(i), 0, i + 1 == chosenGroup));
    return true;
}

bool QvDialogTndr_UserGroups::OnOK()
{
    i32 selected = 0;
    // A failed read or a value below 1 keeps the group OnInit set.
    if (QvSucceeded(groupPopup.GetValue(selected)) && selected >= 1)
        chosenGroup = static_cast<u32>(selected);
    return true;
}

void QvDialogTndr_UserGroups::OnDestroy()
{
    groupPopup.Detach();
}
