// The device library's event: one thread fires it, others wait for it with a
// time-out on the scaled clock. The same event as the base library's
// QvSyncEvent, under the library's own name: not usable until Init; a
// manual-reset Fire releases every waiter, an automatic-reset Fire exactly
// one; Wait(0xFFFFFFFF) waits without limit. Owned by the object that signals
// through it; any thread may call it.
#pragma once

#include "QvSyncEvent.h"

class QvDMSyncEvent final : public QvSyncEvent {};
