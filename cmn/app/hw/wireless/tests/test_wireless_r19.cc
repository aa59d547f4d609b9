/*
 * Tests the engine first on answers built by hand, with no device, then in whole updates against a
 * simulated unit. The simulator writes what was programmed to dump files in a temporary folder,
 * and the tests compare these with the plain data they put into the update file. StartUnit must
 * come before an engine is made on the device, because it replaces both the simulated world and
 * the device. Two further tests check that the timer slack of the calling thread is the same after
 * precise waits as before.
 */
#include "QvDeviceCodes.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineArclinkR19.h"
#include "QvPreciseWakeups.h"
#include "QvWirelessImage.h"
#include "SimWirelessR19.h"
#include "usb/QvUSBDevice_ClassComp.h"
#include "usb/QvUSBINFO.h"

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
#include <sys/prctl.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Engine = QvHWUpdateEngineArclinkR19;

// StartUnit gives these values both to the simulated device and to the QvUSBINFO that the device
// object is made from, so the two must stay equal.
constexpr u16 kVendor = 0x0582;
constexpr u16 kProduct = 0x01B4;
constexpr u32 kLocation = 0x14300000;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seeds keep the blocks of one file apart. Without the i >> 7 term the bytes would repeat every
// 256; with it a byte is 2 more than the one 256 places before, so data written to the wrong place
// shows. With seed 1, byte 0 is 29 and byte 256 is 31.
Bytes Pattern(size_t size, u32 seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = u8((i * 13 + seed * 29 + (i >> 7)) & 0xFF);
    return bytes;
}

void PutBig(Bytes& bytes, u32 value)
{
    for (int i = 3; i >= 0; --i)
        bytes.push_back(u8(value >> (8 * i)));
}

// A logic block of the two plain parts, as the maker's tool writes it.
Bytes LogicBlock(const Bytes& part1, const Bytes& part2, u32 address2)
{
    Bytes block(16, 0);
    PutBig(block, 0);
    PutBig(block, address2);
    PutBig(block, u32(part1.size()));
    PutBig(block, u32(part2.size()));
    for (const Bytes* part : {&part1, &part2}) {
        Bytes stored = *part;
        // The CRC below covers the scrambled bytes, so this has to come first.
        qvwl::Descramble(stored.data(), stored.size());
        block.insert(block.end(), stored.begin(), stored.end());
        PutBig(block, qvwl::Crc32Bzip2(stored.data(), stored.size()));
    }
    return block;
}

// What the unit should hold after the last page is filled up: 33 bytes become 48, 32 stay 32, and
// an empty part stays empty.
Bytes PaddedTo16(Bytes part)
{
    part.resize((part.size() + 15) / 16 * 16, 0xFF);
    return part;
}

// --- Identify answers, parsed ------------------------------------------------------

TEST(WirelessR19ParseTest, TypeCodesAndPairedUnit)
{
    struct Row {
        const char* name;
        u8 code;
        u8 generation;
        bool paired;
        u8 pairedCode;
        i32 expected;
        i32 id;
    };
    // With -1 expected, the unit's own code at byte 6 decides the id. With 0x19001D expected, the
    // paired unit's code at byte 30 counts, and only if the paired flag at byte 28 is set; that is
    // why code 0 gives 0x19001D in one row and -1 in the next.
    const Row rows[] = {
        {"code 0", 0, '2', false, 0, -1, 0x190016},
        {"code 4", 4, '2', false, 0, -1, 0x19001A},
        {"code 0x80", 0x80, '2', false, 0, -1, 0x19001D},
        {"code 5", 5, '2', false, 0, -1, -1},
        {"not second generation", 1, '1', false, 0, -1, -1},
        {"paired link unit expected", 0, '2', true, 0x80, 0x19001D, 0x19001D},
        {"paired flag clear", 0, '2', false, 0x80, 0x19001D, -1},
        {"paired unit of another id", 0, '2', true, 0x02, 0x19001D, -1},
    };
    Engine engine(nullptr, 0x190016);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvwl::Report answer;
        answer.fill(0xFF);
        answer[6] = row.code;
        answer[7] = row.generation;
        answer[28] = row.paired ? 1 : 0;
        answer[29] = '2';
        answer[30] = row.pairedCode;
        EXPECT_EQ(engine.TypeFromAnswer(answer, row.expected), row.id);
    }
}

TEST(WirelessR19ParseTest, ReportedVersionByDeviceId)
{
    qvwl::Report answer;
    answer.fill(0);
    // The two versions lie in opposite byte orders: the letter comes first at byte 16 and last at
    // byte 36. The middle byte holds two digits, so 0x12 reads as 1 and 2. The capital 'C' must
    // come out as 'c'.
    const u8 firmware[] = {'b', 3, 0x12, 2};  // 2.12 build 3 'b'
    const u8 pairedSecond[] = {4, 0x05, 0, 'C'};
    std::copy(std::begin(firmware), std::end(firmware), answer.begin() + 16);
    std::copy(std::begin(pairedSecond), std::end(pairedSecond), answer.begin() + 36);
    QvVersion unit;
    unit.SetVersionNum(2, 1, 2, 3, 'b');
    QvVersion link;
    link.SetVersionNum(4, 0, 5, 0, 'c');
    EXPECT_EQ(Engine::ParseIdentify(answer, 0x190017).reportedVersion, unit.GetVersion());
    EXPECT_EQ(Engine::ParseIdentify(answer, 0x19001D).reportedVersion, link.GetVersion());
}

// --- Against the simulated unit ----------------------------------------------------

class WirelessR19Test : public QvClockScaleTest {
protected:
    void StartUnit(const std::string& attributes)
    {
        // The device goes before the world it belongs to, the same order in which the members
        // below are destroyed.
        device.reset();
        world.reset();
        char usb[160];
        std::snprintf(usb, sizeof usb, R"(<usb vendor="0x%04X" product="0x%04X" location="0x%08X" name="R19"/>)",
                      kVendor, kProduct, kLocation);
        const std::string text = std::string("<quorvel-sim><device id=\"r19\">") + usb +
                                 "<hid model=\"arclink-r19\" dump=\"" + Dump() + "\" " + attributes +
                                 "/></device></quorvel-sim>";
        world = std::make_unique<QvSimTestWorld>(text);
        ASSERT_TRUE(world->Started()) << world->Error();
        QvUSBINFO info;
        info.vendorId = kVendor;
        info.productId = kProduct;
        info.locationId = kLocation;
        device = std::make_unique<QvUSBDevice_ClassComp>(info);
    }

    std::string Dump() const { return folder.Path() + "/unit"; }

    // Writes the file of the blocks and runs the update for the id.
    QvResult Update(u32 id, const std::vector<Bytes>& blocks)
    {
        // The blocks are joined into one payload, and a record holds the offset and size of its
        // block. An MCU block of 2160 bytes gives offset 0, and the logic block after it starts at
        // 2160.
        Bytes payload;
        std::vector<QvDocFlash::DINF_CK> records;
        for (const Bytes& block : blocks) {
            records.push_back({0, 0, u32(payload.size()), u32(block.size())});
            payload.insert(payload.end(), block.begin(), block.end());
        }
        const std::string file = QvWriteFlashImage(folder, "unit.wuf", id, 0x01000000, records, payload);
        // A fatal assertion needs a void function, so the checks here are EXPECT ones and the
        // update runs on even if one fails.
        EXPECT_FALSE(file.empty());
        Engine engine(device.get(), id);
        EXPECT_EQ(engine.LoadFlashFile(QvStringEx(file.c_str())), kQvOK);
        EXPECT_EQ(engine.Open(0xFFFFFFFF), kQvOK);
        return engine.DoUpdate();
    }

    // The order matters: members are destroyed last to first, so the device goes first and the
    // folder with the dumps outlives the world that writes to it.
    QvTempFolder folder;
    std::unique_ptr<QvSimTestWorld> world;
    std::unique_ptr<QvUSBDevice_ClassComp> device;
};

TEST_F(WirelessR19Test, IdentifyAndDetect)
{
    // Type code 1 is unit 0x190017. The engine is made for the paired link unit 0x19001D, yet
    // IdentifyDevice goes by the id it is passed, so 0x190017 is found and 0x190018 is not. Detect
    // then reports the link unit with the paired version, 04 05 00 43, which is 4.05 'c'.
    StartUnit(R"(type-code="1" firmware="61031202" paired="true" paired-second="04050043")");
    Engine engine(device.get(), 0x19001D);
    ASSERT_EQ(engine.Open(0xFFFFFFFF), kQvOK);
    Engine::IDENTIFY record;
    ASSERT_EQ(engine.IdentifyDevice(&record, 0x190017, 0), kQvOK);
    EXPECT_EQ(record.deviceID, 0x190017);
    EXPECT_EQ(engine.IdentifyDevice(&record, 0x190018, 0), kQvHWErrNotDetected);
    engine.Detect(0, 0xFFFFFFFF);
    QvVersion link;
    link.SetVersionNum(4, 0, 5, 0, 'c');
    EXPECT_EQ(engine.GetDeviceInfo(0, false).deviceID, 0x19001Du);
    EXPECT_EQ(engine.GetDeviceInfo(0, false).version, link.GetVersion());
}

// Sets the calling thread's timer slack for the test's duration.
class ThreadSlack {
public:
    // The old slack is read in the initializer, before Set changes it. Set is a function of its
    // own because a fatal assertion cannot stand in a constructor or destructor.
    explicit ThreadSlack(unsigned long ns) : previous(QvPreciseWakeups::ThreadSlackNs()) { Set(ns); }
    ~ThreadSlack() { Set(previous); }
    ThreadSlack(const ThreadSlack&) = delete;
    ThreadSlack& operator=(const ThreadSlack&) = delete;

private:
    static void Set(unsigned long ns) { ASSERT_EQ(prctl(PR_SET_TIMERSLACK, ns, 0UL, 0UL, 0UL), 0); }
    const unsigned long previous;
};

TEST(WirelessPreciseWakeupsTest, AScopeMakesTheThreadsWaitsPreciseAndGivesItsSlackBack)
{
    // An odd value tells a slack that was given back from one that was merely reset to a system
    // default.
    const ThreadSlack coarse(123456);
    {
        const QvPreciseWakeups outer;
        EXPECT_EQ(QvPreciseWakeups::ThreadSlackNs(), QvPreciseWakeups::kSlackNs);
        {
            const QvPreciseWakeups inner;
            EXPECT_EQ(QvPreciseWakeups::ThreadSlackNs(), QvPreciseWakeups::kSlackNs);
        }
        // The inner scope has to restore what it found, the outer's precise slack, and not the
        // coarse value from before both.
        EXPECT_EQ(QvPreciseWakeups::ThreadSlackNs(), QvPreciseWakeups::kSlackNs) << "the inner scope keeps the outer's";
    }
    EXPECT_EQ(QvPreciseWakeups::ThreadSlackNs(), 123456u);
}

TEST_F(WirelessR19Test, ExchangesLeaveTheThreadsSlackAsTheyFoundIt)
{
    StartUnit(R"(type-code="1" firmware="61031202" paired="true" paired-second="04050043")");
    const ThreadSlack coarse(123456);
    // The engine is opened and identifies on this thread, so a slack left precise by an exchange
    // would show in the last check.
    Engine engine(device.get(), 0x19001D);
    ASSERT_EQ(engine.Open(0xFFFFFFFF), kQvOK);
    Engine::IDENTIFY record;
    ASSERT_EQ(engine.IdentifyDevice(&record, 0x190017, 0), kQvOK);
    EXPECT_EQ(QvPreciseWakeups::ThreadSlackNs(), 123456u);
}

// One update run: the unit's id, the lengths of the plain parts, an optional simulator fault and
// the result. The MCU body is counted without its 48-byte header.
struct UpdateCase {
    const char* name;
    u32 id;
    u32 part1;
    u32 part2;
    u32 mcuBody;  // 0: the file holds the logic block only
    const char* fault;
    u32 faultValue;
    QvResult expected;
};

TEST_F(WirelessR19Test, Updates)
{
    // Logic pages have 16 bytes, so 33 bytes need three pages, and the MCU body of 264 * 8 + 1
    // runs one byte into a ninth page. The busy rows stand on either side of kLogicStatusReads:
    // 9999 busy answers leave one read to see the unit ready, 10000 leave none.
    const UpdateCase cases[] = {
        {"unit: 33-byte part is three pages, 32-byte part two", 0x190016, 33, 32, 264 * 8 + 1, nullptr, 0, kQvOK},
        {"unit: part under a page", 0x190018, 5, 0, 264 * 8, nullptr, 0, kQvOK},
        {"link unit programs the second target only", 0x19001D, 40, 16, 0, nullptr, 0, kQvOK},
        {"busy for 9999 reads still succeeds", 0x19001A, 16, 16, 264 * 8, kSimFaultR19Busy, 9999, kQvOK},
        {"busy for 10000 reads fails", 0x19001A, 16, 16, 264 * 8, kSimFaultR19Busy, 10000, kQvDevErrDriverCall},
        {"status failed", 0x19001A, 16, 16, 264 * 8, kSimFaultR19Failed, 0, kQvDevErrDriverCall},
        {"a corrupted answer sends the page again", 0x190016, 16, 16, 264 * 8, kSimFaultR19CorruptAnswer, 60, kQvOK},
        {"the receiver controller is not this engine's", 0x190014, 16, 16, 264 * 8, nullptr, 0,
         QvFailureCode(0x80000008u)},
    };
    for (const UpdateCase& row : cases) {
        SCOPED_TRACE(row.name);
        // All rows share one folder, so a dump left by an earlier row could satisfy the
        // comparisons below.
        for (const char* suffix : {".mcu", ".F1", ".F2", ".G1", ".G2"})
            std::remove((Dump() + suffix).c_str());
        StartUnit("type-code=\"0\" mcu-size=\"" + std::to_string(row.mcuBody) + "\"");
        if (row.fault != nullptr) {
            // StartUnit makes a new world for each row, so the fault has to be set after it.
            ASSERT_TRUE(world->World().SetFault("r19", row.fault, row.faultValue));
        }
        const Bytes part1 = Pattern(row.part1, 1);
        const Bytes part2 = Pattern(row.part2, 2);
        const Bytes logic = LogicBlock(part1, part2, 0x123456);
        const Bytes mcu = Pattern(48 + row.mcuBody, 3);
        const std::vector<Bytes> blocks = row.mcuBody == 0 ? std::vector<Bytes>{logic} : std::vector<Bytes>{mcu, logic};
        EXPECT_EQ(Update(row.id, blocks), row.expected);
        if (row.expected != kQvOK)
            continue;
        // The link unit's parts go to the .G dumps, the other units' to .F.
        const std::string target = row.id == 0x19001D ? ".G" : ".F";
        EXPECT_EQ(ReadAll(Dump() + target + "1"), PaddedTo16(part1));
        EXPECT_EQ(ReadAll(Dump() + target + "2"), PaddedTo16(part2));
        if (row.mcuBody > 0) {
            // The 48 header bytes are not part of what the unit is given to store.
            EXPECT_EQ(ReadAll(Dump() + ".mcu"), Bytes(mcu.begin() + 48, mcu.end()));
        } else {
            EXPECT_TRUE(ReadAll(Dump() + ".F1").empty()) << "the first target is left alone";
        }
    }
}

TEST_F(WirelessR19Test, BadFilesProgramNothing)
{
    struct Row {
        const char* name;
        Bytes logic;
        QvResult expected;
    };
    Bytes flipped = LogicBlock(Pattern(40, 1), Pattern(20, 2), 0);
    flipped[40] ^= 0x01;
    Bytes tooLong = LogicBlock(Pattern(40, 1), Pattern(20, 2), 0);
    // Byte 27 is the low byte of n1, so the length rises from 40 to 240 in a block of 100 bytes.
    // Byte 40, flipped above, is the ninth byte of part 1, which starts at 32.
    tooLong[27] = 0xF0;  // n1 past the block
    const Row rows[] = {
        {"part CRC mismatch", flipped, kQvDocErrBadFile},
        {"part length past the block", tooLong, kQvHWErrCorruptFile},
        {"block under its header", Bytes(20, 0), kQvHWErrCorruptFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* suffix : {".mcu", ".F1"})
            std::remove((Dump() + suffix).c_str());
        StartUnit(R"(type-code="0" mcu-size="2112")");
        // The MCU block is sound and comes first in the file. An empty .mcu dump therefore shows
        // that the logic block was checked before anything was programmed.
        EXPECT_EQ(Update(0x190016, {Pattern(48 + 2112, 3), row.logic}), row.expected);
        EXPECT_TRUE(ReadAll(Dump() + ".F1").empty());
        EXPECT_TRUE(ReadAll(Dump() + ".mcu").empty());
    }
}

}  // namespace
