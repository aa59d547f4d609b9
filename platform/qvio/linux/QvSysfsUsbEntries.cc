/*
 * Builds registry entries for USB devices, USB interfaces and hidraw nodes from their sysfs
 * folders. Identity comes from folder names as well as attributes, so the folder layout matters:
 * an interface takes its ids from the parent folder, and a hidraw node climbs to its HID device
 * and on to the USB device. Without its required values a maker returns nothing; optional
 * attributes are left out or get a default name. A device entry is made together with the
 * interfaces present at that moment, while QvMakeUsbInterfaceEntry can also build one alone.
 * Targets are not set here: the results carry the node paths needed for that.
 */
#include "QvSysfsUsbEntries.h"

#include "QvHidReportDescriptor.h"
#include "QvIOHID.h"
#include "QvIOUSB.h"
#include "QvUsbLocation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr char kGenericUsbDriver[] = "usb";
constexpr std::size_t kMaxReportDescriptor = 4096;  // HID_MAX_DESCRIPTOR_SIZE

struct UsbIds {
    std::uint64_t vendor = 0;
    std::uint64_t product = 0;
    std::uint32_t location = 0;
};

// Expects the folder of a USB device, whose name holds the port chain the location is computed
// from. All three parts must be readable, so an entry never carries half an identity.
std::optional<UsbIds> ReadUsbIds(const QvSysfsReader& sysfs, const std::string& folder)
{
    const std::optional<QvUsbPortChain> chain = QvUsbParseDeviceName(QvSysfsBaseName(folder));
    const std::optional<std::uint64_t> vendor = sysfs.Hex(folder, "idVendor", 0xFFFF);
    const std::optional<std::uint64_t> product = sysfs.Hex(folder, "idProduct", 0xFFFF);
    if (!chain || !vendor || !product)
        return std::nullopt;
    return UsbIds{*vendor, *product, QvUsbLocationId(*chain)};
}

void SetUsbIds(QvIORegistryEntry& entry, const UsbIds& ids)
{
    entry.SetProperty(kQvUSBVendorID, ids.vendor);
    entry.SetProperty(kQvUSBProductID, ids.product);
    entry.SetProperty(kQvUSBLocationID, std::uint64_t{ids.location});
}

// The configuration value of an interface folder name "1-2:C.I".
std::optional<std::uint64_t> ConfigurationOf(const std::string& name)
{
    const std::size_t colon = name.find(':');
    // The search for the dot starts at the colon because port chains contain dots too: in
    // "1-2.4:1.0" the colon is at 5 and the dot found is at 7, which leaves "1" as the
    // configuration.
    const std::size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || dot == std::string::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const char* first = name.data() + colon + 1;
    const char* last = name.data() + dot;
    const auto [end, error] = std::from_chars(first, last, value);
    // Refuses an empty or partly numeric field, and values that do not fit the single byte of a
    // configuration value.
    if (first == last || error != std::errc() || end != last || value > 255)
        return std::nullopt;
    return value;
}

// The interface folders of a device folder, by name ("1-2:1.0", "1-2:1.1", ...).
std::vector<std::string> InterfaceFolders(const std::string& folder)
{
    // The colon keeps out devices plugged into a hub: below "1-2", the folder "1-2:1.0" matches
    // but "1-2.1" does not.
    const std::string prefix = QvSysfsBaseName(folder) + ":";
    std::vector<std::string> found;
    std::error_code error;
    // Uses the error_code forms, so a folder that vanishes meanwhile ends the loop with the names
    // found so far instead of throwing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix))
            found.push_back(folder + "/" + name);
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It compares text,
    // not numbers: "1-2:1.10" comes before "1-2:1.2".
    std::sort(found.begin(), found.end());
    return found;
}

// "BBBB:VVVV:PPPP.NNNN", the name the kernel gives an HID device.
bool ParseHidName(const std::string& name, std::uint64_t& vendor, std::uint64_t& product)
{
    unsigned bus = 0;
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned instance = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the 4, so trailing text is
    // caught. "0003:1234:ABCD.0001" uses all 19 characters and gives vendor 0x1234 and product
    // 0xABCD. The outputs are written only on success.
    if (std::sscanf(name.c_str(), "%4X:%4X:%4X.%4X%n", &bus, &vendorId, &productId, &instance, &used) != 4 ||
        static_cast<std::size_t>(used) != name.size())
        return false;
    vendor = vendorId;
    product = productId;
    return true;
}

}  // namespace

// A path without a slash is its own base name; one ending in a slash gives an empty name.
std::string QvSysfsBaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives an empty text when there is no slash, so climbing too far ends in names that fail to parse
// instead of in an error.
std::string QvSysfsParent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<QvSysfsUsbDevice> QvMakeUsbDeviceEntry(const QvSysfsReader& sysfs, const std::string& folder)
{
    const std::optional<UsbIds> ids = ReadUsbIds(sysfs, folder);
    const std::optional<std::uint64_t> bus = sysfs.Decimal(folder, "busnum", 999);
    const std::optional<std::uint64_t> address = sysfs.Decimal(folder, "devnum", 999);
    // Bus and device number are required because the node path is built from them.
    if (!ids || !bus || !address)
        return std::nullopt;
    const std::optional<std::string> product = sysfs.Text(folder, "product");
    QvSysfsUsbDevice made;
    made.entry = QvIORegistryEntry::Create(kQvIOUSBDeviceClass, product.value_or("USB Device"));
    SetUsbIds(*made.entry, *ids);
    // Optional attributes set no property when absent, so a reader can tell a missing value from
    // zero or an empty text.
    if (const std::optional<std::uint64_t> deviceClass = sysfs.Hex(folder, "bDeviceClass", 0xFF))
        made.entry->SetProperty(kQvUSBDeviceClassProperty, *deviceClass);
    if (product)
        made.entry->SetProperty(kQvUSBProductName, *product);
    if (const std::optional<std::string> serial = sysfs.Text(folder, "serial"))
        made.entry->SetProperty(kQvUSBSerialNumber, *serial);
    char node[32];
    // Bus 1 and device 7 give "/dev/bus/usb/001/007". The limit of 999 on both numbers keeps each
    // at three digits, so the path fits the buffer.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(*bus),
                  static_cast<unsigned>(*address));
    made.node = node;
    for (const std::string& interfaceFolder : InterfaceFolders(folder)) {
        // An interface that cannot be described is skipped without losing the device.
        if (std::shared_ptr<QvIORegistryEntry> interface = QvMakeUsbInterfaceEntry(sysfs, interfaceFolder)) {
            made.entry->AddChild(interface);
            // The move comes after AddChild, which still needs the pointer; the entry and this
            // list then refer to the same object.
            made.interfaces.push_back(QvSysfsUsbInterface{interfaceFolder, std::move(interface)});
        }
    }
    return made;
}

std::shared_ptr<QvIORegistryEntry> QvMakeUsbInterfaceEntry(const QvSysfsReader& sysfs, const std::string& folder)
{
    const std::optional<UsbIds> ids = ReadUsbIds(sysfs, QvSysfsParent(folder));
    // The attribute is hexadecimal: "0a" is interface 10.
    const std::optional<std::uint64_t> number = sysfs.Hex(folder, "bInterfaceNumber", 0xFF);
    const std::optional<std::uint64_t> configuration = ConfigurationOf(QvSysfsBaseName(folder));
    if (!ids || !number || !configuration)
        return nullptr;
    auto entry =
        QvIORegistryEntry::Create(kQvIOUSBInterfaceClass, sysfs.Text(folder, "interface").value_or("USB Interface"));
    SetUsbIds(*entry, *ids);
    entry->SetProperty(kQvUSBConfigurationValue, *configuration);
    entry->SetProperty(kQvUSBInterfaceNumber, *number);
    const std::optional<std::string> module = sysfs.BoundModule(folder);
    // The property is set only when a driver other than the generic one is bound; its absence
    // covers both an unbound interface and the generic driver.
    if (module && sysfs.BoundDriver(folder) != kGenericUsbDriver)
        entry->SetProperty(kQvBundleIdentifier, *module);
    return entry;
}

std::optional<QvSysfsHidDevice> QvMakeHidEntry(const QvSysfsReader& sysfs, const std::string& folder)
{
    // hidrawN sits in <HID device>/hidraw/, the HID device in its USB interface.
    const std::string hidFolder = QvSysfsParent(QvSysfsParent(folder));
    std::uint64_t vendor = 0;
    std::uint64_t product = 0;
    // The ids come from the HID device's own name, so they are available even when it does not sit
    // below a USB device.
    if (!ParseHidName(QvSysfsBaseName(hidFolder), vendor, product))
        return std::nullopt;
    QvSysfsHidDevice made;
    // From ".../1-2/1-2:1.0/0003:1234:ABCD.0001/hidraw/hidraw0", hidFolder is the part up to
    // ".0001", and two more steps up lead to ".../1-2".
    const std::string usbFolder = QvSysfsParent(QvSysfsParent(hidFolder));
    const std::optional<UsbIds> usb = ReadUsbIds(sysfs, usbFolder);
    // For an HID device on another bus the ids cannot be read: usbFolder stays empty, the location
    // is 0 and the name is "HID Device", but the entry is still made.
    if (usb)
        made.usbFolder = usbFolder;
    // A missing or overlong descriptor is parsed as an empty one, so it does not stop the entry
    // from being made.
    const QvHidReportSizes sizes = QvHidParseReportSizes(
        sysfs.Bytes(hidFolder, "report_descriptor", kMaxReportDescriptor).value_or(std::vector<std::uint8_t>{}));
    const std::optional<std::string> name = usb ? sysfs.Text(usbFolder, "product") : std::nullopt;
    made.entry = QvIORegistryEntry::Create(kQvIOHIDDeviceClass, name.value_or("HID Device"));
    made.entry->SetProperty(kQvHIDVendorID, vendor);
    made.entry->SetProperty(kQvHIDProductID, product);
    made.entry->SetProperty(kQvHIDLocationID, std::uint64_t{usb ? usb->location : 0});
    made.entry->SetProperty(kQvHIDMaxInputReportSize, std::uint64_t{sizes.input});
    made.entry->SetProperty(kQvHIDMaxOutputReportSize, std::uint64_t{sizes.output});
    made.node = "/dev/" + QvSysfsBaseName(folder);
    // Travels with the node path to the hidraw target, which is given both when it is made.
    made.numbered = sizes.numbered;
    return made;
}
