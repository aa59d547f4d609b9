/*
 * Searches a device's registry entries for the bundle id of its driver and looks up the installed
 * version of a bundle by such an id.
 */
#include "usb/QvDriverBundle.h"

#include "QvIORegistry.h"
#include "QvKextVersions.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kBundleKey = "CFBundleIdentifier";
constexpr std::string_view kCompositeDriver = "com.apple.driver.AppleUSBComposite";

// Depth first from entry, its own property first.
std::optional<std::string> FindBundleId(const QvIORegistryEntry& entry)
{
    // The composite driver's id does not end the search: the condition fails and the walk goes on
    // into this entry's children.
    if (std::optional<std::string> text = entry.TextProperty(kBundleKey); text && *text != kCompositeDriver)
        return text;
    for (const std::shared_ptr<QvIORegistryEntry>& child : entry.Children()) {
        // The first hit ends the whole walk, so the order of the children decides between several
        // candidates.
        if (std::optional<std::string> found = FindBundleId(*child))
            return found;
    }
    return std::nullopt;
}

}  // namespace

QvPlatformString* GetDriverBundleID(const std::shared_ptr<QvIORegistryEntry>& usbDevice)
{
    if (!usbDevice)
        return nullptr;
    const std::optional<std::string> found = FindBundleId(*usbDevice);
    if (!found)
        return nullptr;
    return QvPlatformString::Create(found->data(), u32(found->size()));
}

QvVersion GetKextVersionFromBundleId(const QvPlatformString* bundleId)
{
    // Lets a caller pass on a null from GetDriverBundleID without checking it first.
    if (bundleId == nullptr)
        return QvVersion(kQvKextNotInstalled);
    return GetKextVersionFromBundleId(bundleId->Text());
}
