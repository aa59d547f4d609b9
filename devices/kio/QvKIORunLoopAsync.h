// QvKIORunLoopAsync: a user client whose sub-service also sends
// notifications. The owner registers it once on the run loop of its I/O
// thread (QvDMRunLoopThread); an asynchronous call then names a callback and
// a context, and every notification of that call runs
// callback(context, result, args, count) on that loop's thread. The owner
// closes the client before it stops the loop.
#pragma once

#include "kio/QvKIO.h"

#include "QvIOUserClient.h"

#include <memory>

class QvRunLoop;
class QvIONotificationPort;

// A notification of an asynchronous call: what the sub-service puts in args
// is its own; args[0] may be the address of a payload that stays valid until
// the callback returns.
using QvKIOCallback = QvIOAsyncCallback;

class QvKIORunLoopAsync : public QvKIO {
public:
    QvKIORunLoopAsync();
    // Destroys the notification port, so no notification is delivered
    // afterwards (one already running on the loop's thread finishes), then
    // disconnects.
    ~QvKIORunLoopAsync() override;

    // Creates the notification port on loop and hands it to the driver.
    // False when a port already exists (the first registration stays), the
    // loop has ended, or the driver refuses the port (the port stays).
    [[nodiscard]] bool RegisterOnRunLoop(const std::shared_ptr<QvRunLoop>& loop);

    // The base close; when it succeeded, notifications stop reaching the
    // registered loop. Always true.
    bool close() override;

protected:
    // An asynchronous call: the port as wake port and a reference carrying
    // the callback and its context. kQvIOReturnError when never registered.
    [[nodiscard]] QvIOReturn CallAsync(u32 selector, QvKIOCallback callback, void* context,
                                       std::span<const u64> scalarsIn);

private:
    std::shared_ptr<QvIONotificationPort> port;
    std::shared_ptr<QvRunLoop> loop;
};
