// The process-wide table of the opaque 32-bit handles that stand for
// pointers in driver messages: the callback and context fields of messages
// 0 and 4 and of the driver's notification blocks are 32 bits wide, and the
// driver echoes them unchanged. A pointer keeps one handle while it has
// uses; null is always 0. A handle is never given to another pointer while
// it is registered, and the counter moves on past released handles, so one
// is reused only after 2^32 - 1 others. Any thread may call.
#pragma once

#include "QvTypes.h"

class QvDrvMsgHandles {
public:
    // The pointer's handle, counting one more use (registering it at its
    // first); 0 for null.
    [[nodiscard]] static u32 Acquire(const void* pointer);
    // One use less; the handle is forgotten at its last. 0 and unknown
    // handles change nothing.
    static void Release(u32 handle);
    // The pointer a registered handle stands for; null for 0 and for
    // handles not registered.
    [[nodiscard]] static const void* Resolve(u32 handle);

    // Function pointers travel the same way.
    template <typename Function>
    [[nodiscard]] static u32 AcquireFunction(Function function)
    {
        return Acquire(reinterpret_cast<const void*>(function));
    }
    template <typename Function>
    [[nodiscard]] static Function ResolveFunction(u32 handle)
    {
        return reinterpret_cast<Function>(const_cast<void*>(Resolve(handle)));
    }
};
