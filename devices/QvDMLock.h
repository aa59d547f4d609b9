// The device library's recursive lock: the thread that holds it may lock it
// again and unlocks it as often. The same lock as the base library's QvLock,
// under the library's own name. Owned by the object whose state it guards; any
// thread may lock it.
#pragma once

#include "QvLock.h"

class QvDMLock final : public QvLock {};
