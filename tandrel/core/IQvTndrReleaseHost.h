// IQvTndrReleaseHost: what the release database needs of the application
// that embeds it to fetch the release list and build dispatch addresses:
// the network object, the folders, the network time-out, its own identity
// and the logged-in user's server id. The application object implements it;
// tests give fakes. Read on the UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

class QvNetwork;

class IQvTndrReleaseHost {
public:
    virtual ~IQvTndrReleaseHost() = default;

    // Null while the program is offline.
    virtual QvNetwork* GetReleaseNetwork() = 0;
    // The user's network time-out in seconds.
    virtual u32 GetNetworkTimeoutSeconds() = 0;
    // The folder of the cached list, ending with "/".
    virtual QvStringEx GetCacheFolder() = 0;
    // The list built into the bundle.
    virtual QvStringEx GetBuiltInListPath() = 0;
    virtual u32 GetAppId() = 0;
    // The running updater's packed version.
    virtual u32 GetOwnVersion() = 0;
    // The logged-in user's server id, "" when nobody is logged in. A
    // credential: it goes into requests, never into a trace line.
    virtual QvStringEx GetServerUserId() = 0;
};
