// The tone transfer dialog on the display, writing into the simulated memory
// of J4 devices behind the driver's command channel: each source kind (memory
// files in both byte orders, a bundle's "Tones" bank, single tone files),
// the range controls and their clipping, the model upgrade for old firmware,
// the outcome messages of the device's faults, and stopping and closing while
// a transfer runs. Alerts are answered through the layer's alert runner; each
// dialog state saves a screenshot named after it.
#include "DeviceNameTable.h"
#include "QvClockScale.h"
#include "QvDialogTndr_J4Patches.h"
#include "QvDialogWindowTest.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvErrorText.h"
#include "QvJ4MemoryFile.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvVQNToneBuffer.h"
#include "SimKernelDriver.h"
#include "SimRDCIMemory.h"
#include "midi/QvMIDICodes.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Dialog = QvDialogTndr_J4Patches;

// These four values are USB locations and must equal the location attributes in kScenario, because
// At() picks a test's device by them and returns null when none matches.
constexpr u32 kNew = 0x31000000;      // DSP 2.00
constexpr u32 kOld = 0x32000000;      // DSP 1.02
constexpr u32 kRefuses = 0x33000000;  // refuses its fifth write
constexpr u32 kSilent = 0x34000000;   // leaves its third write unanswered
// The same id is used for the tones the tests create and for the device id word in the header of a
// memory file, so both stay in step.
constexpr u32 kJ4Id = 0xC0002;
constexpr u32 kDsp200 = 0x02000000;
constexpr u32 kDsp102 = 0x01020000;
// A device block is two images of equal size, one after the other. Byte swapping and the
// comparison of the two halves both rely on this split.
constexpr u32 kImage = kQvRDCIBlockBytes / 2;
// The word at byte 1352 of an image, in host order as the device writes it.
constexpr u32 kMarkOffset = 1352;

// The faults count writes, not slots. With a transfer that starts at slot 0, memory-status-at="5"
// hits slot 4 and memory-silent-at="3" hits slot 2; a different destination would move the
// affected slot.
const char kScenario[] = R"(<quorvel-sim>
<device id="new">
  <usb product="0x414C" location="0x31000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-N" dsp-version="0x02000000" memory-blocks="new.bin"/>
</device>
<device id="old">
  <usb product="0x414C" location="0x32000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-O" dsp-version="0x01020000" memory-blocks="old.bin"/>
</device>
<device id="refuses">
  <usb product="0x414C" location="0x33000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-R" dsp-version="0x02000000" memory-blocks="refuses.bin" memory-status-at="5"
          memory-status="1"/>
</device>
<device id="silent">
  <usb product="0x414C" location="0x34000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-S" dsp-version="0x02000000" memory-blocks="silent.bin" memory-silent-at="3"/>
</device>
</quorvel-sim>
)";

using Block = std::vector<u8>;

// A tone of product with a name the slot's block carries.
QvDocPatch NamedTone(u32 product, u32 version, const std::string& name)
{
    QvDocPatch tone(product, QvVersion(version), 3, kPatchInst0);
    tone.SetEmbeddedPatchName(QvStringEx(name.c_str()));
    return tone;
}

// The block a J4 device holds for tone n: the image twice, as the device
// keeps it (in host byte order).
Block DeviceBlock(u32 n)
{
    QvDocPatch tone = NamedTone(kJ4Id, kDsp200, "Slot " + std::to_string(n));
    Block block(kQvRDCIBlockBytes);
    EXPECT_TRUE(tone.GetPatchBuffer(block.data()));
    // The second half of the block is overwritten with the first, so both images are equal
    // whatever the tone left there.
    std::copy(block.begin(), block.begin() + kImage, block.begin() + kImage);
    return block;
}

// The block is taken by value, so the caller's host-order copy stays usable as the expected
// content. Each image is swapped by a call of its own.
Block Swapped(Block block)
{
    SwapPatchWords(block.data());
    SwapPatchWords(block.data() + kImage);
    return block;
}

u32 HostWord(const Block& block, u32 offset)
{
    u32 word = 0;
    // Copying the bytes avoids reading a word through a pointer into a byte buffer, so the offset
    // needs no particular alignment.
    std::memcpy(&word, block.data() + offset, sizeof word);
    return word;
}

void WriteBytes(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A memory file of blocks (header: tag, device id, DSP version, 0).
void WriteMemoryFile(const std::string& path, const std::vector<Block>& blocks)
{
    // The header's words are written high byte first, whatever order the blocks are in: kJ4Id
    // becomes 00 0C 00 02. With the four tag bytes this makes 16 bytes before the first block.
    std::vector<u8> bytes = {'J', '4', 'M', 'M'};
    for (const u32 word : {kJ4Id, kDsp200, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(u8(word >> shift));
    // Blocks go out exactly as given, so the caller decides the file's byte order by passing them
    // plain or through Swapped().
    for (const Block& block : blocks)
        bytes.insert(bytes.end(), block.begin(), block.end());
    WriteBytes(path, bytes);
}

// The name of the tone in a device block; "" for an empty block.
std::string NameIn(const Block& block)
{
    // A block of zeros is how the tests clear a slot, so it is answered before any attempt to load
    // it as a tone. A block of the wrong size gives the same empty name.
    if (block.size() != kQvRDCIBlockBytes || std::all_of(block.begin(), block.end(), [](u8 b) { return b == 0; }))
        return "";
    QvDocPatch tone(kJ4Id, QvVersion(0), 3, kPatchInst0);
    // A block that holds data but does not load gives "?", which keeps it apart from an empty slot
    // when lists of names are compared.
    if (QvFailed(tone.LoadFromBuffer(block.data(), u32(block.size()))))
        return "?";
    return std::string(static_cast<const char*>(tone.GetEmbeddedPatchName()));
}

// The alerts shown; every alert is answered with its first button.
using Alerts = QvRecordedAlerts;

// A box's text as the alerts record it.
std::string ShownOf(const std::string& text)
{
    const QvMessageParts parts = QvSplitMessageText(text);
    return Alerts::Joined(parts.message, parts.explanation);
}

// The alert of a failed transfer.
std::string FailureShown(QvResult result)
{
    // The reason is built from the result code, so tests name the code they expect and do not
    // depend on its wording.
    return ShownOf(std::string("Error transferring tones.\n\nReason: ") +
                   static_cast<const char*>(QvErrorToString(result)));
}

// Each test gets its own simulated world and device manager, with alerts recorded instead of
// shown. Tests write their source files into the world's folder, drive the dialog through Run(),
// and then compare the device's memory and the recorded alerts.
class ToneTransferTest : public QvDialogWindowTest {
protected:
    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        if (IsSkipped())
            return;
        // The world is started before the manager is initialized, and TearDown() takes them down
        // in the opposite order, so the manager does not outlive the devices it was given.
        world.emplace(kScenario);
        ASSERT_TRUE(world->Started()) << world->Error();
        ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
        // Set only after Initialize() succeeded. A failed assertion above returns early, yet
        // TearDown() still runs and must know whether there is a manager and an alert runner to
        // undo.
        managerStarted = true;
        // The recorded alerts are static and would otherwise carry over from the test before.
        Alerts::Reset();
        previousRunner = QvSetAlertRunner(&Alerts::Run);
    }

    void TearDown() override
    {
        if (managerStarted) {
            static_cast<void>(QvSetAlertRunner(previousRunner));
            manager.Terminate();
        }
        // This comes after Terminate(), and it also covers a set-up that was skipped, where the
        // optional is still empty and the reset does nothing.
        world.reset();
        QvDialogWindowTest::TearDown();
    }

    QvUSBDevice* At(u32 location)
    {
        QvArray<QvUSBDevice*> devices(8, 8);
        manager.GetDeviceList(devices);
        for (u32 i = 0; i < devices.GetCount(); ++i)
            if ((*devices.Get(i))->info.locationId == location)
                return *devices.Get(i);
        return nullptr;
    }

    static SimRDCIMemory& Memory(const std::string& id)
    {
        // The shared pointer ends with this function, so the returned reference is good only while
        // something else keeps the driver. The unplug test therefore holds a pointer of its own.
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(id);
        EXPECT_NE(driver, nullptr);
        return *driver->RDCIMemory();
    }

    // Run() hands this same folder to the dialog, so files made through Path() lie where the
    // dialog's file chooser is expected to start.
    std::string Path(const std::string& name) const { return world->Folder() / name; }

    // The names in the device's slots first..first+count-1.
    static std::vector<std::string> Names(const std::string& id, u32 first, u32 count)
    {
        std::vector<std::string> names;
        for (u32 n = first; n < first + count; ++n)
            names.push_back(NameIn(Memory(id).Block(n)));
        return names;
    }

    // A bundle whose "Tones" bank holds count J4 tones named "Bundle n".
    std::string MakeBundle(const std::string& name, u32 count, const char* bankName = "Tones")
    {
        QvDocPatchLib bundle;
        // Bank 0 has to exist before tones can be added to it.
        EXPECT_EQ(bundle.CreateNewBank(0, bankName), kQvOK);
        for (u32 n = 0; n < count; ++n)
            EXPECT_EQ(bundle.AddPatchToBank(0, NamedTone(kJ4Id, kDsp200, "Bundle " + std::to_string(n))), kQvOK);
        const std::string path = Path(name);
        EXPECT_EQ(bundle.SaveAs(QvStringEx(path.c_str()), true), kQvOK);
        return path;
    }

    // The embedded toneName is deliberately separate from the file name, so a test can tell which
    // of the two ends up in the device's slot.
    std::string MakeTone(const std::string& name, u32 product, u32 version, const std::string& toneName)
    {
        QvDocPatch tone = NamedTone(product, version, toneName);
        const std::string path = Path(name);
        EXPECT_EQ(tone.SaveAs(QvStringEx(path.c_str()), true), kQvOK);
        return path;
    }

    // Controls are found by "7TJP." followed by their number. Most numbers come from the dialog's
    // constants; 13 is the one Run() clicks to close the window.
    GtkWidget* Control(GtkWindow* window, u32 id) { return driver->FindControl(window, "7TJP." + std::to_string(id)); }

    std::string Text(GtkWindow* window, u32 id)
    {
        GtkWidget* label = Control(window, id);
        // A missing label reads as "", so a wrong id fails the text comparison instead of crashing
        // the test.
        return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
    }

    // Picks the range choice by its radio button (1-based).
    bool ChooseRange(GtkWindow* window, u32 choice)
    {
        // The order must follow the dialog's values for whole source, whole banks and single tone,
        // because the choice minus one is the index. Only 1 to 3 are valid.
        static const char* const kButtons[] = {"J4PatchesWhole", "J4PatchesBanks", "J4PatchesOne"};
        return driver->Click(driver->FindControl(window, kButtons[choice - 1]));
    }

    // Presses Go and waits for the outcome box.
    bool Transfer(GtkWindow* window)
    {
        // Alerts pile up over a test, so the wait is for one more than before the click, not for a
        // list that is merely non-empty. If the click fails, the wait is skipped and the result is
        // false.
        const size_t before = Alerts::shown.size();
        return driver->Click(Control(window, Dialog::kStartStop)) &&
               driver->WaitUntil([&] { return Alerts::shown.size() > before; });
    }

    // Runs the dialog on device with body, then closes it.
    void Run(u32 location, const std::function<void(Dialog&, GtkWindow*)>& body)
    {
        Dialog dialog(At(location), QvStringEx(world->Folder().Path().c_str()), nullptr);
        // The handler is registered first because DoModal() does not return until the dialog ends;
        // body runs from inside that call.
        driver->ExpectModal("J4Patches", [&](GtkWindow* window) {
            body(dialog, window);
            // An ASSERT that fails inside body leaves only body, so this click still happens and
            // the dialog can close instead of waiting for the time limit.
            ASSERT_TRUE(driver->Click(Control(window, 13)));
        });
        // Bounded loosely: the sanitizer builds on a busy machine are slow.
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }, 60000), kQvDlgResultOK);
        EXPECT_FALSE(dialog.IsTransferActive());
    }

    // Declared first, so it is constructed before the fixture's other members and destroyed after
    // them. The tests that need a device to stay silent for a while put a slower scale over it.
    QvScopedTimeScale scale{kQvTestTimeScale * 10};
    std::optional<QvSimTestWorld> world;
    QvUSBDeviceManager manager;
    bool managerStarted = false;
    QvAlertRunner previousRunner = nullptr;
};

// This test needs no display or device: the range and its text are computed from plain control
// values.
TEST(ToneTransferRange, ControlsGiveTheRangeClippedAtTheLastSlot)
{
    // The controls are the choice, first bank, last bank, single tone and destination, with
    // positions counted from 1, while the resulting range counts from 0. For one tone, 7 and 128
    // become source 6 and destination 127.
    struct Case {
        const char* name;
        Dialog::RangeControls controls;
        u32 sourceCount;
        Dialog::Range range;
        const char* text;
    };
    // The last bank is a position in a list that begins at the first bank. With 2 and 2, the banks
    // are 2 and 3: source (2 - 1) * 4 = 4 and count 2 * 4 = 8. Clipping leaves what fits: from
    // slot 126 of 128, four tones become two.
    const Case cases[] = {
        {"whole memory file", {Dialog::kWholeSource, 1, 1, 1, 1}, 128, {0, 0, 128}, "Replacing Tones: 1A to 32D"},
        {"whole, clipped at 32C", {Dialog::kWholeSource, 1, 1, 1, 127}, 4, {0, 126, 2}, "Replacing Tones: 32C to 32D"},
        {"banks 2 and 3", {Dialog::kWholeBanks, 2, 2, 1, 5}, 128, {4, 4, 8}, "Replacing Tones: 2A to 3D"},
        {"one tone", {Dialog::kSingleTone, 1, 1, 7, 128}, 128, {6, 127, 1}, "Replacing Tone: 32D"},
        {"single tone file", {Dialog::kWholeSource, 1, 1, 1, 3}, 1, {0, 2, 1}, "Replacing Tone: 1C"},
        {"no source", {Dialog::kWholeSource, 1, 1, 1, 1}, 0, {0, 0, 0}, "Replacing Tones: 1A to 1A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dialog::Range range = Dialog::RangeOf(c.controls, c.sourceCount);
        EXPECT_EQ(range.source, c.range.source);
        EXPECT_EQ(range.destination, c.range.destination);
        EXPECT_EQ(range.count, c.range.count);
        EXPECT_STREQ(Dialog::ReplaceText(range), c.text);
    }
    EXPECT_STREQ(Dialog::ToneSlotName(0), "1A");
    // A bank has four slots: 5 / 4 = 1 gives the second bank and the remainder 1 gives the letter
    // B.
    EXPECT_STREQ(Dialog::ToneSlotName(5), "2B");
    EXPECT_STREQ(Dialog::ToneSlotName(127), "32D");
}

TEST_F(ToneTransferTest, MemoryFilesInEitherByteOrderReachTheDeviceInHostOrder)
{
    std::vector<Block> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(DeviceBlock(n));
    // The fixture is only meaningful when the swapped images carry the mark.
    ASSERT_NE(HostWord(blocks[0], kMarkOffset), 0x04000300u);
    ASSERT_EQ(HostWord(Swapped(blocks[0]), kMarkOffset), 0x04000300u);
    std::vector<Block> swapped;
    for (const Block& block : blocks)
        swapped.push_back(Swapped(block));
    // Both files hold the same tones and differ only in byte order, so one set of expected blocks
    // serves for both.
    WriteMemoryFile(Path("host.j4m"), blocks);
    WriteMemoryFile(Path("other.j4m"), swapped);

    for (const char* file : {"host.j4m", "other.j4m"}) {
        SCOPED_TRACE(file);
        Alerts::shown.clear();
        // The slots are cleared before each file; otherwise the second file could pass on what the
        // first one left in the device.
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
            ASSERT_TRUE(Memory("new").SetBlock(n, Block(kQvRDCIBlockBytes, 0)));
        Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
            EXPECT_EQ(Text(window, Dialog::kModelName), GetMIDIDeviceName(kJ4Id));
            EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, Dialog::kStartStop))) << "no source yet";
            ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path(file).c_str())));
            EXPECT_EQ(dialog.GetSourceKind(), Dialog::kMemoryFile);
            EXPECT_EQ(Text(window, Dialog::kFileName), file);
            EXPECT_EQ(Text(window, Dialog::kReplaceText), "Replacing Tones: 1A to 32D");
            // 128 tones in banks of four give 32 entries.
            EXPECT_EQ(QvWindowTestDriver::ComboTexts(Control(window, Dialog::kFirstBank)).size(), 32u);
            EXPECT_TRUE(gtk_widget_get_sensitive(Control(window, Dialog::kRangeChoice)));
            driver->SaveScreenshot(window, std::string("J4Patches-memory-") + file);
            ASSERT_TRUE(Transfer(window));
        });
        EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf("Transfer complete.")});
        // The comparison is with the host-order blocks in both rounds, so the swapped file passes
        // only if the transfer turned its words round.
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
            ASSERT_EQ(Memory("new").Block(n), blocks[n]) << "slot " << n;
    }
}

TEST_F(ToneTransferTest, OldFirmwareGetsEveryBlockWithUpgradedModels)
{
    // Blocks whose models the upgrade changes; what the device must hold is
    // the model upgrade's own answer for each.
    std::vector<Block> blocks;
    std::vector<Block> expected;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
        QvDocPatch tone(kJ4Id, QvVersion(kDsp102), 3, kPatchInst0);
        tone.LoadModel(0x30000, 0x20005, 0);
        tone.LoadModel(0x50001, 0x2050002, 0);
        Block block(kQvRDCIBlockBytes);
        ASSERT_TRUE(tone.GetPatchBuffer(block.data()));
        blocks.push_back(block);
        // The upgrade works in place, so it runs on a copy and the file keeps the block as it was
        // before.
        Block upgraded = block;
        static_cast<void>(QvDocPatch::UpgradePatchModels(upgraded.data(), true));  // unchanged blocks stay as made
        expected.push_back(upgraded);
    }
    WriteMemoryFile(Path("old.j4m"), blocks);
    Run(kOld, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path("old.j4m").c_str())));
        ASSERT_TRUE(Transfer(window));
    });
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf("Transfer complete.")});
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        ASSERT_EQ(Memory("old").Block(n), expected[n]) << "slot " << n;
}

// Ten tones make two whole banks with two tones over. The bank lists therefore offer only 1 and 2,
// while the whole-source choice still writes all ten.
TEST_F(ToneTransferTest, ABundleOffersItsWholeBanksAndWritesTheChosenRange)
{
    const std::string bundle = MakeBundle("ten.qvb", 10);
    struct Case {
        const char* name;
        u32 choice;
        u32 oneTone;  // popup 6, 1-based
        std::vector<std::string> written;
        const char* outcome;
    };
    const std::vector<std::string> ten = {"Bundle 0", "Bundle 1", "Bundle 2", "Bundle 3", "Bundle 4",
                                          "Bundle 5", "Bundle 6", "Bundle 7", "Bundle 8", "Bundle 9"};
    // The last case picks entry 12, which is index 11 and past the bundle's last tone at index 9.
    // The transfer must then report the invalid file and write nothing.
    const Case cases[] = {
        {"whole bundle", Dialog::kWholeSource, 1, ten, "Transfer complete."},
        {"banks 1 to 2", Dialog::kWholeBanks, 1, std::vector<std::string>(ten.begin(), ten.begin() + 8),
         "Transfer complete."},
        {"tone beyond the bundle", Dialog::kSingleTone, 12, {}, "Error transferring tones.\n\nInvalid tone file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts::shown.clear();
        // Twelve slots are cleared, two more than the bundle fills, so a write beyond its end
        // would show.
        for (u32 n = 0; n < 12; ++n)
            ASSERT_TRUE(Memory("new").SetBlock(n, Block(kQvRDCIBlockBytes, 0)));
        Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
            ASSERT_TRUE(dialog.LoadSource(QvStringEx(bundle.c_str())));
            EXPECT_EQ(dialog.GetSourceKind(), Dialog::kBundleFile);
            EXPECT_EQ(QvWindowTestDriver::ComboTexts(Control(window, Dialog::kFirstBank)),
                      (std::vector<std::string>{"1", "2"}));
            EXPECT_EQ(QvWindowTestDriver::ComboTexts(Control(window, Dialog::kLastBank)),
                      (std::vector<std::string>{"1", "2"}));
            // The whole source is what the dialog starts with, so that case clicks nothing. For
            // the others, the popup becoming usable shows that the choice has been handled before
            // an item is selected in it.
            if (c.choice != Dialog::kWholeSource) {
                ASSERT_TRUE(ChooseRange(window, c.choice));
                ASSERT_TRUE(driver->WaitUntil([&] {
                    return gtk_widget_get_sensitive(
                        Control(window, c.choice == Dialog::kWholeBanks ? Dialog::kLastBank : Dialog::kOneTone));
                }));
            }
            if (c.choice == Dialog::kWholeBanks) {
                // Item 1 is the second entry, bank 2. The first bank is still 1, so banks 1 and 2
                // give the eight tones expected.
                ASSERT_TRUE(driver->SelectItem(Control(window, Dialog::kLastBank), 1));
            }
            if (c.choice == Dialog::kSingleTone) {
                ASSERT_TRUE(driver->SelectItem(Control(window, Dialog::kOneTone), int(c.oneTone - 1)));
            }
            driver->SaveScreenshot(window, std::string("J4Patches-bundle-") + c.name);
            ASSERT_TRUE(Transfer(window));
        });
        EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf(c.outcome)});
        std::vector<std::string> expected = c.written;
        // Resizing pads the list with empty strings, which is what NameIn() gives for the cleared
        // slots that must stay untouched.
        expected.resize(12);
        EXPECT_EQ(Names("new", 0, 12), expected);
    }
}

TEST_F(ToneTransferTest, SingleToneFilesAreTranslatedOrRefusedKeepingThePreviousSource)
{
    const std::string zr = MakeTone("zr.qvt", 0x30002, 0, "Old Lead");
    const std::string j4 = MakeTone("j4.qvt", kJ4Id, kDsp200, "J4 Lead");
    const std::string other = MakeTone("other.qvt", 0x140002, 0x01000000, "Other");
    // Nine bytes end in the middle of the header: the tag, the device id and one byte of the next
    // word. The stub below is longer but has no tag.
    WriteBytes(Path("short.j4m"), {'J', '4', 'M', 'M', 0, 0x0C, 0, 2, 0});
    WriteBytes(Path("stub.j4m"), std::vector<u8>(20000, 0));
    Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(j4.c_str())));
        EXPECT_EQ(dialog.GetSourceKind(), Dialog::kToneFile);
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, Dialog::kRangeChoice)));
        EXPECT_TRUE(QvWindowTestDriver::ComboTexts(Control(window, Dialog::kFirstBank)).empty());
        // Item 9 is slot 9: 9 / 4 = 2 gives bank 3 and the remainder 1 gives B.
        ASSERT_TRUE(driver->SelectItem(Control(window, Dialog::kDestination), 9));
        EXPECT_TRUE(driver->WaitUntil([&] { return Text(window, Dialog::kReplaceText) == "Replacing Tone: 3B"; }));
        driver->SaveScreenshot(window, "J4Patches-tone");
        ASSERT_TRUE(Transfer(window));
        // The neighbours on both sides are read too, to show that just one slot was written. The
        // name is "j4" from the file, not the embedded "J4 Lead".
        EXPECT_EQ(Names("new", 8, 3), (std::vector<std::string>{"", "j4", ""})) << "a tone file is named after it";

        // Unusable files: the refusal, and the J4 tone stays the source.
        for (const std::string& file : {other, Path("short.j4m"), Path("stub.j4m")}) {
            SCOPED_TRACE(file);
            Alerts::shown.clear();
            EXPECT_FALSE(dialog.LoadSource(QvStringEx(file.c_str())));
            EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf("Invalid tone file specified.")});
            EXPECT_EQ(dialog.GetSourceKind(), Dialog::kToneFile);
            EXPECT_EQ(Text(window, Dialog::kFileName), "j4.qvt");
        }

        // A ZR tone of version 0 is taken as 2.10 and translated.
        Alerts::shown.clear();
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(zr.c_str())));
        // The destination has not been changed since the first transfer, so this tone replaces the
        // J4 tone in slot 9, which is read back below.
        ASSERT_TRUE(Transfer(window));
        EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf("Transfer complete.")});
    });
    const Block written = Memory("new").Block(9);
    EXPECT_EQ(NameIn(written), "zr");
    // The second image is the first with two bytes cleared.
    Block second(written.begin() + kImage, written.end());
    Block first(written.begin(), written.begin() + kImage);
    // The two bytes are cleared in the copy of the first image, so the second must hold zero there
    // and match it everywhere else.
    first[81] = 0;
    first[85] = 0;
    EXPECT_EQ(second, first);
}

TEST_F(ToneTransferTest, TheRangeControlsFollowEachOtherAndClipAtTheLastSlot)
{
    std::vector<Block> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(DeviceBlock(n));
    WriteMemoryFile(Path("all.j4m"), blocks);
    Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path("all.j4m").c_str())));
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, Dialog::kFirstBank)));
        ASSERT_TRUE(ChooseRange(window, Dialog::kWholeBanks));
        ASSERT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_sensitive(Control(window, Dialog::kFirstBank)); }));
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, Dialog::kOneTone)));
        // Item 2 is bank 3. The last-bank list is then rebuilt to begin there, since a range
        // cannot end before its first bank, and it shrinks to the 30 entries from 3 to 32.
        ASSERT_TRUE(driver->SelectItem(Control(window, Dialog::kFirstBank), 2));
        std::vector<std::string> fromThree;
        for (u32 bank = 3; bank <= 32; ++bank)
            fromThree.push_back(std::to_string(bank));
        EXPECT_TRUE(driver->WaitUntil([&] {
            return QvWindowTestDriver::ComboTexts(Control(window, Dialog::kLastBank)) == fromThree;
        }));
        // Bank 3 starts at source (3 - 1) * 4 = 8. The last bank stands at the first entry of its
        // new list, which is bank 3 as well, so the count is 4.
        EXPECT_EQ(dialog.GetTransferRange(), (Dialog::Range{8, 0, 4}));
        EXPECT_EQ(Text(window, Dialog::kReplaceText), "Replacing Tones: 1A to 1D");
        // Destination 126 leaves only two slots, so the bank's four tones are cut to its first
        // two, "Slot 8" and "Slot 9".
        ASSERT_TRUE(driver->SelectItem(Control(window, Dialog::kDestination), 126));
        EXPECT_TRUE(driver->WaitUntil([&] {
            return Text(window, Dialog::kReplaceText) == "Replacing Tones: 32C to 32D";
        }));
        driver->SaveScreenshot(window, "J4Patches-banks-clipped");
        ASSERT_TRUE(Transfer(window));
    });
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{ShownOf("Transfer complete.")});
    EXPECT_EQ(Names("new", 126, 2), (std::vector<std::string>{"Slot 8", "Slot 9"}));
    // Counting the writes shows that the clipped tones were not sent at all, which the names in
    // the last two slots alone could not prove.
    EXPECT_EQ(Memory("new").GetCounters().writes, 2u);
}

TEST_F(ToneTransferTest, DeviceAndFileFaultsEndWithTheirOutcome)
{
    std::vector<Block> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(DeviceBlock(n));
    WriteMemoryFile(Path("all.j4m"), blocks);
    const std::string bundle = MakeBundle("ten.qvb", 10);

    // A refused fifth write: the others are still written, and the refusal
    // is what the outcome says.
    Run(kRefuses, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(bundle.c_str())));
        ASSERT_TRUE(Transfer(window));
        driver->SaveScreenshot(window, "J4Patches-refused");
    });
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{FailureShown(kQvErrFailure)});
    std::vector<std::string> expected = {"Bundle 0", "Bundle 1", "Bundle 2", "Bundle 3", "",
                                         "Bundle 5", "Bundle 6", "Bundle 7", "Bundle 8", "Bundle 9"};
    // The fifth write is slot 4, which stays empty. The names after it show that a refusal does
    // not end the transfer.
    EXPECT_EQ(Names("refuses", 0, 10), expected);

    // The memory file is cut inside the range after it was chosen: the
    // transfer stops before the first slot it no longer holds.
    Alerts::shown.clear();
    Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path("all.j4m").c_str())));
        // Five whole blocks remain and the sixth has only 100 bytes. Slots 0 to 4 can still be
        // read and written, and the read for slot 5 fails, so the file must be read while the
        // transfer runs.
        std::filesystem::resize_file(Path("all.j4m"), kQvJ4MHeaderBytes + 5 * kQvRDCIBlockBytes + 100);
        ASSERT_TRUE(Transfer(window));
    });
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{FailureShown(kQvFileErrRead)});
    const SimRDCIMemory::Counters counters = Memory("new").GetCounters();
    EXPECT_EQ(counters.writtenBlocks, (std::vector<u32>{0, 1, 2, 3, 4}));
}

TEST_F(ToneTransferTest, StopEndsBeforeTheNextToneAndClosingWaitsForIt)
{
    std::vector<Block> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(DeviceBlock(n));
    WriteMemoryFile(Path("all.j4m"), blocks);
    // The device leaves its third write unanswered for the channel's whole
    // wait (2 s at this scale): the window acts meanwhile, before anything
    // that takes long.
    QvScopedTimeScale slow{1.0};
    Run(kSilent, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path("all.j4m").c_str())));
        ASSERT_TRUE(driver->Click(Control(window, Dialog::kStartStop)));
        // Once the third request has been counted, the device is holding back its answer, and the
        // steps below run while the worker waits.
        ASSERT_TRUE(driver->WaitUntil([&] { return Memory("silent").GetCounters().requests >= 3; }));

        // Closing is refused while the transfer runs; Stop is then pressed.
        GtkWidget* button = Control(window, Dialog::kStartStop);
        // The refused close raises an alert, which the runner answers itself, so the test can go
        // straight on to the Stop click.
        ASSERT_TRUE(driver->Click(Control(window, 13)));
        // The button that started the transfer is also the one that stops it; its label and
        // sensitivity tell which state it is in.
        ASSERT_TRUE(driver->Click(button));
        EXPECT_EQ(Alerts::shown,
                  std::vector<std::string>{ShownOf("There are tone transfers currently active.\n\nClick the "
                                                      "'Cancel' button to stop the tone transfers.")});
        // The button says so and the window goes on drawing until the
        // worker's final event.
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Stopping...");
        EXPECT_FALSE(gtk_widget_get_sensitive(button));
        EXPECT_TRUE(dialog.IsTransferActive());
        EXPECT_TRUE(gtk_widget_get_visible(Control(window, Dialog::kProgress)));
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, Dialog::kChooseButton)));
        driver->SaveScreenshot(window, "J4Patches-stopping");
        // The close warning is dropped here, so the next alert to appear is the transfer's
        // outcome.
        Alerts::shown.clear();
        ASSERT_TRUE(driver->WaitUntil([&] { return !Alerts::shown.empty(); }, 20000));
        EXPECT_FALSE(dialog.IsTransferActive());
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Go!");
        EXPECT_FALSE(gtk_widget_get_visible(Control(window, Dialog::kProgress)));
    });
    // The stop does not hide the fault: the write that was pending times out, and that error is
    // what the outcome reports.
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{FailureShown(kQvMIDIErrTimeout)});
    EXPECT_EQ(Memory("silent").GetCounters().requests, 3u) << "no tone after the stop";
}

TEST_F(ToneTransferTest, AnUnpluggedDeviceEndsTheTransferWithItsFailure)
{
    std::vector<Block> blocks;
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        blocks.push_back(DeviceBlock(n));
    WriteMemoryFile(Path("all.j4m"), blocks);
    QvScopedTimeScale slow{1.0};
    // The device's memory, which outlives the unplug here.
    const std::shared_ptr<SimKernelDriver> device = SimKernelDriver::Of("silent");
    ASSERT_NE(device, nullptr);
    Run(kSilent, [&](Dialog& dialog, GtkWindow* window) {
        ASSERT_TRUE(dialog.LoadSource(QvStringEx(Path("all.j4m").c_str())));
        ASSERT_TRUE(driver->Click(Control(window, Dialog::kStartStop)));
        // The counters are read through the pointer taken above, not through Memory(), which looks
        // the driver up by its id on each call.
        ASSERT_TRUE(driver->WaitUntil([&] { return device->RDCIMemory()->GetCounters().requests >= 3; }));
        ASSERT_TRUE(world->World().Unplug("silent"));
        ASSERT_TRUE(driver->WaitUntil([&] { return !Alerts::shown.empty(); }, 20000));
        driver->SaveScreenshot(window, "J4Patches-unplugged");
    });
    ASSERT_EQ(Alerts::shown.size(), 1u);
    // Only the beginning is compared, so the test does not depend on which reason the unplugged
    // device gives.
    EXPECT_EQ(Alerts::shown[0].rfind("Error transferring tones.\n\nReason: ", 0), 0u) << Alerts::shown[0];
    // Fewer writes than slots shows that the transfer was cut short and did not run on to the last
    // tone.
    EXPECT_LT(device->RDCIMemory()->GetCounters().writes, kQvRDCIBlockCount);
}

TEST_F(ToneTransferTest, TheChooseButtonOpensTheFileDialogInTheTonesFolder)
{
    const std::string bundle = MakeBundle("chosen.qvb", 4);
    Run(kNew, [&](Dialog& dialog, GtkWindow* window) {
        std::string startFolder;
        // The chooser's handler must be in place before the button is clicked. It writes to
        // startFolder, which lives in the enclosing body and is read only after the new source has
        // been seen.
        driver->ExpectModal("Open", [&](GtkWindow* chooserWindow) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(chooserWindow);
            // The returned string belongs to the caller and is null when the chooser has no local
            // folder, hence the check and the g_free().
            gchar* folder = gtk_file_chooser_get_current_folder(chooser);
            startFolder = folder != nullptr ? folder : "";
            g_free(folder);
            EXPECT_TRUE(driver->ChooseFile(chooserWindow, bundle, 20000));
        });
        ASSERT_TRUE(driver->Click(Control(window, Dialog::kChooseButton)));
        ASSERT_TRUE(driver->WaitUntil([&] { return dialog.GetSourceKind() == Dialog::kBundleFile; }, 20000));
        // The expected folder is the one Run() passed to the dialog's constructor.
        EXPECT_EQ(startFolder, world->Folder().Path());
        EXPECT_EQ(Text(window, Dialog::kFileName), "chosen.qvb");
        EXPECT_EQ(Text(window, Dialog::kReplaceText), "Replacing Tones: 1A to 1D");
    });
}

}  // namespace
