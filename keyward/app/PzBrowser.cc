/*
 * Gates window creation behind one shared flag; windows handed out are not tracked, so the caller
 * gives each back through DestroyBrowserInstance.
 */
#include "PzBrowser.h"

#include "AQvBrowserWindowImpl.h"

#include <webkit2/webkit2.h>

namespace {

bool initialized = false;
u32 majorVersion = 0;

}  // namespace

QvResult PzBrowser::Init(const char*)
{
    if (!initialized) {
        majorVersion = webkit_get_major_version();
        initialized = true;
    }
    return kQvOK;
}

QvResult PzBrowser::Terminate()
{
    // The version stays readable after this; the next Init reads it again.
    initialized = false;
    return kQvOK;
}

bool PzBrowser::IsInitialized()
{
    return initialized;
}

u32 PzBrowser::GetWebKitMajorVersion()
{
    return majorVersion;
}

AQvBrowserWindow* PzBrowser::CreateBrowserInstance()
{
    return initialized ? new AQvBrowserWindowImpl() : nullptr;
}

void PzBrowser::DestroyBrowserInstance(AQvBrowserWindow* window)
{
    // The cast requires a window from CreateBrowserInstance; null does nothing.
    delete static_cast<AQvBrowserWindowImpl*>(window);
}
