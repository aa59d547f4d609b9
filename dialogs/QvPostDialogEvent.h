// PostDialogEvent: how a worker thread hands a dialog an event made of numbers
// alone (no texts, no data block). Through the dialog itself while the
// caller knows it lives, or through its shared link when the dialog may go
// first. PostDialogEventUnique overwrites a waiting event of the same id in
// place instead of appending. Any thread.
#pragma once

#include "QvDialogLink.h"
#include "QvOstrapDialog.h"
#include "QvTypes.h"

// 0; kQvErrFailure when the dialog's queue is full; kQvErrInvalidParameter
// for a null dialog.
[[nodiscard]] QvResult PostDialogEvent(QvOstrapDialog* dialog, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2,
                                       float f3, void* p);
// The same through the link; kQvErrNoDlgImpl once the dialog has gone.
[[nodiscard]] QvResult PostDialogEvent(QvDialogLink& link, u32 eventId, i32 a1, i32 a2, i32 a3, float f1, float f2,
                                       float f3, void* p);

// As PostDialogEvent, but the oldest waiting event with the same id is
// overwritten in place (keeping its place in the queue); only when none
// waits is the event appended.
[[nodiscard]] QvResult PostDialogEventUnique(QvOstrapDialog* dialog, u32 eventId, i32 a1, i32 a2, i32 a3, float f1,
                                             float f2, float f3, void* p);
[[nodiscard]] QvResult PostDialogEventUnique(QvDialogLink& link, u32 eventId, i32 a1, i32 a2, i32 a3, float f1,
                                             float f2, float f3, void* p);
