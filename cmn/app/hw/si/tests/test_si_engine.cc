// The SI engine against simulated SI nodes: opening without a device or
// without driver messages, detection by product id, the file filters, the
// run with and without code, patches kept or not, no payload, the mapping
// of the library's failures to results with their one trace line, and the
// progress glue.
#include "QvSIProgressGlue.h"
#include "QvSI_UpdateEng.h"

#include "QvCaptureSink.h"
#include "QvDeviceCodes.h"
#include "QvHWUpdateCodes.h"
#include "QvMidiEngineWorld.h"
#include "QvSIDeviceWorld.h"
#include "itf/QvDriverMsgImpl_DevMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// These are the USB locations from kScenario, one per simulated device, so a change there has to
// be made here as well. kSornId is what product 0x414D maps to.
constexpr u32 kSorn = 0x14100000;
constexpr u32 kSilent = 0x14200000;
constexpr u32 kRefusing = 0x14300000;
constexpr u32 kWide = 0x14400000;
constexpr u32 kReceiver = 0x14500000;
constexpr u32 kTwin = 0x14600000;
constexpr u32 kSornId = 0x140002;

// Each faulty node has a single fault, so a case built on it has one cause to fail. Slot 0 of the
// first Sorn node starts at version 9, above the 5 the archives carry, slot 1 is of the class left
// out when patches are kept, and slot 2 takes two-byte words. The receiver has only a HID
// interface.
const char kScenario[] = R"(<quorvel-sim>
<device id="sorn">
  <usb product="0x414D" location="0x14100000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-1">
    <si-node address="0x10"><slot index="0" version="9"/><slot index="1" class="7"/><slot index="2" word-size="2"/></si-node>
    <si-node address="0x11"><slot index="0"/></si-node>
  </driver>
</device>
<device id="silent">
  <usb product="0x414D" location="0x14200000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-2"><si-node address="0x10" silent-at="1"><slot index="0"/></si-node></driver>
</device>
<device id="refusing">
  <usb product="0x414D" location="0x14300000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-3"><si-node address="0x10" fail-at="3"><slot index="0"/></si-node></driver>
</device>
<device id="wide">
  <usb product="0x414D" location="0x14400000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-4"><si-node address="0x10" value-width="5"><slot index="0"/></si-node></driver>
</device>
<device id="twin">
  <usb product="0x414D" location="0x14600000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-5"><si-node address="0x10"><slot index="0"/></si-node></driver>
</device>
<device id="receiver">
  <usb vendor="0x046D" product="0xC52B" location="0x14500000" name="Receiver"/>
  <hid in-size="32" out-size="32"/>
</device>
</quorvel-sim>
)";

bool Confirm(u32, void*)
{
    return true;
}

// The same count and seed give the same values, and two different seeds differ at each index
// because the seed is applied by XOR. Element 0 is 121509 before the XOR and 121508 with seed 1.
std::vector<u32> Elements(u32 count, u32 seed)
{
    std::vector<u32> elements;
    for (u32 i = 0; i < count; ++i)
        elements.push_back((i + 3) * 40503u ^ seed);
    return elements;
}

// A big-endian archive of (node, image id, word size, version, elements) rows.
struct ImageRow {
    u32 node;
    u32 imageId;
    u32 wordSize;
    u32 version;
    std::vector<u32> elements;
};

// Rows for one node may be scattered: they are grouped here, since the archive nests images under
// their node. The map also puts nodes in ascending address order, while a node's images keep the
// order of their rows.
QvEngineBytes ArchiveBytes(const std::vector<ImageRow>& rows)
{
    QvEngineBytes bytes;
    auto word = [&](u32 value, u32 size = 4) {
        // Counts down from the top byte, so word(0x1234, 2) appends 0x12 and then 0x34. Testing
        // before the decrement lets the unsigned index end at 0 without wrapping in the body.
        for (u32 i = size; i-- > 0;)
            bytes.push_back(u8(value >> (8 * i)));
    };
    std::map<u32, std::vector<const ImageRow*>> nodes;
    for (const ImageRow& row : rows)
        nodes[row.node].push_back(&row);
    word(0x51764941);
    word(2);
    word(u32(nodes.size()));
    for (const auto& [address, images] : nodes) {
        word(0);
        word(address);
        word(u32(images.size()));
        for (const ImageRow* image : images) {
            for (u32 value :
                 {image->imageId, image->version, 0u, image->wordSize, u32(image->elements.size()), 0u, 0u, 0u, 0u})
                word(value);
            for (u32 element : image->elements)
                word(element, image->wordSize);
        }
    }
    return bytes;
}

// Answers every archive with what the script does: a result, or a throw.
class ScriptedEngine : public QvSI_UpdateEng {
public:
    ScriptedEngine(QvUSBDevice* device, std::function<QvResult()> script)
        : QvSI_UpdateEng(device), script(std::move(script))
    {
    }
    // Called on the update thread by RunSIUpdate once the archive has been read and before the
    // library starts, so a script's throw takes the same path as a library failure and no frame
    // has gone out.
    QvResult ValidateArchive(const QvUUE::ImageArchive&) override { return script(); }

private:
    std::function<QvResult()> script;
};

class SIEngineTest : public QvSIDeviceWorldTest {
protected:
    SIEngineTest() : QvSIDeviceWorldTest(kScenario) {}

    // Loads a flash file of the payload, opens, and starts the run with the
    // options, reporting to log.
    void Start(QvSI_UpdateEng& engine, const QvEngineBytes& payload, u32 options, QvEngineProgressLog& log)
    {
        // The counter gives each Start its own file name, so a second engine's flash file does not
        // replace the first one's in the shared folder.
        const std::string path = QvWriteFlashImage(world.Folder(), "si" + std::to_string(++files) + ".kzf", kSornId,
                                                   0x01000000, {}, payload);
        EXPECT_EQ(engine.LoadFlashFile(QvStringEx(path.c_str())), kQvOK);
        EXPECT_EQ(engine.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
        // Set before the update thread starts, since the log calls it from there.
        log.onReport = onReport;
        EXPECT_EQ(engine.StartUpdate(options, &Confirm, nullptr, &QvEngineProgressLog::Callback, &log), 1);
    }

    // Waits for the run's end and closes; the final result.
    i32 Finish(QvSI_UpdateEng& engine, const QvEngineProgressLog& log)
    {
        // Starts as 1, which is neither kQvOK nor a negative failure, so a wait that ends without
        // a final report cannot pass for a real result.
        i32 result = 1;
        EXPECT_TRUE(log.WaitForFinal(result));
        progress = log.Progress();
        // Counted before Close, which clears the interface pointer that DriverCallbacks
        // dereferences.
        callbacksAfterRun = DriverCallbacks(engine);
        EXPECT_EQ(engine.Close(), kQvOK);
        return result;
    }

    i32 Run(QvSI_UpdateEng& engine, const QvEngineBytes& payload, u32 options)
    {
        // The update thread reports into this local, so Finish must see the final report before it
        // goes out of scope.
        QvEngineProgressLog log;
        Start(engine, payload, options, log);
        return Finish(engine, log);
    }

    // The callbacks registered with the open engine's driver messages now.
    static u32 DriverCallbacks(const QvSI_UpdateEng& engine)
    {
        // Needs an open engine. The cast to a reference throws std::bad_cast if the interface is
        // another implementation.
        return dynamic_cast<QvDriverMsgImpl_DevMgr&>(*engine.DriverMessages()).CallbackCount();
    }

    u32 files = 0;
    std::vector<QvEngineProgressLog::Report> progress;
    // An impossible count until Finish has run, so a check for 0 cannot pass by accident.
    u32 callbacksAfterRun = ~0u;
    // Called with each report on the update thread.
    std::function<void(const QvEngineProgressLog::Report&)> onReport;
};

TEST_F(SIEngineTest, OpenNeedsAUsbDeviceWithDriverMessages)
{
    QvSI_UpdateEng none(nullptr);
    EXPECT_EQ(none.Open(QvHWUpdateEngine::kUnknownDevice), kQvDevErrNoDevice);
    QvSI_UpdateEng receiver(At(kReceiver));
    EXPECT_EQ(receiver.Open(QvHWUpdateEngine::kUnknownDevice), kQvDevErrNoDevice);
    // A failed Open leaves no interface behind, and DoUpdate tests for that before anything else.
    EXPECT_EQ(none.DoUpdate(), kQvDevErrNoDevice);
}

TEST_F(SIEngineTest, DetectMapsTheProductIdAndTakesAForcedId)
{
    QvSI_UpdateEng sorn(At(kSorn));
    ASSERT_EQ(sorn.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    EXPECT_EQ(sorn.GetDeviceInfo(0, false).deviceID, kSornId);
    sorn.Detect(0, 0xC0001);
    EXPECT_EQ(sorn.GetDeviceInfo(0, false).deviceID, 0xC0001u);
    EXPECT_EQ(sorn.Close(), kQvOK);
    // A product id outside the table maps to -1.
    QvSI_UpdateEng receiver(At(kReceiver));
    receiver.Detect(0, QvHWUpdateEngine::kUnknownDevice);
    EXPECT_EQ(receiver.GetDeviceInfo(0, false).deviceID, 0xFFFFFFFFu);
    EXPECT_TRUE(receiver.IsSupportedDevice(0x12345));
}

TEST_F(SIEngineTest, FileFiltersByDeviceId)
{
    struct Case {
        u32 deviceID;
        const char* description;
        const char* extension;
    };
    const Case cases[] = {
        {0x80009, "Hushbox QB6 Flash Files", "b6f"},
        {0x8000E, "QB6 Flash Files", "b6f"},
        {0xC0000, "KEL J4 Flash Files", "j4f"},
        {0xC0002, "KEL J4 Flash Files", "j4f"},
        {0x140002, "KEL Sorn500 Flash Files", "kzf"},
        {0x140003, "KEL Sorn Flash Files", "kzf"},
        {0x140004, "KEL Sorn Pro Flash Files", "kzf"},
        {0x140005, "KEL Sorn500 Second Edition Flash Files", "kzf"},
        {0x140006, "KEL Sorn Pro Second Edition Flash Files", "kzf"},
        {0xC0003, "", ""},
    };
    QvSI_UpdateEng engine(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.deviceID);
        engine.Detect(0, c.deviceID);
        // Non-empty starting values show that an id outside the table, here 0xC0003 just past the
        // J4 range, clears both strings.
        QvStringEx description("x");
        QvStringEx extension("x");
        engine.GetFileFilter(description, extension);
        EXPECT_STREQ(static_cast<const char*>(description), c.description);
        EXPECT_STREQ(static_cast<const char*>(extension), c.extension);
    }
}

TEST_F(SIEngineTest, TheRunWritesOlderImagesAndPatchesUnlessKept)
{
    const std::vector<u32> older = Elements(150, 1);
    const std::vector<u32> patches = Elements(40, 2);
    const std::vector<u32> words = Elements(90, 3);
    std::vector<u32> halfWords;
    // Slot 2 takes two-byte words, so the expected data loses its upper halves just as the
    // archive's does: element 0, 0x1DAA6, becomes 0xDAA6.
    for (u32 word : words)
        halfWords.push_back(word & 0xFFFF);
    const std::vector<u32> second = Elements(10, 4);
    // All images carry version 5, so slot 0, at version 9, is written only because the run allows
    // older images.
    const QvEngineBytes archive = ArchiveBytes(
        {{0x10, 0, 4, 5, older}, {0x10, 1, 4, 5, patches}, {0x10, 2, 2, 5, halfWords}, {0x11, 0, 4, 5, second}});
    SimSINodes& nodes = *Nodes("sorn");
    {
        // The run's glue has its driver callback while it writes, and none after.
        QvSI_UpdateEng engine(At(kSorn));
        // Updated on the update thread and read here after the run, hence atomic. It keeps the
        // largest count seen over the writing reports.
        std::atomic<u32> callbacksWhileWriting{0};
        onReport = [&](const QvEngineProgressLog::Report& report) {
            if (report.stage == QvHWUPDATESTAGE_WRITING)
                callbacksWhileWriting = std::max(callbacksWhileWriting.load(), DriverCallbacks(engine));
        };
        EXPECT_EQ(Run(engine, archive, QvHWUPDATEOPTION_KEEPPATCHES), kQvOK);
        // The lambda refers to locals of this block, so it is removed before they end; the next
        // Start would otherwise copy it into its log.
        onReport = nullptr;
        EXPECT_EQ(callbacksWhileWriting.load(), 1u);
        EXPECT_EQ(callbacksAfterRun, 0u);
    }
    EXPECT_EQ(nodes.Slots(0x10).at(0).elements, older);
    EXPECT_EQ(nodes.Slots(0x10).at(1).finishedTransfers, 0u);
    EXPECT_EQ(nodes.Slots(0x10).at(2).elements, halfWords);
    EXPECT_EQ(nodes.Slots(0x11).at(0).elements, second);
    ASSERT_FALSE(progress.empty());
    // A drive knob rewrite would report the saving stage, so this also shows that KEEPPATCHES led
    // to no rewrite here.
    for (const QvEngineProgressLog::Report& report : progress)
        EXPECT_EQ(report.stage, QvHWUPDATESTAGE_WRITING);
    EXPECT_EQ(progress.back().percent, 100u);
    {
        QvSI_UpdateEng engine(At(kSorn));
        EXPECT_EQ(Run(engine, archive, 0), kQvOK);
    }
    EXPECT_EQ(nodes.Slots(0x10).at(1).elements, patches);
}

TEST_F(SIEngineTest, TwoEnginesOnTwoDevicesAtOnceEachWriteTheirOwnImage)
{
    const std::vector<u32> sornImage = Elements(3000, 5);
    const std::vector<u32> twinImage = Elements(3000, 6);
    // The logs are declared before the engines so that they outlive them: an engine's destructor
    // waits for its thread, which may still be reporting into its log.
    QvEngineProgressLog sornLog;
    QvEngineProgressLog twinLog;
    QvSI_UpdateEng sorn(At(kSorn));
    QvSI_UpdateEng twin(At(kTwin));
    Start(sorn, ArchiveBytes({{0x10, 0, 4, 5, sornImage}}), 0, sornLog);
    Start(twin, ArchiveBytes({{0x10, 0, 4, 5, twinImage}}), 0, twinLog);
    EXPECT_EQ(Finish(sorn, sornLog), kQvOK);
    EXPECT_EQ(Finish(twin, twinLog), kQvOK);
    EXPECT_EQ(Nodes("sorn")->Slots(0x10).at(0).elements, sornImage);
    EXPECT_EQ(Nodes("twin")->Slots(0x10).at(0).elements, twinImage);
}

TEST_F(SIEngineTest, NoCodeEndsWithSuccessAndSendsNoFrame)
{
    QvSI_UpdateEng engine(At(kSorn));
    EXPECT_EQ(Run(engine, ArchiveBytes({{0x10, 0, 4, 5, {1}}}), QvHWUPDATEOPTION_NOCODE), kQvOK);
    // DoUpdate returns before the SI run, so the node sees no command even though a valid archive
    // is loaded.
    EXPECT_EQ(Nodes("sorn")->Counters(0x10).commands, 0u);
}

TEST_F(SIEngineTest, WithoutAPayloadTheRunFails)
{
    QvSI_UpdateEng engine(At(kSorn));
    ASSERT_EQ(engine.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // No flash file was loaded, so RunSIUpdate returns this code rather than throwing it. DoUpdate
    // is called directly here and runs on the test's own thread.
    EXPECT_EQ(engine.DoUpdate(), kQvFileErrNotFound);
    EXPECT_EQ(engine.Close(), kQvOK);
}

TEST_F(SIEngineTest, LibraryFailuresBecomeResultsWithOneTraceLine)
{
    const QvEngineBytes good = ArchiveBytes({{0x10, 0, 4, 5, Elements(20, 9)}});
    QvEngineBytes truncated = good;
    // The good archive has 12 bytes of header, 12 for the node, 36 for the image and 80 of
    // elements, 140 in all; cutting it to 137 ends it inside the last element.
    truncated.resize(truncated.size() - 3);
    // Wraps a value as a script that throws a copy of it, keeping its type so that the matching
    // handler is reached. The return type is spelled out because the body has no return statement
    // to deduce it from.
    auto throwing = [](auto error) -> std::function<QvResult()> { return [error]() -> QvResult { throw error; }; };
    auto updateFailure = [&](u32 code) { return throwing(QvUUE::UpdateException(i32(code), "scripted failure")); };
    auto stepFailure = [&](u32 code) { return throwing(QvUUE::UUEResultEx({i32(code), 0})); };
    struct Case {
        const char* name;
        u32 location;
        std::function<QvResult()> validate;  // null: the engine's own
        QvEngineBytes payload;
        u32 result;
        const char* text;  // in the trace line with the result
    };
    // The result and the text can carry different codes: DeviceException(-9) is printed as
    // 0xFFFFFFF7, yet its result is 0x80007002 whatever number the device gave. A library code of
    // 1 gives result 0 and is still traced.
    const Case cases[] = {
        // Provoked through the nodes' faults and the archive.
        {"the node refuses BeginSession", kRefusing, nullptr, good, 0x80007002, "Device reported failure 0xFFFFFFFB"},
        {"the node is silent", kSilent, nullptr, good, 0x80007211, "Update failed with 0x80000004"},
        {"the node reports a width of 5", kWide, nullptr, good, 0x80007203, "Update step failed with 0x80000003"},
        {"a truncated archive", kSorn, nullptr, truncated, 0x80000000, "Truncated update archive"},
        // Each row of the mapping, thrown while the archive is checked.
        {"a device exception", kSorn, throwing(QvUUE::DeviceException(-9)), good, 0x80007002,
         "Device reported failure 0xFFFFFFF7"},
        {"no session", kSorn, updateFailure(0x80000001), good, 0x80007213, "scripted failure"},
        {"code 0x80000002", kSorn, updateFailure(0x80000002), good, 0x80000005, "scripted failure"},
        {"another device", kSorn, updateFailure(0x80000003), good, 0x80007203, "scripted failure"},
        {"a time-out", kSorn, updateFailure(0x80000004), good, 0x80007211, "scripted failure"},
        {"no reply", kSorn, stepFailure(0x80000005), good, 0x80007211, "Update step failed with 0x80000005"},
        {"a device failure code", kSorn, stepFailure(0x80000006), good, 0x80007002,
         "Update step failed with 0x80000006"},
        {"out of memory", kSorn, updateFailure(0x80000007), good, 0x80000001, "scripted failure"},
        {"a refused send", kSorn, stepFailure(0x80000008), good, 0x80007104, "Update step failed with 0x80000008"},
        {"cancelled, any other negative code", kSorn, updateFailure(0x80000009), good, 0x80000000, "scripted failure"},
        {"a code that is not negative", kSorn, updateFailure(1), good, 0, "scripted failure"},
        {"another exception", kSorn, throwing(std::runtime_error("Invalid file format!")), good, 0x80000000,
         "Invalid file format!"},
        {"the archive refused with a result", kSorn, [] { return kQvHWErrCorruptFile; }, good, u32(kQvHWErrCorruptFile),
         "archive refused"},
        {"anything else thrown", kSorn, throwing(7), good, 0x80000000, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated node's counter runs on through the cases, so each is compared with its
        // value just before the run.
        const u32 commandsBefore = Nodes("sorn")->Counters(0x10).commands;
        std::unique_ptr<QvSI_UpdateEng> engine = c.validate
                                                     ? std::make_unique<ScriptedEngine>(At(c.location), c.validate)
                                                     : std::make_unique<QvSI_UpdateEng>(At(c.location));
        QvCaptureSink trace;
        EXPECT_EQ(u32(Run(*engine, c.payload, 0)), c.result);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(c.result));
        std::vector<std::string> lines;
        for (const std::string& line : trace.LinesAtLevel(2)) {
            if (line.find("SI update failed") != std::string::npos)
                lines.push_back(line);
        }
        // Asserted because lines[0] is read next; a miss here ends the test, including the
        // remaining cases.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(code), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
        // Applies to the Sorn cases alone, as the faulty nodes must receive frames before they can
        // fail.
        if (c.location == kSorn) {
            EXPECT_EQ(Nodes("sorn")->Counters(0x10).commands, commandsBefore) << "no frame before the archive is read";
        }
        // The run's glue took its driver callback away, failed as it did.
        EXPECT_EQ(callbacksAfterRun, 0u);
    }
}

TEST(SIProgressGlueTest, ImagesShareTheWritingStage)
{
    std::vector<u32> percents;
    QvSIProgressGlue glue([&](u32 percent) { percents.push_back(percent); });
    // Before BeginImage the defaults are image 0 of 1, so 1 of 2 gives 50.
    glue.Progress(1, 2, false);
    glue.BeginImage(1, 2);
    // The second of two images, half sent: (1 + 0.5) / 2 gives 75.
    glue.Progress(50, 100, false);
    glue.Progress(0, 1, true);
    // A zero total counts as nothing sent: (1 + 0) / 2 gives 50.
    glue.Progress(5, 0, false);
    glue.Status("ignored");
    EXPECT_FALSE(glue.IsCancelled());
    EXPECT_EQ(percents, (std::vector<u32>{50, 75, 50}));
}

}  // namespace
