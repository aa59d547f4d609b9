// The Lyrant USB interface's hardware object against the simulated
// interface: its versions, the firmware update with every way it can end,
// and the operations the updater does not call.
#include "QvSeaTandrelHW.h"

#include "QvCaptureSink.h"
#include "QvDeviceCodes.h"
#include "QvMemoryFile.h"
#include "QvSeaTandrelRegisters.h"
#include "QvUsbEngineWorld.h"
#include "SimSecureElementModels.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u16 kProduct = 0x534D;

// The restart is long enough for the device list to see the device leave.
std::string Scenario(const std::string& version, u32 busyPolls = 0, u32 rebootMs = 2000)
{
    // A raw string ends at the first )" it meets, so each piece stops right after an attribute's
    // opening quote and the next piece begins with the closing one: version 0.93 comes out as
    // version="0.93".
    return R"(<quorvel-sim>
<device id="lyrant">
  <usb product="0x534D" location="0x14300000" name="Lyrant USB"/>
  <secure-element model="lyrant-usb-interface" esn="0" version=")" +
           version + R"(" iop-version="0.00" iop-checksum="0" reboot-ms=")" + std::to_string(rebootMs) +
           R"(" ready-polls=")" + std::to_string(busyPolls) + R"("/>
</device>
</quorvel-sim>
)";
}

// An interface image: length, the sum of the data and the new version word
// (big-endian), the data, zeros up to a whole chunk.
std::vector<u8> Image(const std::vector<u8>& data, u16 versionWord)
{
    // The sum is kept to 16 bits and wraps beyond them. The 40 bytes of Counting(40) add up to
    // 4812, so the header holds 0x12 0xCC.
    u16 sum = 0;
    for (u8 byte : data)
        sum = u16(sum + byte);
    const u32 length = u32(data.size());
    // Byte by byte: g++ 12 takes a list copy here for an out-of-bounds one.
    std::vector<u8> image;
    // The highest byte goes first: 40 data bytes give 0, 0, 0, 40. The low byte is therefore
    // image[3], which UpdateFirmwareEndings changes to declare a wrong length.
    for (u32 shift : {24u, 16u, 8u, 0u})
        image.push_back(u8(length >> shift));
    image.push_back(u8(sum >> 8));
    image.push_back(u8(sum));
    image.push_back(u8(versionWord >> 8));
    image.push_back(u8(versionWord));
    for (u8 byte : data)
        image.push_back(byte);
    // UpdateFirmware refuses a size that is not a multiple of 8, so 41 data bytes plus the 8 of
    // the header, 49, grow to 56; 48 stays 48. The filling counts in neither the length nor the
    // sum.
    image.resize((image.size() + 7) / 8 * 8, 0);
    return image;
}

std::vector<u8> Counting(size_t count)
{
    std::vector<u8> data(count);
    // Stepping by 7 runs through all 256 byte values before one repeats, so a chunk that lands at
    // a wrong place or twice shows up when the stored bytes are compared.
    for (size_t i = 0; i < count; ++i)
        data[i] = u8(i * 7 + 3);
    return data;
}

class ImageFile {
public:
    explicit ImageFile(const std::vector<u8>& bytes)
    {
        EXPECT_EQ(file.Open(false, 0, true, true), kQvOK);
        EXPECT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(file.Close(), kQvOK);
    }
    QvMemoryFile file;
};

QvVersion Version(u8 major, u8 tens, u8 units, u8 build, char letter)
{
    QvVersion version;
    version.SetVersionNum(major, tens, units, build, letter);
    return version;
}

// The register writes the interface acted on, from the world's host log.
std::vector<std::string> RegisterWrites(SimWorld& world)
{
    std::vector<std::string> writes;
    const std::string prefix = "lyrant: register ";
    // Lines of other kinds are skipped and the log's order is kept, which the checks on the first
    // two writes and the last one rely on. What remains of a line reads like 0xFF03 <- 0x55.
    for (const std::string& line : world.HostLog()) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            writes.push_back(line.substr(prefix.size()));
    }
    return writes;
}

struct Progress {
    // The callback type is a plain function pointer, so the object travels as context. It has to
    // outlive the UpdateFirmware call that reports into it.
    static void Record(u32 phase, u32 percent, void* context)
    {
        static_cast<Progress*>(context)->reports.push_back({phase, percent});
    }
    std::vector<std::pair<u32, u32>> reports;
};

class SeaTandrelTest : public QvDeviceTimeScaleTest {};

TEST_F(SeaTandrelTest, VersionsOfBothFirmwares)
{
    QvUsbEngineWorld world(Scenario("0.93b"));
    ASSERT_TRUE(world.Ready());
    QvSeaTandrelHW hw(world.Product(kProduct));
    ASSERT_EQ(hw.Open(), kQvOK);
    EXPECT_EQ(hw.GetVersion(QvSeaTandrelHW::kActiveFirmware, false).GetVersion(),
              Version(0, 9, 3, 0, 'b').GetVersion());

    struct Row {
        u8 word[2];
        QvVersion expected;
    };
    // The low four bits of the second byte are a letter or a build number: 0x09 0x3B is 0.93b, and
    // 0x09 0x35 is 0.93 with build 5.
    const Row rows[] = {
        {{0x09, 0x3B}, Version(0, 9, 3, 0, 'b')},
        {{0x09, 0x35}, Version(0, 9, 3, 5, 0)},
    };
    for (const Row& row : rows) {
        // The word is put straight into the simulated memory, since a host write to 0xFF08 would
        // hit the restart register at that address. Two words in a row with force false show that
        // the second version is read afresh at each call.
        ASSERT_TRUE(world.World().Memory("lyrant")->Write(QvSeaTandrel::kSecondVersion, row.word, 2));
        EXPECT_EQ(hw.GetVersion(QvSeaTandrelHW::kSecondFirmware, false).GetVersion(), row.expected.GetVersion());
    }
    EXPECT_EQ(hw.GetVersion(2, false).GetVersion(), 0u);
    ASSERT_EQ(hw.Close(), kQvOK);
    EXPECT_EQ(hw.GetVersion(QvSeaTandrelHW::kSecondFirmware, false).GetVersion(), 0u);
}

// Every way an update ends; the interface's update mode is left on every
// path that entered it, and a refused image touches no register.
TEST_F(SeaTandrelTest, UpdateFirmwareEndings)
{
    struct Row {
        const char* name;
        std::string version;
        std::vector<u8> image;
        const char* fault;
        u32 faultValue;
        u32 busyPolls;
        QvResult expected;
        bool entered;  // 'U' and 'B' were written
    };
    const std::vector<u8> good = Image(Counting(40), 0x0940);
    // The two memory state rows stand on either side of 0.93, where the expected value of status
    // bit 2 flips, and both have to end as locked.
    const Row rows[] = {
        {"intact", "0.93", good, nullptr, 0, 0, kQvOK, true},
        {"intact from 0.92", "0.92", good, nullptr, 0, 0, kQvOK, true},
        {"twelve bytes", "0.93", std::vector<u8>(12, 1), nullptr, 0, 0, kQvSeaTandrelErrImage, false},
        {"not accepted", "0.93", good, kSimFaultLyrantRefuseUpdate, 0, 0, kQvSeaTandrelErrNotAccepted, true},
        {"memory state at 0.93", "0.93", good, kSimFaultLyrantMemoryStateInverted, 0, 0, kQvSeaTandrelErrMemoryLocked,
         true},
        {"memory state at 0.92", "0.92", good, kSimFaultLyrantMemoryStateInverted, 0, 0, kQvSeaTandrelErrMemoryLocked,
         true},
        {"checksum", "0.93",
         [&] {
             std::vector<u8> bad = good;
             // Byte 20 is data byte 12, behind the 8 header bytes. Flipping its lowest bit turns
             // 0x57 into 0x56, so the data adds up to one less than the header says.
             bad[20] ^= 0x01;
             return bad;
         }(),
         nullptr, 0, 0, kQvSeaTandrelErrChecksum, true},
        {"never ready", "0.93", good, nullptr, 0, 1000, kQvSeaTandrelErrNeverReady, true},
        {"done early", "0.93", good, kSimFaultLyrantDoneAfter, 2, 0, kQvSeaTandrelErrDataMissing, true},
        {"still ready after the last chunk", "0.93",
         [&] {
             std::vector<u8> longer = good;
             longer[3] = u8(longer[3] + 8);  // declares a chunk more than it carries
             return longer;
         }(),
         nullptr, 0, 0, kQvSeaTandrelErrDataMissing, true},
        {"error code 12", "0.93", good, kSimFaultLyrantErrorCode, 12, 0, kQvSeaTandrelErrImage, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QvUsbEngineWorld world(Scenario(row.version, row.busyPolls));
        ASSERT_TRUE(world.Ready());
        if (row.fault != nullptr) {
            ASSERT_TRUE(world.World().SetFault("lyrant", row.fault, row.faultValue));
        }
        QvSeaTandrelHW hw(world.Product(kProduct));
        ASSERT_EQ(hw.Open(), kQvOK);
        ImageFile image(row.image);
        Progress progress;
        const u64 before = QvClock::NowMs();
        EXPECT_EQ(hw.UpdateFirmware(image.file, &Progress::Record, &progress), row.expected);
        if (row.busyPolls >= QvSeaTandrelHW::kReadyPolls) {
            // 50 polls have 49 pauses between them, so giving up takes at least 49 × 200 = 9800
            // ms.
            EXPECT_GE(QvClock::NowMs() - before, u64(49) * QvSeaTandrelHW::kReadyPollMs);
        }
        const std::vector<std::string> writes = RegisterWrites(world.World());
        if (!row.entered) {
            EXPECT_TRUE(progress.reports.empty());
            EXPECT_TRUE(writes.empty());
            continue;
        }
        // Enable, start and disable are the three writes of even the shortest update that was
        // entered, such as one not accepted.
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[0], "0xFF03 <- 0x55");
        EXPECT_EQ(writes[1], "0xFF01 <- 0x42");
        EXPECT_EQ(writes.back(), "0xFF03 <- 0x00");
        ASSERT_FALSE(progress.reports.empty());
        EXPECT_EQ(progress.reports.front(), std::make_pair(QvSeaTandrelHW::kPhaseStarting, 0u));
        if (row.expected == kQvOK) {
            EXPECT_EQ(progress.reports.back(), std::make_pair(QvSeaTandrelHW::kPhaseFinishing, 100u));
            // 0x00 at the enable register installed the data and restarted the interface.
            ASSERT_TRUE(QvWaitUntil([&] { return world.World().UnplugCount("lyrant") > 0; }));
            std::vector<u8> stored(40);
            ASSERT_TRUE(world.World().Memory("lyrant")->Read(0, stored.data(), 40));
            EXPECT_EQ(stored, Counting(40));
        }
    }
}

TEST_F(SeaTandrelTest, ErrorCodesMapOntoResults)
{
    // 12 is the highest known code; 0, 13 and 0xFF lie outside the known ones. 6 shares its result
    // with the polling time-out, and 8 and 10 share one.
    const std::pair<u8, QvResult> rows[] = {
        {0, kQvErrFailure},
        {1, kQvSeaTandrelErrMemoryLocked},
        {2, QvFailureCode(0x8000720Du)},
        {3, kQvSeaTandrelErrChecksum},
        {4, QvFailureCode(0x8000720Fu)},
        {5, QvFailureCode(0x80007210u)},
        {6, kQvSeaTandrelErrNeverReady},
        {7, QvFailureCode(0x80007212u)},
        {8, kQvSeaTandrelErrWrite},
        {9, QvFailureCode(0x80007213u)},
        {10, kQvSeaTandrelErrWrite},
        {11, QvFailureCode(0x80007214u)},
        {12, kQvSeaTandrelErrImage},
        {13, kQvErrFailure},
        {0xFF, kQvErrFailure},
    };
    for (const auto& [code, result] : rows)
        EXPECT_EQ(QvSeaTandrelErrorResult(code), result) << int(code);
}

// The phases' percents: chunk × 800 / size, each reported once.
TEST_F(SeaTandrelTest, PercentsOnlyWhenTheyChange)
{
    QvUsbEngineWorld world(Scenario("0.93"));
    ASSERT_TRUE(world.Ready());
    QvSeaTandrelHW hw(world.Product(kProduct));
    ASSERT_EQ(hw.Open(), kQvOK);
    // 392 data bytes and the header make 400 bytes, or 50 chunks, so each chunk is worth 2
    // percent.
    const std::vector<u8> bytes = Image(Counting(400 - 8), 0x0940);
    ImageFile image(bytes);
    Progress progress;
    ASSERT_EQ(hw.UpdateFirmware(image.file, &Progress::Record, &progress), kQvOK);
    std::vector<std::pair<u32, u32>> expected{{0, 0}};
    // Starting at 0 leaves out chunk 0, whose percent is 0: the writing reports run from 2 to 98,
    // and 100 comes with the finishing phase.
    u32 last = 0;
    for (u32 chunk = 0; chunk < 50; ++chunk) {
        const u32 percent = chunk * 800 / 400;
        if (percent != last)
            expected.push_back({1, percent});
        last = percent;
    }
    expected.push_back({2, 100});
    EXPECT_EQ(progress.reports, expected);
}

TEST_F(SeaTandrelTest, TheOtherOperations)
{
    QvUsbEngineWorld world(Scenario("0.93", 2));
    ASSERT_TRUE(world.Ready());
    SimSecureElementMemory& memory = *world.World().Memory("lyrant");
    const u8 id = 0x5A;
    const u8 stamp[4] = {0x61, 0xA2, 0xB3, 0xC4};
    ASSERT_TRUE(memory.Write(QvSeaTandrel::kMfgID, &id, 1));
    ASSERT_TRUE(memory.Write(QvSeaTandrel::kMfgTimeStamp, stamp, 4));
    const u8 stored[4] = {1, 2, 3, 4};
    ASSERT_TRUE(memory.Write(0, stored, 4));
    QvSeaTandrelHW hw(world.Product(kProduct));
    ASSERT_EQ(hw.Open(), kQvOK);

    struct LedRow {
        u32 led;
        u32 state;
        QvResult expected;
    };
    for (const LedRow& row : {LedRow{0, 4, kQvOK}, LedRow{1, 0, kQvOK}, LedRow{2, 0, kQvErrInvalidParameter},
                              LedRow{0, 5, kQvErrInvalidParameter}}) {
        EXPECT_EQ(hw.SetLEDState(row.led, row.state), row.expected) << row.led << " " << row.state;
    }
    u8 led = 0;
    // {0, 5} was refused after {0, 4} had been written, so a 4 here also shows that the refused
    // call left the register alone.
    ASSERT_TRUE(memory.Read(QvSeaTandrel::kLed0, &led, 1));
    EXPECT_EQ(led, 4);

    EXPECT_EQ(hw.GetMfgID(), 0x5A);
    QvStringEx text("unchanged");
    ASSERT_EQ(hw.GetMfgTimeStamp(text), kQvOK);
    // The same four bytes as stamp, read with the highest first. The expected text is made with
    // localtime_r as well, so the test holds in whatever time zone it runs.
    const std::time_t seconds = 0x61A2B3C4;
    std::tm local{};
    char formatted[64] = {};
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    ASSERT_NE(asctime_r(&local, formatted), nullptr);
    EXPECT_STREQ(text, formatted);

    // The checkword of nothing stored yet, then with the error forced.
    u16 word = 0xFFFF;
    ASSERT_EQ(hw.CalcCheckword(0, word), kQvOK);
    EXPECT_EQ(word, 0u);
    ASSERT_TRUE(world.World().SetFault("lyrant", kSimFaultLyrantErrorCode, 3));
    EXPECT_EQ(hw.CalcCheckword(1, word), kQvSeaTandrelErrCheckword);
    ASSERT_TRUE(world.World().ClearFault("lyrant", kSimFaultLyrantErrorCode));
    EXPECT_EQ(hw.CalcCheckword(2, word), kQvErrInvalidParameter);

    // Bit 2 (0.93) and bit 0 clear.
    EXPECT_EQ(hw.GetOperatingStatus() & 0x05, 0x04);
    EXPECT_FALSE(hw.IsStatusFlagSet());

    EXPECT_EQ(hw.RestartDevice(2), kQvErrInvalidParameter);
    const u32 arrivals = world.Arrivals(kProduct);
    ASSERT_EQ(hw.RestartDevice(0), kQvOK);
    EXPECT_GT(world.Arrivals(kProduct), arrivals);
    EXPECT_TRUE(hw.IsOpen());
    // One unplug in total: the refused RestartDevice(2) above restarted nothing.
    EXPECT_EQ(world.World().UnplugCount("lyrant"), 1u);
}

TEST_F(SeaTandrelTest, ACheckwordNeverReadyGivesUp)
{
    QvUsbEngineWorld world(Scenario("0.93", 1000));
    ASSERT_TRUE(world.Ready());
    QvSeaTandrelHW hw(world.Product(kProduct));
    ASSERT_EQ(hw.Open(), kQvOK);
    u16 word = 7;
    EXPECT_EQ(hw.CalcCheckword(0, word), kQvSeaTandrelErrNeverReady);
    // A failed calculation leaves the caller's word as it was.
    EXPECT_EQ(word, 7u);
}

TEST_F(SeaTandrelTest, ARestartThatComesBackTooLateIsTraced)
{
    // Down for longer than the object waits for it.
    QvUsbEngineWorld world(Scenario("0.93", 0, 3 * QvSeaTandrelHW::kRestartWaitMs));
    ASSERT_TRUE(world.Ready());
    QvSeaTandrelHW hw(world.Product(kProduct));
    ASSERT_EQ(hw.Open(), kQvOK);
    QvCaptureSink trace;
    // The time-out itself is only traced; the failure comes from opening an interface that is
    // still away, since 30 s of restart outlast the 10 s of waiting for power up.
    EXPECT_NE(hw.RestartDevice(1), kQvOK);
    // A single line at this level means that the wait for the device to leave ended in time.
    EXPECT_EQ(trace.LinesAtLevel(2), std::vector<std::string>{"Timeout waiting for Sea Tandrel power up\n"});
    EXPECT_FALSE(hw.IsOpen());
}

}  // namespace
