// A Tolvex session's listener that ignores every call, for the runs of the
// server-assisted update that look only at the device and the results.
#pragma once

#include "QvTolvexSystem.h"

class QvQuietTolvexApp : public IQvTolvexClientApp {
public:
    void TolvexWaiting() override {}
    void TolvexAuthenticationStarted() override {}
    void TolvexAuthenticationCompleted(QvResult, const char*) override {}
    void TolvexFirmwareAccessRequest(u32, const char*) override {}
    void TolvexFirmwareAccessDone(QvResult) override {}
    void TolvexMessageBox(const char*) override {}
    void TolvexCommandRequest(u32, u32, const char*, const char*, const char*) override {}
    void TolvexSetPingWait(u32) override {}
};
