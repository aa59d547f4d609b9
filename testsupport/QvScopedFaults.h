// Installs the file layer's fault hooks for one test scope and always removes
// them, so a failing assertion cannot leave the disk "full" for the next test.
// Used on the test's main thread.
#pragma once

#include "fs/QvFsFaults.h"

class QvScopedFaults {
public:
    explicit QvScopedFaults(const qvfs::FaultHooks& hooks) { qvfs::SetFaultHooks(hooks); }
    ~QvScopedFaults() { qvfs::SetFaultHooks({}); }
    QvScopedFaults(const QvScopedFaults&) = delete;
    QvScopedFaults& operator=(const QvScopedFaults&) = delete;
};
