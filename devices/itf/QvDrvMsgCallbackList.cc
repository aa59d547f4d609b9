/*
 * Keeps registrations in calling order under one lock, which a delivery holds from its first
 * callback to its last. Callbacks may register from inside a delivery, so the lock has to let its
 * own thread in again.
 */
#include "itf/QvDrvMsgCallbackList.h"

#include "QvLockHold.h"

#include <algorithm>

u32 QvDrvMsgCallbackList::Add(Callback callback, void* context)
{
    QvLockHold hold(lock);
    registrations.push_back({nextId, callback, context});
    // Ids are not handed out again after a removal, so an old id does not hit a newer
    // registration.
    return nextId++;
}

void QvDrvMsgCallbackList::Remove(u32 id)
{
    QvLockHold hold(lock);
    const auto found = std::find_if(registrations.begin(), registrations.end(),
                                    [id](const Registration& entry) { return entry.id == id; });
    if (found != registrations.end())
        registrations.erase(found);
}

void QvDrvMsgCallbackList::Clear()
{
    QvLockHold hold(lock);
    registrations.clear();
}

u32 QvDrvMsgCallbackList::Count()
{
    QvLockHold hold(lock);
    return u32(registrations.size());
}

void QvDrvMsgCallbackList::Deliver(eQvDrvMsg id, void* list, u32 count, const void* const* params, const u32* sizes)
{
    auto* self = static_cast<QvDrvMsgCallbackList*>(list);
    if (!self)
        return;
    QvLockHold hold(self->lock);
    // By index, and the size read again each time: a callback may register
    // another, which then runs too, or release the interface, which clears.
    for (size_t i = 0; i < self->registrations.size(); ++i) {
        // Copied, since the callback may grow or clear the vector and leave a reference dangling.
        const Registration entry = self->registrations[i];
        if (entry.callback)
            entry.callback(u32(id), entry.context, count, params, sizes);
    }
}
