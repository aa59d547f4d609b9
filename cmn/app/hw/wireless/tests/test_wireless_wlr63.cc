/*
 * Tests the wireless update engine against a simulated unit reached over a USB pass-thru, and its
 * identify parser on hand-built reports. The parser tests need no device. Most of the others share
 * a fixture that builds a simulated world from XML attributes, opens a USB device in it and makes
 * an engine on that device, in that order. An update test writes an image and the engine's helper
 * files into a temporary folder, runs the update, and compares the memory dumps that the simulator
 * leaves there with the image body. A derived fixture puts a remote unit behind the controller's
 * radio link.
 */
#include "QvDeviceCodes.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvHWUpdateOptions.h"
#include "QvWirelessImage.h"
#include "SimWirelessR63.h"
#include "usb/QvUSBDevice_ClassComp.h"
#include "usb/QvUSBINFO.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvMidiEngineWorld.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Engine = QvHWUpdateEngineWLR63;

// These three numbers go both into the XML of the simulated USB device and into PassThruInfo, so
// that the world and the device object describe the same pass-thru. They must change together.
constexpr u16 kVendor = 0x0582;
constexpr u16 kProduct = 0x01A0;
constexpr u32 kLocation = 0x14200000;

QvUSBINFO PassThruInfo()
{
    QvUSBINFO info;
    info.vendorId = kVendor;
    info.productId = kProduct;
    info.locationId = kLocation;
    return info;
}

// A file that cannot be opened gives an empty vector, not an error. Tests lean on this: an empty
// dump stands for memory that was not programmed.
Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives repeatable data that differs by seed and by position. The term i >> 8 is needed because i
// * 31 repeats every 256 bytes, so data shifted by 256 bytes would otherwise look right. With seed
// 1, index 0 gives 17 and index 256 gives 18.
Bytes Pattern(size_t size, u32 seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = u8((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

// An update block of the plain image, as the maker's tool writes it.
Bytes FpgaBlock(const Bytes& plain)
{
    // The block is 32 zero bytes, the stored form of the image and a four-byte checksum, so an
    // image of 3000 bytes makes a block of 3036.
    Bytes block(32, 0);
    Bytes stored = plain;
    qvwl::Descramble(stored.data(), stored.size());
    block.insert(block.end(), stored.begin(), stored.end());
    // The checksum covers the transformed bytes, not the plain image. The unit's dumps are
    // compared with the plain one.
    const u32 crc = qvwl::Crc32Bzip2(stored.data(), stored.size());
    // The checksum goes out low byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        block.push_back(u8(crc >> (8 * i)));
    return block;
}

// Holds the folder, the simulated world and the USB device of one test. Members are destroyed in
// reverse order of declaration, so the device goes before its world and the world before the
// folder that receives its dumps. A test calls StartUnit first, because faults and engines belong
// to the world and the device it creates.
class WirelessR63Test : public QvClockScaleTest {
protected:
    // A world whose pass-thru answers as the unit the attributes describe.
    void StartUnit(const std::string& attributes)
    {
        char usb[160];
        std::snprintf(usb, sizeof usb, R"(<usb vendor="0x%04X" product="0x%04X" location="0x%08X" name="WL-R63"/>)",
                      kVendor, kProduct, kLocation);
        const std::string text = std::string("<quorvel-sim><device id=\"r63\">") + usb +
                                 "<hid model=\"wl-r63\" dump=\"" + Dump() + "\" " + attributes +
                                 "/></device></quorvel-sim>";
        // The device is released before the world it was opened in. MakeEngine hands out the raw
        // device pointer, so an engine must be gone before this runs again; the table tests manage
        // that by keeping the engine inside the loop body.
        device.reset();
        world.reset();  // one world at a time
        world = std::make_unique<QvSimTestWorld>(text);
        ASSERT_TRUE(world->Started()) << world->Error();
        device = std::make_unique<QvUSBDevice_ClassComp>(PassThruInfo());
    }

    // The id names the unit to be updated, which may be a remote one and not the controller that
    // sits on the pass-thru. The restore path is passed whether or not the file exists;
    // WirelessPassThruTest writes it in SetUp.
    std::unique_ptr<Engine> MakeEngine(u32 id)
    {
        return std::make_unique<Engine>(device.get(), id, QvStringEx(folder.Path().c_str()),
                                        QvStringEx((folder.Path() + "/R63Restore.wuf").c_str()));
    }

    // A path prefix, not a file: the dumps are read from it with .mcu, .fpga1 and .fpga2 added,
    // and with .remote.mcu for the unit behind the link.
    std::string Dump() const { return folder.Path() + "/unit"; }
    // The name r63 must match the device id written in StartUnit's XML.
    void SetFault(const char* kind, u32 value) { ASSERT_TRUE(world->World().SetFault("r63", kind, value)); }

    QvTempFolder folder;
    std::unique_ptr<QvSimTestWorld> world;
    std::unique_ptr<QvUSBDevice_ClassComp> device;
};

// --- Identify answers, parsed ------------------------------------------------------

struct ParseCase {
    const char* name;
    u8 code;
    // Matters in the rows with a blank type code (0x20), where the sub-code decides the unit.
    u8 subCode;
    // The id the caller asks for, or -1 for any unit.
    i32 expected;
    // The id the parser should give, with -1 for an unknown code or one that does not fit the id
    // expected.
    i32 id;
    u8 boot;
};

// Some codes cannot be settled from the answer alone. 'T' gives 0x190015 in boot mode or 0x190006
// outside it, depending on the id expected, and -1 when 0x190003 is expected. The rows from the
// backquote to 'm' sample a run of lower-case codes that are known without an expected id; 'o' and
// 'p' lie beyond it.
TEST(WirelessR63ParseTest, TypeCodes)
{
    const ParseCase cases[] = {
        {"controller !", '!', 0, -1, 0x190014, 0},
        {"controller E", 'E', 0, -1, 0x190014, 0},
        {"blank uses sub-code", 0x20, 'J', -1, 0x190000, 1},
        {"blank blank", 0x20, 0x20, -1, -1, 0},
        {"D boot", 'D', 0, -1, 0x190011, 1},
        {"O boot", 'O', 0, -1, 0x190002, 1},
        {"S boot", 'S', 0, -1, 0x190004, 1},
        {"H boot", 'H', 0, -1, 0x19001B, 1},
        {"M expected", 'M', 0, 0x19000F, 0x19000F, 0},
        {"n other expected", 'n', 0, 0x190007, -1, 0},
        {"P expected", 'P', 0, 0x190010, 0x190010, 0},
        {"o any", 'o', 0, -1, -1, 0},
        {"T in boot for 0x190015", 'T', 0, 0x190015, 0x190015, 1},
        {"T for 0x190006", 'T', 0, 0x190006, 0x190006, 0},
        {"T other", 'T', 0, 0x190003, -1, 0},
        {"backquote", '`', 0, -1, 0x190010, 0},
        {"a", 'a', 0, -1, 0x190007, 0},
        {"g", 'g', 0, -1, 0x19001C, 0},
        {"m", 'm', 0, -1, 0x190013, 0},
        {"past m", 'p', 0, -1, -1, 0},
        {"unknown", 'Z', 0, -1, -1, 0},
    };
    for (const ParseCase& row : cases) {
        SCOPED_TRACE(row.name);
        qvwl::Report answer;
        // Bytes that a row does not set stay 0xFF, which the next test shows to read as no mode
        // and as FPGA version 0.
        answer.fill(0xFF);
        answer[0] = 'D';
        // The type code is at index 15 of the report and the sub-code right after it.
        answer[15] = row.code;
        answer[16] = row.subCode;
        const Engine::IDENTIFY record = Engine::ParseIdentify(answer, row.expected);
        EXPECT_EQ(record.deviceID, row.id);
        EXPECT_EQ(record.boot, row.boot);
    }
}

// The four bytes from index 18 hold either a version or the mark of a mode. {1, 2, 3, 'B'} reads
// as 0x01020362, since the letter is lowered to 'b' (0x62), while a digit in the last place
// becomes 0. The pairs 09 99, 08 88 and 07 77 stand for modes 1, 2 and 3 and must not be read as
// versions, so the version is 0 there.
TEST(WirelessR63ParseTest, VersionsModesAndFpgaByte)
{
    struct Row {
        const char* name;
        Bytes main;
        u8 fpga;
        u32 version;
        // 0 goes with a readable version; -1 means that neither a version nor a mode was found.
        i32 mode;
        u8 fpgaRead;
    };
    const Row rows[] = {
        {"letter B reads b", {1, 2, 3, 'B'}, 7, 0x010203u << 8 | 'b', 0, 7},
        {"digit gives no letter", {1, 2, 3, '3'}, 0, 0x01020300u, 0, 0},
        {"mode 1", {0x09, 0x99, 5, 'a'}, 1, 0, 1, 1},
        {"mode 2", {0x08, 0x88, 0, 0}, 1, 0, 2, 1},
        {"mode 3", {0x07, 0x77, 0, 0}, 1, 0, 3, 1},
        {"no mode", {0xFF, 0xFF, 0, 0}, 1, 0, -1, 1},
        {"FPGA byte 0xFF reads 0", {2, 0, 0, 0}, 0xFF, 0x02000000u, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvwl::Report answer;
        answer.fill(0xFF);
        answer[15] = 'E';
        std::copy(row.main.begin(), row.main.end(), answer.begin() + 18);
        answer[61] = row.fpga;
        const Engine::IDENTIFY record = Engine::ParseIdentify(answer, -1);
        EXPECT_EQ(record.mainVersion, row.version);
        EXPECT_EQ(record.mode, row.mode);
        EXPECT_EQ(record.fpgaVersion, row.fpgaRead);
    }
}

// --- Against the simulated unit ----------------------------------------------------

TEST_F(WirelessR63Test, IdentifyThroughThePassThru)
{
    // Type code 0x6D is 'm', which the parser maps to 0x190013. The version is hex text whose last
    // byte, 0x61, is the letter 'a'.
    StartUnit(R"(type-code="0x6D" unit-class="transmitter" main-version="01020361")");
    std::unique_ptr<Engine> engine = MakeEngine(0x190013);
    ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
    Engine::IDENTIFY record;
    ASSERT_EQ(engine->IdentifyDevice(&record, -1, 0), kQvOK);
    EXPECT_EQ(record.deviceID, 0x190013);
    EXPECT_EQ(record.mainVersion, 0x01020361u);
    EXPECT_EQ(engine->IdentifyDevice(&record, 0x190001, 0), kQvHWErrNotDetected) << "another unit answered";

    // A dropped answer times out; its late stand-in is not taken for the next.
    SetFault(kSimFaultWlDropAnswer, 1);
    // The last argument allows a further try, which this call needs because an answer is dropped.
    EXPECT_EQ(engine->IdentifyDevice(&record, 0x190013, 1), kQvOK);
    engine->Detect(0, 0xFFFFFFFF);
    EXPECT_EQ(engine->GetDeviceInfo(0, false).deviceID, 0x190013u);
}

TEST_F(WirelessR63Test, NoUnitGivesNotDetectedAfterRetries)
{
    StartUnit(R"(type-code="0x45")");
    SetFault(kSimFaultWlUnitAway, 0);
    std::unique_ptr<Engine> engine = MakeEngine(0x190014);
    ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
    // The record pointer may be null when the caller wants nothing but the result.
    EXPECT_EQ(engine->IdentifyDevice(nullptr, -1, 2), kQvHWErrNotDetected);
}

TEST_F(WirelessR63Test, NoDeviceGivesNoDevice)
{
    // No world is started here. An engine can be built on a null device: Open then reports the
    // missing device, and identifying gives the same code as a unit that does not answer.
    Engine engine(nullptr, 0x190014);
    EXPECT_EQ(engine.Open(0xFFFFFFFF), kQvDevErrNoDevice);
    EXPECT_EQ(engine.IdentifyDevice(nullptr, -1, 0), kQvHWErrNotDetected);
}

TEST_F(WirelessR63Test, CancelEndsTheWaitForATransmitter)
{
    StartUnit(R"(type-code="0x61" unit-class="transmitter")");
    SetFault(kSimFaultWlUnitAway, 0);
    std::unique_ptr<Engine> engine = MakeEngine(0x190007);
    ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
    // Starts as kQvOK, which the check at the end does not accept, so a waiter that stored nothing
    // fails the test. It is read after Join, when the other thread has done its writing.
    QvResult result = kQvOK;
    // The limit of 600000 ms is ten minutes, so the cancel and not the time-out should end the
    // wait. CancelWait races with the start of the wait, hence the two results accepted below.
    QvBoundedThread waiter([&] { result = engine->WaitForUnit(0x190007, 600000, false); });
    engine->CancelWait();
    waiter.Join();
    EXPECT_TRUE(result == kQvErrCancelled || result == kQvHWErrNotDetected) << std::hex << result;
}

// The way of waiting follows from the id: 0x190004 is waited for as a receiver and 0x190001 as a
// transmitter. The controller 0x190014 is neither, and is refused as an invalid parameter although
// the unit is there.
TEST_F(WirelessR63Test, WaitForUnitByClass)
{
    struct Row {
        const char* name;
        const char* unit;
        bool away;
        u32 id;
        QvResult expected;
    };
    const Row rows[] = {
        {"receiver answers 2", R"(type-code="0x52" unit-class="receiver")", false, 0x190004, kQvOK},
        {"receiver away", R"(type-code="0x52" unit-class="receiver")", true, 0x190004, kQvHWErrNotDetected},
        {"transmitter identified", R"(type-code="0x64" unit-class="transmitter")", false, 0x190001, kQvOK},
        {"transmitter away for the tries", R"(type-code="0x64" unit-class="transmitter")", true, 0x190001,
         kQvHWErrNotDetected},
        {"controller is neither", R"(type-code="0x45")", false, 0x190014, kQvErrInvalidParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartUnit(row.unit);
        if (row.away) {
            SetFault(kSimFaultWlUnitAway, 0);
        }
        std::unique_ptr<Engine> engine = MakeEngine(row.id);
        ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
        EXPECT_EQ(engine->WaitForUnit(row.id, 3000, false), row.expected);
    }
}

struct UpdateCase {
    const char* name;
    u32 mcuSize;        // block 0
    u32 fpgaSize;       // block 1, 0 for none
    const char* fault;  // a fault set before the update, or null
    u32 faultValue;
    QvResult expected;
};

TEST_F(WirelessR63Test, ControllerUpdates)
{
    // MCU sizes include the 140 bytes ahead of the body, which the unit's dump does not hold. 140
    // + 264 * 8 is 2252 bytes, whose body fills eight pages exactly.
    const UpdateCase cases[] = {
        {"MCU of whole pages", 140 + 264 * 8, 0, nullptr, 0, kQvOK},
        {"MCU tail past the last whole page", 140 + 264 * 8 + 100, 0, nullptr, 0, kQvOK},
        {"busy unit polls and sends the piece again", 140 + 264 * 9, 0, kSimFaultWlBusy, 3, kQvOK},
        {"dropped answer sends the piece again", 140 + 264 * 9, 0, kSimFaultWlDropAnswer, 20, kQvOK},
        {"MCU too small", 2048, 0, nullptr, 0, kQvErrInvalidParameter},
        {"FPGA with a short last block, both passes", 140 + 264 * 8, 3000, nullptr, 0, kQvOK},
        {"FPGA block corrupted on the link", 140 + 264 * 8, 3000, kSimFaultWlCorruptFpga, 2, kQvHWErrUnexpectedReply},
    };
    for (const UpdateCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A dump left by the row before would otherwise be taken for this row's memory.
        for (const char* suffix : {".mcu", ".fpga1", ".fpga2"})
            std::remove((Dump() + suffix).c_str());
        const std::string fpgaAttr = " fpga-size=\"" + std::to_string(row.fpgaSize) + "\" fpga-version=\"1\"";
        StartUnit("type-code=\"0x45\"" + fpgaAttr);
        if (row.fault != nullptr)
            SetFault(row.fault, row.faultValue);
        const Bytes mcu = Pattern(row.mcuSize, 1);
        const Bytes fpga = Pattern(row.fpgaSize, 2);
        // The engine finds its loader by this name in the folder that MakeEngine gave it. The
        // simulator accepts a pattern as its content.
        WriteAll(folder.Path() + "/" + Engine::kLoaderControllerFile, Pattern(10436, 3));
        Bytes payload = mcu;
        // The last two numbers of a record are the offset and the length of its block in the
        // payload. With an MCU image of 2252 bytes and an FPGA image of 3000, the second record
        // holds 2252 and 3036.
        std::vector<QvDocFlash::DINF_CK> records{{0, 0, 0, u32(mcu.size())}};
        if (row.fpgaSize > 0) {
            const Bytes block = FpgaBlock(fpga);
            // The record is made before the block is appended, while payload.size() is still the
            // block's offset.
            records.push_back({0, 5, u32(payload.size()), u32(block.size())});
            payload.insert(payload.end(), block.begin(), block.end());
        }
        const std::string file = QvWriteFlashImage(folder, "unit.wuf", 0x190014, 0x01000000, records, payload);
        ASSERT_FALSE(file.empty());
        std::unique_ptr<Engine> engine = MakeEngine(0x190014);
        ASSERT_EQ(engine->LoadFlashFile(QvStringEx(file.c_str())), kQvOK);
        ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
        engine->Detect(0, 0xFFFFFFFF);
        EXPECT_EQ(engine->DoUpdate(), row.expected);
        // After a failure the row promises nothing about the memory, so the dumps are not
        // compared.
        if (row.expected != kQvOK)
            continue;
        // The unit holds the image body in whole pages, the tail padded.
        Bytes truth(mcu.begin() + 140, mcu.end());
        // Rounds up to whole pages. The row with a tail of 100 bytes has a body of 2212; (2212 +
        // 263) / 264 is 9, so truth grows to 2376 bytes, the last 164 of them 0xFF.
        truth.resize((truth.size() + 263) / 264 * 264, 0xFF);
        EXPECT_EQ(ReadAll(Dump() + ".mcu"), truth);
        if (row.fpgaSize > 0) {
            // The two FPGA passes leave a dump each, and both must equal the plain image, not the
            // stored form that the file carries.
            EXPECT_EQ(ReadAll(Dump() + ".fpga1"), fpga);
            EXPECT_EQ(ReadAll(Dump() + ".fpga2"), fpga);
        }
    }
}

// A receiver takes the loader, its FPGA (ended by the reinitialise: 'r',
// 'X' 0, the wait, '2') and its MCU in pages of 136 bytes.
TEST_F(WirelessR63Test, ReceiverFpgaThenMcu)
{
    StartUnit(R"(type-code="0x52" unit-class="receiver" fpga-size="2100" fpga-version="0")");
    const Bytes mcu = Pattern(140 + 136 * 16, 4);
    const Bytes fpga = Pattern(2100, 5);
    const Bytes block = FpgaBlock(fpga);
    Bytes payload = mcu;
    payload.insert(payload.end(), block.begin(), block.end());
    const std::string file =
        QvWriteFlashImage(folder, "rx.wuf", 0x190004, 0x01000000,
                          {{0, 0, 0, u32(mcu.size())}, {0, 1, u32(mcu.size()), u32(block.size())}}, payload);
    WriteAll(folder.Path() + "/" + Engine::kLoaderReceiverFile, Pattern(7892, 6));
    std::unique_ptr<Engine> engine = MakeEngine(0x190004);
    ASSERT_EQ(engine->LoadFlashFile(QvStringEx(file.c_str())), kQvOK);
    ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
    engine->Detect(0, 0xFFFFFFFF);
    EXPECT_EQ(engine->GetDeviceInfo(0, false).deviceID, 0x190004u);
    EXPECT_EQ(engine->DoUpdate(), kQvOK);
    EXPECT_EQ(ReadAll(Dump() + ".fpga1"), fpga);
    EXPECT_EQ(ReadAll(Dump() + ".fpga2"), fpga);
    // The body is 16 pages of 136 bytes exactly, so the expected bytes need no padding.
    EXPECT_EQ(ReadAll(Dump() + ".mcu"), Bytes(mcu.begin() + 140, mcu.end()));
    EXPECT_FALSE(engine->NeedsPassThruPhase());
}

TEST_F(WirelessR63Test, FpgaImageCrcMismatchProgramsNothing)
{
    StartUnit(R"(type-code="0x45" fpga-size="2048" fpga-version="1")");
    const Bytes mcu = Pattern(140 + 264 * 8, 1);
    Bytes block = FpgaBlock(Pattern(2048, 2));
    // Index 100 lies behind the 32 leading bytes, at byte 68 of the stored image. One flipped bit
    // there makes the data disagree with the checksum that FpgaBlock appended.
    block[100] ^= 0x10;
    Bytes payload = mcu;
    payload.insert(payload.end(), block.begin(), block.end());
    const std::string file =
        QvWriteFlashImage(folder, "bad.wuf", 0x190014, 0x01000000,
                          {{0, 0, 0, u32(mcu.size())}, {0, 5, u32(mcu.size()), u32(block.size())}}, payload);
    WriteAll(folder.Path() + "/" + Engine::kLoaderControllerFile, Pattern(10436, 3));
    std::unique_ptr<Engine> engine = MakeEngine(0x190014);
    ASSERT_EQ(engine->LoadFlashFile(QvStringEx(file.c_str())), kQvOK);
    ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
    engine->Detect(0, 0xFFFFFFFF);
    EXPECT_EQ(engine->DoUpdate(), kQvDocErrBadFile);
    // The MCU block itself is intact. The empty dump shows that the FPGA checksum is tested before
    // the MCU is written, so a bad file does not leave the unit half updated.
    EXPECT_TRUE(ReadAll(Dump() + ".mcu").empty()) << "nothing was programmed";
}

// --- The controller beside a remote unit ------------------------------------------

// The receiver's controller with one remote unit behind its radio link: the
// pass-thru personalities and the restore file in the engine's folders, the
// controller in the mode and link state the row gives.
class WirelessPassThruTest : public WirelessR63Test {
protected:
    static constexpr u32 kTransmitter = 0x190003;  // type code 'f'; its auxiliary update takes up to three passes

    // Runs before the test body, so that the files are there when StartPair reads them through
    // Start. The sizes are 140 bytes plus whole pages of 264: 8060 holds 30 pages and 7004 holds
    // 26. Different seeds keep the three images apart in the comparisons.
    void SetUp() override
    {
        WriteAll(folder.Path() + "/" + Engine::kPassThruTransmitterFile, Pattern(8060, 11));
        WriteAll(folder.Path() + "/" + Engine::kPassThruReceiverFile, Pattern(7004, 12));
        const Bytes restore = Pattern(140 + 264 * 10, 13);
        ASSERT_FALSE(QvWriteFlashImage(folder, "R63Restore.wuf", 0x190014, 0x01020000, {{0, 0, 0, u32(restore.size())}},
                                       restore)
                         .empty());
    }

    // The first bytes of a personality's body, as the controller knows them.
    std::string Start(const char* file) const
    {
        const Bytes image = ReadAll(folder.Path() + "/" + file);
        std::string hex;
        char digits[3];
        // Takes the eight bytes after the leading 140 as 16 hex digits. In the transmitters' file,
        // made with seed 11, index 140 gives 4340 + 187 = 4527, whose low byte is 0xAF, so the
        // text begins with AF.
        for (size_t i = 140; i < 148; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", image[i]);
            hex += digits;
        }
        return hex;
    }

    // Starts a controller in the given mode with a remote unit described by its attributes. Both
    // dumps are removed first, because an empty one is how the tests recognise memory that was
    // left alone.
    void StartPair(const std::string& remote, u32 mode, bool linkUp)
    {
        for (const char* suffix : {".mcu", ".remote.mcu"})
            std::remove((Dump() + suffix).c_str());
        StartUnit("type-code=\"0x45\" unit-class=\"controller\" controller-mode=\"" + std::to_string(mode) +
                  "\" link-up=\"" + (linkUp ? "true" : "false") + "\" passthru-tx=\"" +
                  Start(Engine::kPassThruTransmitterFile) + "\" passthru-rx=\"" + Start(Engine::kPassThruReceiverFile) +
                  "\" " + remote);
    }

    // Gives the memory a unit should hold after taking the image: the leading 140 bytes dropped
    // and the rest padded with 0xFF to full pages. The page is 264 bytes for the controller and
    // 136 for the remote units.
    static Bytes Body(const Bytes& image, u32 page)
    {
        Bytes body(image.begin() + 140, image.end());
        body.resize((body.size() + page - 1) / page * page, 0xFF);
        return body;
    }

    // Runs the update on the engine's thread with the options, as the
    // dialogs do (without detection: the unit may sit behind the link); its
    // final result.
    static QvResult Run(Engine& engine, u32 options)
    {
        // The log lives in this stack frame while the engine's thread reports to it, which is why
        // Run waits for the final result before it returns.
        QvEngineProgressLog log;
        const QvResult started = engine.StartUpdate(
            options | QvHWUPDATEOPTION_NODETECT, [](u32, void*) { return true; }, nullptr,
            QvEngineProgressLog::Callback, &log);
        // 1 means that the update thread has started. Another value is the outcome itself, and no
        // final report is awaited.
        if (started != 1)
            return started;
        // Begins as a failure, so that a wait that ends without a final result is not taken for
        // success.
        i32 result = kQvErrFailure;
        EXPECT_TRUE(log.WaitForFinal(result));
        return result;
    }

    Bytes Personality(const char* file) const { return Body(ReadAll(folder.Path() + "/" + file), 264); }
    // Must repeat the size and the seed that SetUp uses for the restore file.
    Bytes Restored() const { return Body(Pattern(140 + 264 * 10, 13), 264); }
};

TEST_F(WirelessPassThruTest, PhasesAndTheUpdateOfARemoteUnit)
{
    // Remote type code 0x66 is unit 0x190003, whose auxiliary update may take three passes; 0x64
    // is unit 0x190001, which is done after one. Both start with auxiliary version 01000000.
    const char* kTx = R"(remote-unit-class="transmitter" remote-type-code="0x66" remote-aux-version="01000000")";
    const char* kOnePassTx = R"(remote-unit-class="transmitter" remote-type-code="0x64" remote-aux-version="01000000")";
    const char* kRx = R"(remote-unit-class="receiver" remote-type-code="0x52")";
    // The image expected in the controller's dump. kUntouched stands for an empty dump, not for an
    // image of its own.
    enum Controller { kUntouched, kTxPersonality, kRxPersonality, kRestore };
    struct Row {
        const char* name;
        const char* remote;
        u32 mode;
        bool linkUp;
        u32 id;
        u32 options;
        // A value equal to the unit's auxiliary version counts as up to date and the main image is
        // sent; 0x02000000 makes the engine send the auxiliary image.
        u32 auxValue;  // 0: the file holds no auxiliary block
        QvResult expected;
        Controller controller;  // what the controller's memory holds afterwards
        bool remoteImage;       // the remote unit holds the file's main image
        bool remoteAux;         // it holds the auxiliary image
        // Shows the state of the link as well: the remote unit's id while the link is up, and the
        // controller's 0x190014 once it is down.
        i32 answersAfter;       // the id identify finds afterwards
        i32 modeAfter;          // and its mode
        bool passThruPhase;
    };
    const Row rows[] = {
        {"prepare programs the transmitters' personality and brings the link up", kTx, 0, false, kTransmitter,
         WLR63_UPDATEOPTION_PREPARE_REMOTE, 0, kQvOK, kTxPersonality, false, false, i32(kTransmitter), 0, false},
        {"prepare keeps a controller already in mode 3", kTx, 3, false, kTransmitter, WLR63_UPDATEOPTION_PREPARE_REMOTE,
         0, kQvOK, kUntouched, false, false, i32(kTransmitter), 0, false},
        {"prepare for a receiver wants mode 2", kRx, 3, false, 0x190004, WLR63_UPDATEOPTION_PREPARE_REMOTE, 0, kQvOK,
         kRxPersonality, false, false, 0x190004, 0, false},
        {"the update ends with the automatic restore", kTx, 3, true, kTransmitter, 0, 0, kQvOK, kRestore, true, false,
         0x190014, 0, false},
        {"without the automatic restore the controller reboots", kTx, 3, true, kTransmitter,
         WLR63_UPDATEOPTION_SKIP_AUTORESTORE_R63RX, 0, kQvOK, kUntouched, true, false, 0x190014, 3, false},
        {"sever reboots the remote unit and the controller", kTx, 3, true, kTransmitter,
         WLR63_UPDATEOPTION_SEVER_REMOTE, 0, kQvOK, kUntouched, false, false, 0x190014, 3, false},
        {"restore of a controller in mode 0 does nothing", kTx, 0, false, 0x190014, WLR63_UPDATEOPTION_RESTORE_R63MCU,
         0, kQvOK, kUntouched, false, false, 0x190014, 0, false},
        {"restore of a controller in mode 2", kRx, 2, true, 0x190014, WLR63_UPDATEOPTION_RESTORE_R63MCU, 0, kQvOK,
         kRestore, false, false, 0x190014, 0, false},
        {"an auxiliary image up to date goes on to the main image", kTx, 3, true, kTransmitter,
         WLR63_UPDATEOPTION_SKIP_AUTORESTORE_R63RX, 0x01000000, kQvOK, kUntouched, true, false, 0x190014, 3, false},
        {"an auxiliary image not taken after three passes", kTx, 3, true, kTransmitter, 0, 0x02000000,
         QvFailureCode(0x80007209u), kUntouched, false, true, 0x190003, 0, false},
        {"a one-pass auxiliary update ends in the pass-thru phase", kOnePassTx, 3, true, 0x190001, 0, 0x02000000, kQvOK,
         kUntouched, false, true, 0x190001, 0, true},
    };
    const Bytes main = Pattern(140 + 136 * 16, 21);
    const Bytes aux = Pattern(140 + 136 * 17, 22);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartPair(row.remote, row.mode, row.linkUp);
        Bytes payload = main;
        std::vector<QvDocFlash::DINF_CK> records{{0, 0, 0, u32(main.size())}};
        if (row.auxValue != 0) {
            // A record with 5 as its first number carries the auxiliary image, which lies behind
            // the main image in the payload.
            records.push_back({5, row.auxValue, u32(payload.size()), u32(aux.size())});
            payload.insert(payload.end(), aux.begin(), aux.end());
        }
        const std::string file = QvWriteFlashImage(folder, "unit.wuf", row.id, 0x01000000, records, payload);
        std::unique_ptr<Engine> engine = MakeEngine(row.id);
        ASSERT_EQ(engine->LoadFlashFile(QvStringEx(file.c_str())), kQvOK);
        ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
        EXPECT_EQ(Run(*engine, row.options), row.expected);
        EXPECT_EQ(engine->NeedsPassThruPhase(), row.passThruPhase);
        const Bytes controller = ReadAll(Dump() + ".mcu");
        switch (row.controller) {
        case kUntouched: EXPECT_TRUE(controller.empty()); break;
        case kTxPersonality: EXPECT_EQ(controller, Personality(Engine::kPassThruTransmitterFile)); break;
        case kRxPersonality: EXPECT_EQ(controller, Personality(Engine::kPassThruReceiverFile)); break;
        case kRestore: EXPECT_EQ(controller, Restored()); break;
        }
        const Bytes remote = ReadAll(Dump() + ".remote.mcu");
        // The main image is looked at first, so a row sets one of the two flags at most. With
        // neither set, nothing may have reached the remote unit.
        if (row.remoteImage)
            EXPECT_EQ(remote, Body(main, 136));
        else if (row.remoteAux)
            EXPECT_EQ(remote, Body(aux, 136));
        else
            EXPECT_TRUE(remote.empty());
        Engine::IDENTIFY record;
        ASSERT_EQ(engine->IdentifyDevice(&record, -1, 0), kQvOK);
        EXPECT_EQ(record.deviceID, row.answersAfter);
        EXPECT_EQ(record.mode, row.modeAfter);
    }
}

// The wait for a remote unit after the user's power cycle: a unit back
// answers; one that stays away gives kQvHWErrNotDetected, and with recovery
// the controller is rebooted, which takes its link down.
TEST_F(WirelessPassThruTest, WaitForARemoteUnitAndTheRecovery)
{
    struct Row {
        const char* name;
        const char* remote;
        u32 id;
        bool away;
        bool recover;
        QvResult expected;
        i32 answersAfter;
    };
    const Row rows[] = {
        {"transmitter back", R"(remote-unit-class="transmitter" remote-type-code="0x66")", kTransmitter, false, true,
         kQvOK, i32(kTransmitter)},
        {"transmitter away, recovered", R"(remote-unit-class="transmitter" remote-type-code="0x66")", kTransmitter,
         true, true, kQvHWErrNotDetected, 0x190014},
        {"transmitter away, no recovery", R"(remote-unit-class="transmitter" remote-type-code="0x66")", kTransmitter,
         true, false, kQvHWErrNotDetected, -1},
        {"receiver back", R"(remote-unit-class="receiver" remote-type-code="0x52")", 0x190004, false, true, kQvOK,
         0x190004},
        {"receiver away, recovered", R"(remote-unit-class="receiver" remote-type-code="0x52")", 0x190004, true, true,
         kQvHWErrNotDetected, 0x190014},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Mode 3 with the link up is the state in which the remote unit, and not the controller,
        // answers identify.
        StartPair(row.remote, 3, true);
        if (row.away)
            SetFault(kSimFaultWlUnitAway, 0);
        std::unique_ptr<Engine> engine = MakeEngine(row.id);
        ASSERT_EQ(engine->Open(0xFFFFFFFF), kQvOK);
        EXPECT_EQ(engine->WaitForUnit(row.id, 2000, row.recover), row.expected);
        Engine::IDENTIFY record;
        // The result is dropped because one row expects no answer: without recovery the link stays
        // up towards a unit that is away, and deviceID reads -1. After a recovery the link is down
        // and the controller answers.
        static_cast<void>(engine->IdentifyDevice(&record, -1, 0));
        EXPECT_EQ(record.deviceID, row.answersAfter);
    }
}

}  // namespace
