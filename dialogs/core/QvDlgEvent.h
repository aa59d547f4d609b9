// QvDLGEVENT: one event of a dialog's queue, copied by value. Workers post it
// with QvDialog::PostDlgEvent; the dialog hands it to OnDlgEvent on the UI
// thread. The pointers pass through untouched and are never owned by the queue.
#pragma once

#include "QvTypes.h"

struct QvDLGEVENT {
    u32 code = 0;
    i32 arg1 = 0;
    i32 arg2 = 0;
    i32 arg3 = 0;
    void* ptr1 = nullptr;
    void* ptr2 = nullptr;

    bool operator==(const QvDLGEVENT&) const = default;
};
