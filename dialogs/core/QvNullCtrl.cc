/*
 * Refuses each request made to an absent control with a fixed answer, whatever the arguments.
 */
#include "QvNullCtrl.h"

#include "QvDialogCodes.h"

QvNullCtrl& QvNullCtrl::Shared()
{
    static QvNullCtrl shared;
    return shared;
}

QvResult QvNullCtrl::SetVal(i32)
{
    return kQvErrCtrlNotSupported;
}

QvResult QvNullCtrl::SetText(const char*)
{
    return kQvErrCtrlNotSupported;
}

QvResult QvNullCtrl::GetText(char*, u32& length)
{
    // The buffer is not written, so on this path a caller must not read it as text.
    length = 0;
    return kQvErrCtrlNotSupported;
}

i32 QvNullCtrl::SendMsg(u32, i32, i32, float, float, void*, void*)
{
    return -1;
}

QvResult QvNullCtrl::EnableToolTip(bool)
{
    return kQvErrCtrlNotSupported;
}

QvResult QvNullCtrl::SetToolTipText(const char*)
{
    return kQvErrCtrlNotSupported;
}
