// The list-view group of QvDlgCtrl_Mac.
#include "QvDlgCtrl_Mac.h"

void QvDlgCtrl_Mac::AttachListView() {}

void QvDlgCtrl_Mac::DetachListView() {}

QvResult QvDlgCtrl_Mac::AddListColumn(u32 /*position*/, const QvStringEx& /*title*/, u32 /*iconType*/,
                                      u32 /*propertyId*/, u32 /*widthPercent*/, u32 /*flags*/)
{
    return kQvErrNotImplemented;
}

u32 QvDlgCtrl_Mac::GetListColumnCount() const
{
    return 0;
}

QvResult QvDlgCtrl_Mac::AddListRow(const QvLVItemOstrap& /*item*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::AddListRowChecked(const QvLVItemOstrap& /*item*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::RemoveListRow(const QvLVItemOstrap& /*item*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::RemoveAllListRows()
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::UpdateListRow(const QvLVItemOstrap& /*item*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::GetListSelection(QvArray<u32>& /*ids*/) const
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::SetListSelection(const QvLVItemOstrap* /*item*/, bool /*select*/)
{
    return kQvErrNotImplemented;
}

QvResult QvDlgCtrl_Mac::OpenListContainer(const QvLVItemOstrap& /*item*/, bool /*open*/)
{
    return kQvErrNotImplemented;
}
