// Tones kept across a flash update on the simulated world: a ZR device
// (0x30002 at 1.05 over MIDI, or at 1.02 flashed to the other tone layout
// of 1.10) from the ZR fixture generator, its firmware
// job answered as the user would with the tone choice's save and keep, the
// ZR engine saving the device's tones into a bundle before it writes the
// image, and the device's flash and tones read from its dump afterwards.
// Nothing is lost when the device leaves during the firmware: the bundle
// saved first stays whole, and loading it after the replug gives the device
// back its tones byte for byte. Then a bundle load's faults against the ZR
// engine: the device unplugged while the tones cross the link, a file that
// is no bundle, and a bundle holding a tone no ZR device can take. Last a J4
// device (0xC0002) behind the simulated driver, from the SI generator's J4
// world: its memory saved to a memory file, its firmware written by the SI
// engine with its patches kept (the tone steps before the firmware, the
// patch slot left alone), the nodes and the tone memory checked by the
// checker, and the saved file loaded back, also after an unplug in the
// middle of a first load.
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvErrorText.h"
#include "QvJ4MemoryFile.h"
#include "SimWorld.h"

#include "support/QvFlashE2ETest.h"
#include "support/QvZRToneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kZRFixtures = QV_ZR_TONE_FIXTURES;
constexpr u32 kZR = 0x30002;
constexpr u32 kVersion105 = 0x01050000;

// The oldest layout's banks: name, first tone number, count.
struct Bank {
    const char* name;
    u32 first;
    u32 count;
};
constexpr Bank kBanks[] = {{"Tones", 0x00, 64}, {"Amp Setups", 0x40, 33}, {"FX Setups", 0x80, 64}};

std::string WriteBundle(const std::string& path, const std::string& memory, u32 foreignProduct = 0);

std::vector<std::string> BundlesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qvb") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Unplugs the world's device as the bundles page's bar first moves, while
// it lives.
class UnplugAsTheBarMoves {
public:
    UnplugAsTheBarMoves(QvWindowTestDriver& driver, GtkWindow* window, SimWorld& world, std::string device,
                        std::string shot)
        : bar(driver.FindControl(window, "7PN3.11")), unplug([&driver, window, &world, device, shot] {
              driver.SaveScreenshot(window, shot);
              return world.Unplug(device);
          })
    {
        handler =
            g_signal_connect(bar, "notify::fraction", G_CALLBACK(+[](GObject* progress, GParamSpec*, gpointer context) {
                                 auto* self = static_cast<UnplugAsTheBarMoves*>(context);
                                 const double fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress));
                                 if (!self->unplugged && fraction > 0 && fraction < 1)
                                     self->unplugged = self->unplug();
                             }),
                             this);
    }
    ~UnplugAsTheBarMoves() { g_signal_handler_disconnect(bar, handler); }
    UnplugAsTheBarMoves(const UnplugAsTheBarMoves&) = delete;
    UnplugAsTheBarMoves& operator=(const UnplugAsTheBarMoves&) = delete;

    bool Unplugged() const { return unplugged; }

private:
    GtkWidget* bar;
    std::function<bool()> unplug;
    gulong handler = 0;
    bool unplugged = false;
};

// The program's engine maker, which also makes the bundle jobs' engines.
class ToneMaker : public KeepingMaker {
public:
    using KeepingMaker::KeepingMaker;
    std::unique_ptr<QvHWUpdateEngine> MakeBundleEngine(u32 deviceID, const QvTndrEngineSite* site) override
    {
        return maker.MakeBundleEngine(deviceID, site);
    }
};

class ZRToneFlashTest : public FlashEndToEndTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FlashEndToEndTest::SetUp());
        UseEngineMaker(&toneMaker);
    }

    std::string Fixture() const override { return kZRFixtures + "/keep"; }
    u32 DeviceId() const override { return kZR; }
    QvStringEx HostIn() const override { return "ZR:ZR Out"; }
    QvStringEx HostOut() const override { return "ZR:ZR In"; }

    ToneMaker toneMaker{app};

    std::string Tones() const { return static_cast<const char*>(app.GetTonesFolder()); }

    // The flash job's questions: the agreement, the tone choice answered
    // with its proposal (save the tones, keep them), the start alert.
    void AnswerFlashQuestions()
    {
        AnswerAgreement();
        driver->ExpectModal("Patches", [this](GtkWindow* choice) {
            driver->SaveScreenshot(choice, "ToneFlash-choice");
            EXPECT_TRUE(driver->Click(driver->FindControl(choice, "7TPA.9")));
        });
        AnswerStart();
    }

    // Flashes the fixture's image with the questions answered as proposed;
    // the update succeeds with its box, the job ended, the window taken as
    // screenshot.
    void FlashWithTheProposal(const char* screenshot)
    {
        AnswerFlashQuestions();
        window->QueueJob(FlashJob(Fixture() + "/image.flash"));
        ASSERT_TRUE(WaitForJobs(2));
        driver->SaveScreenshot(Window(), screenshot);
        EXPECT_EQ(window->GetEngineResult(), kQvOK) << std::hex << window->GetEngineResult();
        EXPECT_EQ(
            Alerts::messages.back().rfind(static_cast<const char*>(window->FormatDeviceText("%s update successful.")), 0),
            0u)
            << Alerts::messages.back();
        ExpectJobEnded();
    }

    // Flashes the fixture's image, its questions answered already, to the
    // failure box, which shows the engine's code; the device has left the
    // world and the job has ended.
    void FlashToTheFailureBox(const std::string& device, const char* screenshot)
    {
        std::string failText;
        driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
            failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
            driver->SaveScreenshot(alert, screenshot);
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
        });
        window->QueueJob(FlashJob(Fixture() + "/image.flash"));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !failText.empty(); }, 120000));
        const QvResult result = window->GetEngineResult();
        EXPECT_TRUE(QvFailed(result));
        EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
        EXPECT_FALSE(world->World().IsPlugged(device));
        ExpectJobEnded();
    }

    // Loads path through the window's Load Bundle command; the alerts answer
    // the confirmation with its first button, Yes.
    void Load(const std::string& path)
    {
        driver->ExpectModal("Open", [this, path](GtkWindow* dialog) { EXPECT_TRUE(driver->ChooseFile(dialog, path)); });
        static_cast<void>(window->OnCommand(QvFourCC("7TLB")));
    }
    bool WaitForJobs(size_t alerts)
    {
        return driver->WaitUntil([&] { return Idle() && Alerts::messages.size() >= alerts; }, 120000);
    }

    // Ends the world; the dump's file.
    std::string EndWorld(const std::string& file)
    {
        EndDeviceAndWorld();
        return QvReadTestFile(file).value_or("(missing)");
    }

    // The bundle at path holds the oldest layout's banks with the listed
    // names, and every tone byte for byte as a tone document makes it of
    // memory's.
    static void ExpectBundleHolds(const std::string& path, const std::vector<std::string>& listed,
                                  const std::string& memory)
    {
        ASSERT_EQ(listed.size(), kZRToneCount);
        QvDocPatchLib bundle;
        ASSERT_EQ(bundle.Load(path.c_str()), kQvOK) << path;
        ASSERT_EQ(bundle.GetNumBanks(), std::size(kBanks));
        for (const Bank& bank : kBanks) {
            const u32 index = bundle.GetBankNamed(bank.name);
            ASSERT_NE(index, QvDocPatchLib::kNoBank) << bank.name;
            ASSERT_EQ(bundle.GetNumPatchesInBank(index), bank.count) << bank.name;
            for (u32 slot = 0; slot < bank.count; ++slot) {
                QvDocPatch* tone = bundle.GetPatchPtr(index, slot, 0);
                ASSERT_NE(tone, nullptr) << bank.name << " " << slot;
                const u32 number = bank.first + slot;
                EXPECT_EQ(std::string(static_cast<const char*>(tone->GetPatchName())), listed[number]);
                std::vector<u8> buffer(tone->GetPatchBufferLength());
                ASSERT_EQ(buffer.size(), 168u);
                ASSERT_TRUE(tone->GetPatchBuffer(buffer.data()));
                EXPECT_TRUE(std::string(buffer.begin() + 7, buffer.end() - 1) == QvZRDocumentTone(memory, number))
                    << "tone " << number;
            }
        }
    }
};

// Save and keep: the bundle is written before the firmware and holds every
// tone of the device's layout, the image's records reach the flash while its
// tone area stays as it was, and the device keeps its tones.
TEST_F(ZRToneFlashTest, SaveAndKeepWritesTheBundleFirstAndTheDeviceKeepsItsTones)
{
    const std::string memory = QvZRToneMemory(Fixture());
    ASSERT_FALSE(memory.empty());
    ASSERT_NO_FATAL_FAILURE(FlashWithTheProposal("ToneFlash-kept"));

    const std::vector<std::string> bundles = BundlesIn(Tones());
    ASSERT_EQ(bundles.size(), 1u);
    ExpectBundleHolds(Tones() + bundles[0], QvZRListedNames(Fixture()), memory);

    window.reset();
    const std::string tones = EndWorld(Fixture() + "/dump/tones.bin");
    EXPECT_TRUE(tones == memory) << "the device's tones changed";
    const std::optional<std::string> kept = QvReadTestFile(Fixture() + "/truth/kept.bin");
    const std::optional<std::string> flash = QvReadTestFile(Fixture() + "/dump/flash.bin");
    ASSERT_TRUE(kept && flash);
    EXPECT_TRUE(*kept == *flash) << "the flash is not the image with the tone area kept";
}

// A device at 1.02 (the oldest tone layout) flashed to 1.10, whose layout
// holds more amp setups: the tones it keeps are carried into the image's
// tone area in use, which is written with the rest, so the device ends with
// its own tones there in the new firmware's form and the image's tones
// wherever its old layout had none.
class ZRToneFlashLayoutTest : public ZRToneFlashTest {
protected:
    std::string Fixture() const override { return kZRFixtures + "/layout"; }
};

TEST_F(ZRToneFlashLayoutTest, KeptTonesAreCarriedIntoTheNewLayout)
{
    const std::string memory = QvZRToneMemory(Fixture());
    ASSERT_FALSE(memory.empty());
    ASSERT_NO_FATAL_FAILURE(FlashWithTheProposal("ToneFlash-carried"));
    EXPECT_EQ(BundlesIn(Tones()).size(), 1u) << "the tones are saved first";

    window.reset();
    const std::string flash = EndWorld(Fixture() + "/dump/flash.bin");
    const std::optional<std::string> carried = QvReadTestFile(Fixture() + "/truth/carried.bin");
    ASSERT_TRUE(carried.has_value());
    ASSERT_EQ(flash.size(), carried->size());
    // The generator's truth places the device's tones raw; the engine stores
    // each as the tone document writes it for 1.10.
    constexpr u32 kArea = 0x60000;
    constexpr u32 kAreaEnd = kArea + 0x10000;
    EXPECT_TRUE(flash.substr(0, kArea) == carried->substr(0, kArea)) << "the code and the rest of the flash";
    EXPECT_TRUE(flash.substr(kAreaEnd) == carried->substr(kAreaEnd)) << "tone area B";
    for (u32 tone = 0; tone < kZRToneCount; ++tone) {
        const u32 at = kArea + tone * kZRToneBytes;
        const std::string expected = QvZRInOldestLayout(tone) ? QvZRDocumentTone(memory, tone, 0x01020000, 0x01100000)
                                                              : carried->substr(at, kZRToneBytes);
        EXPECT_TRUE(flash.substr(at, kZRToneBytes) == expected)
            << "tone " << tone << " is " << flash.substr(at, 16).c_str() << ", not " << expected.substr(0, 16).c_str();
    }
    const u32 last = kArea + kZRToneCount * kZRToneBytes;
    EXPECT_TRUE(flash.substr(last, kAreaEnd - last) == carried->substr(last, kAreaEnd - last)) << "past the tones";
}

// The same update answered with "load the patches of a bundle": the device's
// own tones are saved first, and the chosen bundle's tones are carried into
// the image instead of them.
TEST_F(ZRToneFlashLayoutTest, ALoadedBundleIsCarriedIntoTheNewLayout)
{
    const std::string other = QvZRToneMemory(kZRFixtures + "/a");
    ASSERT_FALSE(other.empty());
    QvTempFolder folder;
    const std::string bundle = WriteBundle(folder / "other.qvb", other);
    ASSERT_FALSE(bundle.empty());
    AnswerAgreement();
    driver->ExpectModal("Patches", [&](GtkWindow* choice) {
        EXPECT_TRUE(driver->Click(driver->FindControl(choice, "Patches.load")));
        GtkWidget* entry = driver->FindControl(choice, "7TPA.7");
        EXPECT_TRUE(driver->WaitUntil([&] { return gtk_widget_is_sensitive(entry) != 0; }));
        gtk_widget_grab_focus(entry);
        EXPECT_TRUE(driver->TypeText(entry, bundle));
        driver->SaveScreenshot(choice, "ToneFlash-load-choice");
        EXPECT_TRUE(driver->Click(driver->FindControl(choice, "7TPA.9")));
    });
    AnswerStart();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(WaitForJobs(2));
    driver->SaveScreenshot(Window(), "ToneFlash-loaded");
    EXPECT_EQ(window->GetEngineResult(), kQvOK) << std::hex << window->GetEngineResult();
    ExpectJobEnded();
    EXPECT_EQ(BundlesIn(Tones()).size(), 1u) << "the device's own tones are saved first";

    window.reset();
    const std::string flash = EndWorld(Fixture() + "/dump/flash.bin");
    const std::optional<std::string> carried = QvReadTestFile(Fixture() + "/truth/carried.bin");
    ASSERT_TRUE(carried.has_value());
    ASSERT_EQ(flash.size(), carried->size());
    constexpr u32 kArea = 0x60000;
    EXPECT_TRUE(flash.substr(0, kArea) == carried->substr(0, kArea)) << "the code and the rest of the flash";
    for (u32 tone = 0; tone < kZRToneCount; ++tone) {
        const u32 at = kArea + tone * kZRToneBytes;
        const std::string expected = QvZRInOldestLayout(tone) ? QvZRDocumentTone(other, tone, 0x01050000, 0x01100000)
                                                              : carried->substr(at, kZRToneBytes);
        EXPECT_TRUE(flash.substr(at, kZRToneBytes) == expected)
            << "tone " << tone << " is " << flash.substr(at, 16).c_str() << ", not " << expected.substr(0, 16).c_str();
    }
}

// The device unplugged during the firmware, after the save: "AlertHWFail",
// the bundle on disk with every tone; the device comes back with factory
// tones, and Load Bundle of the saved bundle gives it back its own.
class ZRToneFlashUnplugTest : public ZRToneFlashTest {
protected:
    std::string Fixture() const override { return kZRFixtures + "/unplug"; }
};

TEST_F(ZRToneFlashUnplugTest, NothingIsLostAndTheSavedBundleRestoresTheTones)
{
    const std::string memory = QvZRToneMemory(Fixture());
    const std::string factory = QvZRToneMemory(Fixture(), "replug-tones.bin");
    ASSERT_FALSE(memory.empty());
    ASSERT_FALSE(factory.empty());
    AnswerFlashQuestions();
    ASSERT_NO_FATAL_FAILURE(FlashToTheFailureBox("zr", "ToneFlash-unplugged"));

    const std::vector<std::string> bundles = BundlesIn(Tones());
    ASSERT_EQ(bundles.size(), 1u);
    const std::string saved = Tones() + bundles[0];
    ExpectBundleHolds(saved, QvZRListedNames(Fixture()), memory);

    // The device comes back, its flash as it was left, with factory tones.
    static_cast<void>(EndWorld(""));
    const std::optional<std::string> replugged = QvReadTestFile(Fixture() + "/scenario-replug.xml");
    ASSERT_TRUE(replugged.has_value());
    ASSERT_TRUE(StartWorld(*replugged));
    ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());
    Alerts::messages.clear();
    Load(saved);
    ASSERT_TRUE(WaitForJobs(2));
    driver->SaveScreenshot(Window(), "ToneFlash-restored");
    EXPECT_EQ(Alerts::messages.back(), "Bundle upload successful.");
    window.reset();
    const std::string restored = EndWorld(Fixture() + "/dump-replug/tones.bin");
    ASSERT_EQ(restored.size(), memory.size());
    for (u32 tone = 0; tone < kZRToneCount; ++tone) {
        const std::string expected =
            QvZRInOldestLayout(tone) ? QvZRDocumentTone(memory, tone) : QvZRTone(factory, tone);
        EXPECT_TRUE(QvZRTone(restored, tone) == expected)
            << "tone " << tone << " is " << QvZRToneName(restored, tone) << ", not " << expected.substr(0, 16);
    }
}

// A bundle load's faults with the ZR engine, on a link of MIDI's byte rate.
// Each row's file, the box the load ends with, and whether the device's
// tones may have changed (never: a failed load stores nothing).
struct LoadFault {
    const char* name;
    // Writes the row's file from the device's tone memory; its path.
    std::function<std::string(const std::string& folder, const std::string& memory)> file;
    bool invalid;  // the invalid-bundle text; else "Bundle upload failed." with the reason
    bool unplug;   // the device leaves as the bar first moves
};

// A bundle of the oldest layout from memory's tones.
std::string WriteBundle(const std::string& path, const std::string& memory, u32 foreignProduct)
{
    QvDocPatchLib bundle;
    for (u32 b = 0; b < std::size(kBanks); ++b) {
        if (QvFailed(bundle.CreateNewBank(kZR, kBanks[b].name)))
            return "";
        for (u32 slot = 0; slot < kBanks[b].count; ++slot) {
            QvDocPatch tone;
            tone.SetProductID(kZR);
            tone.SetProductVersion(QvVersion(kVersion105));
            const std::vector<u8> dump = QvZRToneDump(memory, kBanks[b].first + slot);
            if (QvFailed(tone.LoadFromBuffer(dump.data(), u32(dump.size()))))
                return "";
            // One tone of a product no ZR device can translate from.
            if (foreignProduct != 0 && b == 0 && slot == 5)
                tone.SetProductID(foreignProduct);
            if (QvFailed(bundle.SetPatch(b, slot, tone, 0)))
                return "";
        }
    }
    return QvSucceeded(bundle.SaveAs(path.c_str(), true)) ? path : "";
}

class ZRBundleLoadFaultTest : public ZRToneFlashTest, public testing::WithParamInterface<LoadFault> {
protected:
    std::string Fixture() const override { return kZRFixtures + "/midi-rate"; }
    // The tones take seconds of clock time to cross the link; the unplug
    // falls well inside that on a loaded machine.
    QvScopedTimeScale linkScale{0.2};
};

TEST_P(ZRBundleLoadFaultTest, EndsWithTheBoxAndTheDeviceKeepsItsTones)
{
    const std::string memory = QvZRToneMemory(Fixture());
    ASSERT_FALSE(memory.empty());
    const std::string path = GetParam().file(Tones(), memory);
    ASSERT_FALSE(path.empty());

    std::optional<UnplugAsTheBarMoves> unplugger;
    if (GetParam().unplug)
        unplugger.emplace(*driver, Window(), world->World(), "zr", "BundleFlow-load-unplugging");
    Load(path);
    const bool ended = WaitForJobs(2);
    const bool unplugged = unplugger.has_value() && unplugger->Unplugged();
    unplugger.reset();
    ASSERT_TRUE(ended);
    driver->SaveScreenshot(Window(), std::string("BundleFlow-load-") + GetParam().name);
    EXPECT_EQ(unplugged, GetParam().unplug);
    ASSERT_EQ(Alerts::messages.size(), 2u);
    if (GetParam().invalid) {
        EXPECT_EQ(Alerts::messages[1], std::string("The bundle file you specified is not a valid Quorvel\nBundle file, "
                                                "or is incompatible with ") +
                                        GetMIDIDeviceName(kZR) + ".");
    } else {
        EXPECT_EQ(Alerts::messages[1], "Bundle upload failed.");
        EXPECT_EQ(Alerts::explanations[1].rfind("Reason: ", 0), 0u) << Alerts::explanations[1];
    }
    EXPECT_TRUE(QvFailed(window->GetEngineResult()));
    window.reset();
    EXPECT_TRUE(EndWorld(Fixture() + "/dump/tones.bin") == memory) << "a failed load changed the device's tones";
}

INSTANTIATE_TEST_SUITE_P(Faults, ZRBundleLoadFaultTest,
                         testing::Values(LoadFault{"unplugged",
                                                   [](const std::string& folder, const std::string& memory) {
                                                       return WriteBundle(folder + "unplugged.qvb", memory);
                                                   },
                                                   false, true},
                                         LoadFault{"not-a-bundle",
                                                   [](const std::string& folder, const std::string&) {
                                                       const std::string path = folder + "not-a-bundle.qvb";
                                                       return QvWriteTestFile(path, "this is no bundle, only text\n")
                                                                  ? path
                                                                  : "";
                                                   },
                                                   true, false},
                                         LoadFault{"untranslatable-tone",
                                                   [](const std::string& folder, const std::string& memory) {
                                                       return WriteBundle(folder + "foreign.qvb", memory, 0x130011);
                                                   },
                                                   true, false}),
                         [](const testing::TestParamInfo<LoadFault>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The SI generator's J4 worlds: a KEL J4 (0xC0002) at DSP 1.02 whose driver
// serves the SI nodes and the tone memory, an image of 1.10 for it, and the
// truth of a run that keeps the patches: the nodes' slots but the patch
// slot, and every stored tone with the two bytes firmware after 1.02 reads
// otherwise cleared; in the unplug world the device leaves in the middle of
// the firmware. The memory lives in the dump folder's tones.bin.
const std::string kJ4Fixtures = QV_SI_J4_FIXTURES;
constexpr i64 kFirstNovember2018 = 1541073600;  // 12:00 UTC
constexpr u32 kJ4 = 0xC0002;
constexpr u16 kJ4Product = 0x414C;

class J4ToneFlashTest : public ZRToneFlashTest {
protected:
    void SetUp() override
    {
        // Every test starts from the memory as generated.
        const std::optional<std::string> generated = QvReadTestFile(Fixture() + "/tones.bin");
        ASSERT_TRUE(generated.has_value());
        ASSERT_TRUE(QvWriteTestFile(Memory(), *generated));
        ASSERT_NO_FATAL_FAILURE(ZRToneFlashTest::SetUp());
    }

    std::string Fixture() const override { return kJ4Fixtures + "/intact"; }
    u32 DeviceId() const override { return kJ4; }
    void ConnectFlashDevice() override { ASSERT_TRUE(ConnectUSBDevice(kJ4Product, kJ4)); }

    std::string Memory() const { return Fixture() + "/dump/tones.bin"; }
    // The memory's tone blocks as a memory file holds them after its header.
    std::string ToneBlocks() const
    {
        return QvReadTestFile(Memory()).value_or("").substr(0, kQvRDCIBlockCount * kQvRDCIBlockBytes);
    }

    // Saves the device's memory through Save Bundle under the proposed name;
    // the memory file's path.
    std::string SaveMemory()
    {
        std::string proposed;
        driver->ExpectModal("Save As", [this, &proposed](GtkWindow* dialog) {
            gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
            proposed = name != nullptr ? name : "";
            g_free(name);
            EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
        });
        static_cast<void>(window->OnCommand(QvFourCC("7TSB")));
        EXPECT_TRUE(WaitForJobs(Alerts::messages.size() + 1));
        EXPECT_EQ(Alerts::messages.back(), "Bundle save successful.");
        EXPECT_EQ(proposed, std::string(GetMIDIDeviceName(kJ4)) + "-2018-Nov-01.j4m");
        return Tones() + proposed;
    }

    // Loads the memory file at path through Load Bundle, answered Yes, and
    // waits for the box the load ends with.
    void LoadMemory(const std::string& path)
    {
        const size_t before = Alerts::messages.size();
        Load(path);
        EXPECT_TRUE(WaitForJobs(before + 2));
    }

    // The device's blocks cross the link at its rate, within the reply
    // windows on a busy machine.
    QvScopedTimeScale replyScale{kQvTestTimeScale * 10};
};

// Keep the patches: the memory saved first, then the SI engine's tone steps
// and firmware; when the device is power-cycled the checker finds every
// slot but the patch slot written and the stored tones as a run keeping them
// leaves them; the memory file loaded afterwards puts the saved tones back
// exactly.
TEST_F(J4ToneFlashTest, KeptPatchesGoThroughTheToneStepsAndTheSavedMemoryLoadsBack)
{
    const std::string generated = ToneBlocks();
    ASSERT_EQ(generated.size(), size_t(kQvRDCIBlockCount) * kQvRDCIBlockBytes);
    QvClock::PinCalendarTime(kFirstNovember2018);
    const std::string saved = SaveMemory();
    const std::optional<std::string> file = QvReadTestFile(saved);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->size(), kQvJ4MFileBytes);
    EXPECT_TRUE(file->substr(0, 16) == std::string("J4MM\x00\x0C\x00\x02\x01\x02\x00\x00\x00\x00\x00\x00", 16));
    EXPECT_TRUE(file->substr(16) == generated) << "the saved memory is not the device's";

    int checked = -1;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("HWPowerCycle", [&](GtkWindow* dialog) {
        driver->SaveScreenshot(dialog, "ToneFlash-j4-power-cycle");
        // The nodes and the memory as the run left them, before the device
        // restarts with fresh nodes.
        checked = CheckDump(Fixture(), "intact");
        EXPECT_TRUE(world->World().Unplug("j4"));
        EXPECT_TRUE(driver->WaitUntil([] { return ListedUSBDevice(kJ4Product) == nullptr; }));
        EXPECT_TRUE(world->World().Plug("j4"));
    });
    const size_t before = Alerts::messages.size();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(WaitForJobs(before + 3));
    driver->SaveScreenshot(Window(), "ToneFlash-j4-kept");
    EXPECT_EQ(window->GetEngineResult(), kQvOK) << std::hex << window->GetEngineResult();
    const std::vector<std::string> asked(Alerts::messages.begin() + long(before), Alerts::messages.end());
    EXPECT_EQ(asked,
              (std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText(kPresetWarning)),
                                        static_cast<const char*>(window->FormatDeviceText(
                                            "Do you want to keep the existing patches on your %s?")),
                                        static_cast<const char*>(window->FormatDeviceText("%s update successful."))}));
    EXPECT_EQ(checked, 0) << "the checker found the nodes or the tones not as a run keeping the patches leaves them";
    EXPECT_FALSE(ToneBlocks() == generated) << "the tone steps changed nothing";
    EXPECT_EQ(BundlesIn(Tones()).size(), 0u);

    // The device back, made current again; its saved memory loaded.
    ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());
    LoadMemory(saved);
    driver->SaveScreenshot(Window(), "ToneFlash-j4-restored");
    EXPECT_EQ(Alerts::messages.back(), "Bundle upload successful.");
    EXPECT_TRUE(ToneBlocks() == generated) << "the saved tones did not come back";
    EXPECT_TRUE(QvReadTestFile(saved) == file) << "the load changed the memory file";
}

// The device unplugged in the middle of the firmware, after the tone steps:
// "AlertHWFail" with the engine's code; the tones stay as the steps left
// them (the device is gone before they can be put back), which the checker
// expects, and once the device is back the memory file saved before the
// update gives it back its tones exactly.
class J4ToneFlashUnplugTest : public J4ToneFlashTest {
protected:
    std::string Fixture() const override { return kJ4Fixtures + "/unplug"; }
};

TEST_F(J4ToneFlashUnplugTest, NothingIsLostAndTheSavedMemoryRestoresTheTones)
{
    const std::string generated = ToneBlocks();
    QvClock::PinCalendarTime(kFirstNovember2018);
    const std::string saved = SaveMemory();

    AnswerAgreement();
    AnswerStart();
    ASSERT_NO_FATAL_FAILURE(FlashToTheFailureBox("j4", "ToneFlash-j4-unplugged"));
    EXPECT_EQ(CheckDump(Fixture(), "intact"), 0) << "the nodes or the tones are not as the unplug leaves them";
    EXPECT_FALSE(ToneBlocks() == generated) << "the tone steps did not run before the firmware";

    ASSERT_TRUE(world->World().Plug("j4"));
    ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());
    LoadMemory(saved);
    driver->SaveScreenshot(Window(), "ToneFlash-j4-restored-after-unplug");
    EXPECT_EQ(Alerts::messages.back(), "Bundle upload successful.");
    EXPECT_TRUE(ToneBlocks() == generated) << "the saved tones did not come back";
}

// The device unplugged while the saved memory crosses the link: "Bundle
// upload failed." with the reason, the memory file whole; plugged in again,
// the same file loads and the device holds the saved tones.
class J4ToneRestoreUnplugTest : public J4ToneFlashTest {
protected:
    // Seconds of clock time for the blocks: the unplug falls well inside.
    QvScopedTimeScale linkScale{1.0};
};

TEST_F(J4ToneRestoreUnplugTest, AnUnplugMidLoadKeepsTheSavedMemory)
{
    const std::string generated = ToneBlocks();
    QvClock::PinCalendarTime(kFirstNovember2018);
    const std::string saved = SaveMemory();
    const std::optional<std::string> file = QvReadTestFile(saved);
    ASSERT_TRUE(file.has_value());
    // The device restarts with other tones, so that a load shows.
    ASSERT_TRUE(world->World().Unplug("j4"));
    const std::string other(generated.size() + kQvRDCIBlockBytes, '\x5A');
    ASSERT_TRUE(QvWriteTestFile(Memory(), other));
    ASSERT_TRUE(world->World().Plug("j4"));
    ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());

    {
        UnplugAsTheBarMoves unplugger(*driver, Window(), world->World(), "j4", "ToneFlash-j4-unplugging");
        LoadMemory(saved);
        EXPECT_TRUE(unplugger.Unplugged());
    }
    driver->SaveScreenshot(Window(), "ToneFlash-j4-load-failed");
    EXPECT_EQ(Alerts::messages.back(), "Bundle upload failed.");
    EXPECT_EQ(Alerts::explanations.back().rfind("Reason: ", 0), 0u) << Alerts::explanations.back();
    EXPECT_TRUE(QvFailed(window->GetEngineResult()));
    EXPECT_TRUE(QvReadTestFile(saved) == file) << "the saved memory file changed";
    const std::string partial = ToneBlocks();
    EXPECT_TRUE(partial.substr(0, kQvRDCIBlockBytes) == generated.substr(0, kQvRDCIBlockBytes))
        << "the load wrote no block";
    EXPECT_TRUE(partial.substr(partial.size() - kQvRDCIBlockBytes) == other.substr(0, kQvRDCIBlockBytes))
        << "the load reached the last block";

    ASSERT_TRUE(world->World().Plug("j4"));
    ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());
    LoadMemory(saved);
    driver->SaveScreenshot(Window(), "ToneFlash-j4-loaded-again");
    EXPECT_EQ(Alerts::messages.back(), "Bundle upload successful.");
    EXPECT_TRUE(ToneBlocks() == generated) << "the saved tones did not come back";
}

}  // namespace
