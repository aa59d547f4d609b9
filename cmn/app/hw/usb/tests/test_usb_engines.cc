// The floor unit's USB firmware engine and the USB interface's engine
// against the simulated devices: pieces, addresses and percents, the size
// bound, missing payload and hardware, detection, and the interface's phases
// turned into stages.
#include "QvHWUpdateEngineSeaTandrel.h"
#include "QvHWUpdateEngineTesselLiveUSB.h"

#include "QvDeviceCodes.h"
#include "QvHWUpdateCodes.h"
#include "QvMidiEngineWorld.h"
#include "QvSeaTandrelHW.h"
#include "QvStelkoHW.h"
#include "QvUsbEngineWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kScenario[] = R"(<quorvel-sim>
<device id="floor">
  <usb product="0x5057" location="0x14200000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="FLOOR"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="lyrant">
  <usb product="0x534D" location="0x14300000" name="Lyrant USB"/>
  <secure-element model="lyrant-usb-interface" esn="0" version="0.93" iop-version="0.00" iop-checksum="0"
                  reboot-ms="2000"/>
</device>
</quorvel-sim>
)";

std::vector<u8> Data(size_t count)
{
    std::vector<u8> data(count);
    // Stepping by 5 gives 256 different bytes before one repeats, starting at 9; the refusal test
    // relies on the first byte not being 0xFF, the erased state.
    for (size_t i = 0; i < count; ++i)
        data[i] = u8(i * 5 + 9);
    return data;
}

class UsbEnginesTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        QvClockScaleTest::SetUp();
        ASSERT_TRUE(world.Ready());
    }

    // Each call uses the same file name, so an image has to be loaded before the next one is made;
    // Update loads it first.
    std::string Image(u32 productID, const std::vector<u8>& payload)
    {
        return QvWriteFlashImage(world.Folder(), "firmware.bin", productID, 0x01000000, {}, payload);
    }

    QvResult Update(QvHWUpdateEngine& engine, const std::string& image, QvEngineProgressLog& log)
    {
        EXPECT_EQ(engine.LoadFlashFile(image.c_str()), kQvOK);
        EXPECT_EQ(engine.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
        const QvResult started =
            engine.StartUpdate(QvHWUPDATEOPTION_SILENT, nullptr, nullptr, &QvEngineProgressLog::Callback, &log);
        // A start that answers 1 goes on by itself and gives its result through the log; another
        // answer is already the result, and waiting for a final report would be in vain.
        if (started != 1)
            return started;
        i32 result = 0;
        EXPECT_TRUE(log.WaitForFinal(result));
        return result;
    }

    QvUsbEngineWorld world{kScenario};
};

TEST_F(UsbEnginesTest, FloorUnitWritesVerifiedPiecesFromZero)
{
    QvStelkoHW element(world.Product(0x5057), 10);
    QvHWUpdateEngineTesselLiveUSB engine(&element);
    QvEngineProgressLog log;
    const std::vector<u8> data = Data(20);
    ASSERT_EQ(Update(engine, Image(0x140000, data), log), kQvOK);
    std::vector<u8> stored(20);
    ASSERT_TRUE(world.World().Memory("floor")->Read(0, stored.data(), 20));
    EXPECT_EQ(stored, data);
    std::vector<std::pair<u32, u32>> progress;
    for (const auto& report : log.Progress())
        progress.push_back({report.stage, report.percent});
    // The percents show pieces of 8 bytes: 8 of 20 is 40, 16 is 80, and the last 4 bytes make it
    // 100.
    const std::vector<std::pair<u32, u32>> expected{{6, 40}, {6, 80}, {6, 100}};
    EXPECT_EQ(progress, expected);
}

TEST_F(UsbEnginesTest, FloorUnitRefusals)
{
    struct Row {
        const char* name;
        std::vector<u8> payload;
        u32 product;
        QvResult expected;
    };
    // 0x10001 bytes reach address 0x10000, the first that 16 bits cannot hold. The second file is
    // small enough, so that its product id, 0x140002 instead of 0x140000, is what refuses it.
    const Row rows[] = {
        // Past 16-bit addresses the firmware would wrap onto its own start.
        {"one byte past 64 KiB", Data(0x10001), 0x140000, kQvHWErrCorruptFile},
        {"a file for another product", Data(8), 0x140002, kQvHWErrOtherDevice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QvStelkoHW element(world.Product(0x5057), 10);
        QvHWUpdateEngineTesselLiveUSB engine(&element);
        QvEngineProgressLog log;
        EXPECT_EQ(Update(engine, Image(row.product, row.payload), log), row.expected);
        EXPECT_TRUE(log.Progress().empty());
        // The payload would begin with 9, so an 0xFF at address 0 shows that nothing was written
        // there.
        u8 first = 0;
        ASSERT_TRUE(world.World().Memory("floor")->Read(0, &first, 1));
        EXPECT_EQ(first, 0xFF);  // still erased
    }
}

TEST_F(UsbEnginesTest, NoHardwareOrNoPayload)
{
    QvHWUpdateEngineTesselLiveUSB floor(nullptr);
    QvHWUpdateEngineSeaTandrel usbInterface(nullptr);
    for (QvHWUpdateEngine* engine : std::initializer_list<QvHWUpdateEngine*>{&floor, &usbInterface}) {
        EXPECT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvDevErrNoDevice);
        // Without hardware the missing device is reported even though no file is loaded either, so
        // the device check ranks before the file check; the last two lines of the test show the
        // other half.
        EXPECT_EQ(engine->DoUpdate(), kQvDevErrNoDevice);
        engine->Detect(0, QvHWUpdateEngine::kUnknownDevice);
        EXPECT_EQ(engine->GetDeviceInfo(0, false).detectResult, kQvDevErrNoDevice);
    }
    QvStelkoHW element(world.Product(0x5057), 10);
    QvSeaTandrelHW hardware(world.Product(0x534D));
    QvHWUpdateEngineTesselLiveUSB floorWithHardware(&element);
    QvHWUpdateEngineSeaTandrel usbInterfaceWithHardware(&hardware);
    EXPECT_EQ(floorWithHardware.DoUpdate(), kQvFileErrOpen);
    EXPECT_EQ(usbInterfaceWithHardware.DoUpdate(), kQvFileErrOpen);
}

TEST_F(UsbEnginesTest, FloorUnitDetectIgnoresAForcedId)
{
    QvStelkoHW element(world.Product(0x5057), 10);
    QvHWUpdateEngineTesselLiveUSB engine(&element);
    ASSERT_EQ(engine.Open(0x140001), kQvOK);
    const QvHWUpdateEngine::DEVICE_INFO info = engine.GetDeviceInfo(0, false);
    // The forced 0x140001 is dropped: the engine answers with its own id and the version the
    // element itself reports.
    EXPECT_EQ(info.deviceID, 0x140000u);
    EXPECT_EQ(info.version, element.GetVersion(false).GetVersion());
    EXPECT_NE(info.version, 0u);
}

TEST_F(UsbEnginesTest, UsbInterfacePhasesBecomeStages)
{
    // Phase 3 lies past the last one the hardware object reports and has to give 0xFFFFFFFF rather
    // than a real stage.
    const std::pair<u32, u32> rows[] = {{0, 3}, {1, 6}, {2, 0}, {3, 0xFFFFFFFF}};
    for (const auto& [phase, stage] : rows)
        EXPECT_EQ(QvHWUpdateEngineSeaTandrel::StageOfPhase(phase), stage) << phase;

    QvSeaTandrelHW hardware(world.Product(0x534D));
    QvHWUpdateEngineSeaTandrel engine(&hardware);
    // 16 data bytes after the 8-byte header: three chunks.
    std::vector<u8> image{0, 0, 0, 16, 0, 0, 0x09, 0x40};
    const std::vector<u8> data = Data(16);
    u16 sum = 0;
    for (u8 byte : data) {
        sum = u16(sum + byte);
        image.push_back(byte);
    }
    // The sum is known only after the loop, so it goes into the two bytes left at 0 until now: the
    // 16 bytes add up to 744, stored as 0x02 0xE8.
    image[4] = u8(sum >> 8);
    image[5] = u8(sum);
    QvEngineProgressLog log;
    // Two headers are in play: the interface's own 8 bytes belong to the payload, and the flash
    // file around them carries the product id 0x700001.
    ASSERT_EQ(Update(engine, Image(0x700001, image), log), kQvOK);
    std::vector<std::pair<u32, u32>> progress;
    for (const auto& report : log.Progress())
        progress.push_back({report.stage, report.percent});
    // Chunk k reports k × 800 / 24 when it changes.
    const std::vector<std::pair<u32, u32>> expected{{3, 0}, {6, 33}, {6, 66}, {0, 100}};
    // Chunk 0 is 0 percent and brings no report of its own, so the three chunks give two writing
    // reports.
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(engine.GetDeviceInfo(0, false).deviceID, 0x700001u);
}

}  // namespace
