// The main window's USB firmware flow with the scripted engine: one table of
// devices (id and USB product), scripted engine answers and user answers
// against the boxes and windows shown in order, whether the image was
// loaded, the release version handed to a server-assisted engine and the
// options the engine runs with. Behind every row's job waits a second job
// that ends at once: the queue empties only when the flow ended its job and
// asked for the next. After every row no job is left and every engine made
// is deleted.
#include "DeviceNameTable.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDlgCtrlTyped.h"
#include "QvErrorText.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateCodes.h"
#include "QvMessageBox.h"
#include "QvScriptedUpdateEngine.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrEngineMaker.h"
#include "QvTndrHWDeviceSource.h"
#include "QvWindowTestDriver.h"
#include "usb/QvUSBDevice.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFiles = QV_FLASH_FLOW_FILES;
constexpr u32 kAutoReboot = QvHWUPDATEOPTION_AUTOREBOOT;
constexpr u32 kReleaseVersion = 0x01100000;  // 1.10
constexpr const char* kItem = "USB Firmware";
constexpr u16 kServerProduct = 0x4650;  // a product whose USB firmware the server writes
constexpr u16 kNoUSB = 0;

constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
constexpr const char* kNoConnection =
    "Could not establish a connection to the %s.\n\nPlease check your USB cable connections.\n\nIf the device is "
    "plugged in, try disconnecting then reconnecting the USB cable.";
constexpr const char* kNoFile = "No file is loaded.";
constexpr const char* kLost =
    "Communication with the %s has been lost.\n\nMake sure the cables are still connected and try again.";
constexpr const char* kIncompatible = "The file is not compatible with your %s.";
constexpr const char* kUpdateMode = "Failed to set the %s into update mode.";
constexpr const char* kStartFailed = "Failed to start update.";
constexpr const char* kOpenFailed = "Failed to open downloaded file.";
constexpr const char* kLatest = "\nMake sure you are using the latest version of Quorvel Tandrel.";
constexpr const char* kEULA = "[EULABox]";
constexpr const char* kStartAlert = "[AlertHWUpdate]";
constexpr const char* kStartAlert2 = "[AlertHWUpdate2]";

// The system's message boxes: each text (with its reason part) is recorded
// and answered with the first button.
using Alerts = QvRecordedAlerts;

// What a row's scripted engine does.
struct EngineScript {
    std::vector<QvResult> open{};
    QvResult detectResult = kQvOK;
    bool throughServer = false;  // the engine's device is written by the server
    bool allowOtherDevice = true;
};

// Hands out a scripted engine wherever the program's maker would make one,
// and notes what it was asked. Its runs end as cancelled, so the completion
// only closes it and ends the job.
class ScriptedMaker : public IQvTndrEngineMaker {
public:
    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32, const QvTndrEngineSite*) override { return nullptr; }
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool fromServer, u16 product,
                                                            const QvTndrEngineSite* site) override
    {
        asked.emplace_back(fromServer, product);
        sawDevice = site != nullptr && site->device != nullptr;
        if (FindUsbFirmwareEngineClass(fromServer, product) == nullptr)
            return nullptr;
        auto engine = std::make_unique<QvScriptedUpdateEngine>(script.allowOtherDevice);
        const u32 flags = script.throughServer ? QvHWUpdateEngine::kDeviceThroughServer : 0;
        engine->ScriptDetect({flags, deviceId, 0x01000000, script.detectResult});
        engine->ScriptOpen(script.open);
        engine->ScriptUpdate(kQvErrCancelled);
        engine->HoldUpdateAt(gate);
        logs.push_back(engine->Log());
        return engine;
    }

    EngineScript script;
    u32 deviceId = 0;
    QvUpdateGate* gate = nullptr;
    std::vector<std::pair<bool, u16>> asked;
    bool sawDevice = false;
    std::vector<std::shared_ptr<QvScriptedEngineLog>> logs;
};

struct DeviceSetup {
    u32 id = 0;
    u16 product = kNoUSB;  // the USB description's product; kNoUSB: none
};

struct FlowCase {
    const char* name = "";
    DeviceSetup device{};
    EngineScript engine{};
    const char* file = "any_110";  // in the fixtures folder; "damaged", or "missing" (a path that is no file)
    std::vector<std::string> windowClicks{};  // for windows of the interface file, in order
    std::vector<std::string> shown{};         // boxes and windows, in order
    bool started = false;                     // the engine ran
    u32 runOptions = 0;
};

std::vector<FlowCase> FlowCases()
{
    const std::string accept = "EULABox.accept XEUL.3";
    const std::string start = "XHWU.2";
    const std::vector<std::string> agree = {accept, start};
    // clang-format off
    return {
        {"server-assisted: no image loaded, the release's version", {0x140000, kServerProduct},
         {.throughServer = true}, "missing", agree, {kEULA, kStartAlert2}, true, 0},
        {"floor unit 0x5057: the image loaded and started", {0x140000, 0x5057}, {}, "any_110", agree,
         {kEULA, kStartAlert2}, true, 0},
        {"floor unit 0x5058", {0x140001, 0x5058}, {}, "any_110", agree, {kEULA, kStartAlert2}, true, 0},
        {"USB interface 0x534D under a Lyrant guitar", {0x70005, 0x534D}, {}, "any_110", agree,
         {kEULA, kStartAlert}, true, 0},
        {"AUTOREBOOT for 0x80009", {0x80009, 0x5057}, {}, "any_110", agree, {kEULA, kStartAlert}, true, kAutoReboot},
        {"AUTOREBOOT for 0x8000E", {0x8000E, 0x534D}, {}, "any_110", agree, {kEULA, kStartAlert}, true,
         kAutoReboot},
        {"no AUTOREBOOT for the PL49 0x80004", {0x80004, 0x5057}, {}, "any_110", agree, {kEULA, kStartAlert}, true,
         0},
        {"no USB description", {0x140000, kNoUSB}, {}, "any_110", {}, {kNoEngine}},
        {"a product without a USB engine", {0x150001, 0x5151}, {}, "any_110", {}, {kNoEngine}},
        {"agreement declined", {0x140000, 0x5057}, {}, "any_110", {"XEUL.3"}, {kEULA}},
        {"Open fails", {0x140000, 0x5057}, {.open = {kQvHWErrNoAnswer}}, "any_110", {accept},
         {kEULA, kNoConnection}},
        {"a damaged image", {0x140000, 0x5057}, {}, "damaged", {accept}, {kEULA, "load"}},
        {"start: the server's device without an image", {0x140000, kServerProduct}, {}, "missing", {accept},
         {kEULA, kNoFile}},
        {"start: the device no longer answers", {0x70005, 0x534D}, {.open = {kQvOK}, .detectResult = kQvHWErrNoAnswer},
         "any_110", {accept}, {kEULA, kLost}},
        {"start: an image for another device", {0x140000, 0x5057}, {.allowOtherDevice = false}, "gs70_150001",
         {accept}, {kEULA, kIncompatible}},
        {"start: the start alert cancelled", {0x140000, 0x5057}, {}, "any_110", {accept, "XHWU.3"},
         {kEULA, kStartAlert2}},
    };
    // clang-format on
}

class USBFlashFlowTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        // An agreement that names its product.
        const std::string list = home / "eula.xml";
        ASSERT_TRUE(QvWriteTestFile(list, "<tandrel><eula>Terms of $PRODUCT.</eula></tandrel>"));
        ASSERT_EQ(app.GetReleaseDB().LoadXML(list.c_str()), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        UseEngineMaker(&maker);
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
        damaged = home / "damaged.img";
        ASSERT_TRUE(QvWriteTestFile(damaged, "FORM but not a flash image"));
    }

    void TearDown() override
    {
        EndWindow();
        app.GetHWMgr().ConnectDevice(nullptr);
        EndApplication();
    }

    // Makes the device current on a USB description of the product.
    void Connect(const DeviceSetup& setup)
    {
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = setup.id;
        record.version = 0x01000000;
        QvUSBDevice* usb = nullptr;
        if (setup.product != kNoUSB) {
            QvUSBINFO info;
            info.vendorId = 0x1B6E;
            info.productId = setup.product;
            usbDevices.push_back(std::make_unique<QvUSBDevice>(info));
            usb = usbDevices.back().get();
        }
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(usb, QvStringEx(), QvStringEx(), &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
        maker.deviceId = setup.id;
    }

    std::unique_ptr<JOB> MakeJob(const char* file, u32 type = 2)
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = kItem;
        entry.type = type;
        QvTndrReleaseDB::RELEASE release;
        release.id = 811;
        release.version = kReleaseVersion;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        const std::string name = file;
        job->LocalPath = name == "damaged"   ? damaged.c_str()
                         : name == "missing" ? (home / "no-such-image.img").c_str()
                                             : (kFiles + "/" + name + ".img").c_str();
        return job;
    }

    // A job that ends at once when dispatched: it leaves the queue only when
    // the job before it asked for the next.
    std::unique_ptr<JOB> Follower()
    {
        constexpr u32 kNoFlow = 99;
        return MakeJob("any_110", kNoFlow);
    }

    std::string Expected(const std::string& text)
    {
        if (text.find("%s") != std::string::npos)
            return static_cast<const char*>(window->FormatDeviceText(text.c_str()));
        return text;
    }

    // The product name the agreement shows.
    static std::string AgreementProduct(const std::string& pane)
    {
        const std::string prefix = "Terms of ";
        if (pane.rfind(prefix, 0) != 0 || pane.size() < prefix.size() + 1)
            return pane;
        return pane.substr(prefix.size(), pane.size() - prefix.size() - 1);
    }

    QvTndrHWDeviceSource devices{app};
    std::vector<std::unique_ptr<QvUSBDevice>> usbDevices;
    ScriptedMaker maker;
    std::vector<std::string>& shown = Alerts::shown;  // the alerts, and the windows between them
    std::vector<std::string> agreements;
    std::string damaged;
};

TEST_F(USBFlashFlowTest, StepsByDeviceAndAnswer)
{
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.name);
        Connect(c.device);
        shown.clear();
        agreements.clear();
        maker.script = c.engine;
        maker.asked.clear();
        QvUpdateGate gate;
        maker.gate = &gate;
        size_t click = 0;
        for (const std::string name : {"EULABox", "AlertHWUpdate", "AlertHWUpdate2"}) {
            const auto count = std::count(c.shown.begin(), c.shown.end(), "[" + name + "]");
            for (auto n = count - count; n < count; ++n) {
                driver->ExpectModal(name, [this, &c, &click, name](GtkWindow* shownWindow) {
                    shown.push_back("[" + name + "]");
                    if (name == "EULABox") {
                        QvDlgCtrl_Edit pane;
                        pane.Attach(driver->FindControl(shownWindow, "XEUL.1"));
                        QvStringEx text;
                        EXPECT_EQ(pane.GetText(text), kQvOK);
                        pane.Detach();
                        agreements.push_back(AgreementProduct(static_cast<const char*>(text)));
                    }
                    if (click >= c.windowClicks.size())
                        return;
                    std::istringstream ids(c.windowClicks[click++]);
                    for (std::string id; ids >> id;)
                        EXPECT_TRUE(driver->Click(driver->FindControl(shownWindow, id))) << id;
                });
            }
        }
        window->QueueJob(MakeJob(c.file));
        window->QueueJob(Follower());
        if (c.started) {
            ASSERT_TRUE(driver->WaitUntil([&] { return gate.IsWaiting(); }));
            ASSERT_NE(window->GetCurrentJob(), nullptr);
            EXPECT_EQ(window->GetLastStage(), -1);
            gate.Open();
        }
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }));
        driver->PumpFor(20);

        ASSERT_EQ(shown.size(), c.shown.size()) << testing::PrintToString(shown);
        for (size_t i = 0; i < shown.size(); ++i) {
            if (c.shown[i] == "load")
                EXPECT_EQ(shown[i].rfind(std::string(kOpenFailed) + "\n\nReason: ", 0), 0u) << shown[i];
            else
                EXPECT_EQ(shown[i], Expected(c.shown[i]));
        }
        // The agreement names the model and the item; a Lyrant guitar behind
        // the USB interface is named as the interface.
        const u32 model = (c.device.id >> 16 & 0x7F) == 0x07 && c.device.product == 0x534D ? 0x700001 : c.device.id;
        for (const std::string& product : agreements)
            EXPECT_EQ(product, std::string(GetMIDIDeviceName(model)) + " " + kItem);

        // The engine is asked for with the device's server attribute and
        // product; a device without a USB description asks for none.
        if (c.device.product == kNoUSB) {
            EXPECT_TRUE(maker.asked.empty());
        } else {
            ASSERT_EQ(maker.asked.size(), 1u);
            EXPECT_EQ(maker.asked[0], std::make_pair(c.device.product == kServerProduct, c.device.product));
            EXPECT_TRUE(maker.sawDevice);
        }
        if (c.started) {
            ASSERT_EQ(maker.logs.size(), 1u);
            EXPECT_EQ(maker.logs[0]->Get().runOptions, std::vector<u32>{c.runOptions});
        }
        // Only the server-assisted engine is told the release's version.
        for (const auto& log : maker.logs) {
            const QvScriptedEngineLog::Record record = log->Get();
            if (c.device.product == kServerProduct) {
                EXPECT_EQ(record.releaseVersion, std::optional<u32>(kReleaseVersion));
            } else {
                EXPECT_FALSE(record.releaseVersion.has_value());
            }
            EXPECT_TRUE(record.deleted);
            if (!c.started) {
                EXPECT_TRUE(record.runOptions.empty());
            }
            // Opened with no forced id, when it got that far.
            for (const u32 forced : record.openForcedIDs)
                EXPECT_EQ(forced, QvHWUpdateEngine::kUnknownDevice);
        }
        EXPECT_NE(window->GetUSBCallbackID(), 0u);
        maker.logs.clear();
    }
}

// The server's attribute wins over the products of the other two engines,
// in the program's own maker; a maker without a site gives an engine only
// for its file filter.
TEST_F(USBFlashFlowTest, TheServerAttributeWinsInTheProgramsMaker)
{
    QvTndrEngineMaker programMaker(app);
    struct Choice {
        bool fromServer;
        u16 product;
        bool made;
        bool serverRelease;
    };
    const Choice choices[] = {
        {true, 0x5057, true, true},    {true, 0x534D, true, true},   {true, 0x5058, true, true},
        {false, 0x5057, true, false},  {false, 0x5058, true, false}, {false, 0x534D, true, false},
        {false, 0x5151, false, false}, {false, 0, false, false},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(testing::Message() << choice.fromServer << " " << std::hex << choice.product);
        const auto engine = programMaker.MakeUsbFirmwareEngine(choice.fromServer, choice.product, nullptr);
        EXPECT_EQ(engine != nullptr, choice.made);
        EXPECT_EQ(dynamic_cast<IQvHWServerRelease*>(engine.get()) != nullptr, choice.serverRelease);
    }
}

// The boxes of a failed start and a failed load, for every start result of
// the table, some of which the scripted engine cannot give.
TEST_F(USBFlashFlowTest, StartAndLoadFailureTexts)
{
    Connect({0x140000, 0x5057});
    struct Row {
        QvResult result;
        const char* text;  // null: no box
    };
    const Row rows[] = {
        {kQvHWErrNoFlashFile, kNoFile},       {kQvHWErrNotDetected, kLost},
        {kQvHWErrOtherDevice, kIncompatible}, {kQvHWErrUpdateModeFailed, kUpdateMode},
        {kQvHWErrThreadStart, kStartFailed},  {kQvErrCancelled, nullptr},
        {kQvHWErrCorruptFile, kStartFailed},  {kQvErrFailure, kStartFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << u32(row.result));
        shown.clear();
        window->ShowStartFailure(row.result);
        if (row.text == nullptr) {
            EXPECT_TRUE(shown.empty());
        } else {
            EXPECT_EQ(shown, std::vector<std::string>{Expected(row.text)});
        }
    }
    // A load refused as made for another device hints at a newer program.
    shown.clear();
    window->ShowLoadFailure(kQvHWErrOtherDevice);
    window->ShowLoadFailure(kQvHWErrCorruptFile);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::string(kOpenFailed) + kLatest +
                            "\n\nReason: " + static_cast<const char*>(QvErrorToString(kQvHWErrOtherDevice)));
    EXPECT_EQ(shown[1].rfind(std::string(kOpenFailed) + "\n\nReason: ", 0), 0u) << shown[1];
}

}  // namespace
