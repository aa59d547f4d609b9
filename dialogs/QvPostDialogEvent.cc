/*
 * Packs the arguments into a QvEVENT and passes it to PostEvent or PostUnique, on the dialog
 * itself or on its link. The pointer overloads test for null before they touch the dialog; the
 * link overloads leave the answer for a vanished dialog to the link. The result comes back
 * unchanged.
 */
#include "QvPostDialogEvent.h"

QvResult PostDialogEvent(QvOstrapDialog* dialog, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3,
                         void* p)
{
    if (dialog == nullptr)
        return kQvErrInvalidParameter;
    return dialog->PostEvent(QvEVENT(eventId, a1, a2, a3, f1, f2, f3, p));
}

QvResult PostDialogEvent(QvDialogLink& link, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3, void* p)
{
    return link.PostEvent(QvEVENT(eventId, a1, a2, a3, f1, f2, f3, p));
}

QvResult PostDialogEventUnique(QvOstrapDialog* dialog, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2,
                               float f3, void* p)
{
    if (dialog == nullptr)
        return kQvErrInvalidParameter;
    return dialog->PostUnique(QvEVENT(eventId, a1, a2, a3, f1, f2, f3, p));
}

QvResult PostDialogEventUnique(QvDialogLink& link, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3,
                               void* p)
{
    return link.PostUnique(QvEVENT(eventId, a1, a2, a3, f1, f2, f3, p));
}
