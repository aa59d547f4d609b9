// A small program on QvApp that starts as the maker's key program does: it
// registers its row, starts exclusively and, when another copy already runs,
// asks that copy to come to the front and ends with kQvErrAppRefused. A running
// copy prints "activated" for each activation request and ends when its
// standard input ends.
#include "QvApp.h"
#include "QvExternalAppPool.h"

#include <cstdio>
#include <cwchar>
#include <unistd.h>

namespace {

constexpr u32 kDemoAppId = 0x7D01002A;
constexpr const char* kDemoSemaphore = "QvKeywardMutex";

class DemoApp : public QvApp {
protected:
    void OnActivateRequest() override
    {
        std::printf("activated\n");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QvExternalAppPool* pool = QvExternalAppPool::GetInstance(true);
    Qv_EXT_APP_INFO info{};
    info.appId = kDemoAppId;
    std::snprintf(info.semaphoreName, sizeof info.semaphoreName, "%s", kDemoSemaphore);
    std::wcsncpy(info.displayName, L"QVKEYWARD", 127);
    std::snprintf(info.bundleId, sizeof info.bundleId, "com.quorvel.keyward");
    static_cast<void>(pool->RegisterApp(info));  // the built-in table has the row already

    DemoApp app;
    const QvResult result = app.InitInstance(argc, argv, kDemoAppId, nullptr, kDemoSemaphore, true);
    if (result != kQvOK) {
        const bool activated = result == kQvErrAppRefused && pool->ActivateApp(kDemoAppId);
        app.ExitInstance();
        std::printf("refused 0x%08X%s\n", static_cast<u32>(result), activated ? ", first copy activated" : "");
        return 1;
    }
    std::printf("running\n");
    std::fflush(stdout);
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    app.ExitInstance();
    std::printf("ended\n");
    return 0;
}
