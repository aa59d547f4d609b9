/*
 * Picks the update engine for a device and builds it. One path searches the row table by device id
 * and item kind, the other goes by the server flag and the USB product id; both end at an
 * EngineClass, which pairs a class name with the function that makes the engine. The name lookups
 * and the makers share these searches, so a name shown to the user and the engine built for it
 * agree. FindUpdatePhases stands apart: it matches the id against the families' own id lists and
 * hands out shared constant objects.
 */
#include "QvHWEngineFactory.h"

#include "QvHWUpdateEngineArclinkR19.h"
#include "QvHWUpdateEngineKEL.h"
#include "QvHWUpdateEngineLYFlash.h"
#include "QvHWUpdateEngineOsmarFlash.h"
#include "QvHWUpdateEnginePDX.h"
#include "QvHWUpdateEnginePL49Flash.h"
#include "QvHWUpdateEnginePianetta.h"
#include "QvHWUpdateEngineSeaTandrel.h"
#include "QvHWUpdateEngineTesselLive.h"
#include "QvHWUpdateEngineTesselLiveUSB.h"
#include "QvHWUpdateEngineTolvexUSB.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvLyrantFlashEngines.h"
#include "QvLyrantPhases.h"
#include "QvLyrantProtocol.h"
#include "QvMIDIFlashEngines.h"
#include "QvOsmarPhases.h"
#include "QvOsmarProtocol.h"
#include "QvPL49Phases.h"
#include "QvPL49Protocol.h"
#include "QvSI_UpdateEng.h"
#include "QvWirelessPhases.h"
#include "QvWirelessProtocol.h"
#include "QvZRFlashEngines.h"

#include <algorithm>
#include <span>

namespace {

using EngineMaker = std::unique_ptr<QvHWUpdateEngine> (*)(u32 deviceID, const QvHWEngineTransports& transports);

// The MIDI flash engines take the link and the device id they are made for.
template <class Engine>
std::unique_ptr<QvHWUpdateEngine> MakeMIDIFlash(u32 deviceID, const QvHWEngineTransports& transports)
{
    // An Engine used here needs a constructor taking the link and the id; one without it fails to
    // compile where the table takes this function's address.
    return std::make_unique<Engine>(transports.midiLink, deviceID);
}

// The KEL engines take the link alone.
template <class Engine>
std::unique_ptr<QvHWUpdateEngine> MakeKELFlash(u32, const QvHWEngineTransports& transports)
{
    // The id stays in the parameter list, though unused, because the function must match the
    // EngineMaker pointer type.
    return std::make_unique<Engine>(transports.midiLink);
}

// The PDX engine also writes the device's port slots.
std::unique_ptr<QvHWUpdateEngine> MakePDXFlash(u32 deviceID, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEnginePDX>(transports.midiLink, deviceID, transports.inPortSlot,
                                                 transports.outPortSlot);
}

// The SI engine reaches its device through the USB device's driver messages.
std::unique_ptr<QvHWUpdateEngine> MakeSIFlash(u32, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvSI_UpdateEng>(transports.usbDevice);
}

// The server-assisted engine reaches the session through its narrow
// interface; without a session it only serves GetFileFilter.
std::unique_ptr<QvHWUpdateEngine> MakeTolvexUSB(u32, const QvHWEngineTransports& transports)
{
    // The wrapper is built from a reference, so the pointer has to be tested before it is
    // dereferenced; otherwise the engine gets an empty session pointer.
    std::unique_ptr<IQvTolvexUSBSession> session;
    if (transports.tolvexSession != nullptr)
        session = std::make_unique<QvTolvexUSBSession>(*transports.tolvexSession);
    // The engine becomes the owner of the session wrapper, while the object behind tolvexSession
    // is only referred to.
    return std::make_unique<QvHWUpdateEngineTolvexUSB>(std::move(session), transports.secureElement,
                                                       transports.tolvexClientApp);
}

// The USB engines take the device's hardware object; the PL49 also the
// newest USB firmware release.
std::unique_ptr<QvHWUpdateEngine> MakePL49Flash(u32, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEnginePL49Flash>(QvVersion(transports.newestUsbFirmware),
                                                       transports.secureElement);
}

std::unique_ptr<QvHWUpdateEngine> MakeTesselLiveUSB(u32, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEngineTesselLiveUSB>(transports.secureElement);
}

std::unique_ptr<QvHWUpdateEngine> MakeSeaTandrel(u32, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEngineSeaTandrel>(transports.usbInterface);
}

// The first-generation wireless engine works through the pass-thru device
// and reads the program's own MCU images and the controller's restore file.
std::unique_ptr<QvHWUpdateEngine> MakeWLR63(u32 deviceID, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEngineWLR63>(transports.usbDevice, deviceID, transports.resourcesFolder,
                                                   transports.wirelessRestorePath);
}

// The second-generation wireless engine works through the pass-thru device.
std::unique_ptr<QvHWUpdateEngine> MakeArclinkR19(u32 deviceID, const QvHWEngineTransports& transports)
{
    return std::make_unique<QvHWUpdateEngineArclinkR19>(transports.usbDevice, deviceID);
}

// An engine class with its maker.
struct EngineClass {
    // A string literal, so the pointer handed out by the lookups stays valid for the life of the
    // program.
    const char* name;
    // Called through Make, which passes the same two arguments whatever the engine's constructor
    // needs; the maker picks out what it uses.
    EngineMaker make;
};

// These constants live as long as the program, which lets the rows below hold references to them
// and the USB lookup return their addresses. One constant may serve several rows.
constexpr EngineClass kGS70{"QvHWUpdateEngineGS70", &MakeMIDIFlash<QvHWUpdateEngineGS70>};
constexpr EngineClass kPDX{"QvHWUpdateEnginePDX", &MakePDXFlash};
constexpr EngineClass kN7{"QvHWUpdateEngineN7", &MakeMIDIFlash<QvHWUpdateEngineN7>};
constexpr EngineClass kVexkelFlash{"QvHWUpdateEngineVexkelFlash", &MakeKELFlash<QvHWUpdateEngineVexkelFlash>};
constexpr EngineClass kMiniKEL{"QvHWUpdateEngineMiniKEL", &MakeKELFlash<QvHWUpdateEngineMiniKEL>};
constexpr EngineClass kTessel4{"QvHWUpdateEngineTessel4", &MakeMIDIFlash<QvHWUpdateEngineTessel4>};
constexpr EngineClass kTesselValve{"QvHWUpdateEngineTesselValve", &MakeMIDIFlash<QvHWUpdateEngineTesselValve>};
constexpr EngineClass kTesselLive{"QvHWUpdateEngineTesselLive", &MakeMIDIFlash<QvHWUpdateEngineTesselLive>};
constexpr EngineClass kTesselLiveUSB{"QvHWUpdateEngineTesselLiveUSB", &MakeTesselLiveUSB};
constexpr EngineClass kPianetta{"QvHWUpdateEnginePianetta", &MakeMIDIFlash<QvHWUpdateEnginePianetta>};
constexpr EngineClass kTwinarcFlash{"QvHWUpdateEngineTwinarcFlash", &MakeMIDIFlash<QvHWUpdateEngineTwinarcFlash>};
constexpr EngineClass kZRFlash{"QvHWUpdateEngineZRFlash", &MakeMIDIFlash<QvHWUpdateEngineZRFlash>};
constexpr EngineClass kBendraIIIFlash{"QvHWUpdateEngineBendraIIIFlash", &MakeMIDIFlash<QvHWUpdateEngineBendraIIIFlash>};
constexpr EngineClass kRX482Flash{"QvHWUpdateEngineRX482Flash", &MakeMIDIFlash<QvHWUpdateEngineRX482Flash>};
constexpr EngineClass kOsmarFlash{"QvHWUpdateEngineOsmarFlash", &MakeMIDIFlash<QvHWUpdateEngineOsmarFlash>};
constexpr EngineClass kLYFlash{"QvHWUpdateEngineLYFlash", &MakeMIDIFlash<QvHWUpdateEngineLYFlash>};
constexpr EngineClass kLYAcoustic700Flash{"QvHWUpdateEngineLYAcoustic700Flash",
                                          &MakeMIDIFlash<QvHWUpdateEngineLYAcoustic700Flash>};
constexpr EngineClass kLYBass700Flash{"QvHWUpdateEngineLYBass700Flash", &MakeMIDIFlash<QvHWUpdateEngineLYBass700Flash>};
constexpr EngineClass kLYBass705Flash{"QvHWUpdateEngineLYBass705Flash", &MakeMIDIFlash<QvHWUpdateEngineLYBass705Flash>};
constexpr EngineClass kSeaTandrel{"QvHWUpdateEngineSeaTandrel", &MakeSeaTandrel};
constexpr EngineClass kPL49Flash{"QvHWUpdateEnginePL49Flash", &MakePL49Flash};
constexpr EngineClass kSIUpdateEng{"QvSI_UpdateEng", &MakeSIFlash};
constexpr EngineClass kWLR63{"QvHWUpdateEngineWLR63", &MakeWLR63};
constexpr EngineClass kArclinkR19{"QvHWUpdateEngineArclinkR19", &MakeArclinkR19};
constexpr EngineClass kTolvexUSB{"QvHWUpdateEngineTolvexUSB", &MakeTolvexUSB};

// Device ids first to last (inclusive) of one kind.
struct EngineRow {
    // A row for a single id has the same value in first and last.
    u32 first;
    u32 last;
    QvHWItemKind kind;
    // Refers to one of the constants above; a temporary here would leave the row dangling.
    const EngineClass& engine;
    // Written without a dot. It belongs to the row and not to the engine class: the N7 engine
    // reads n7f files for 0xE0001 and n3f files for 0xE0002.
    const char* extension;
};

constexpr QvHWItemKind kFlash = QvHWItemKind::kFlash;
constexpr QvHWItemKind kUsb = QvHWItemKind::kUsbFirmware;

// The ranges of one kind do not overlap, so the order of the rows has no effect; if a new row
// overlapped another, the earlier one would win. An id may appear once for each kind: 0x70001 has
// one engine for flash and another for USB firmware. Gaps are meant as no engine, as for 0x70003.
// Mind the digits too: 0x700001 and 0x70001 are different ids.
constexpr EngineRow kEngineRows[] = {
    {0x150000, 0x150004, kFlash, kGS70, "vaf"},
    {0x110001, 0x110002, kFlash, kPDX, "pxf"},
    {0xE0001, 0xE0001, kFlash, kN7, "n7f"},
    {0xE0002, 0xE0002, kFlash, kN7, "n3f"},
    {0x300, 0x300, kFlash, kVexkelFlash, "vkf"},
    {0x500, 0x500, kFlash, kVexkelFlash, "vkf"},
    {0x600, 0x600, kFlash, kMiniKEL, "mnf"},
    {0x120000, 0x120001, kFlash, kTessel4, "tsf"},
    {0x120002, 0x120008, kFlash, kTesselValve, "tsf"},
    {0x140000, 0x140001, kFlash, kTesselLive, "kzf"},
    {0x140000, 0x140001, kUsb, kTesselLiveUSB, "usb"},
    {0x170006, 0x170007, kFlash, kPianetta, "pnf"},
    {0x30001, 0x30001, kFlash, kTwinarcFlash, "twf"},
    {0x30002, 0x30002, kFlash, kZRFlash, "zrf"},
    {0x30005, 0x30007, kFlash, kZRFlash, "zrf"},
    {0x3000A, 0x3000B, kFlash, kZRFlash, "zrf"},
    {0x30003, 0x30003, kFlash, kBendraIIIFlash, "bdf"},
    {0x30004, 0x30004, kFlash, kRX482Flash, "rxf"},
    {0x30008, 0x30009, kFlash, kOsmarFlash, "osf"},
    {0x70000, 0x70000, kFlash, kLYFlash, "lyf"},
    {0x70004, 0x70005, kFlash, kLYFlash, "lyf"},
    {0x700001, 0x700001, kFlash, kLYFlash, "lyf"},
    {0x70001, 0x70001, kFlash, kLYAcoustic700Flash, "lyf"},
    {0x70002, 0x70002, kFlash, kLYBass700Flash, "lyf"},
    {0x70006, 0x70006, kFlash, kLYBass705Flash, "lyf"},
    {0x70000, 0x70002, kUsb, kSeaTandrel, "luf"},
    {0x70004, 0x70006, kUsb, kSeaTandrel, "luf"},
    {0x700001, 0x700001, kUsb, kSeaTandrel, "luf"},
    {0x80004, 0x80004, kFlash, kPL49Flash, "plf"},
    {0x80007, 0x80007, kFlash, kPL49Flash, "plf"},
    {0x8000C, 0x8000C, kFlash, kPL49Flash, "plf"},
    {0x80009, 0x80009, kFlash, kSIUpdateEng, "b6f"},
    {0x8000E, 0x8000E, kFlash, kSIUpdateEng, "b6f"},
    {0xC0000, 0xC0002, kFlash, kSIUpdateEng, "j4f"},
    {0x140002, 0x140006, kFlash, kSIUpdateEng, "kzf"},
    {0x190000, 0x190015, kFlash, kWLR63, "wuf"},
    {0x19001B, 0x19001C, kFlash, kWLR63, "wuf"},
    {0x190016, 0x19001A, kFlash, kArclinkR19, "wuf"},
    {0x19001D, 0x19001D, kFlash, kArclinkR19, "wuf"},
};

// USB product ids of the USB firmware choice.
constexpr u16 kTesselLiveUsbProducts[] = {0x5057, 0x5058};
constexpr u16 kSeaTandrelUsbProduct = 0x534D;

// Returns the first row that fits, as a pointer into the constant table that nobody frees, or
// null. For 0x30006 and kFlash the row 0x30005 to 0x30007 fits and leads to the ZR engine.
const EngineRow* FindRow(u32 deviceID, QvHWItemKind kind)
{
    for (const EngineRow& row : kEngineRows) {
        // The kind has to match as well as the id: 0x140000 stands in a flash row and in a USB row
        // with different engines and extensions.
        if (row.kind == kind && deviceID >= row.first && deviceID <= row.last)
            return &row;
    }
    return nullptr;
}

// The server flag is tested first and overrides the product id: with it set, even 0x5057 gets the
// server-driven engine. Without it, an unlisted product id gives null.
const EngineClass* FindUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID)
{
    if (firmwareFromServer)
        return &kTolvexUSB;
    for (u16 product : kTesselLiveUsbProducts) {
        if (usbProductID == product)
            return &kTesselLiveUSB;
    }
    if (usbProductID == kSeaTandrelUsbProduct)
        return &kSeaTandrel;
    return nullptr;
}

// Accepts null so that callers can pass a lookup's result straight in; no engine found then
// becomes an empty pointer instead of a call through null.
std::unique_ptr<QvHWUpdateEngine> Make(const EngineClass* engine, u32 deviceID, const QvHWEngineTransports& transports)
{
    if (engine == nullptr)
        return nullptr;
    return engine->make(deviceID, transports);
}

}  // namespace

// Copies two pointers to literals out of the row, so the result holds nothing to free and needs no
// engine to be built.
std::optional<QvHWEngineChoice> FindEngineChoice(u32 deviceID, QvHWItemKind kind)
{
    const EngineRow* row = FindRow(deviceID, kind);
    if (row == nullptr)
        return std::nullopt;
    return QvHWEngineChoice{row->engine.name, row->extension};
}

// Runs the same search as MakeUsbFirmwareEngine, so a null here means that function makes nothing
// for the same arguments.
const char* FindUsbFirmwareEngineClass(bool firmwareFromServer, u16 usbProductID)
{
    const EngineClass* engine = FindUsbFirmwareEngine(firmwareFromServer, usbProductID);
    return engine ? engine->name : nullptr;
}

// For 0x190018 and kFlash neither WLR63 range fits, as they cover 0x190000 to 0x190015 and
// 0x19001B to 0x19001C; the row 0x190016 to 0x19001A does, and MakeArclinkR19 is called with the
// full id.
std::unique_ptr<QvHWUpdateEngine> MakeEngine(u32 deviceID, QvHWItemKind kind, const QvHWEngineTransports& transports)
{
    const EngineRow* row = FindRow(deviceID, kind);
    // The engine's address is taken only when a row was found; Make turns the null into an empty
    // result.
    return Make(row ? &row->engine : nullptr, deviceID, transports);
}

std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvHWEngineTransports& transports)
{
    return MakeEngine(deviceID, QvHWItemKind::kFlash, transports);
}

// The three makers reachable from here ignore their id argument, so the unknown id passed below
// reaches no engine. A USB maker added later that reads the id would receive that value.
std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID,
                                                        const QvHWEngineTransports& transports)
{
    // The USB engines find their device id themselves.
    return Make(FindUsbFirmwareEngine(firmwareFromServer, usbProductID), QvHWUpdateEngine::kUnknownDevice, transports);
}

// The tests go from family to family and the first match wins. They do not consult the engine
// rows, so a device added to the table gets phases only if it also meets one of these conditions.
const IQvHWUpdatePhases* FindUpdatePhases(u32 deviceID)
{
    // Static locals are created once, even when several threads arrive together. Callers share
    // these objects and must not delete them.
    static const QvOsmarPhases kOsmar{};
    static const QvLyrantPhases kLyrant{};
    static const QvPL49Phases kPL49{};
    static const QvWirelessPhases kWireless{};
    const auto listed = [deviceID](std::span<const u32> ids) {
        return std::find(ids.begin(), ids.end(), deviceID) != ids.end();
    };
    if (listed(kQvOsmarIds))
        return &kOsmar;
    // This family is recognised by masked bits of the id rather than by a list, so a new member is
    // covered without a change here.
    if ((deviceID & qvly::kFamilyMask) == qvly::kFamilyId)
        return &kLyrant;
    if (listed(QvPL49::kDeviceIds))
        return &kPL49;
    if (qvwl::IsFirstGen(deviceID))
        return &kWireless;
    return nullptr;
}
