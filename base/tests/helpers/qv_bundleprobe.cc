// Test helper, run from a copy inside a pseudo-bundle: prints what the
// process learns about its own bundle and whether it could start the updater
// from the folder beside it, one "<what> <value>" line each.
#include "QvBundle.h"
#include "QvSystemUtils.h"

#include <cstdio>

int main()
{
    const QvBundle* own = QvBundle::Main();
    std::printf("path %s\n", static_cast<const char*>(QvSystemUtils::GetModulePath(nullptr)));
    std::printf("name %s\n", static_cast<const char*>(QvSystemUtils::GetModuleInfoString(own, 0)));
    std::printf("version 0x%08x\n", QvSystemUtils::GetModuleVersion(own));
    std::printf("tandrel %d\n", QvSystemUtils::LaunchTandrel(0, nullptr, 0) ? 1 : 0);
    return 0;
}
