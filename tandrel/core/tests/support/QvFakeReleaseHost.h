// A release database's application for tests: every answer is a field the
// test sets. The network object is not owned.
#pragma once

#include "IQvTndrReleaseHost.h"
#include "QvVersion.h"

#include <string>

class QvFakeReleaseHost : public IQvTndrReleaseHost {
public:
    QvNetwork* network = nullptr;
    u32 timeoutSeconds = 60;
    std::string cacheFolder;  // ends with "/"
    std::string builtInPath;
    u32 appId = 0x7D010006;
    u32 ownVersion = Packed("1.00");
    std::string userId;  // "" while nobody is logged in

    static u32 Packed(const char* text)
    {
        QvVersion version;
        version.SetVersionNum(text);
        return version.GetVersion();
    }

    QvNetwork* GetReleaseNetwork() override { return network; }
    u32 GetNetworkTimeoutSeconds() override { return timeoutSeconds; }
    QvStringEx GetCacheFolder() override { return cacheFolder.c_str(); }
    QvStringEx GetBuiltInListPath() override { return builtInPath.c_str(); }
    u32 GetAppId() override { return appId; }
    u32 GetOwnVersion() override { return ownVersion; }
    QvStringEx GetServerUserId() override { return userId.c_str(); }
};
