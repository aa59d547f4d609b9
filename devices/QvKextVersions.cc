/*
 * Keeps the product table as constant data and reads the version of an installed driver bundle.
 * The form without a registry passes the process's own one to the other form, which fetches the
 * version text, cuts it to a fixed length and parses it into a packed version.
 */
#include "QvKextVersions.h"

#include "QvIORegistry.h"

#include <algorithm>
#include <string>

namespace {

constexpr char kZRAudio[] = "com.quorvel.driver.zraudio";
constexpr char kKELzrFamily[] = "com.quorvel.iokit.QuorvelKELzrFamily";

}  // namespace

// The bound is fixed by kQvDriverIdRows: a row too many does not compile, but a row too few leaves
// a zeroed last row with null ids. Change both together.
const QvDriverIdRow DriverIDStrTable[kQvDriverIdRows] = {
    {0x5044, kZRAudio, kKELzrFamily}, {0x5050, kZRAudio, kKELzrFamily},
    {0x4650, kZRAudio, kKELzrFamily}, {0x4250, kZRAudio, kKELzrFamily},
    {0x4252, kZRAudio, kKELzrFamily}, {0x4642, kZRAudio, kKELzrFamily},
    {0x4141, kZRAudio, kKELzrFamily}, {0x4142, kZRAudio, kKELzrFamily},
    {0x4750, kZRAudio, kKELzrFamily}, {0x534D, "com.quorvel.iokit.ClassicNotSeizeLyrantIF", ""},
    {0x4143, kZRAudio, kKELzrFamily}, {0x4144, kZRAudio, kKELzrFamily},
    {0x4145, kZRAudio, kKELzrFamily}, {0x4147, kZRAudio, kKELzrFamily},
    {0x4148, kZRAudio, kKELzrFamily}, {0x4149, kZRAudio, kKELzrFamily},
    {0x414A, kZRAudio, kKELzrFamily}, {0x414B, kZRAudio, kKELzrFamily},
    {0x414C, kZRAudio, kKELzrFamily}, {0x4150, kZRAudio, kKELzrFamily},
    {0x4151, kZRAudio, kKELzrFamily}, {0x4152, kZRAudio, kKELzrFamily},
    {0x4153, kZRAudio, kKELzrFamily}, {0x4155, kZRAudio, kKELzrFamily},
    {0x5057, kZRAudio, kKELzrFamily}, {0x5058, kZRAudio, kKELzrFamily},
    {0x414D, kZRAudio, kKELzrFamily}, {0x4156, kZRAudio, kKELzrFamily},
    {0x4157, kZRAudio, kKELzrFamily}, {0x4159, kZRAudio, kKELzrFamily},
    {0x415A, kZRAudio, kKELzrFamily},
};

QvVersion GetKextVersionFromBundleId(const char* bundleId)
{
    return GetKextVersionFromBundleId(QvIORegistry::Get(), bundleId);
}

QvVersion GetKextVersionFromBundleId(QvIORegistry& registry, const char* bundleId)
{
    // Starting from the not-installed value gives a null id and a failed lookup the same answer.
    QvVersion version(kQvKextNotInstalled);
    std::string text;
    if (bundleId == nullptr || registry.DriverBundleVersion(bundleId, text) != kQvIOReturnSuccess)
        return version;
    // Cuts only: a text of 40 characters keeps its first 31, a shorter one keeps its own size.
    text.resize(std::min<std::size_t>(text.size(), kQvKextVersionTextChars));
    version.SetVersionNum(text.c_str());
    return version;
}
