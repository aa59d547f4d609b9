/*
 * Turns scenario XML into a checked SimScenario, or into one error message with its place.
 * LoadFile gathers the bytes with ReadWholeFile and hands them to LoadText, which parses them into
 * a tree of SimScenarioElement objects and lets TreeReader walk it from the root down. The Read
 * methods wrap an element in a SimElementReader, ask for the attributes and children they know,
 * then refuse what was left unread, so a name has to be asked for before that refusal. Faults
 * travel as SimScenarioFault up to LoadText, which adds the path.
 */
#include "SimScenarioLoader.h"

#include "SimElementReader.h"
#include "SimModelRegistry.h"

#include "QvXMLFactory.h"
#include "QvXMLParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limit on the text gathered by ReadWholeFile; a file of exactly this size still loads.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
// Size of the memory that the bytes elements of a secure element may fill: addresses 0 to 0xFFFF.
constexpr u32 kMemoryBytes = 0x10000;

// Makes elements that keep the line of their start tag.
class ScenarioFactory : public QvXMLFactory {
public:
    // The line is taken while the parser stands at the element, because TreeReader later sees only
    // the finished tree. LoadText relies on this being the one maker of elements when it casts the
    // root.
    QvXMLObject* CreateObject(const char* name) override { return new SimScenarioElement(name, GetSourceLine()); }
};

// Reads a checked tree into records; the first fault throws SimScenarioFault.
class TreeReader {
public:
    // Keeps a reference to the path and no copy, so the string must outlive the reader.
    explicit TreeReader(const std::string& pathIn) : path(pathIn) {}

    SimScenario Read(SimScenarioElement& root);

private:
    SimDriverBundle ReadDriverBundle(SimElementReader bundle);
    SimDeviceEntry ReadDevice(SimElementReader device);
    SimUsbEntry ReadUsb(SimElementReader usb);
    SimDriverEntry ReadDriver(SimElementReader driver, const SimUsbEntry& usb);
    SimGuitarInterfaceEntry ReadGuitarInterface(SimElementReader guitar, const std::optional<SimDriverEntry>& driver,
                                                bool hasUsb);
    SimSecureElementEntry ReadSecureElement(SimElementReader element);
    SimMidiEntry ReadMidi(SimElementReader midi, bool hasUsb);
    SimPlatformPort ReadPlatformPort(SimElementReader port, bool hasUsb);
    SimHidEntry ReadHid(SimElementReader hid);
    SimFaultEntry ReadFault(SimElementReader fault);
    SimSINodeEntry ReadSINode(SimElementReader node);
    std::string FromScenarioFolder(const std::string& name) const;
    // The scenario file's folder; empty for a file named without one.
    std::string Folder() const;

    const std::string& path;
    // Counts the driver elements read so far in the whole scenario, to derive default driver ids.
    // It is not reset, so a reader serves one scenario.
    u32 driverDevices = 0;
};

// Reads bundles before devices, whatever their order in the file. Duplicates are looked for within
// each kind, so a bundle and a device may share an id.
SimScenario TreeReader::Read(SimScenarioElement& rootElement)
{
    SimElementReader root(rootElement);
    if (root.Name() != "quorvel-sim")
        root.Fail("the root element is <" + root.Name() + ">, not <quorvel-sim>");
    SimScenario scenario;
    scenario.path = path;
    // Default, minimum and maximum are all 1: the file may leave the version out but may not name
    // another one.
    scenario.version = root.Number("version", 1, 1, 1);
    root.RefuseUnreadAttributes();

    std::set<std::string> bundleIds;
    for (SimScenarioElement* element : root.Children("driver-bundle")) {
        SimDriverBundle bundle = ReadDriverBundle(SimElementReader(*element));
        // The set takes a copy of the id, and second is false when it was already there. This has
        // to precede the move below, which gives the bundle's strings away.
        if (!bundleIds.insert(bundle.id).second)
            throw SimScenarioFault(element->line, "duplicate driver bundle id \"" + bundle.id + "\"");
        scenario.driverBundles.push_back(std::move(bundle));
    }
    std::set<std::string> deviceIds;
    for (SimScenarioElement* element : root.Children("device")) {
        SimDeviceEntry device = ReadDevice(SimElementReader(*element));
        if (!deviceIds.insert(device.id).second)
            throw SimScenarioFault(element->line, "duplicate device id \"" + device.id + "\"");
        scenario.devices.push_back(std::move(device));
    }
    // Has to follow both Children calls; before them, valid bundles and devices would still count
    // as unread.
    root.RefuseUnreadChildren();
    return scenario;
}

SimDriverBundle TreeReader::ReadDriverBundle(SimElementReader bundle)
{
    SimDriverBundle read{bundle.RequiredText("id"), bundle.RequiredText("version")};
    bundle.RefuseUnreadAttributes();
    bundle.RefuseUnreadChildren();
    return read;
}

// The usb child is read first because the driver, guitar-interface and midi children depend on it.
// After the two checks on the driver, read.driver is set exactly when usb is served by the driver.
SimDeviceEntry TreeReader::ReadDevice(SimElementReader device)
{
    SimDeviceEntry read;
    read.id = device.RequiredText("id");
    if (read.id.empty())
        device.Fail("<device> has an empty id");
    read.present = device.Bool("present", true);
    device.RefuseUnreadAttributes();

    if (SimScenarioElement* usb = device.OptionalChild("usb"))
        read.usb = ReadUsb(SimElementReader(*usb));
    SimScenarioElement* driver = device.OptionalChild("driver");
    const bool driverServed = read.usb && read.usb->served == SimServed::kDriver;
    // Reported on the driver's own line, since that element is the one out of place. In the
    // opposite case below there is no such element, so the device is named instead.
    if (driver && !driverServed)
        throw SimScenarioFault(driver->line, "<driver> needs <usb served=\"driver\"> in its device");
    if (driverServed && !driver)
        device.Fail("a device with <usb served=\"driver\"> needs a <driver>");
    // read.usb holds a value here, because a driver element gets past the check above only when
    // driverServed is true.
    if (driver)
        read.driver = ReadDriver(SimElementReader(*driver), *read.usb);
    if (SimScenarioElement* guitar = device.OptionalChild("guitar-interface"))
        read.guitarInterface = ReadGuitarInterface(SimElementReader(*guitar), read.driver, read.usb.has_value());
    if (SimScenarioElement* secureElement = device.OptionalChild("secure-element"))
        read.secureElement = ReadSecureElement(SimElementReader(*secureElement));
    // This reader is also given the scenario's folder. Whether the device has usb is passed on to
    // the platform ports, where it sets a default.
    if (SimScenarioElement* midi = device.OptionalChild("midi"))
        read.midi = ReadMidi(SimElementReader(*midi, Folder()), read.usb.has_value());
    if (SimScenarioElement* hid = device.OptionalChild("hid"))
        read.hid = ReadHid(SimElementReader(*hid));
    for (SimScenarioElement* fault : device.Children("fault"))
        read.faults.push_back(ReadFault(SimElementReader(*fault)));
    device.RefuseUnreadChildren();
    return read;
}

// The vendor is read before served because it decides the default of served. The narrowing casts
// lose nothing: the ranges passed along end at or below what u16 and u8 can hold.
SimUsbEntry TreeReader::ReadUsb(SimElementReader usb)
{
    SimUsbEntry read;
    read.vendor = u16(usb.Number("vendor", kSimMakerVendorId, 0, 0xFFFF));
    read.product = u16(usb.RequiredNumber("product", 0, 0xFFFF));
    read.location = usb.RequiredNumber("location", 0, 0xFFFFFFFF);
    read.name = usb.RequiredText("name");
    read.deviceClass = u8(usb.Number("class", 0, 0, 0xFF));
    read.serial = usb.Text("serial", "");
    read.serialIndex = u8(usb.Number("serial-index", 3, 0, 0xFF));
    // Left out, this becomes direct for the maker's own vendor id and class-compliant for other
    // ids. Service by the driver is no default; it has to be written, and ReadDevice then demands
    // a driver element.
    const std::string served =
        usb.Text("served", read.vendor == kSimMakerVendorId ? "direct" : "class-compliant");
    if (served == "direct")
        read.served = SimServed::kDirect;
    else if (served == "driver")
        read.served = SimServed::kDriver;
    else if (served == "class-compliant")
        read.served = SimServed::kClassCompliant;
    else
        usb.Fail("\"served\" of <usb> is not direct, driver or class-compliant: \"" + served + "\"");
    read.maxPacket = u16(usb.Number("max-packet", 64, 8, 1024));
    usb.RefuseUnreadAttributes();
    usb.RefuseUnreadChildren();
    return read;
}

// A list of numbers separated by spaces or commas; groupSize items per entry.
std::vector<u32> NumberList(SimElementReader& element, const char* key, size_t groupSize)
{
    std::vector<u32> numbers;
    std::string_view rest;
    // Held in a local that outlives the loop, because rest and item are views into it. A missing
    // attribute leaves rest empty and gives an empty list.
    const std::optional<std::string> text = element.Text(key);
    if (text)
        rest = *text;
    while (!rest.empty()) {
        // When no separator is left, find_first_of returns npos and min turns it into the
        // remaining length, so the last item runs to the end.
        const size_t end = std::min(rest.find_first_of(" ,"), rest.size());
        const std::string_view item = rest.substr(0, end);
        // Drops the item together with its separator. The last item has none, and min keeps the
        // count within the view.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Neighbouring separators leave an empty item between them: "1, 2" is split into "1", ""
        // and "2", and the middle one is skipped.
        if (item.empty())
            continue;
        const std::optional<u64> number = SimParseNumber(item);
        // SimParseNumber accepts 64 bits, so the 32-bit limit is enforced here, before the cast
        // below could cut the value.
        if (!number || *number > 0xFFFFFFFF)
            element.Fail(std::string("\"") + key + "\" holds no number: \"" + std::string(item) + "\"");
        numbers.push_back(u32(*number));
    }
    // With a group size of 3, six numbers make two entries and seven are a fault. An empty list
    // passes.
    if (numbers.size() % groupSize != 0)
        element.Fail(std::string("\"") + key + "\" needs groups of " + std::to_string(groupSize));
    return numbers;
}

// Of the node's own attributes only address is required. The lists stay flat in the entry:
// table-properties and transfer-properties use three numbers per entry, byte-map two, so a user of
// them has to step by the same sizes.
SimSINodeEntry TreeReader::ReadSINode(SimElementReader node)
{
    SimSINodeEntry read;
    read.address = node.RequiredNumber("address", 0, 0xFF);
    read.interfaceVersion = node.Number("interface-version", 1, 0, 0xFF);
    // Widths beyond 1..4 are accepted so that a node can report them.
    read.auxWidth = node.Number("aux-width", 1, 0, 0xFF);
    read.valueWidth = node.Number("value-width", 4, 0, 0xFF);
    read.idWidth = node.Number("id-width", 1, 0, 0xFF);
    read.maxChunk = node.Number("max-chunk", 64, 0, 0xFFFFFFFF);
    read.nextChunks = NumberList(node, "next-chunks", 1);
    read.tableProperties = NumberList(node, "table-properties", 3);
    read.transferProperties = NumberList(node, "transfer-properties", 3);
    read.byteMap = NumberList(node, "byte-map", 2);
    read.silentAt = node.Number("silent-at", 0, 0, 0xFFFFFFFF);
    read.lateAt = node.Number("late-at", 0, 0, 0xFFFFFFFF);
    read.corruptChunk = node.Number("corrupt-chunk", 0, 0, 0xFFFFFFFF);
    read.unplugAtChunk = node.Number("unplug-at-chunk", 0, 0, 0xFFFFFFFF);
    read.flipElement = node.Number("flip-element", 0, 0, 0xFFFFFFFF);
    read.failAt = node.Number("fail-at", 0, 0, 0xFFFFFFFF);
    read.foreignAt = node.Number("foreign-at", 0, 0, 0xFFFFFFFF);
    read.rebootAtChunk = node.Number("reboot-at-chunk", 0, 0, 0xFFFFFFFF);
    node.RefuseUnreadAttributes();
    // A node may have no slots at all. Each slot present needs an index; its other fields have
    // defaults.
    for (SimScenarioElement* element : node.Children("slot")) {
        SimElementReader slot(*element);
        SimSISlotEntry entry;
        entry.index = slot.RequiredNumber("index", 0, 0xFFFF);
        entry.kind = slot.Number("kind", 1, 0, 0xFFFFFFFF);
        entry.slotClass = slot.Number("class", 0, 0, 0xFFFFFFFF);
        entry.wordSize = slot.Number("word-size", 4, 0, 0xFF);
        entry.version = slot.Number("version", 0, 0, 0xFFFFFFFF);
        entry.guarded = slot.Number("guarded", 0, 0, 0xFF);
        slot.RefuseUnreadAttributes();
        slot.RefuseUnreadChildren();
        read.slots.push_back(entry);
    }
    node.RefuseUnreadChildren();
    return read;
}

// Takes the usb entry for the product name's default. Attributes are read throughout the method,
// some of them only under a condition, so the refusal of unread ones stands at the end.
SimDriverEntry TreeReader::ReadDriver(SimElementReader driver, const SimUsbEntry& usb)
{
    SimDriverEntry read;
    read.uniqueId = driver.RequiredText("unique-id");
    read.productName = driver.Text("product-name", usb.name);
    // The default is one more than the number of drivers read before: 1 for the first, 2 for the
    // second. An id of 7 written on the first still leaves 2 for the second, because the counter
    // rises either way.
    read.driverId = driver.Number("driver-id", driverDevices + 1, 1, 0xFF);
    ++driverDevices;
    read.dspVersion = driver.Number("dsp-version", 0, 0, 0xFFFFFFFF);
    // The full table is the default and a written list replaces it. An empty attribute therefore
    // means no sub-service, while a missing one means all of them.
    read.subServices.assign(std::begin(kSimDriverSubServices), std::end(kSimDriverSubServices));
    if (const std::optional<std::string> list = driver.Text("sub-services")) {
        read.subServices.clear();
        std::string_view rest = *list;
        while (!rest.empty()) {
            const size_t end = std::min(rest.find_first_of(" ,"), rest.size());
            const std::string_view item = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (item.empty())
                continue;
            const std::optional<u64> number = SimParseNumber(item);
            // Only numbers found in the driver's table are taken. They keep the order in which
            // they were written, and repeats are kept too.
            if (!number || std::find(std::begin(kSimDriverSubServices), std::end(kSimDriverSubServices), *number) ==
                               std::end(kSimDriverSubServices))
                driver.Fail("\"sub-services\" of <driver> names no sub-service of the driver: \"" +
                            std::string(item) + "\"");
            read.subServices.push_back(u32(*number));
        }
    }
    read.meterCount = driver.Number("meter-count", 30, 0, 1024);
    read.meterPeriodMs = driver.Number("meter-period-ms", 50, 1, 60000);
    // The other memory attributes are read only inside this block. Without memory-blocks they stay
    // unread, so the refusal at the end reports them as faults.
    if (const std::optional<std::string> blocks = driver.Text("memory-blocks")) {
        // FromScenarioFolder would turn an empty name into the bare folder prefix, so it is
        // stopped here.
        if (blocks->empty())
            driver.Fail("\"memory-blocks\" of <driver> is empty");
        SimRDCIMemoryEntry memory;
        memory.file = FromScenarioFolder(*blocks);
        const std::string generation = driver.Text("memory-generation", "j4");
        if (generation != "j4" && generation != "j5")
            driver.Fail("\"memory-generation\" of <driver> is neither \"j4\" nor \"j5\"");
        // Other texts were refused above, so false stands for j4 and nothing else.
        memory.j5 = generation == "j5";
        memory.silentAt = driver.Number("memory-silent-at", 0, 0, 0xFFFFFFFF);
        memory.lateAt = driver.Number("memory-late-at", 0, 0, 0xFFFFFFFF);
        memory.shortAt = driver.Number("memory-short-at", 0, 0, 0xFFFFFFFF);
        memory.foreignAt = driver.Number("memory-foreign-at", 0, 0, 0xFFFFFFFF);
        memory.statusAt = driver.Number("memory-status-at", 0, 0, 0xFFFFFFFF);
        memory.status = driver.Number("memory-status", 0, 0, 0xFFFFFFFF);
        memory.flipAt = driver.Number("memory-flip-at", 0, 0, 0xFFFFFFFF);
        memory.unplugAt = driver.Number("memory-unplug-at", 0, 0, 0xFFFFFFFF);
        memory.rebootAt = driver.Number("memory-reboot-at", 0, 0, 0xFFFFFFFF);
        memory.rebootMs = driver.Number("memory-reboot-ms", 1000, 0, 3600000);
        read.memory = memory;
    }
    if (const std::optional<std::string> dump = driver.Text("si-dump")) {
        if (dump->empty())
            driver.Fail("\"si-dump\" of <driver> is empty");
        read.siDump = FromScenarioFolder(*dump);
    }
    read.linkBytesPerSecond = driver.Number("link-bytes-per-second", 0, 0, 100000000);
    // The memory entry was stored before the speed was read, so the speed is copied into
    // read.memory; the local it was built from is already out of scope.
    if (read.memory)
        read.memory->linkBytesPerSecond = read.linkBytesPerSecond;
    for (SimScenarioElement* node : driver.Children("si-node"))
        read.siNodes.push_back(ReadSINode(SimElementReader(*node)));
    driver.RefuseUnreadAttributes();
    driver.RefuseUnreadChildren();
    return read;
}

// With a driver in the device, the unique id falls back on the driver's. Without one there is
// nothing to inherit and the attribute is required.
SimGuitarInterfaceEntry TreeReader::ReadGuitarInterface(SimElementReader guitar,
                                                        const std::optional<SimDriverEntry>& driver, bool hasUsb)
{
    if (!hasUsb)
        guitar.Fail("<guitar-interface> needs <usb> in its device");
    SimGuitarInterfaceEntry read;
    read.uniqueId = driver ? guitar.Text("unique-id", driver->uniqueId) : guitar.RequiredText("unique-id");
    guitar.RefuseUnreadAttributes();
    // hasUsb is passed as true because a device without usb was refused at the top.
    if (SimScenarioElement* midi = guitar.OptionalChild("midi"))
        read.midi = ReadMidi(SimElementReader(*midi, Folder()), true);
    guitar.RefuseUnreadChildren();
    return read;
}

// esn, version, iop-version and iop-checksum have to be written. The other attributes have
// defaults, except image, which may simply be absent.
SimSecureElementEntry TreeReader::ReadSecureElement(SimElementReader element)
{
    SimSecureElementEntry read;
    read.esn = element.RequiredNumber("esn", 0, 0xFFFFFFFF);
    read.version = element.RequiredVersion("version");
    read.status = u8(element.Number("status", 0, 0, 0xFF));
    read.iopVersion = element.RequiredVersion("iop-version");
    read.iopChecksum = u16(element.RequiredNumber("iop-checksum", 0, 0xFFFF));
    if (const std::optional<std::string> image = element.Text("image")) {
        if (image->empty())
            element.Fail("\"image\" of <secure-element> is empty");
        read.image = FromScenarioFolder(*image);
    }
    read.busyPolls = element.Number("busy-polls", 0, 0, 1000000);
    read.model = element.Text("model", "memory");
    // These names are compared here and not looked up in SimModelRegistry, so a new model for this
    // element has to be added to this test and its message.
    if (read.model != "memory" && read.model != "pl49-keyboard" && read.model != "lyrant-usb-interface")
        element.Fail("\"model\" of <secure-element> is not memory, pl49-keyboard or lyrant-usb-interface: \"" +
                     read.model + "\"");
    read.rebootMs = element.Number("reboot-ms", 1000, 0, 3600000);
    read.readyPolls = element.Number("ready-polls", 0, 0, 1000000);
    read.linkBytesPerSecond = element.Number("link-bytes-per-second", 0, 0, 100000000);
    read.dateRequestEvery = element.Number("date-request-every", 0, 0, 31536000);
    element.RefuseUnreadAttributes();
    for (SimScenarioElement* bytesElement : element.Children("bytes")) {
        SimElementReader bytes(*bytesElement);
        // The range makes the run start inside the memory. Where it ends can be checked only once
        // the data gives its length.
        SimBytesRun run{bytes.RequiredNumber("at", 0, kMemoryBytes - 1), bytes.DataHexBytes()};
        bytes.RefuseUnreadAttributes();
        bytes.RefuseUnreadChildren();
        // The sum is one past the last byte. Two bytes at 0xFFFE give 0x10000 and fit; three give
        // 0x10001 and are refused.
        if (run.at + run.bytes.size() > kMemoryBytes)
            bytes.Fail("<bytes> at " + bytes.Text("at", "") + " run past 0xFFFF");
        read.bytes.push_back(std::move(run));
    }
    element.RefuseUnreadChildren();
    return read;
}

// Reads what the MIDI models have in common, then lets the chosen model read its own options.
// Serves both the midi child of a device and that of a guitar interface.
SimMidiEntry TreeReader::ReadMidi(SimElementReader midi, bool hasUsb)
{
    SimMidiEntry read;
    read.model = midi.Text("model", "identity");
    const std::optional<SimModelKind> kind = SimModelRegistry::Find(read.model);
    // The registry also holds models of another path, so a HID model named here is refused as
    // unknown. Fail throws, which is why kind can be dereferenced further down.
    if (!kind || kind->path != SimModelPath::kMidi)
        midi.Fail("unknown model \"" + read.model + "\"");
    // No default is passed, so a missing id stays distinct from id 0; SimDescribeDevice shows the
    // id only when it is there.
    read.deviceId = midi.Number("device-id", 0, 0x7FFFFF);
    read.version = midi.Version("version");
    const std::string encoding = midi.Text("encoding", "ascii");
    if (encoding == "ascii")
        read.encoding = SimEncoding::kAscii;
    else if (encoding == "raw")
        read.encoding = SimEncoding::kRaw;
    else
        midi.Fail("\"encoding\" of <midi> is not ascii or raw: \"" + encoding + "\"");
    read.channel = u8(midi.Number("channel", 0, 0, 0x7F));
    read.updateMode = midi.Bool("update-mode", false);
    read.replyDelayMs = midi.Number("reply-delay-ms", 0, 0, 3600000);
    read.answers = midi.Number("answers", 1, 0, 64);
    read.replyBytes = midi.HexBytes("reply-bytes");
    read.packetSplit = midi.Number("packet-split", 256, 1, 256);
    for (SimScenarioElement* port : midi.Children("platform-port"))
        read.ports.push_back(ReadPlatformPort(SimElementReader(*port), hasUsb));
    // Belongs after the common fields and before the refusals: the model is handed the entry with
    // those fields filled in, and what it reads from midi no longer counts as unread.
    if (kind->readOptions)
        read.options = kind->readOptions(midi, read);
    midi.RefuseUnreadAttributes();
    midi.RefuseUnreadChildren();
    return read;
}

SimPlatformPort TreeReader::ReadPlatformPort(SimElementReader port, bool hasUsb)
{
    SimPlatformPort read;
    read.device = port.RequiredText("device");
    read.source = port.Text("source", "");
    read.destination = port.Text("destination", "");
    // One side is enough, so a port may name just a source or just a destination.
    if (read.source.empty() && read.destination.empty())
        port.Fail("<platform-port> names no endpoint");
    // By default a port stays when the device has no usb and does not stay when it has; the
    // attribute overrides both cases.
    read.stays = port.Bool("stays", !hasUsb);
    // Read without a fallback, like unique-id below, so that a missing attribute can be told from
    // an empty one.
    read.driver = port.Text("driver");
    read.uniqueId = port.Text("unique-id");
    read.offline = port.Bool("offline", false);
    // The default 0 lies outside the accepted range of 1 to 100000000, unlike in the driver and
    // hid elements, whose range includes 0.
    read.bytesPerSecond = port.Number("link-bytes-per-second", 0, 1, 100000000);
    port.RefuseUnreadAttributes();
    port.RefuseUnreadChildren();
    return read;
}

// Mirrors ReadMidi: the model is looked up in the same registry but must be of the HID path, and
// its option reader runs before the refusals so that its attributes count as read.
SimHidEntry TreeReader::ReadHid(SimElementReader hid)
{
    SimHidEntry read;
    read.inSize = hid.Number("in-size", 64, 1, 4096);
    read.outSize = hid.Number("out-size", 64, 1, 4096);
    read.model = hid.Text("model", "echo");
    read.linkBytesPerSecond = hid.Number("link-bytes-per-second", 0, 0, 100000000);
    const std::optional<SimModelKind> kind = SimModelRegistry::Find(read.model);
    if (!kind || kind->path != SimModelPath::kHid)
        hid.Fail("unknown model \"" + read.model + "\"");
    if (kind->readHidOptions)
        read.options = kind->readHidOptions(hid);
    hid.RefuseUnreadAttributes();
    hid.RefuseUnreadChildren();
    return read;
}

// The registry entry of the kind decides whether a value is taken, and its default and range. For
// a kind that takes none, a value attribute stays unread and is refused below.
SimFaultEntry TreeReader::ReadFault(SimElementReader fault)
{
    SimFaultEntry read;
    read.kind = fault.RequiredText("kind");
    const std::optional<SimFaultKind> kind = SimFaultRegistry::Find(read.kind);
    if (!kind)
        fault.Fail("unknown fault kind \"" + read.kind + "\"");
    // A kind may accept one word in place of a number. The check for an empty word is needed
    // because a missing value also reads as empty: it would match a kind without a word and yield
    // wordValue where defaultValue belongs.
    if (kind->takesValue && !kind->word.empty() && fault.Text("value", "") == kind->word)
        read.value = kind->wordValue;
    else if (kind->takesValue)
        read.value = fault.Number("value", kind->defaultValue, kind->minimum, kind->maximum);
    fault.RefuseUnreadAttributes();
    fault.RefuseUnreadChildren();
    return read;
}

// Resolves a file name against the scenario's folder, not the working directory. For the path
// "sims/a.xml", "mem.bin" becomes "sims/mem.bin"; for "a.xml" it stays as it is. Callers refuse
// empty names first.
std::string TreeReader::FromScenarioFolder(const std::string& name) const
{
    if (name[0] == '/')
        return name;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Drops the slash that FromScenarioFolder keeps: "sims/a.xml" gives "sims".
std::string TreeReader::Folder() const
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Located(const std::string& path, u32 line, const std::string& message)
{
    return line > 0 ? path + ":" + std::to_string(line) + ": " + message : path + ": " + message;
}

// Both strings must be empty on entry: bytes are appended to text, and success is read off error
// at the end. After a failure text may hold part of the file.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error)
{
    // Without O_NONBLOCK opening a named pipe would wait for a writer; only
    // a regular file is read, and for it the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks the open descriptor and not the path, so the file checked is the very one that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before data came, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // Only the branch that took data goes round again. An error, an oversized file and the end
        // of the file, where read gives 0, reach the break, and the last of these leaves error
        // empty. The size is checked before appending, so text does not grow past the limit.
        if (got < 0)
            error = std::strerror(errno);
        else if (text.size() + size_t(got) > kMaxFileBytes)
            error = "the file is larger than 16 MiB";
        else if (got > 0) {
            text.append(buffer, size_t(got));
            continue;
        }
        break;
    }
    ::close(fd);
    return error.empty();
}

}  // namespace

// Compares ids exactly, one by one, and returns null when none matches. The pointer leads into
// devices, so it is good only as long as that vector is not changed or destroyed.
const SimDeviceEntry* SimScenario::FindDevice(std::string_view id) const
{
    for (const SimDeviceEntry& device : devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

bool SimScenarioLoader::LoadFile(const std::string& path, SimScenario& scenario, std::string& error)
{
    std::string text;
    std::string readError;
    if (!ReadWholeFile(path, text, readError)) {
        error = Located(path, 0, "cannot be read: " + readError);
        return false;
    }
    return LoadText(text, path, scenario, error);
}

bool SimScenarioLoader::LoadText(std::string_view text, const std::string& path, SimScenario& scenario,
                                 std::string& error)
{
    ScenarioFactory factory;
    QvXMLObject* parsed = nullptr;
    const QvResult parse = QvXMLParser::ParseMemory(text.data(), long(text.size()), &factory, parsed, true, true);
    // Takes ownership before the result is checked, so a tree left in parsed is deleted on the
    // failure path too.
    std::unique_ptr<QvXMLObject> root(parsed);
    if (QvFailed(parse)) {
        // The factory's line is used only for text that is not well-formed; other parser failures
        // are reported without a line.
        error = Located(path, parse == kQvErrXMLNotWellFormed ? factory.GetSourceLine() : 0,
                        "not well-formed XML");
        return false;
    }
    try {
        // Read either returns a complete scenario or throws, so the assignment comes after all
        // checks and a fault leaves the caller's scenario as it was.
        scenario = TreeReader(path).Read(*static_cast<SimScenarioElement*>(root.get()));
    } catch (const SimScenarioFault& fault) {
        error = Located(path, fault.line, fault.what());
        return false;
    }
    return true;
}
