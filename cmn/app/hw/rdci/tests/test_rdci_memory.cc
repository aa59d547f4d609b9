// The command channel and the device memory file against simulated devices:
// blocks both ways through the driver, the faults of the device's replies
// (a late reply never completes a later request), the memory file's layout,
// a failed save that keeps an earlier file, the restore's refusals before
// the channel opens, and how restored blocks are adapted.
#include "QvJ4MemoryFile.h"
#include "QvRDCIComm.h"

#include "QvSIDeviceWorld.h"
#include "QvVQNToneBuffer.h"
#include "SimRDCIMemory.h"
#include "midi/QvMIDICodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The locations must equal those of the usb elements in kScenario, since the tests pick a device
// by location; the two kDsp values are the dsp-version attributes of j4 and j4new.
constexpr u32 kJ4 = 0x21000000;
constexpr u32 kJ4New = 0x22000000;
constexpr u32 kLate = 0x23000000;
constexpr u32 kFaulty = 0x24000000;
constexpr u32 kSaveFails = 0x25000000;
constexpr u32 kJ5 = 0x27000000;
constexpr u32 kDsp102 = 0x01020000;
constexpr u32 kDsp200 = 0x02000000;

// The numbers in the "-at" attributes count a device's block requests from 1, reads and writes
// together. On faulty, requests 1 to 4 meet silence, a foreign source, a short block and a status;
// on savefails, request 61 is the read of block 60. A call added to a test ahead of a fault
// therefore shifts the fault to another block.
const char kScenario[] = R"(<quorvel-sim>
<device id="j4">
  <usb product="0x414A" location="0x21000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-1" dsp-version="0x01020000" memory-blocks="j4.bin"/>
</device>
<device id="j4new">
  <usb product="0x414B" location="0x22000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-2" dsp-version="0x02000000" memory-blocks="j4new.bin"/>
</device>
<device id="late">
  <usb product="0x414A" location="0x23000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-3" memory-blocks="late.bin" memory-late-at="2"/>
</device>
<device id="faulty">
  <usb product="0x414A" location="0x24000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-4" memory-blocks="faulty.bin" memory-silent-at="1" memory-foreign-at="2"
          memory-short-at="3" memory-status-at="4" memory-status="0xFFFFFFFE"/>
</device>
<device id="savefails">
  <usb product="0x414A" location="0x25000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-5" memory-blocks="savefails.bin" memory-silent-at="61"/>
</device>
<device id="j5">
  <usb product="0x414D" location="0x27000000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-J5-1" memory-blocks="j5.bin" memory-generation="j5" memory-status-at="2"
          memory-status="0xFFFFFFFE"/>
</device>
</quorvel-sim>
)";

// i * 31 alone would repeat every 256 bytes; adding i >> 8 makes neighbouring 256-byte runs
// differ, so misplaced data is noticed. Only the low byte of the seed has an effect. Pattern(1)
// starts with 17 ^ 1 = 16, then 48 ^ 1 = 49.
std::vector<u8> Pattern(u32 seed)
{
    std::vector<u8> bytes(kQvRDCIBlockBytes);
    for (u32 i = 0; i < bytes.size(); ++i)
        bytes[i] = u8((i * 31 + seed * 17 + (i >> 8)) ^ seed);
    return bytes;
}

std::vector<u8> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds the expected file apart from the saver: the tag, then device id, DSP version and a zero
// word, high byte first, 16 bytes in all, then the blocks unchanged. 0xC0000 becomes 00 0C 00 00.
std::vector<u8> MemoryFile(u32 deviceId, u32 dsp, const std::vector<std::vector<u8>>& blocks)
{
    std::vector<u8> bytes = {'J', '4', 'M', 'M'};
    for (u32 word : {deviceId, dsp, 0u}) {
        // shift is unsigned: after 0 the subtraction wraps to 0xFFFFFFF8, which is above 24 and
        // ends the loop after four bytes.
        for (u32 shift = 24; shift <= 24; shift -= 8)
            bytes.push_back(u8(word >> shift));
    }
    for (const std::vector<u8>& block : blocks)
        bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

class RDCIMemoryTest : public QvSIDeviceWorldTest {
protected:
    RDCIMemoryTest() : QvSIDeviceWorldTest(kScenario) {}

    static SimRDCIMemory& Memory(const std::string& id)
    {
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(id);
        EXPECT_NE(driver, nullptr);
        EXPECT_NE(driver->RDCIMemory(), nullptr);
        return *driver->RDCIMemory();
    }

    // Sets the blocks in the simulated device directly, without the channel. Block n holds
    // Pattern(n + seed), so with seed 40 block 127 holds Pattern(167).
    std::vector<std::vector<u8>> SeedBlocks(const std::string& id, u32 seed)
    {
        std::vector<std::vector<u8>> blocks;
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
            blocks.push_back(Pattern(n + seed));
            EXPECT_TRUE(Memory(id).SetBlock(n, blocks.back()));
        }
        return blocks;
    }

    std::string Path(const char* name) const { return world.Folder() / name; }

    QvScopedTimeScale replyScale{kQvBlockReadTimeScale};
};

TEST_F(RDCIMemoryTest, BlocksTravelBothWaysThroughTheDriver)
{
    QvRDCIComm channel;
    ASSERT_EQ(channel.Open(At(kJ4), kQvRDCIHostAddress, 0), kQvOK);
    u32 version = 0;
    EXPECT_EQ(channel.GetDSPVersion(version), kQvOK);
    EXPECT_EQ(version, kDsp102);
    // The first and last numbered blocks and the edit buffer, whose number 0xFFFFFFFF gives
    // Pattern(255). Each block is checked in the device before it is read back, so that a write
    // and a read that err the same way cannot cancel out.
    for (const u32 n : {0u, 127u, kQvRDCIEditBuffer}) {
        const std::vector<u8> written = Pattern(n & 0xFF);
        ASSERT_EQ(channel.WriteBlock(n, written.data()), kQvOK);
        EXPECT_EQ(Memory("j4").Block(n), written);
        std::vector<u8> read(kQvRDCIBlockBytes);
        ASSERT_EQ(channel.ReadBlock(n, read.data()), kQvOK);
        EXPECT_EQ(read, written);
    }
    EXPECT_EQ(channel.WriteBlock(128, Pattern(1).data()), kQvErrFailure) << "no block 128";
    EXPECT_EQ(channel.Close(), kQvOK);
    EXPECT_EQ(FileBytes(Path("j4.bin")).size(), 129u * kQvRDCIBlockBytes) << "writes reach the device's file";
}

TEST_F(RDCIMemoryTest, ALateReplyNeverCompletesTheNextRead)
{
    Memory("late").SetBlock(1, Pattern(1));
    Memory("late").SetBlock(2, Pattern(2));
    Memory("late").SetBlock(3, Pattern(3));
    QvRDCIComm channel;
    ASSERT_EQ(channel.Open(At(kLate), kQvRDCIHostAddress, 0), kQvOK);
    std::vector<u8> read(kQvRDCIBlockBytes);
    ASSERT_EQ(channel.ReadBlock(1, read.data()), kQvOK);
    // The simulated device holds this reply back. The channel stops waiting, and from then on the
    // reply's sequence number is out of date.
    EXPECT_EQ(channel.ReadBlock(2, read.data()), kQvMIDIErrTimeout);
    // The device now sends block 2's reply, then block 3's.
    ASSERT_EQ(channel.ReadBlock(3, read.data()), kQvOK);
    EXPECT_EQ(read, Pattern(3));
    EXPECT_EQ(channel.Close(), kQvOK);
}

// The order of calls is fixed by the scenario: requests 1 to 4 meet the four faults, and the
// fifth, a read, is answered normally on the same open channel.
TEST_F(RDCIMemoryTest, DeviceFaultsGiveTheirResultsAndTheChannelStaysUsable)
{
    QvRDCIComm channel;
    ASSERT_EQ(channel.Open(At(kFaulty), kQvRDCIHostAddress, 0), kQvOK);
    std::vector<u8> read(kQvRDCIBlockBytes);
    EXPECT_EQ(channel.ReadBlock(0, read.data()), kQvMIDIErrTimeout) << "silence";
    EXPECT_EQ(channel.ReadBlock(0, read.data()), kQvMIDIErrTimeout) << "another source";
    EXPECT_EQ(channel.ReadBlock(0, read.data()), kQvErrInvalidParameter) << "1023 words";
    EXPECT_EQ(channel.WriteBlock(0, read.data()), kQvErrFailure) << "status 0xFFFFFFFE on J4";
    EXPECT_EQ(channel.ReadBlock(0, read.data()), kQvOK);
    EXPECT_EQ(channel.Close(), kQvOK);

    QvRDCICommJ5 j5;
    ASSERT_EQ(j5.Open(At(kJ5), kQvRDCIHostAddress, kQvRDCIDeviceAddress), kQvOK);
    const std::vector<u8> tone = Pattern(9);
    // Request 1 on j5 passes and stores block 0x7003F; request 2 gets the status, which J5 reports
    // by its own code where J4 above gave kQvErrFailure.
    EXPECT_EQ(j5.WriteBlock(7 << 16 | 63, tone.data()), kQvOK);
    EXPECT_EQ(Memory("j5").Block(7 << 16 | 63), tone);
    EXPECT_EQ(j5.WriteBlock(0, tone.data()), kQvRDCIErrBlockRefused) << "status 0xFFFFFFFE on J5";
    EXPECT_EQ(j5.Close(), kQvOK);
}

TEST_F(RDCIMemoryTest, ASaveIsTheHeaderAndEveryBlock)
{
    const std::vector<std::vector<u8>> blocks = SeedBlocks("j4", 40);
    std::vector<u32> percents;
    ASSERT_EQ(QvJ4MSave(At(kJ4), 0xC0000, QvStringEx(Path("a.j4m").c_str()),
                        [&](u32 percent) { percents.push_back(percent); }),
              kQvOK);
    EXPECT_EQ(FileBytes(Path("a.j4m")), MemoryFile(0xC0000, kDsp102, blocks));
    // Progress comes once per block as n * 100 / 128, rounded down: block 64 gives 50 and block
    // 127 gives 99, so 100 is not reported.
    ASSERT_EQ(percents.size(), kQvRDCIBlockCount);
    EXPECT_EQ(percents.front(), 0u);
    EXPECT_EQ(percents[64], 50u);
    EXPECT_EQ(percents.back(), 99u);

    // Without a device id the file carries 0xFFFFFFFF, which no reader takes.
    ASSERT_EQ(QvJ4MSave(At(kJ4), kQvJ4MNoDeviceId, QvStringEx(Path("noid.j4m").c_str()), nullptr), kQvOK);
    const std::vector<u8> noid = FileBytes(Path("noid.j4m"));
    EXPECT_EQ(std::vector<u8>(noid.begin() + 4, noid.begin() + 8), (std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF}));
    QvJ4MReader reader;
    // The family is byte 5 of the file without its top bit: 0xFF gives 0x7F here, where the device
    // id 0xC0000 gives 0x0C.
    EXPECT_EQ(reader.Open(QvStringEx(Path("noid.j4m").c_str())), kQvJ4MErrOtherFamily);
    EXPECT_EQ(QvJ4MSave(nullptr, 0xC0000, QvStringEx(Path("b.j4m").c_str()), nullptr), kQvDevErrNoDevice);
}

TEST_F(RDCIMemoryTest, AFailedSaveKeepsTheEarlierFileAndLeavesNoOther)
{
    const std::filesystem::path folder = std::filesystem::path(Path("saves"));
    std::filesystem::create_directory(folder);
    const std::string target = (folder / "backup.j4m").string();
    WriteFile(target, {'o', 'l', 'd'});
    EXPECT_EQ(QvJ4MSave(At(kSaveFails), 0xC0000, QvStringEx(target.c_str()), nullptr), kQvMIDIErrTimeout);
    EXPECT_EQ(FileBytes(target), (std::vector<u8>{'o', 'l', 'd'}));
    // One entry means that whatever the save wrote before it failed is gone, while the target
    // still holds its old bytes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_EQ(Memory("savefails").GetCounters().reads, 61u) << "stopped at block 60";
}

TEST_F(RDCIMemoryTest, ARestoreRefusesBadFilesBeforeTheChannelOpens)
{
    const std::vector<std::vector<u8>> blocks(kQvRDCIBlockCount, Pattern(5));
    std::vector<u8> otherTag = MemoryFile(0xC0001, 0, blocks);
    otherTag[3] = 'X';
    std::vector<u8> shortFile = MemoryFile(0xC0001, 0, blocks);
    shortFile.pop_back();
    std::vector<u8> shortHeader = MemoryFile(0xC0000, 0, {});
    shortHeader.pop_back();
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        QvResult result;
    };
    // The 15-byte file has the right tag and still gives the end-of-file result, since its header
    // cannot be read whole. 0xD0000 puts 0x0D where the J4 family has 0x0C. The last row is 16 +
    // 128 * 4096 - 1 = 524303 bytes long.
    const Case cases[] = {
        {"15 bytes", shortHeader, kQvFileErrEndOfFile},
        {"another tag", otherTag, kQvJ4MErrNotMemoryFile},
        {"another family", MemoryFile(0xD0000, 0, blocks), kQvJ4MErrOtherFamily},
        {"one byte short", shortFile, kQvJ4MErrNotMemoryFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("bad.j4m"), c.bytes);
        EXPECT_EQ(QvJ4MRestore(At(kJ4), QvStringEx(Path("bad.j4m").c_str()), nullptr), c.result);
        EXPECT_EQ(Memory("j4").GetCounters().requests, 0u);
    }
    EXPECT_EQ(QvJ4MRestore(At(kJ4), QvStringEx(Path("absent.j4m").c_str()), nullptr), kQvFileErrNotFound);
    // bad.j4m is still the file that is one byte short, so this result shows that a missing device
    // is reported ahead of the file's fault.
    EXPECT_EQ(QvJ4MRestore(nullptr, QvStringEx(Path("bad.j4m").c_str()), nullptr), kQvDevErrNoDevice);
}

TEST_F(RDCIMemoryTest, RestoredBlocksAreAdaptedToTheDevice)
{
    // Block 1 was written in the other byte order: its word at 1352 reads
    // 0x04000300 here. Block 2 holds an older delay model in its first tone.
    std::vector<std::vector<u8>> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(Pattern(n));
    // Stored low byte first as 00 03 00 04; reversed, it reads 0x00030004. The mark is set in the
    // first tone alone, yet the checks below expect both halves of the block to be swapped.
    QvWriteLE32(blocks[1].data() + 1352, 0x04000300);
    constexpr u32 kDelayModel = 228 + 140 * 4;
    QvWriteLE32(blocks[2].data() + kDelayModel, 0x2020029);
    // Zero is not the swapped mark, so block 2 keeps its byte order and its delay model can be
    // compared below.
    QvWriteLE32(blocks[2].data() + 1352, 0);
    WriteFile(Path("restore.j4m"), MemoryFile(0xC0002, kDsp200, blocks));

    struct Case {
        const char* device;
        u32 location;
        bool upgraded;
    };
    // The same file, saved with DSP version 0x02000000, goes to both devices. j4 reports
    // 0x01020000 and gets the delay model 0x2020007 in place of 0x2020029; j4new reports
    // 0x02000000 and keeps 0x2020029.
    for (const Case& c : {Case{"j4", kJ4, true}, Case{"j4new", kJ4New, false}}) {
        SCOPED_TRACE(c.device);
        std::vector<u32> percents;
        ASSERT_EQ(QvJ4MRestore(At(c.location), QvStringEx(Path("restore.j4m").c_str()),
                               [&](u32 percent) { percents.push_back(percent); }),
                  kQvOK);
        EXPECT_EQ(percents.size(), kQvRDCIBlockCount);
        SimRDCIMemory& memory = Memory(c.device);
        const std::vector<u8> swapped = memory.Block(1);
        for (const u32 half : {0u, kQvVQNToneBytes}) {
            // Kept: the name; swapped: the version word and the mark.
            EXPECT_TRUE(std::equal(swapped.begin() + half, swapped.begin() + half + 32, blocks[1].begin() + half));
            // Byte i of a word in the device must be byte 3 - i of the file's word: 00 03 00 04 at
            // 1352 arrives as 04 00 03 00.
            for (const u32 at : {32u, 1352u})
                for (u32 i = 0; i < 4; ++i)
                    EXPECT_EQ(swapped[half + at + i], blocks[1][half + at + 3 - i]) << half + at + i;
        }
        const std::vector<u8> upgraded = memory.Block(2);
        EXPECT_EQ(QvReadLE32(upgraded.data() + kDelayModel), c.upgraded ? 0x2020007u : 0x2020029u);
        for (u32 n = 3; n < kQvRDCIBlockCount; ++n)
            EXPECT_EQ(memory.Block(n), blocks[n]) << n;
    }
}

}  // namespace
