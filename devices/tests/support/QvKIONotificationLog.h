// Collects the notifications of an asynchronous user client: the callback
// given to the client copies each notification's payload (args[0], args[1]
// bytes; none when args[0] is null) with its argument count and the thread it
// ran on. The callback runs on the registered loop's thread, tests read on
// theirs. It must outlive the loop the client was registered on.
#pragma once

#include "QvIOReturn.h"
#include "QvTypes.h"
#include "QvWaitUntil.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class QvKIONotificationLog {
public:
    struct Notification {
        QvIOReturn result = 0;
        u32 count = 0;
        std::vector<u64> args;
        std::vector<u8> payload;
        std::thread::id thread;
    };

    // The callback to hand the client, with this log as context.
    static void Callback(void* context, QvIOReturn result, void** args, u32 count)
    {
        auto* log = static_cast<QvKIONotificationLog*>(context);
        Notification notification;
        notification.result = result;
        notification.count = count;
        notification.thread = std::this_thread::get_id();
        for (u32 i = 0; i < count; ++i)
            notification.args.push_back(u64(reinterpret_cast<std::uintptr_t>(args[i])));
        if (count >= 2 && args[0] != nullptr) {
            const u8* bytes = static_cast<const u8*>(args[0]);
            notification.payload.assign(bytes, bytes + reinterpret_cast<std::uintptr_t>(args[1]));
        }
        const std::lock_guard<std::mutex> hold(log->mutex);
        log->notifications.push_back(std::move(notification));
    }

    std::vector<Notification> Notifications() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return notifications;
    }
    size_t Size() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return notifications.size();
    }
    // True once at least n notifications came (bounded in clock time).
    bool WaitFor(size_t n) const
    {
        return QvWaitUntil([&] { return Size() >= n; });
    }

private:
    mutable std::mutex mutex;
    std::vector<Notification> notifications;
};
