// The PL49 keyboard interface's three-phase update against the simulated
// keyboard: the older-firmware end, the prepare step and restart, the code
// stream written into flash mode (packets, addresses, pauses, percents), the
// verify step, and each failure of the flash phase followed by a verify that
// still gets the update semaphore.
#include "QvHWUpdateEnginePL49Flash.h"

#include "QvCaptureSink.h"
#include "QvHWUpdateCodes.h"
#include "QvMidiEngineWorld.h"
#include "QvStelkoHW.h"
#include "QvUsbEngineWorld.h"
#include "SimSecureElementModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Start looks the simulated product up by this number; the images carry the device id instead.
constexpr u16 kProduct = 0x4143;  // device id 0x80004
constexpr u32 kDeviceID = 0x80004;

std::string Scenario(const std::string& iopVersion)
{
    // Only the I/O processor's version varies between scenarios. The USB firmware stays at 2.05,
    // which is what the older-firmware test measures its newest version against.
    return R"(<quorvel-sim>
<device id="pl49">
  <usb product="0x4143" location="0x14400000" name="Hushbox PL49" served="driver"/>
  <driver unique-id="PL49"/>
  <secure-element model="pl49-keyboard" esn="1" version="2.05" iop-version=")" +
           iopVersion + R"(" iop-checksum="0" reboot-ms="2000"/>
</device>
</quorvel-sim>
)";
}

// A code stream: the checksum packet, then the new I/O-processor word and the
// data length (big-endian) followed by the data, in packets of packetBytes.
std::vector<u8> Stream(u16 checksum, u16 iopWord, const std::vector<u8>& data, u32 packetBytes)
{
    // The six header bytes are cut into packets together with the data. With 14 data bytes the
    // body is 2 + 4 + 14 = 20 bytes, so a packetBytes of 20 gives exactly one packet.
    std::vector<u8> body;
    body.push_back(u8(iopWord >> 8));
    body.push_back(u8(iopWord));
    // Most significant byte first: 14 data bytes give 0, 0, 0, 14.
    for (u32 shift : {24u, 16u, 8u, 0u})
        body.push_back(u8(data.size() >> shift));
    for (u8 byte : data)
        body.push_back(byte);
    // The checksum must come first, since the walk keeps the first 2-byte packet back as the
    // checksum instead of writing it.
    std::vector<u8> stream{2, u8(checksum >> 8), u8(checksum)};
    // packetBytes must lie between 1 and 255: each length has to fit its single byte, and 0 would
    // never move the position forward.
    for (size_t at = 0; at < body.size(); at += packetBytes) {
        // The last packet takes what is left. A 36-byte body in packets of 32 becomes one of 32
        // and one of 4.
        const size_t length = std::min<size_t>(packetBytes, body.size() - at);
        stream.push_back(u8(length));
        for (size_t i = 0; i < length; ++i)
            stream.push_back(body[at + i]);
    }
    return stream;
}

std::vector<u8> Data(size_t count)
{
    std::vector<u8> data(count);
    // The values wrap at 256: index 13 gives 170, index 20 gives 261 and so 5.
    for (size_t i = 0; i < count; ++i)
        data[i] = u8(i * 13 + 1);
    return data;
}

u16 Sum(const std::vector<u8>& data)
{
    // A 16-bit sum that wraps, taken over the data alone; the I/O-processor word and the length
    // are not part of it. For Data(14) it is 13 * 91 + 14 = 1197, or 0x04AD.
    u16 sum = 0;
    for (u8 byte : data)
        sum = u16(sum + byte);
    return sum;
}

QvDocFlash::DINF_CK CodeRecord(u32 offset, u32 length)
{
    // The length does not bound the stream: some tests state 1 for a much longer payload and still
    // expect the flash phase to succeed.
    return {QvPL49::kCodeRecordType, 0, offset, length};
}

QvVersion Version(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version;
}

// Holds the simulated world and the hardware object built on it, and runs an engine through its
// phases one at a time. A test calls Start first, then makes an engine, loads an image and opens
// it, and carries the options word from each phase into the next, because that word tells the
// engine which phase is due.
class PL49Test : public QvDeviceTimeScaleTest {
protected:
    void Start(const std::string& iopVersion = "1.02")
    {
        world = std::make_unique<QvUsbEngineWorld>(Scenario(iopVersion));
        ASSERT_TRUE(world->Ready());
        element = std::make_unique<QvStelkoHW>(world->Product(kProduct), 10);
    }

    // With the default newest version of 0 no device counts as older, so the first phase goes on
    // to prepare. The engine gets a plain pointer to element and has to be gone before element is.
    std::unique_ptr<QvHWUpdateEnginePL49Flash> Engine(QvVersion newest = QvVersion(0))
    {
        return std::make_unique<QvHWUpdateEnginePL49Flash>(newest, element.get());
    }

    // The default version 1.03 agrees with the I/O-processor word 0x0103 that most streams carry,
    // so a verify passes unless a test makes the two differ.
    std::string Image(const std::vector<QvDocFlash::DINF_CK>& records, const std::vector<u8>& payload,
                      const char* version = "1.03")
    {
        return QvWriteFlashImage(world->Folder(), "pl49.plf", kDeviceID, Version(version).GetVersion(), records,
                                 payload);
    }

    // One phase: the options word in, the result and the word out.
    QvResult Phase(QvHWUpdateEngine& engine, u32& options, QvEngineProgressLog& log)
    {
        i32 result = 0;
        // StartUpdate answers only that the update was started; the phase's own result comes later
        // through the log's callback. The log therefore has to outlive the phase.
        EXPECT_EQ(engine.StartUpdate(options | QvHWUPDATEOPTION_SILENT, nullptr, nullptr,
                                     &QvEngineProgressLog::Callback, &log),
                  1);
        EXPECT_TRUE(log.WaitForFinal(result));
        // Read only after the final report, when the engine has settled its state. The mask drops
        // the silent option, so callers can compare the word with a single phase value.
        options = engine.GetOptions() & QvPL49::kPhaseBits;
        return result;
    }

    // Phase 1 and the restart into update mode.
    testing::AssertionResult Prepared(QvHWUpdateEngine& engine, const std::string& image, u32& options)
    {
        if (QvFailed(engine.LoadFlashFile(image.c_str())) || QvFailed(engine.Open(QvHWUpdateEngine::kUnknownDevice)))
            return testing::AssertionFailure() << "no engine";
        // Counted before the phase runs, so the arrival after the restart is recognised as a new
        // one however early it comes.
        const u32 arrivals = world->Arrivals(kProduct);
        QvEngineProgressLog log;
        options = 0;
        if (const QvResult result = Phase(engine, options, log); result != kQvOK)
            return testing::AssertionFailure() << "prepare " << std::hex << result;
        // The word must be exactly the prepared state, because the caller hands it on to select
        // the flash phase.
        if (options != QvPL49::kPhasePrepared)
            return testing::AssertionFailure() << "options " << std::hex << options;
        return world->Back(kProduct, arrivals);
    }

    std::vector<std::string> FlashWrites()
    {
        std::vector<std::string> writes;
        for (const std::string& line : world->World().HostLog()) {
            // A match at position 0 makes this a prefix test, and the 6 characters cut off are
            // that prefix. The log is never cleared here, so a later call returns the earlier
            // writes again.
            if (line.rfind("pl49: ", 0) == 0)
                writes.push_back(line.substr(6));
        }
        return writes;
    }

    // Declared before element so that it is destroyed after it, since element is built from the
    // world's product.
    std::unique_ptr<QvUsbEngineWorld> world;
    std::unique_ptr<QvStelkoHW> element;
};

TEST_F(PL49Test, OlderUsbFirmwareEndsAtOnceWithoutWriting)
{
    Start();
    auto engine = Engine(Version("3.00"));  // above the device's USB firmware, 2.05
    // The smallest stream, a checksum packet with the value 1 and no code, is enough because this
    // path ends before anything is written.
    ASSERT_EQ(engine->LoadFlashFile(Image({CodeRecord(0, 3)}, {2, 0, 1}).c_str()), kQvOK);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    QvEngineProgressLog log;
    u32 options = 0;
    EXPECT_EQ(Phase(*engine, options, log), kQvOK);
    // The phase succeeds, so only the options word tells this end from a prepared device.
    EXPECT_EQ(options, QvPL49::kPhaseOlderFirmware);
    EXPECT_TRUE(FlashWrites().empty());
    // The device must not have been restarted either.
    EXPECT_EQ(world->World().UnplugCount("pl49"), 0u);
}

// The whole update: prepare, write, verify, with the device restarted
// between the phases as the flow has the user do.
TEST_F(PL49Test, ThreePhasesEndIntact)
{
    Start();
    QvScopedClockLedger ledger;
    const std::vector<u8> data = Data(14);
    // Header and data (20 bytes) in one packet; a second 2-byte packet follows.
    std::vector<u8> payload = Stream(Sum(data), 0x0103, data, 20);
    // Also two bytes long, but it is written as code because the checksum has already been taken.
    // The payload grows from 24 to 27 bytes.
    payload.insert(payload.end(), {2, 0x22, 0x33});
    auto engine = Engine();
    u32 options = 0;
    ASSERT_TRUE(Prepared(*engine, Image({CodeRecord(0, u32(payload.size()))}, payload), options));
    // Preparing writes one register and no flash.
    EXPECT_EQ(FlashWrites(), std::vector<std::string>{"register 0x8206 <- 0x81"});

    QvEngineProgressLog written;
    ASSERT_EQ(Phase(*engine, options, written), kQvOK);
    EXPECT_EQ(options, QvPL49::kPhaseFlashWritten);
    // The first entry is left from the prepare step. The 20-byte packet goes out in pieces of 8, 8
    // and 4 at rising addresses, 0x8207 + 8 = 0x820F and 0x820F + 8 = 0x8217. The next packet
    // starts at 0x8207 again.
    const std::vector<std::string> expected{"register 0x8206 <- 0x81", "register 0x8207 <- 0x1C", "flash 0x8207 +8",
                                            "flash 0x820F +8",         "flash 0x8217 +4",         "flash 0x8207 +2"};
    EXPECT_EQ(FlashWrites(), expected);
    // Two packets written: 60 ms each; percents of the bytes consumed, each once.
    const std::vector<QvEngineProgressLog::Report> progress = written.Progress();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0].percent, 0u);
    // The checksum packet takes 3 bytes and the code packet 21 with its length byte, so 24 of 27
    // bytes are consumed and the report is 88 percent, rounded down.
    EXPECT_EQ(progress[1].percent, u32(u64(3 + 21) * 100 / payload.size()));
    EXPECT_EQ(progress[2].percent, 100u);
    EXPECT_EQ(progress[3].percent, 100u);
    // The checksum packet causes no pause, since it is not written.
    EXPECT_EQ(progress[3].ledger.sleptMs - progress[0].ledger.sleptMs, 2 * QvPL49::kPacketPauseMs);

    // The same engine and options word carry on after the restart; the flash-written state in that
    // word is what selects the verify.
    ASSERT_TRUE(world->PowerCycle("pl49", kProduct));
    QvEngineProgressLog verified;
    EXPECT_EQ(Phase(*engine, options, verified), kQvOK);
    EXPECT_EQ(options, QvPL49::kPhaseVerified);
    EXPECT_GE(verified.Reports().back().ledger.sleptMs, QvPL49::kVerifyWaitMs);
    // The bytes past the declared length do not count.
    EXPECT_EQ(element->GetIOPChecksum(true), Sum(data));
}

// Each failure of the flash phase; the verify after it still gets the update
// semaphore at once and fails only on what the device reports.
TEST_F(PL49Test, FlashPhaseFailuresLeaveTheSemaphoreFree)
{
    // Ten data bytes make a 16-byte body, so the good stream is one code packet and 3 + 17 = 20
    // bytes in all.
    const std::vector<u8> data = Data(10);
    const std::vector<u8> good = Stream(Sum(data), 0x0103, data, 16);
    struct Row {
        const char* name;
        std::vector<QvDocFlash::DINF_CK> records;
        std::vector<u8> payload;
        const char* fault;
        QvResult expected;
    };
    // The damage sits behind a complete code packet, so the walk meets it only after that packet.
    std::vector<u8> overlong = good;
    overlong.push_back(9);  // nine bytes announced, none follow
    // The rows cover the device refusing flash mode, a damaged stream, a record of another type
    // and a bad offset. The offset has to be one past the payload's size, because an offset equal
    // to the size is a valid empty stream.
    const Row rows[] = {
        {"no flash mode", {CodeRecord(0, 1)}, good, kSimFaultPl49NoFlashMode, kQvHWErrUpdateModeFailed},
        {"packet past the payload", {CodeRecord(0, 1)}, overlong, nullptr, kQvHWErrCorruptFile},
        {"no code record", {{1, 0, 0, 1}}, good, nullptr, kQvHWErrCorruptFile},
        {"record offset past the payload", {CodeRecord(u32(good.size()) + 1, 1)}, good, nullptr, kQvHWErrCorruptFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start();
        auto engine = Engine();
        u32 options = 0;
        ASSERT_TRUE(Prepared(*engine, Image(row.records, row.payload), options));
        // Set only now, so that the prepare step and the restart run undisturbed and the flash
        // phase is the first to meet the fault.
        if (row.fault != nullptr) {
            ASSERT_TRUE(world->World().SetFault("pl49", row.fault, 0));
        }
        // Created after the prepare step so that it captures the flash phase's lines and none from
        // before.
        QvCaptureSink trace;
        QvEngineProgressLog written;
        EXPECT_EQ(Phase(*engine, options, written), row.expected);
        if (row.expected == kQvHWErrUpdateModeFailed) {
            const std::vector<std::string> lines = trace.LinesAtLevel(2);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "UpdateFlash() hardware failed to enter flash update mode.\n");
        }
        // A failed flash phase moves the state on just as a successful one does, so the next call
        // runs the verify and not the flash phase again.
        EXPECT_EQ(options, QvPL49::kPhaseFlashWritten);
        QvEngineProgressLog verified;
        // No power cycle comes first, so the verify may well fail; the checks below rule out only
        // a failure to get the semaphore.
        const QvResult verify = Phase(*engine, options, verified);
        EXPECT_NE(verify, kQvPL49ErrNoService);
        // A semaphore still held by the flash phase would show up here as a full time-out.
        EXPECT_LT(verified.Reports().back().ledger.timedOutMs, u64(QvPL49::kSemaphoreWaitMs));
        // Taken down from the user to the used. Start replaces world before element, so without
        // these resets the old world would go while the objects built on it still exist.
        engine.reset();
        element.reset();
        world.reset();
    }
}

// What the verify compares: the checksum from I/O processor 1.03 on, the
// version always.
TEST_F(PL49Test, VerifyComparesChecksumAndVersion)
{
    // The body is 36 bytes, so packets of 32 split the data over two writes and the checksum has
    // to run across both.
    const std::vector<u8> data = Data(30);
    struct Row {
        const char* name;
        u16 checksum;  // the one the file states
        u16 newWord;   // the one the device will report
        const char* fileVersion;
        QvResult expected;
    };
    // Each row isolates one comparison. At 1.03 a checksum off by one fails although the versions
    // agree. At 1.02 the same wrong checksum is passed over, and the result depends on the version
    // alone. At 1.04 the checksum is right and the version still fails.
    const Row rows[] = {
        {"another checksum at 1.03", u16(Sum(data) + 1), 0x0103, "1.03", kQvPL49ErrChecksum},
        {"another checksum below 1.03, versions differ", u16(Sum(data) + 1), 0x0102, "1.03", kQvPL49ErrVersion},
        {"another checksum below 1.03, versions agree", u16(Sum(data) + 1), 0x0102, "1.02", kQvOK},
        {"another version at 1.04", Sum(data), 0x0104, "1.03", kQvPL49ErrVersion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start();
        const std::vector<u8> payload = Stream(row.checksum, row.newWord, data, 32);
        auto engine = Engine();
        u32 options = 0;
        ASSERT_TRUE(Prepared(*engine, Image({CodeRecord(0, 1)}, payload, row.fileVersion), options));
        QvEngineProgressLog written;
        ASSERT_EQ(Phase(*engine, options, written), kQvOK);
        // The device must restart before the verify so that it reports the word just written, not
        // the version it started with.
        ASSERT_TRUE(world->PowerCycle("pl49", kProduct));
        QvEngineProgressLog verified;
        EXPECT_EQ(Phase(*engine, options, verified), row.expected);
        engine.reset();
        element.reset();
        world.reset();
    }
}

// The phase bits are one state, not independent flags. The phases start from 0, prepared or flash
// written; a combination, or an update already verified, is refused.
TEST_F(PL49Test, AnyOtherPhaseStateFails)
{
    Start();
    auto engine = Engine();
    ASSERT_EQ(engine->LoadFlashFile(Image({CodeRecord(0, 3)}, {2, 0, 1}).c_str()), kQvOK);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    for (u32 bits : {QvPL49::kPhasePrepared | QvPL49::kPhaseFlashWritten, QvPL49::kPhaseVerified}) {
        QvEngineProgressLog log;
        // A copy, because Phase overwrites its argument and the failure message needs the bits
        // that went in.
        u32 options = bits;
        EXPECT_EQ(Phase(*engine, options, log), kQvErrFailure) << std::hex << bits;
    }
}

TEST_F(PL49Test, DetectTakesTheForcedIdAndTheIOPVersion)
{
    Start();
    auto engine = Engine();
    // A forced id is taken as it is, even though the simulated device is another one and this id
    // is not supported.
    ASSERT_EQ(engine->Open(0x80007), kQvOK);
    QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    EXPECT_EQ(info.deviceID, 0x80007u);
    // The version comes from the I/O processor, not from the USB firmware, which would be 2.05.
    EXPECT_EQ(info.version, Version("1.02").GetVersion());
    // Detecting again without a forced id replaces the earlier one with the device's own.
    engine->Detect(0, QvHWUpdateEngine::kUnknownDevice);
    EXPECT_EQ(engine->GetDeviceInfo(0, false).deviceID, kDeviceID);
    EXPECT_TRUE(engine->IsSupportedDevice(0x80004));
    EXPECT_TRUE(engine->IsSupportedDevice(0x8000C));
    EXPECT_FALSE(engine->IsSupportedDevice(0x80007));
}

}  // namespace
