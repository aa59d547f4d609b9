// QvCocoaEvent: one message posted to a dialog from any thread, carried to
// the UI thread by a main-context source and handed to the dialog there.
#pragma once

#include "QvTypes.h"

struct QvCocoaEvent {
    u32 msgID;
    void* msgData;
};
