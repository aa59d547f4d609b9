// Bundle save and load end to end on the simulated world: a ZR device
// (0x30002 at 1.05 over MIDI) with tones of its own, the window's Save
// Bundle and Load Bundle commands answered as the user would, the ZR engine
// reading and writing the device's tone memory, and the device's tones read
// from its dump afterwards; a J4 device (0xC0002) behind the simulated
// driver, whose memory a save and a load through the SI engine give back.
// Then the faults: the device unplugged during a
// save, and a full disk while the bundle is written, each leaving an
// earlier bundle of the same name whole. The calendar is pinned to
// 1 November 2018.
#include "DeviceNameTable.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvErrorText.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvJ4MemoryFile.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvScopedFaults.h"
#include "QvSimTestWorld.h"
#include "QvTestDisplay.h"
#include "QvTndrEngineMaker.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"
#include "SimKernelDriver.h"
#include "SimRDCIMemory.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"
#include "support/QvZRToneFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr i64 kFirstNovember2018 = 1541073600;  // 12:00 UTC
constexpr u32 kZR = 0x30002;
// The engine's reply waits stay long enough for a loaded machine.
constexpr double kWorldScale = 0.05;

using Alerts = QvRecordedAlerts;

// The tone memory of a fixture of the ZR generator: every tone named by its
// fixture's prefix and its number.
std::string ToneMemory(const char* fixture)
{
    return QvZRToneMemory(std::string(QV_ZR_TONE_FIXTURES) + "/" + fixture);
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// Records what the Bundles page shows when a box comes up ("label|fraction"),
// then answers it as QvRecordedAlerts does.
struct PageAtBox {
    static inline GtkWidget* label = nullptr;
    static inline GtkWidget* bar = nullptr;
    static inline std::vector<std::string> seen;
    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow* parent)
    {
        if (label != nullptr && bar != nullptr)
            seen.push_back(std::string(gtk_label_get_text(GTK_LABEL(label))) + "|" +
                           std::to_string(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar))));
        return Alerts::Run(alert, parent);
    }
};

// One value the bar was given during a job, with the label beside it.
struct BarValue {
    double fraction;
    std::string label;
};

class BundleEndToEndTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        // The first world stands before start-up opens the MIDI system.
        Open([this] { LaunchWorld(ToneMemory("a"), "dump-a"); }, [this] { ConnectZR(); });
    }

    // Starts the program over the world launch makes, makes its device
    // current with connect, and opens the window, its boxes recorded.
    void Open(const std::function<void()>& launch, const std::function<void()>& connect)
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        QvClock::PinCalendarTime(kFirstNovember2018);
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_TRUE(ShowWindow(&devices));
        Alerts::Reset();
        PageAtBox::label = driver->FindControl(Window(), "7PN3.10");
        PageAtBox::bar = driver->FindControl(Window(), "7PN3.11");
        PageAtBox::seen.clear();
        RunAlerts(&PageAtBox::Run);
        tones = static_cast<const char*>(app.GetTonesFolder());
        model = GetMIDIDeviceName(app.GetHWMgr().GetDevice().GetDeviceID());
    }

    void TearDown() override
    {
        EndWindow();
        app.GetHWMgr().ConnectDevice(nullptr);
        EndApplication();
        QvClock::PinCalendarTime(kPinnedTime);
    }

    // A world with the ZR device holding memory as its tones, which it dumps
    // into folder when the world ends; the device made current.
    void StartWorld(const std::string& memory, const std::string& folder, u32 replyDelayMs = 0)
    {
        app.GetHWMgr().ConnectDevice(nullptr);
        ASSERT_NO_FATAL_FAILURE(LaunchWorld(memory, folder, replyDelayMs));
        ASSERT_NO_FATAL_FAILURE(ConnectZR());
    }
    void LaunchWorld(const std::string& memory, const std::string& folder, u32 replyDelayMs = 0)
    {
        world.reset();
        const std::string toneFile = home / (folder + ".tones");
        ASSERT_TRUE(QvWriteTestFile(toneFile, memory));
        const std::string scenario =
            "<quorvel-sim>\n<device id=\"zr\">\n<midi model=\"zr-flash\" device-id=\"0x030002\" version=\"1.05\" "
            "store-ms=\"20\" reply-delay-ms=\"" +
            std::to_string(replyDelayMs) + "\" tones=\"" + toneFile + "\" dump=\"" + (home / folder) +
            "\">\n<platform-port device=\"ZR\" source=\"ZR Out\" destination=\"ZR In\" stays=\"false\"/>\n"
            "</midi>\n</device>\n</quorvel-sim>\n";
        ASSERT_TRUE(QvMainWindowTest::StartWorld(scenario));
    }
    // The world's device made current, as the port scan finds it.
    void ConnectZR() { ASSERT_TRUE(ConnectPortDevice("ZR:ZR Out", "ZR:ZR In", kZR)); }

    // Ends the world; the device's tone memory as it dumped it.
    std::string EndWorld(const std::string& folder)
    {
        app.GetHWMgr().ConnectDevice(nullptr);
        world.reset();
        return QvReadTestFile(home / (folder + "/tones.bin")).value_or("(missing)");
    }

    bool Idle() const
    {
        return window->GetCurrentJob() == nullptr && window->GetJobQueue().empty() && window->GetEventNesting() == 0;
    }
    std::string BundleStatus() const
    {
        GtkWidget* label = driver->FindControl(Window(), "7PN3.10");
        return label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
    }
    // Saves through the window's command: the dialog's proposal noted, and
    // name (empty: the proposal) chosen; when replace is set the dialog's
    // question about the existing file is answered Replace.
    void Save(const std::string& name, bool replace = false)
    {
        driver->ExpectModal("Save As", [this, name, replace](GtkWindow* dialog) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gchar* current = gtk_file_chooser_get_current_name(chooser);
            proposed = current != nullptr ? current : "";
            g_free(current);
            if (!name.empty())
                gtk_file_chooser_set_current_name(chooser, name.c_str());
            if (replace) {
                const std::string question = "A file named “" + (name.empty() ? proposed : name) +
                                             "” already exists.  Do you want to replace it?";
                driver->ExpectModal(question, [this](GtkWindow* question) {
                    EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(question),
                                                                                 GTK_RESPONSE_ACCEPT)));
                });
            }
            EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
        });
        static_cast<void>(window->OnCommand(QvFourCC("7TSB")));
    }

    // Loads path through the window's command, answering the confirmation.
    void Load(const std::string& path, const char* answer)
    {
        Alerts::answers = {answer};
        driver->ExpectModal("Open", [this, path](GtkWindow* dialog) { EXPECT_TRUE(driver->ChooseFile(dialog, path)); });
        static_cast<void>(window->OnCommand(QvFourCC("7TLB")));
    }

    // Waits for the job's end, noting the stage texts, whether the bar
    // moved between its ends and, with values, every value it was given.
    bool WaitForEnd(std::set<std::string>* stages = nullptr, bool* barMoved = nullptr, const char* shot = nullptr,
                    std::vector<BarValue>* values = nullptr)
    {
        // Every value the bar is given, as it is given: polling could miss
        // a whole run on a busy machine.
        struct Watch {
            bool moved = false;
            GtkWidget* label = nullptr;
            std::vector<BarValue>* values = nullptr;
        } watch{false, driver->FindControl(Window(), "7PN3.10"), values};
        GtkWidget* bar = driver->FindControl(Window(), "7PN3.11");
        const gulong handler =
            g_signal_connect(bar, "notify::fraction", G_CALLBACK(+[](GObject* progress, GParamSpec*, gpointer context) {
                                 auto* seen = static_cast<Watch*>(context);
                                 const double fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress));
                                 if (fraction > 0 && fraction < 1)
                                     seen->moved = true;
                                 if (seen->values != nullptr)
                                     seen->values->push_back({fraction, gtk_label_get_text(GTK_LABEL(seen->label))});
                             }),
                             &watch);
        bool shotTaken = false;
        const bool ended = driver->WaitUntil(
            [&] {
                if (stages != nullptr && !BundleStatus().empty())
                    stages->insert(BundleStatus());
                if (watch.moved && shot != nullptr && !shotTaken) {
                    shotTaken = true;
                    driver->SaveScreenshot(Window(), shot);
                }
                return Idle();
            },
            120000);
        g_signal_handler_disconnect(bar, handler);
        if (barMoved != nullptr)
            *barMoved = watch.moved;
        return ended;
    }

    // The bar of one job moves forward only, from its first value above
    // zero until it is first full, and it is full first on the job's
    // finished label; the outcome's box finds that label over a full bar.
    static void ExpectBarFollowsTheJob(const std::vector<BarValue>& values, const std::string& finished)
    {
        const auto start = std::find_if(values.begin(), values.end(), [](const BarValue& v) { return v.fraction > 0; });
        const auto full = std::find_if(start, values.end(), [](const BarValue& v) { return v.fraction >= 1; });
        ASSERT_NE(full, values.end()) << "the bar was never full";
        EXPECT_EQ(full->label, finished) << "the bar was full while the job ran";
        for (auto value = start; value != full && value + 1 != values.end(); ++value)
            EXPECT_GE((value + 1)->fraction, value->fraction)
                << "went back at \"" << (value + 1)->label << "\" after \"" << value->label << "\"";
        ASSERT_FALSE(PageAtBox::seen.empty());
        EXPECT_EQ(PageAtBox::seen.back(), finished + "|" + std::to_string(1.0));
    }

    std::string Reason(const char* text, QvResult code)
    {
        return std::string(text) + "\n\nReason: " + static_cast<const char*>(QvErrorToString(code));
    }

    QvScopedTimeScale worldScale{kWorldScale};
    QvTndrHWDeviceSource devices{app};
    std::string tones;
    std::string model;
    std::string proposed;
};

// Device A's tones saved under the day's name, device B's under "(2)"; the
// bundle of A loaded into B leaves B holding A's tones. A load answered No
// changes nothing.
TEST_F(BundleEndToEndTest, SavedTonesLoadIntoAnotherDevice)
{
    const std::string memoryA = ToneMemory("a");
    const std::string memoryB = ToneMemory("b");
    ASSERT_FALSE(memoryA.empty());
    ASSERT_FALSE(memoryB.empty());
    const std::string day = model + "-2018-Nov-01";

    Save("");
    std::set<std::string> stages;
    bool barMoved = false;
    std::vector<BarValue> values;
    ASSERT_TRUE(WaitForEnd(&stages, &barMoved, "BundleFlow-saving", &values));
    driver->SaveScreenshot(Window(), "BundleFlow-saved");
    ExpectBarFollowsTheJob(values, "Bundle saved.");
    EXPECT_EQ(proposed, day + ".qvb");
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{"Bundle save successful."});
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_TRUE(barMoved);
    EXPECT_FALSE(stages.empty()) << "the bundles page showed the engine's stages";
    const std::string bundleA = tones + day + ".qvb";
    ASSERT_TRUE(QvFileSystem::GetInstance()->FileExists(bundleA.c_str()));
    EXPECT_EQ(EndWorld("dump-a"), memoryA) << "a save leaves the device's tones as they were";

    ASSERT_NO_FATAL_FAILURE(StartWorld(memoryB, "dump-b"));
    Alerts::shown.clear();
    Save("");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(proposed, day + "(2).qvb");
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{"Bundle save successful."});

    // No: nothing is sent, the device keeps its tones.
    Alerts::shown.clear();
    Load(bundleA, "No");
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Alerts::shown.size(), 1u);

    Alerts::shown.clear();
    Load(bundleA, "Yes");
    stages.clear();
    barMoved = false;
    values.clear();
    PageAtBox::seen.clear();
    ASSERT_TRUE(WaitForEnd(&stages, &barMoved, "BundleFlow-loading", &values));
    driver->SaveScreenshot(Window(), "BundleFlow-loaded");
    ExpectBarFollowsTheJob(values, "Bundle loaded.");
    ASSERT_EQ(Alerts::shown.size(), 2u);
    EXPECT_EQ(Alerts::shown[1], "Bundle upload successful.");
    EXPECT_TRUE(barMoved);
    EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);

    // Every tone of B's layout is A's as the bundle carries it, byte for
    // byte; the others stay B's.
    const std::string loaded = EndWorld("dump-b");
    ASSERT_EQ(loaded.size(), memoryB.size());
    for (u32 tone = 0; tone < kZRToneCount; ++tone) {
        const std::string expected =
            QvZRInOldestLayout(tone) ? QvZRDocumentTone(memoryA, tone) : QvZRTone(memoryB, tone);
        EXPECT_TRUE(QvZRTone(loaded, tone) == expected)
            << "tone " << tone << " is " << QvZRToneName(loaded, tone) << ", not " << expected.substr(0, 16);
    }
}

// The device unplugged during a save, and a full disk while the bundle is
// written: "Bundle save failed." with the reason, the earlier bundle of that
// name byte for byte as it was, and no other file left in the tones folder.
TEST_F(BundleEndToEndTest, AFailedSaveLeavesTheEarlierBundleWhole)
{
    const std::string name = "kept.qvb";
    const std::string path = tones + name;
    const std::string earlier = "an earlier bundle of this name";
    ASSERT_TRUE(QvWriteTestFile(path, earlier));
    const std::set<std::string> before = FilesIn(tones);

    // A full disk: every write fails.
    {
        QvScopedFaults full(qvfs::FaultHooks{[](int, std::size_t, std::int64_t) { return ENOSPC; }, nullptr});
        Save(name, true);
        ASSERT_TRUE(WaitForEnd());
    }
    ASSERT_EQ(Alerts::shown.size(), 1u);
    EXPECT_EQ(Alerts::shown[0].rfind("Bundle save failed.\n\nReason: ", 0), 0u) << Alerts::shown[0];
    EXPECT_TRUE(QvFailed(window->GetEngineResult()));
    EXPECT_TRUE(QvReadTestFile(path).value_or("") == earlier) << "the earlier bundle changed";
    EXPECT_EQ(FilesIn(tones), before);

    // The device, slow to answer, unplugged as the bar first moves.
    ASSERT_NO_FATAL_FAILURE(StartWorld(ToneMemory("a"), "dump-unplug", 100));
    Alerts::shown.clear();
    struct Unplugger {
        std::function<bool()> unplug;
        bool unplugged = false;
    } unplugger{[this] {
        driver->SaveScreenshot(Window(), "BundleFlow-unplugging");
        return world->World().Unplug("zr");
    }};
    GtkWidget* bar = driver->FindControl(Window(), "7PN3.11");
    const gulong watch =
        g_signal_connect(bar, "notify::fraction", G_CALLBACK(+[](GObject* progress, GParamSpec*, gpointer context) {
                             auto* state = static_cast<Unplugger*>(context);
                             const double fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress));
                             if (!state->unplugged && fraction > 0 && fraction < 1)
                                 state->unplugged = state->unplug();
                         }),
                         &unplugger);
    Save(name, true);
    const bool ended = driver->WaitUntil([&] { return unplugger.unplugged && Idle(); }, 120000);
    g_signal_handler_disconnect(bar, watch);
    ASSERT_TRUE(ended);
    driver->SaveScreenshot(Window(), "BundleFlow-save-failed");
    ASSERT_EQ(Alerts::shown.size(), 1u);
    EXPECT_EQ(Alerts::shown[0].rfind("Bundle save failed.\n\nReason: ", 0), 0u) << Alerts::shown[0];
    EXPECT_TRUE(QvReadTestFile(path).value_or("") == earlier) << "the earlier bundle changed";
    EXPECT_EQ(FilesIn(tones), before);
    EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
}

// A J4 device behind the simulated driver: its memory saved to a memory
// file through the window and loaded back after the device's blocks were
// overwritten gives back the same tone store. The SI engine closes its
// driver service at each end: the next run opens it again.
class J4BundleEndToEndTest : public BundleEndToEndTest {
protected:
    void SetUp() override
    {
        Open(
            [this] {
                world.emplace(R"(<quorvel-sim>
<device id="j4">
  <usb product="0x414C" location="0x33000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-9" dsp-version="0x02000000" memory-blocks="j4.bin"/>
</device>
</quorvel-sim>
)");
                ASSERT_TRUE(world->Started()) << world->Error();
            },
            [this] { ConnectJ4(); });
    }

    // The J4 device as the USB list has it, made current.
    void ConnectJ4() { ASSERT_TRUE(ConnectUSBDevice(0x414C, 0xC0002)); }

    static SimRDCIMemory& Memory() { return *SimKernelDriver::Of("j4")->RDCIMemory(); }
    static std::vector<u8> Pattern(u32 seed)
    {
        std::vector<u8> bytes(kQvRDCIBlockBytes);
        for (u32 i = 0; i < bytes.size(); ++i)
            bytes[i] = u8((i * 31 + seed * 7) ^ seed) | 1;
        return bytes;
    }

    // The device's replies within its window on a busy machine.
    QvScopedTimeScale replyScale{kQvTestTimeScale * 10};
};

TEST_F(J4BundleEndToEndTest, ASavedMemoryFileLoadsBackTheSameToneStore)
{
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        ASSERT_TRUE(Memory().SetBlock(n, Pattern(n)));
    Save("");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(proposed, std::string(GetMIDIDeviceName(0xC0002)) + "-2018-Nov-01.j4m");
    ASSERT_EQ(Alerts::shown, std::vector<std::string>{"Bundle save successful."});
    const std::string saved = tones + proposed;
    EXPECT_EQ(QvReadTestFile(saved).value_or("").size(), kQvJ4MFileBytes);

    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        ASSERT_TRUE(Memory().SetBlock(n, Pattern(n + 500)));
    Alerts::shown.clear();
    Load(saved, "Yes");
    ASSERT_TRUE(WaitForEnd());
    driver->SaveScreenshot(Window(), "BundleFlow-j4-loaded");
    ASSERT_EQ(Alerts::shown.size(), 2u);
    EXPECT_EQ(Alerts::shown[1], "Bundle upload successful.");
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        EXPECT_TRUE(Memory().Block(n) == Pattern(n)) << "block " << n;
}

}  // namespace
