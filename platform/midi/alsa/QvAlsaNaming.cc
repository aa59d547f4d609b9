/*
 * Follows a sound card number through sysfs to the vendor and product ids of its USB device, and
 * lets them decide the names a client is listed under. Name asks QvAlsaReadCardUsbIds, which
 * resolves the card's device link, steps up one folder and has the two id files there parsed. A
 * step that fails answers an empty optional, and Name then gives back the names it was handed.
 * Nothing is cached, so each lookup reads sysfs anew.
 */
#include "QvAlsaNaming.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A sysfs id file holds four hex digits and a line end; anything longer is
// not an id, so no more than this is read.
constexpr std::size_t kIdFileLimit = 8;

std::optional<std::uint16_t> ReadHexId(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // One byte beyond the limit is asked for, so a longer file shows as length 9 and is refused
    // below instead of passing for its first 8 bytes.
    char text[kIdFileLimit + 1] = {};
    ssize_t length = 0;
    do
        length = ::read(fd, text, kIdFileLimit + 1);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    // A failed read gives -1 and ends here too; the signed test stands first, so the cast never
    // sees a negative length.
    if (length < 4 || std::size_t(length) > kIdFileLimit)
        return std::nullopt;
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: "1a2b" goes 0x1, 0x1a, 0x1a2, 0x1a2b.
        value = std::uint16_t(value << 4 | digit);
    }
    for (ssize_t i = 4; i < length; ++i) {
        if (text[i] != '\n')
            return std::nullopt;
    }
    return value;
}

std::optional<QvAlsaUsbIds> ReadUsbIds(const std::string& folder)
{
    const std::optional<std::uint16_t> vendor = ReadHexId(folder + "/idVendor");
    const std::optional<std::uint16_t> product = ReadHexId(folder + "/idProduct");
    if (!vendor || !product)
        return std::nullopt;
    return QvAlsaUsbIds{*vendor, *product};
}

}  // namespace

std::optional<QvAlsaUsbIds> QvAlsaReadCardUsbIds(const std::string& sysfsRoot, int card)
{
    if (card < 0)
        return std::nullopt;
    const std::string link = sysfsRoot + "/class/sound/card" + std::to_string(card) + "/device";
    char resolved[PATH_MAX];
    // The links must be resolved before the parent is taken, since the parent of the unresolved
    // path is the card's own folder.
    if (::realpath(link.c_str(), resolved) == nullptr)
        return std::nullopt;
    // The card's device is a USB interface; its USB device is the folder above.
    const std::string interface = resolved;
    const std::string::size_type slash = interface.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    return ReadUsbIds(interface.substr(0, slash));
}

QvAlsaNaming::QvAlsaNaming(std::string sysfsRootIn, const QvMidiPlatform::UsbNaming& namingIn)
    : sysfsRoot(std::move(sysfsRootIn)), naming(namingIn)
{
}

QvAlsaClientNames QvAlsaNaming::Name(const std::string& clientName, int card,
                                     const std::vector<std::string>& portNames) const
{
    QvAlsaClientNames names{clientName, portNames};
    // The test for no ports also guards the front() below.
    if (naming.productName == nullptr || portNames.empty())
        return names;
    const std::optional<QvAlsaUsbIds> ids = QvAlsaReadCardUsbIds(sysfsRoot, card);
    if (!ids || ids->vendorId != naming.vendorId)
        return names;
    std::string productName = naming.productName(ids->productId);
    if (productName.empty())
        return names;
    // The device name is copied before the endpoint takes the string by move; the other way round
    // it would be left without the text.
    names.device = productName;
    names.endpoints.front() = std::move(productName);
    return names;
}
