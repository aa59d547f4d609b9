// The Linux backend's parts that need no device: location ids, the libusb
// error map, the HID report descriptor parser, and the sysfs reader with the
// registry entries it makes, on a fake sysfs tree.
#include "QvHidReportDescriptor.h"
#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvLinuxResults.h"
#include "QvSysfsReader.h"
#include "QvSysfsUsbEntries.h"
#include "QvUsbEntryFollower.h"
#include "QvUsbLocation.h"

#include "QvTempFolder.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- location ids

struct LocationCase {
    // Doubles as the failure message, so a broken row can be told apart within the loop.
    const char* name;
    std::uint32_t location;
};

// The id packs the bus number into the top byte, then gives each port down the chain four bits,
// from the highest nibble on. "3-1.4" gives 03, 1 and 4, so 0x03140000. Levels that aren't there
// stay zero, which is why "1-2" ends in five zeros.
TEST(UsbLocationTest, DeviceNamesGiveStableLocationIds)
{
    // The limits keep each value inside its field: port 200 becomes 0xF, since 200 in four bits
    // would spill into the neighbouring port, and bus 20 is written as 0x14. The cost is that ids
    // are not unique past the limits: ports 15 and 16 on one hub share an id.
    const LocationCase cases[] = {
        {"1-2", 0x01200000},
        {"3-1.4", 0x03140000},
        {"20-1.2.3.4.5.6", 0x14123456},
        {"1-1.2.3.4.5.6.7", 0x01123456},  // deeper than 6 levels: the 7th is dropped
        {"1-16", 0x01F00000},             // ports above 15 are held at 15
        {"2-1.200.3", 0x021F3000},
        {"300-1", 0xFF100000},  // buses above 255 are held at 255
    };
    for (const LocationCase& c : cases) {
        // ASSERT and not EXPECT, because the next line dereferences the optional and an empty one
        // must not get that far.
        const std::optional<QvUsbPortChain> chain = QvUsbParseDeviceName(c.name);
        ASSERT_TRUE(chain) << c.name;
        EXPECT_EQ(QvUsbLocationId(*chain), c.location) << c.name;
    }
}

// The parser takes a bus, a dash and ports parted by dots, and the whole name has to fit. That is
// what tells device folders from their neighbours in sysfs: root hubs such as "usb1" and
// interfaces such as "1-2:1.0".
TEST(UsbLocationTest, OtherNamesAreNoDevices)
{
    // Port 0 and a leading zero are refused, and so is a port number too large for 32 bits. The
    // last is not held at 15 as port 200 is in the test above.
    for (const char* name :
         {"usb1", "1-2:1.0", "1-", "-1", "1-2.", "1-.2", "1-0", "01-2", "1-2.x", "a-1", "1-99999999999", ""})
        EXPECT_FALSE(QvUsbParseDeviceName(name)) << name;
}

// ---- the libusb error map

TEST(LinuxResultsTest, LibusbErrorsMapAsDecided)
{
    // A value of zero or more is success, because libusb's synchronous transfers return the bytes
    // they moved where others return 0. BUSY and ACCESS share one result, and a code with no row
    // of its own, here -1000, falls back to the general error.
    const std::pair<int, QvIOReturn> cases[] = {
        {LIBUSB_SUCCESS, kQvIOReturnSuccess},
        {12, kQvIOReturnSuccess},  // a count of bytes moved
        {LIBUSB_ERROR_NO_MEM, kQvIOReturnNoMemory},
        {LIBUSB_ERROR_NO_DEVICE, kQvIOReturnNoDevice},
        {LIBUSB_ERROR_TIMEOUT, kQvIOReturnNotResponding},
        {LIBUSB_ERROR_INVALID_PARAM, kQvIOReturnBadArgument},
        {LIBUSB_ERROR_BUSY, kQvIOReturnExclusiveAccess},
        {LIBUSB_ERROR_ACCESS, kQvIOReturnExclusiveAccess},
        {LIBUSB_ERROR_PIPE, kQvIOUSBPipeStalled},
        {LIBUSB_ERROR_IO, kQvIOReturnError},
        {LIBUSB_ERROR_NOT_FOUND, kQvIOReturnError},
        {LIBUSB_ERROR_OVERFLOW, kQvIOReturnError},
        {LIBUSB_ERROR_NOT_SUPPORTED, kQvIOReturnError},
        {LIBUSB_ERROR_OTHER, kQvIOReturnError},
        {-1000, kQvIOReturnError},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(QvIOReturnFromLibusb(error), expected) << error;
}

// Transfer statuses need a map of their own. They are positive numbers in libusb, so
// QvIOReturnFromLibusb would take LIBUSB_TRANSFER_ERROR, which is 1, for one byte moved and report
// success.
TEST(LinuxResultsTest, FinishedTransfersMapToReadResults)
{
    const std::pair<int, QvIOReturn> cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, kQvIOReturnSuccess},  {LIBUSB_TRANSFER_CANCELLED, kQvIOReturnAborted},
        {LIBUSB_TRANSFER_NO_DEVICE, kQvIOReturnNoDevice}, {LIBUSB_TRANSFER_TIMED_OUT, kQvIOReturnNotResponding},
        {LIBUSB_TRANSFER_STALL, kQvIOUSBPipeStalled},     {LIBUSB_TRANSFER_ERROR, kQvIOReturnError},
        {LIBUSB_TRANSFER_OVERFLOW, kQvIOReturnError},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(QvIOReturnFromTransferStatus(status), expected) << status;
}

// ---- the HID report descriptor parser

struct DescriptorCase {
    const char* what;
    // Raw items as a device would send them. The low two bits of a short item's first byte give
    // its data length as 0, 1, 2 or 4 bytes, and the data is little-endian: 0x96, 0x00, 0x01 sets
    // the report count to 256.
    Bytes descriptor;
    // Input size and output size in bytes, then whether reports carry an id. An empty initializer
    // stands for the defaults, which is also what a refused descriptor gives.
    QvHidReportSizes sizes;
};

// Expected for a direction that has no report in the descriptor, so the two directions fall back
// independently of each other.
constexpr std::uint32_t kDefault = QvHidReportSizes::kDefaultSize;

// Size, count and id are global items that stay in force until changed, and each input (0x81) or
// output (0x91) item adds size times count bits to the report of the current id. A direction's
// result is its longest report.
TEST(HidReportDescriptorTest, SizesComeFromTheDescriptor)
{
    // Worked rows: report 2 holds 256 fields of 8 bits, so 256 bytes and its id byte make 257. The
    // odd bits are 1x3, 5x1 and 4x3, together 20, which round up to 3 bytes. In the push row the
    // input is 16 bytes plus the id, 17; after the pop, count 2 and id 1 are back, so the output
    // is 2 + 1 = 3. The long item's second byte says that two data bytes follow its tag, and
    // parsing goes on behind them.
    const DescriptorCase cases[] = {
        {"one unnumbered input and output of 8 x 8 bits",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x91, 0x02, 0xC0},
         {8, 8, false}},
        {"numbered reports count their id byte; the longest wins",
         {0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02,
          0x85, 0x02, 0x96, 0x00, 0x01, 0x81, 0x02, 0x91, 0x02, 0xC0},
         {257, 257, true}},
        {"items of one report add up; odd bits round up",
         {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81, 0x03, 0x75, 0x04, 0x95, 0x03, 0x81, 0x02},
         {3, kDefault, false}},
        {"a 4-byte size item", {0x77, 0x10, 0x00, 0x00, 0x00, 0x95, 0x02, 0x91, 0x02}, {kDefault, 4, false}},
        {"push and pop restore size, count and id",
         {0x75, 0x08, 0x95, 0x02, 0x85, 0x01, 0xA4, 0x95, 0x10, 0x85, 0x05, 0x81, 0x02, 0xB4, 0x91, 0x02},
         {17, 3, true}},
        {"a long item is skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x06, 0x81, 0x02},
         {6, kDefault, false}},
        {"feature reports do not count", {0x75, 0x08, 0x95, 0x80, 0xB1, 0x02}, {kDefault, kDefault, false}},
        {"an empty descriptor", {}, {kDefault, kDefault, false}},
        {"exactly 64 KiB", {0x75, 0x08, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x02}, {65536, kDefault, false}},
    };
    // The comparison covers both sizes and the numbered flag, so a row can fail on the flag alone.
    for (const DescriptorCase& c : cases)
        EXPECT_EQ(QvHidParseReportSizes(c.descriptor), c.sizes) << c.what;
}

// A single bad item spoils the whole descriptor: the parser returns plain defaults and no partial
// result, so a caller can't tell a refused descriptor from one that declares no input or output.
TEST(HidReportDescriptorTest, BadDescriptorsGiveTheDefaults)
{
    // The size limit is 65536 bytes with the id byte counted, so 65536 + 1 is refused. Three items
    // of 32768 bytes pass one by one, but their sum of 98304 does not. The huge row needs a
    // product wider than 32 bits: 0xFFFFFFFF squared would wrap to 1 there and pass for a one-bit
    // report.
    const DescriptorCase cases[] = {
        {"a short item cut", {0x75, 0x08, 0x96, 0x00}, {}},
        {"a 4-byte item cut", {0x75, 0x08, 0x97, 0x00, 0x00}, {}},
        {"a long item's data cut", {0xFE, 0x05, 0x10, 0x01}, {}},
        {"a long item's header cut", {0x75, 0x08, 0xFE, 0x05}, {}},
        {"report id 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, {}},
        {"report id above 255", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, {}},
        {"pop without push", {0xB4}, {}},
        {"end collection without collection", {0xC0}, {}},
        {"a reserved item type", {0x0C}, {}},
        {"above 64 KiB in one item", {0x75, 0x08, 0x97, 0x01, 0x00, 0x01, 0x00, 0x81, 0x02}, {}},
        {"64 KiB and its id byte", {0x85, 0x01, 0x75, 0x08, 0x97, 0x00, 0x00, 0x01, 0x00, 0x91, 0x02}, {}},
        {"huge size times huge count", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, {}},
        {"above 64 KiB in many items",
         {0x75, 0x08, 0x97, 0x00, 0x80, 0x00, 0x00, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02},
         {}},
    };
    for (const DescriptorCase& c : cases)
        EXPECT_EQ(QvHidParseReportSizes(c.descriptor), c.sizes) << c.what;
}

// Each push (0xA4) saves the global state, so a descriptor made of pushes would grow the parser's
// stack with its length. The depth ends at 32.
TEST(HidReportDescriptorTest, DeepPushesAreRefused)
{
    Bytes deep(33, 0xA4);
    // A valid 2-byte input report goes in front, so that the defaults show the 33rd push threw
    // away a report already counted.
    deep.insert(deep.begin(), {0x75, 0x08, 0x95, 0x02, 0x81, 0x02});
    EXPECT_EQ(QvHidParseReportSizes(deep), QvHidReportSizes{});
    // Exactly 32 pushes are within the limit, and it is no error that none of them is popped
    // before the descriptor ends.
    Bytes allowed(32, 0xA4);
    allowed.insert(allowed.begin(), {0x75, 0x08, 0x95, 0x02, 0x81, 0x02});
    EXPECT_EQ(QvHidParseReportSizes(allowed).input, 2u);
}

// ---- the sysfs reader on a fake tree

// Builds a fake sysfs tree in a scratch folder.
class FakeSysfs {
public:
    // Goes to QvSysfsReader as its root, so module and driver lookups stay inside the fake tree.
    std::string Root() const { return folder.Path(); }
    // Only puts the path together and creates nothing, which lets tests name folders that don't
    // exist.
    std::string Device(const std::string& relative) const { return folder / ("devices/" + relative); }

    // Takes a string_view, so content may hold zero bytes, and opens the file in binary mode to
    // keep them as given. The stream is a temporary: it is closed when the statement ends, and a
    // reader can see the content right away.
    void Write(const std::string& path, std::string_view content) const
    {
        // An output stream creates the file but not its folders, so the parents have to exist
        // first.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // The target is stored as written and isn't checked. A relative one counts from the folder
    // that holds the link, and it may point to nothing.
    void Link(const std::string& path, const std::string& target) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(target, path);
    }
    // A USB device folder with its usual attributes.
    std::string UsbDevice(const std::string& name, const char* vendor, const char* product, const char* text) const
    {
        // The name may contain a slash: "1-3/1-3.2" puts a device into the folder of the hub it
        // hangs on. The pci and usb1 part is the same for each device, whatever bus its name
        // gives.
        const std::string device = Device("pci0000:00/usb1/" + name);
        // Sysfs ends its attribute texts with a newline, so the files here do too and the reader
        // has to strip it.
        Write(device + "/idVendor", std::string(vendor) + "\n");
        Write(device + "/idProduct", std::string(product) + "\n");
        Write(device + "/bDeviceClass", "00\n");
        Write(device + "/busnum", "1\n");
        Write(device + "/devnum", "7\n");
        // A null text leaves the file out altogether, as for a device that reports no product
        // string, which is not the same as an empty file.
        if (text != nullptr)
            Write(device + "/product", std::string(text) + "\n");
        return device;
    }
    // A driver below bus/usb/drivers, with its module when given.
    std::string Driver(const std::string& name, const char* module) const
    {
        // The folder is made even without a module, since the returned path serves as the target
        // of a device's or interface's "driver" link.
        const std::string driver = folder / ("bus/usb/drivers/" + name);
        std::filesystem::create_directories(driver);
        // Four steps up lead from bus/usb/drivers/<name> back to the root. The module's folder
        // isn't created here, so the link may dangle, and its name has to come from the link
        // itself.
        if (module != nullptr)
            Link(driver + "/module", "../../../../module/" + std::string(module));
        return driver;
    }

private:
    QvTempFolder folder;
};

// An attribute that is missing, malformed or over its bound comes back as an empty optional, never
// cut or clamped. Callers can thus tell "no value" from a real zero or an empty text.
TEST(SysfsReaderTest, AttributesAreReadWithinBounds)
{
    FakeSysfs tree;
    const QvSysfsReader sysfs(tree.Root());
    const std::string device = tree.Device("x");
    tree.Write(device + "/idVendor", "3f2a\n");
    tree.Write(device + "/busnum", "12\n");
    tree.Write(device + "/product", "Quorvel Studio\n");
    tree.Write(device + "/bare", "no newline");
    tree.Write(device + "/empty", "");
    tree.Write(device + "/words", "abc\n");
    tree.Write(device + "/huge", "123456789012345678901234567890\n");
    tree.Write(device + "/spaced", " 12\n");
    // Together with the next file this pins the bound: kMaxText characters and a newline are
    // accepted, one character more is refused. The newline doesn't count.
    tree.Write(device + "/long", std::string(QvSysfsReader::kMaxText + 1, 'a') + "\n");
    tree.Write(device + "/longest", std::string(QvSysfsReader::kMaxText, 'a') + "\n");
    // The explicit length is needed because a string built from the literal alone would end at the
    // zero byte.
    tree.Write(device + "/zero", std::string("a\0b\n", 4));

    EXPECT_EQ(sysfs.Hex(device, "idVendor", 0xFFFF), 0x3F2Au);
    EXPECT_EQ(sysfs.Decimal(device, "busnum", 999), 12u);
    EXPECT_EQ(sysfs.Text(device, "product"), "Quorvel Studio");
    EXPECT_EQ(sysfs.Text(device, "bare"), "no newline");
    // An empty file is a text that is present and empty, unlike the missing file below.
    EXPECT_EQ(sysfs.Text(device, "empty"), "");
    EXPECT_EQ(sysfs.Text(device, "longest")->size(), QvSysfsReader::kMaxText);

    EXPECT_FALSE(sysfs.Hex(device, "missing", 0xFFFF));
    EXPECT_FALSE(sysfs.Text(device, "missing"));
    // "abc" is a valid hex number, 0xABC or 2748, so only the maximum of 0xFF refuses it. As a
    // decimal, in the next line, it has no digits at all.
    EXPECT_FALSE(sysfs.Hex(device, "words", 0xFF)) << "a number above its maximum";
    EXPECT_FALSE(sysfs.Decimal(device, "words", 999));
    EXPECT_FALSE(sysfs.Decimal(device, "empty", 999));
    // With the largest maximum there is, only overflow detection can refuse these 30 digits; a
    // parser that wrapped would return some number.
    EXPECT_FALSE(sysfs.Decimal(device, "huge", UINT64_MAX));
    // Leading blanks aren't skipped as strtoul would skip them.
    EXPECT_FALSE(sysfs.Decimal(device, "spaced", 999));
    EXPECT_FALSE(sysfs.Text(device, "long"));
    EXPECT_FALSE(sysfs.Text(device, "zero"));
    EXPECT_FALSE(sysfs.Text(device, "")) << "a folder is no attribute";
    // The bound is inclusive: ten bytes fit a limit of 10, and a limit of 9 gives nothing, not the
    // first nine bytes.
    EXPECT_EQ(sysfs.Bytes(device, "bare", 10), Bytes({'n', 'o', ' ', 'n', 'e', 'w', 'l', 'i', 'n', 'e'}));
    EXPECT_FALSE(sysfs.Bytes(device, "bare", 9));
}

// BoundModule follows the folder's "driver" link and then the driver's "module" link. A driver
// without a module link, as one built into the kernel, gives its own name instead.
TEST(SysfsReaderTest, BoundModulesAndTheirVersions)
{
    FakeSysfs tree;
    const QvSysfsReader sysfs(tree.Root());
    const std::string withModule = tree.Device("a");
    const std::string builtIn = tree.Device("b");
    const std::string unbound = tree.Device("c");
    // The folder exists but has no driver link, so the empty result means "unbound" and not "no
    // such folder".
    std::filesystem::create_directories(unbound);
    tree.Link(withModule + "/driver", tree.Driver("snd-usb-audio", "snd_usb_audio"));
    tree.Link(builtIn + "/driver", tree.Driver("hub", nullptr));
    tree.Write(tree.Root() + "/module/snd_usb_audio/version", "1.2.3\n");
    tree.Write(tree.Root() + "/module/empty_version/version", "\n");
    // Makes "version" a folder, which can't be read as an attribute.
    tree.Write(tree.Root() + "/module/nested/version/oops", "x");

    EXPECT_EQ(sysfs.BoundModule(withModule), "snd_usb_audio");
    EXPECT_EQ(sysfs.BoundModule(builtIn), "hub");
    EXPECT_FALSE(sysfs.BoundModule(unbound));
    EXPECT_EQ(sysfs.ModuleVersion("snd_usb_audio"), "1.2.3");
    // "../module/snd_usb_audio" would reach the real version file if it were simply joined to the
    // path, so names with a slash have to be refused as names, not because a file is missing.
    for (const char* absent : {"hub", "empty_version", "nested", "", "../module/snd_usb_audio", "a/b"})
        EXPECT_FALSE(sysfs.ModuleVersion(absent)) << absent;
}

TEST(SysfsUsbEntriesTest, DeviceWithInterfacesAndBundle)
{
    FakeSysfs tree;
    const QvSysfsReader sysfs(tree.Root());
    const std::string device = tree.UsbDevice("1-2.3", "3f2a", "414b", "Quorvel Studio");
    tree.Write(device + "/serial", "QV-0417\n");
    // The audio interface is created first although midi has the lower number. Folder listings
    // have no fixed order, and the checks below expect midi first all the same.
    const std::string audio = device + "/1-2.3:1.1";
    const std::string midi = device + "/1-2.3:1.0";
    tree.Write(audio + "/bInterfaceNumber", "01\n");
    tree.Write(midi + "/bInterfaceNumber", "00\n");
    tree.Write(midi + "/interface", "MIDI\n");
    tree.Link(audio + "/driver", tree.Driver("snd-usb-audio", "snd_usb_audio"));
    tree.Link(midi + "/driver", tree.Driver("usb", "usbcore"));  // the generic driver never names a bundle
    // An ordinary subfolder of a device, there to show that only folders named like interfaces
    // become children.
    std::filesystem::create_directories(device + "/power");

    const std::optional<QvSysfsUsbDevice> made = QvMakeUsbDeviceEntry(sysfs, device);
    ASSERT_TRUE(made);
    const QvIORegistryEntry& entry = *made->entry;
    EXPECT_EQ(entry.ClassName(), kQvIOUSBDeviceClass);
    EXPECT_EQ(entry.Name(), "Quorvel Studio");
    EXPECT_EQ(entry.NumberProperty(kQvUSBVendorID), 0x3F2Au);
    EXPECT_EQ(entry.NumberProperty(kQvUSBProductID), 0x414Bu);
    // Comes from the folder name: "1-2.3" is bus 1, port 2, port 3.
    EXPECT_EQ(entry.NumberProperty(kQvUSBLocationID), 0x01230000u);
    // The class attribute "00" must be present as the number 0; an absent property would not
    // compare equal to it.
    EXPECT_EQ(entry.NumberProperty(kQvUSBDeviceClassProperty), 0u);
    EXPECT_EQ(entry.TextProperty(kQvUSBProductName), "Quorvel Studio");
    EXPECT_EQ(entry.TextProperty(kQvUSBSerialNumber), "QV-0417");
    // Built from busnum 1 and devnum 7, both padded to three digits as the device nodes are.
    EXPECT_EQ(made->node, "/dev/bus/usb/001/007");

    ASSERT_EQ(made->interfaces.size(), 2u);
    EXPECT_EQ(made->interfaces[0].folder, midi);
    // Compares pointers: the list and the registry tree must share the same entry objects, not
    // copies.
    EXPECT_EQ(entry.Children(), (std::vector{made->interfaces[0].entry, made->interfaces[1].entry}));
    const QvIORegistryEntry& first = *made->interfaces[0].entry;
    const QvIORegistryEntry& second = *made->interfaces[1].entry;
    EXPECT_EQ(first.ClassName(), kQvIOUSBInterfaceClass);
    EXPECT_EQ(first.Name(), "MIDI");
    // No file holds the configuration here, so the 1 can only come from the folder name,
    // "1-2.3:1.0".
    EXPECT_EQ(first.NumberProperty(kQvUSBConfigurationValue), 1u);
    EXPECT_EQ(first.NumberProperty(kQvUSBInterfaceNumber), 0u);
    // The interface folder has no idVendor file; ids and location are taken over from the device,
    // so that matching can find an interface by them.
    EXPECT_EQ(first.NumberProperty(kQvUSBVendorID), 0x3F2Au);
    EXPECT_EQ(first.NumberProperty(kQvUSBLocationID), 0x01230000u);
    EXPECT_FALSE(first.TextProperty(kQvBundleIdentifier));
    EXPECT_EQ(second.NumberProperty(kQvUSBInterfaceNumber), 1u);
    EXPECT_EQ(second.TextProperty(kQvBundleIdentifier), "snd_usb_audio");
}

// Optional texts may be missing or bad and cost only their property. Ids and numbers are required:
// without a valid one no entry is made.
TEST(SysfsUsbEntriesTest, MissingAndBadAttributes)
{
    FakeSysfs tree;
    const QvSysfsReader sysfs(tree.Root());
    const std::string plain = tree.UsbDevice("2-1", "046d", "c52b", nullptr);
    const std::optional<QvSysfsUsbDevice> made = QvMakeUsbDeviceEntry(sysfs, plain);
    ASSERT_TRUE(made) << "a device without product text is listed";
    EXPECT_FALSE(made->entry->TextProperty(kQvUSBProductName));
    EXPECT_FALSE(made->entry->TextProperty(kQvUSBSerialNumber));
    EXPECT_TRUE(made->interfaces.empty());

    // A text beyond the reader's bound is left out, yet the device is still listed.
    const std::string longText = tree.UsbDevice("2-2", "046d", "c52b", std::string(5000, 'x').c_str());
    ASSERT_TRUE(QvMakeUsbDeviceEntry(sysfs, longText));
    EXPECT_FALSE(QvMakeUsbDeviceEntry(sysfs, longText)->entry->TextProperty(kQvUSBProductName));

    // Its ids are valid, so the name "usb3" alone keeps the root hub out.
    const std::string rootHub = tree.UsbDevice("usb3", "1d6b", "0002", "xHCI Host Controller");
    const std::string badVendor = tree.UsbDevice("2-3", "zz", "0001", "Bad");
    // 0x13F2A doesn't fit 16 bits. Cutting it would give 0x3F2A and pass the device off as another
    // vendor's.
    const std::string wideVendor = tree.UsbDevice("2-4", "13f2a", "0001", "Wide");
    const std::string noIds = tree.Device("pci0000:00/usb1/2-5");
    std::filesystem::create_directories(noIds);
    for (const std::string& folder : {rootHub, badVendor, wideVendor, noIds, tree.Device("absent/2-6")})
        EXPECT_FALSE(QvMakeUsbDeviceEntry(sysfs, folder)) << folder;

    // The parent device is a good one, so each refusal below is due to the interface: first to a
    // number that isn't hex, then to a configuration in the folder name that isn't one.
    const std::string interface = plain + "/2-1:1.0";
    tree.Write(interface + "/bInterfaceNumber", "xx\n");
    EXPECT_FALSE(QvMakeUsbInterfaceEntry(sysfs, interface));
    const std::string badName = plain + "/2-1:z.0";
    tree.Write(badName + "/bInterfaceNumber", "00\n");
    EXPECT_FALSE(QvMakeUsbInterfaceEntry(sysfs, badName));
}

TEST(SysfsUsbEntriesTest, HidrawNodeWithReportSizes)
{
    FakeSysfs tree;
    const QvSysfsReader sysfs(tree.Root());
    const std::string device = tree.UsbDevice("1-4", "3f2a", "5057", "Quorvel Pedal");
    // Linux names HID folders bus:vendor:product.instance in hex, and bus 0003 is USB.
    const std::string hid = device + "/1-4:1.0/0003:3F2A:5057.0002";
    // Report 1 has 32 input bytes and 8 output bytes of 8 bits each. With the id byte that makes
    // the 33 and 9 expected below, and the id item sets the numbered flag.
    tree.Write(hid + "/report_descriptor", std::string("\x85\x01\x75\x08\x95\x20\x81\x02\x95\x08\x91\x02", 12));
    const std::string node = hid + "/hidraw/hidraw3";
    std::filesystem::create_directories(node);

    const std::optional<QvSysfsHidDevice> made = QvMakeHidEntry(sysfs, node);
    ASSERT_TRUE(made);
    const QvIORegistryEntry& entry = *made->entry;
    EXPECT_EQ(entry.ClassName(), kQvIOHIDDeviceClass);
    EXPECT_EQ(entry.Name(), "Quorvel Pedal");
    EXPECT_EQ(entry.NumberProperty(kQvHIDVendorID), 0x3F2Au);
    EXPECT_EQ(entry.NumberProperty(kQvHIDProductID), 0x5057u);
    EXPECT_EQ(entry.NumberProperty(kQvHIDLocationID), 0x01400000u);
    EXPECT_EQ(entry.NumberProperty(kQvHIDMaxInputReportSize), 33u);
    EXPECT_EQ(entry.NumberProperty(kQvHIDMaxOutputReportSize), 9u);
    EXPECT_EQ(made->node, "/dev/hidraw3");
    // Found by climbing from the hidraw node past the HID and interface folders to the USB device.
    EXPECT_EQ(made->usbFolder, device);
    EXPECT_TRUE(made->numbered);

    // Not on a USB bus, and without a descriptor: no location, default sizes.
    const std::string other = tree.Device("virtual/0006:1234:5678.0001/hidraw/hidraw4");
    std::filesystem::create_directories(other);
    const std::optional<QvSysfsHidDevice> virtualNode = QvMakeHidEntry(sysfs, other);
    ASSERT_TRUE(virtualNode);
    EXPECT_EQ(virtualNode->entry->NumberProperty(kQvHIDLocationID), 0u);
    EXPECT_EQ(virtualNode->entry->NumberProperty(kQvHIDMaxInputReportSize), 64u);
    EXPECT_TRUE(virtualNode->usbFolder.empty());

    // This folder name carries no bus and ids, and no USB device lies above it, so there is
    // nothing to fill an entry with.
    const std::string unnamed = tree.Device("virtual/hid-thing/hidraw/hidraw5");
    std::filesystem::create_directories(unnamed);
    EXPECT_FALSE(QvMakeHidEntry(sysfs, unnamed));
}

// ---- following udev's events on a fake tree

// Records what the follower asks of its owner.
class RecordedTargets : public QvUsbEntryFollower::Targets {
public:
    // Each call leaves one line in the log, so tests can check how often and in which order the
    // follower reports, not just the state it ends in.
    void AttachDevice(const std::string& folder, const QvSysfsUsbDevice&) override
    {
        log.push_back("device " + folder);
    }
    void AttachInterface(const std::string& deviceFolder, QvIORegistryEntry&) override
    {
        log.push_back("interface of " + deviceFolder);
    }
    void AttachHid(const QvSysfsHidDevice& hid) override { log.push_back("hid " + hid.node); }
    void Forget(const std::string& folder) override { log.push_back("forget " + folder); }

    std::vector<std::string> log;
};

class UsbEntryFollowerTest : public ::testing::Test {
protected:
    using Kind = QvUsbEntryFollower::Kind;

    // Counts through the public matching call, so a terminated entry that is still held by a
    // pointer somewhere doesn't count.
    std::size_t Matching(const char* className)
    {
        std::shared_ptr<QvIOIterator> found;
        EXPECT_EQ(registry.GetMatchingServices(QvIOMatching::Class(className), found), kQvIOReturnSuccess);
        std::size_t count = 0;
        while (found->Next())
            ++count;
        return count;
    }

    FakeSysfs tree;
    const QvSysfsReader sysfs{tree.Root()};
    QvIORegistry registry;
    RecordedTargets targets;
    // Declared after the registry, the reader and the targets it works on: members are built in
    // this order and destroyed in reverse, so the follower goes before what it uses.
    QvUsbEntryFollower follower{registry, sysfs, targets};
    const std::string device = tree.UsbDevice("1-3", "3f2a", "534d", "Quorvel Guitar Box");
};

// Udev may report one device several times, and a scan may overlap its events, so the follower has
// to treat an add for a known folder as nothing new.
TEST_F(UsbEntryFollowerTest, AStormOfEventsPublishesEachEntryOnce)
{
    const std::string first = device + "/1-3:1.0";
    tree.Write(first + "/bInterfaceNumber", "00\n");
    // The first interface's folder exists before the device is added, so it joins along with the
    // device and the later interface events find it already there.
    for (int i = 0; i < 3; ++i) {
        follower.Event("add", Kind::kUsbDevice, device);
        follower.Event("change", Kind::kUsbDevice, device);
        follower.Event("add", Kind::kUsbInterface, first);
    }
    // An interface that appears after its device joins it.
    const std::string second = device + "/1-3:1.1";
    tree.Write(second + "/bInterfaceNumber", "01\n");
    follower.Event("add", Kind::kUsbInterface, second);
    follower.Event("add", Kind::kUsbInterface, second);
    // Interfaces of devices not listed (root hubs) are left out.
    follower.Event("add", Kind::kUsbInterface, tree.Device("pci0000:00/usb1/1:1.0"));

    ASSERT_EQ(registry.RootEntries().size(), 1u);
    const std::shared_ptr<QvIORegistryEntry> entry = registry.RootEntries()[0];
    ASSERT_EQ(entry->Children().size(), 2u);
    EXPECT_EQ(entry->Children()[1]->NumberProperty(kQvUSBInterfaceNumber), 1u);
    EXPECT_EQ(Matching(kQvIOUSBInterfaceClass), 2u);
    // Two lines in all: the first interface came with its device and isn't reported apart, and the
    // second is reported once despite two events.
    EXPECT_EQ(targets.log, (std::vector<std::string>{"device " + device, "interface of " + device}));
}

TEST_F(UsbEntryFollowerTest, RemovingADeviceTakesOutEverythingBelowIt)
{
    const std::string interface = device + "/1-3:1.0";
    tree.Write(interface + "/bInterfaceNumber", "00\n");
    const std::string hidraw = interface + "/0003:3F2A:534D.0001/hidraw/hidraw2";
    std::filesystem::create_directories(hidraw);
    const std::string elsewhere = tree.Device("virtual/0006:1234:5678.0001/hidraw/hidraw7");
    std::filesystem::create_directories(elsewhere);
    follower.Event("add", Kind::kUsbDevice, device);
    follower.Event("add", Kind::kHidraw, hidraw);
    follower.Event("add", Kind::kHidraw, elsewhere);
    ASSERT_EQ(registry.RootEntries().size(), 2u);
    const std::shared_ptr<QvIORegistryEntry> entry = registry.RootEntries()[0];
    // The hidraw node hangs directly on the device and not on its interface, so the device has two
    // children: the interface at index 0 and the HID entry at index 1.
    ASSERT_EQ(entry->Children().size(), 2u) << "the hidraw node sits below its USB device";
    const std::shared_ptr<QvIORegistryEntry> hid = entry->Children()[1];
    EXPECT_EQ(hid->ClassName(), kQvIOHIDDeviceClass);

    follower.Event("remove", Kind::kUsbDevice, device);
    // The repeated remove has to do nothing; the count at the end of the test would show a second
    // "forget".
    follower.Event("remove", Kind::kUsbDevice, device);
    // The shared pointers taken earlier keep both entries readable after they have left the
    // registry, and the flag tells their holders that the hardware is gone.
    EXPECT_TRUE(entry->IsTerminated());
    EXPECT_TRUE(hid->IsTerminated());
    EXPECT_EQ(Matching(kQvIOUSBDeviceClass), 0u);
    EXPECT_EQ(Matching(kQvIOHIDDeviceClass), 1u) << "the node on no USB bus stays";

    // Plugged again: a new entry.
    follower.Event("add", Kind::kUsbDevice, device);
    EXPECT_EQ(Matching(kQvIOUSBDeviceClass), 1u);
    follower.RemoveAll();
    EXPECT_TRUE(registry.RootEntries().empty());
    // One from the first remove and one from RemoveAll, which also reports the device that was
    // plugged again.
    EXPECT_EQ(std::count(targets.log.begin(), targets.log.end(), "forget " + device), 2);
}

TEST_F(UsbEntryFollowerTest, RemovingAHubForgetsTheDevicesBehindIt)
{
    // The folder lies inside the hub's own folder, and that nesting is how one remove event for
    // the hub covers the device behind it.
    const std::string behind = tree.UsbDevice("1-3/1-3.2", "3f2a", "414b", "Quorvel Studio");
    follower.Event("add", Kind::kUsbDevice, device);
    follower.Event("add", Kind::kUsbDevice, behind);
    follower.Event("remove", Kind::kUsbDevice, device);
    EXPECT_EQ(Matching(kQvIOUSBDeviceClass), 0u);
    EXPECT_EQ(std::count(targets.log.begin(), targets.log.end(), "forget " + device), 1);
    EXPECT_EQ(std::count(targets.log.begin(), targets.log.end(), "forget " + behind), 1);
}

TEST_F(UsbEntryFollowerTest, ADriverBoundLateNamesItsBundle)
{
    const std::string interface = device + "/1-3:1.0";
    tree.Write(interface + "/bInterfaceNumber", "00\n");
    follower.Event("add", Kind::kUsbDevice, device);
    // Taken before the driver is bound, so the later check proves that this very entry was updated
    // and not replaced.
    const std::shared_ptr<QvIORegistryEntry> entry = registry.RootEntries()[0]->Children()[0];
    EXPECT_FALSE(entry->TextProperty(kQvBundleIdentifier));
    tree.Link(interface + "/driver", tree.Driver("snd-usb-audio", "snd_usb_audio"));
    // The bind event makes the follower read the driver link again; nothing else would tell it
    // about a link made after the add.
    follower.Event("bind", Kind::kUsbInterface, interface);
    EXPECT_EQ(entry->TextProperty(kQvBundleIdentifier), "snd_usb_audio");
    EXPECT_EQ(registry.RootEntries()[0]->Children().size(), 1u);
}

}  // namespace
