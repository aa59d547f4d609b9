// QvKIOMeterSys: the user client of the level-meter sub-service. Once the
// metering channel is open, the driver notifies the loop the owner
// registered every meter period: args[0] the address of an array of meter
// records, args[1] their number. Owned by the level-meter service, which
// registers it on its I/O thread's loop.
#pragma once

#include "kio/QvKIORunLoopAsync.h"

class QvKIOMeterSys : public QvKIORunLoopAsync {
public:
    enum Selector : u32 {
        kCloseMeteringChannel = 3,
        kOpenMeteringChannel = 4,
    };

    // Calls go to the driver whatever the client's state; true when the call
    // answered 0. Opening is asynchronous: it needs RegisterOnRunLoop first.
    [[nodiscard]] bool OpenMeteringChannel(QvKIOCallback callback, void* context);
    [[nodiscard]] bool CloseMeteringChannel();
};
