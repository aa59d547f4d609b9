// The engine choice: every row of the table by device id and kind with its
// edges, the ids without an engine, the USB firmware choice, the makers, and
// the phases of the devices updated in several runs.
#include "QvCaptureSink.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvLyrantPhases.h"
#include "QvOsmarPhases.h"
#include "QvPL49Phases.h"
#include "QvWirelessPhases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = QvHWItemKind;

// One lookup and its expected result. When className is null the test expects no choice at all and
// does not read extension.
struct ChoiceCase {
    u32 deviceID;
    Kind kind;
    const char* className;  // null: no engine
    const char* extension;
};

// Names each case by kind and hexadecimal id, so flash id 0x150000 becomes Flash_150000.
// GoogleTest needs unique names within a suite: the kind keeps the two 0x140000 rows apart, and a
// second row with the same id and kind would clash.
std::string CaseName(const ::testing::TestParamInfo<ChoiceCase>& info)
{
    char name[32];
    // The longest result is "Flash_" with eight hex digits, 14 characters and the terminator, well
    // within the 32 bytes.
    std::snprintf(name, sizeof name, "%s_%X", info.param.kind == Kind::kFlash ? "Flash" : "Usb",
                  unsigned(info.param.deviceID));
    return name;
}

class EngineChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Looks the row's id and kind up and compares the chosen names as text. It only reads the table
// and makes no engine, so a row here does not show that the engine can be built.
TEST_P(EngineChoice, ClassAndExtension)
{
    const ChoiceCase& c = GetParam();
    const std::optional<QvHWEngineChoice> choice = FindEngineChoice(c.deviceID, c.kind);
    if (c.className == nullptr) {
        EXPECT_FALSE(choice.has_value());
        // Nothing is left to compare, and the lines below would dereference an empty optional.
        return;
    }
    // ASSERT rather than EXPECT, because the test must stop here when the optional is empty.
    ASSERT_TRUE(choice.has_value());
    EXPECT_STREQ(choice->className, c.className);
    EXPECT_STREQ(choice->extension, c.extension);
    // The flash lookup takes only an id, so it is checked for flash rows alone. It must name the
    // same class as the general lookup; for 0x140000, which has a row for each kind, that is the
    // flash class and not the USB one.
    if (c.kind == Kind::kFlash) {
        ASSERT_TRUE(FindFlashEngineChoice(c.deviceID).has_value());
        EXPECT_STREQ(FindFlashEngineChoice(c.deviceID)->className, c.className);
    }
}

constexpr Kind F = Kind::kFlash;
constexpr Kind U = Kind::kUsbFirmware;

// Rows sit on the edges where the answer changes. 0x150000 and 0x150004 have an engine and
// 0x150005 has none; between 0x120001 and 0x120002 the class changes but the extension stays. One
// class can also serve several extensions: QvHWUpdateEngineN7 goes with n7f for 0xE0001 and n3f
// for 0xE0002. When a range grows, move its last row and the row just past it together.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineChoice,
    ::testing::Values(
        ChoiceCase{0x150000, F, "QvHWUpdateEngineGS70", "vaf"}, ChoiceCase{0x150004, F, "QvHWUpdateEngineGS70", "vaf"},
        ChoiceCase{0x150005, F, nullptr, nullptr}, ChoiceCase{0x110001, F, "QvHWUpdateEnginePDX", "pxf"},
        ChoiceCase{0x110002, F, "QvHWUpdateEnginePDX", "pxf"}, ChoiceCase{0xE0001, F, "QvHWUpdateEngineN7", "n7f"},
        ChoiceCase{0xE0002, F, "QvHWUpdateEngineN7", "n3f"}, ChoiceCase{0x300, F, "QvHWUpdateEngineVexkelFlash", "vkf"},
        ChoiceCase{0x500, F, "QvHWUpdateEngineVexkelFlash", "vkf"}, ChoiceCase{0x400, F, nullptr, nullptr},
        ChoiceCase{0x600, F, "QvHWUpdateEngineMiniKEL", "mnf"},
        ChoiceCase{0x120000, F, "QvHWUpdateEngineTessel4", "tsf"},
        ChoiceCase{0x120001, F, "QvHWUpdateEngineTessel4", "tsf"},
        ChoiceCase{0x120002, F, "QvHWUpdateEngineTesselValve", "tsf"},
        ChoiceCase{0x120008, F, "QvHWUpdateEngineTesselValve", "tsf"}, ChoiceCase{0x120009, F, nullptr, nullptr},
        ChoiceCase{0x140000, F, "QvHWUpdateEngineTesselLive", "kzf"},
        ChoiceCase{0x140001, F, "QvHWUpdateEngineTesselLive", "kzf"},
        ChoiceCase{0x140000, U, "QvHWUpdateEngineTesselLiveUSB", "usb"},
        ChoiceCase{0x140001, U, "QvHWUpdateEngineTesselLiveUSB", "usb"},
        ChoiceCase{0x170006, F, "QvHWUpdateEnginePianetta", "pnf"},
        ChoiceCase{0x170007, F, "QvHWUpdateEnginePianetta", "pnf"}, ChoiceCase{0x30000, F, nullptr, nullptr},
        ChoiceCase{0x30001, F, "QvHWUpdateEngineTwinarcFlash", "twf"},
        ChoiceCase{0x30002, F, "QvHWUpdateEngineZRFlash", "zrf"},
        ChoiceCase{0x30003, F, "QvHWUpdateEngineBendraIIIFlash", "bdf"},
        ChoiceCase{0x30004, F, "QvHWUpdateEngineRX482Flash", "rxf"},
        ChoiceCase{0x30005, F, "QvHWUpdateEngineZRFlash", "zrf"},
        ChoiceCase{0x30007, F, "QvHWUpdateEngineZRFlash", "zrf"},
        ChoiceCase{0x30008, F, "QvHWUpdateEngineOsmarFlash", "osf"},
        ChoiceCase{0x30009, F, "QvHWUpdateEngineOsmarFlash", "osf"},
        ChoiceCase{0x3000A, F, "QvHWUpdateEngineZRFlash", "zrf"},
        ChoiceCase{0x3000B, F, "QvHWUpdateEngineZRFlash", "zrf"}, ChoiceCase{0x3000C, F, nullptr, nullptr},
        ChoiceCase{0x70000, F, "QvHWUpdateEngineLYFlash", "lyf"},
        ChoiceCase{0x70001, F, "QvHWUpdateEngineLYAcoustic700Flash", "lyf"},
        ChoiceCase{0x70002, F, "QvHWUpdateEngineLYBass700Flash", "lyf"}, ChoiceCase{0x70003, F, nullptr, nullptr},
        ChoiceCase{0x70004, F, "QvHWUpdateEngineLYFlash", "lyf"},
        ChoiceCase{0x70005, F, "QvHWUpdateEngineLYFlash", "lyf"},
        ChoiceCase{0x70006, F, "QvHWUpdateEngineLYBass705Flash", "lyf"},
        ChoiceCase{0x700001, F, "QvHWUpdateEngineLYFlash", "lyf"},
        ChoiceCase{0x70000, U, "QvHWUpdateEngineSeaTandrel", "luf"},
        ChoiceCase{0x70002, U, "QvHWUpdateEngineSeaTandrel", "luf"}, ChoiceCase{0x70003, U, nullptr, nullptr},
        ChoiceCase{0x70004, U, "QvHWUpdateEngineSeaTandrel", "luf"},
        ChoiceCase{0x70006, U, "QvHWUpdateEngineSeaTandrel", "luf"},
        ChoiceCase{0x700001, U, "QvHWUpdateEngineSeaTandrel", "luf"},
        ChoiceCase{0x80004, F, "QvHWUpdateEnginePL49Flash", "plf"},
        ChoiceCase{0x80007, F, "QvHWUpdateEnginePL49Flash", "plf"},
        ChoiceCase{0x8000C, F, "QvHWUpdateEnginePL49Flash", "plf"}, ChoiceCase{0x80005, F, nullptr, nullptr},
        ChoiceCase{0x80009, F, "QvSI_UpdateEng", "b6f"}, ChoiceCase{0x8000E, F, "QvSI_UpdateEng", "b6f"},
        ChoiceCase{0xC0000, F, "QvSI_UpdateEng", "j4f"}, ChoiceCase{0xC0002, F, "QvSI_UpdateEng", "j4f"},
        ChoiceCase{0xC0003, F, nullptr, nullptr}, ChoiceCase{0x140002, F, "QvSI_UpdateEng", "kzf"},
        ChoiceCase{0x140006, F, "QvSI_UpdateEng", "kzf"}, ChoiceCase{0x140007, F, nullptr, nullptr},
        ChoiceCase{0x140002, U, nullptr, nullptr}, ChoiceCase{0x190000, F, "QvHWUpdateEngineWLR63", "wuf"},
        ChoiceCase{0x190015, F, "QvHWUpdateEngineWLR63", "wuf"},
        ChoiceCase{0x190016, F, "QvHWUpdateEngineArclinkR19", "wuf"},
        ChoiceCase{0x19001A, F, "QvHWUpdateEngineArclinkR19", "wuf"},
        ChoiceCase{0x19001B, F, "QvHWUpdateEngineWLR63", "wuf"},
        ChoiceCase{0x19001C, F, "QvHWUpdateEngineWLR63", "wuf"},
        ChoiceCase{0x19001D, F, "QvHWUpdateEngineArclinkR19", "wuf"}, ChoiceCase{0x19001E, F, nullptr, nullptr},
        ChoiceCase{0x150001, U, nullptr, nullptr}),
    CaseName);

// The inputs are the server flag and the USB product id, not the device id used in the table
// above. A null className means that no engine class is expected.
struct UsbChoiceCase {
    const char* name;
    bool fromServer;
    u16 productID;
    const char* className;
};

class UsbFirmwareChoice : public ::testing::TestWithParam<UsbChoiceCase> {};

// The server flag is decided before the product id: 0x5057 gives the Tolvex class with the flag
// set and the TesselLive class without it.
TEST_P(UsbFirmwareChoice, ServerFirstThenProductID)
{
    const UsbChoiceCase& c = GetParam();
    const char* className = FindUsbFirmwareEngineClass(c.fromServer, c.productID);
    // The two outcomes need different checks: a null expectation is compared as a pointer, a name
    // as text. EXPECT_STREQ accepts a null argument, so a lookup that wrongly finds nothing fails
    // the row without crashing.
    if (c.className == nullptr)
        EXPECT_EQ(className, nullptr);
    else
        EXPECT_STREQ(className, c.className);
}

// The same product ids appear with and without the server flag to show which input wins. 0x5059,
// one past the TesselLive pair, checks that an unlisted product gets no class.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbFirmwareChoice,
    ::testing::Values(UsbChoiceCase{"Server", true, 0x1234, "QvHWUpdateEngineTolvexUSB"},
                      UsbChoiceCase{"ServerWinsOverTesselLive", true, 0x5057, "QvHWUpdateEngineTolvexUSB"},
                      UsbChoiceCase{"ServerWinsOverSeaTandrel", true, 0x534D, "QvHWUpdateEngineTolvexUSB"},
                      UsbChoiceCase{"TesselLive5057", false, 0x5057, "QvHWUpdateEngineTesselLiveUSB"},
                      UsbChoiceCase{"TesselLive5058", false, 0x5058, "QvHWUpdateEngineTesselLiveUSB"},
                      UsbChoiceCase{"SeaTandrel", false, 0x534D, "QvHWUpdateEngineSeaTandrel"},
                      UsbChoiceCase{"Other", false, 0x5059, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An id without an engine makes nothing, quietly.
TEST(EngineMakers, IdsWithoutAnEngineMakeNothingQuietly)
{
    // Must exist before the makers run, so that it can capture what they trace.
    QvCaptureSink trace;
    const QvHWEngineTransports none;
    // Both inputs are ones the tables above expect to find nothing for: flash id 0x30000, and
    // product 0x1234 without the server flag.
    EXPECT_EQ(MakeFlashEngine(0x30000, none), nullptr);
    EXPECT_EQ(MakeUsbFirmwareEngine(false, 0x1234, none), nullptr);
    EXPECT_TRUE(trace.LinesAtLevel(2).empty());
}

// The USB engines are built: made without their hardware object they serve
// their file filter and refuse to open.
TEST(EngineMakers, TheUsbEnginesAreMade)
{
    // Each row owns its engine, which lives until the array goes out of scope at the end of the
    // test.
    struct Row {
        std::unique_ptr<QvHWUpdateEngine> engine;
        const char* description;
        const char* extension;
    };
    const QvHWEngineTransports none;
    // The makers run while this array is built, so all four engines exist before the first check.
    // A null one is noticed only in the loop.
    Row rows[] = {
        {MakeUsbFirmwareEngine(false, 0x5057, none), "KEL Sorn300/400 USB Firmware Files", "usb"},
        {MakeUsbFirmwareEngine(false, 0x534D, none), "Lyrant USB Firmware Files", "luf"},
        {MakeFlashEngine(0x80004, none), "Hushbox PL49 Flash Files", "plf"},
        {MakeFlashEngine(0x80007, none), "Hushbox PL49 Flash Files", "plf"},
    };
    // By reference, because the unique_ptr makes a Row impossible to copy.
    for (Row& row : rows) {
        SCOPED_TRACE(row.description);
        ASSERT_NE(row.engine, nullptr);
        QvStringEx description;
        QvStringEx extension;
        // Asked before Open, so the filter must not depend on an opened device.
        row.engine->GetFileFilter(description, extension);
        EXPECT_STREQ(description, row.description);
        EXPECT_STREQ(extension, row.extension);
        EXPECT_EQ(row.engine->Open(QvHWUpdateEngine::kUnknownDevice), QvFailureCode(0x80007004u));
    }
}

// The wireless engines are built: made for their ids, the first generation's
// takes the pass-thru phase role, and both serve their file filter without
// transports.
TEST(EngineMakers, TheWirelessEnginesAreMade)
{
    const QvHWEngineTransports none;
    // The ids come from both wireless classes in the choice table, and 0x19001C lies above the
    // first 0x190016 id.
    for (u32 id : {0x190000u, 0x190014u, 0x19001Cu, 0x190016u, 0x19001Du}) {
        std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(id, none);
        ASSERT_NE(engine, nullptr) << std::hex << id;
        // The pass-thru role is expected below 0x190016 and, as an exception, for 0x19001C:
        // 0x190014 gives true, 0x190016 false, 0x19001C true and 0x19001D false. The condition
        // fits just the ids in this list; 0x19001B, which shares the class name of 0x19001C in the
        // choice table, would need a term of its own.
        EXPECT_EQ(dynamic_cast<IQvHWPassThru*>(engine.get()) != nullptr, id < 0x190016u || id == 0x19001Cu);
        QvStringEx description;
        QvStringEx extension;
        engine->GetFileFilter(description, extension);
        EXPECT_STREQ(description, "Wireless Update Files");
        EXPECT_STREQ(extension, "wuf");
    }
}

// The server-assisted engine is built: made for any product, also without
// transports, where it serves only its (empty) file filter.
TEST(EngineMakers, TheServerAssistedEngineIsMade)
{
    const QvHWEngineTransports none;
    // Product 0x5057 would give the TesselLive engine without the server flag, so this also checks
    // that the maker puts the flag first.
    std::unique_ptr<QvHWUpdateEngine> engine = MakeUsbFirmwareEngine(true, 0x5057, none);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(dynamic_cast<IQvHWServerRelease*>(engine.get()), nullptr);
    // The starting text differs from the text expected below, so an engine that left either string
    // untouched would fail.
    QvStringEx description("x");
    QvStringEx extension("x");
    engine->GetFileFilter(description, extension);
    EXPECT_STREQ(description, "");
    EXPECT_STREQ(extension, "");
    EXPECT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), QvFailureCode(0x80007004u));
}

// The devices updated in several runs get their family's phases, whatever
// their engine; the others, a second-generation wireless unit and a ZR beside
// the Osmar amplifiers among them, none.
TEST(UpdatePhases, FollowTheDevicesFamily)
{
    enum Family { kNone, kOsmar, kLyrant, kPL49, kWireless };
    // Phases do not follow the engine table: 0x30000 has phases but no flash engine, while
    // 0x700001 has a flash engine and no phases.
    const struct {
        u32 deviceID;
        Family family;
    } cases[] = {
        {0x30000, kOsmar},     {0x30009, kOsmar},     {0x30002, kNone},  {0x70000, kLyrant}, {0x70006, kLyrant},
        {0x700001, kNone},     {0x80004, kPL49},      {0x8000C, kPL49},  {0x80009, kNone},   {0x190000, kWireless},
        {0x190015, kWireless}, {0x19001C, kWireless}, {0x190016, kNone}, {0x19001D, kNone},  {0x140000, kNone},
    };
    for (const auto& c : cases) {
        // The id is printed in decimal, so a failure for 0x30000 shows 196608.
        SCOPED_TRACE(c.deviceID);
        const IQvHWUpdatePhases* phases = FindUpdatePhases(c.deviceID);
        Family found = kNone;
        // A dynamic_cast of a null pointer gives null, so a device without phases passes through
        // the whole chain and stays kNone.
        if (dynamic_cast<const QvOsmarPhases*>(phases) != nullptr)
            found = kOsmar;
        else if (dynamic_cast<const QvLyrantPhases*>(phases) != nullptr)
            found = kLyrant;
        else if (dynamic_cast<const QvPL49Phases*>(phases) != nullptr)
            found = kPL49;
        else if (dynamic_cast<const QvWirelessPhases*>(phases) != nullptr)
            found = kWireless;
        EXPECT_EQ(found, c.family);
        // Needed beside the check above: phases of a type the chain does not know would also leave
        // found at kNone, and only this line would notice that the pointer is not null.
        EXPECT_EQ(phases == nullptr, c.family == kNone);
    }
}

}  // namespace
