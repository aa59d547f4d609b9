// PostDialogEvent: how a worker thread hands a dialog an event made of numbers
// alone (no texts, no data block). Through the dialog itself while the
// caller knows it lives, or through its shared link when the dialog may go
// first. Any thread.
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
