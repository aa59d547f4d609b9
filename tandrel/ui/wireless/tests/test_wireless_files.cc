// The receiver controller's restore file: which files are taken, and an
// install that copies into the data folder and replaces the old file only
// once the new one is whole, leaving the source where it was.
#include "DeviceNameTable.h"
#include "QvDialogTndr_PreparePassThru.h"
#include "QvDocFileType.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvTndrReleaseDB.h"
#include "QvTndrWireless.h"

#include "QvMidiEngineWorld.h"
#include "QvScopedFaults.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using namespace QvTndrWireless;

constexpr u32 kVersion = 0x01020000;

std::string ReadAll(const std::string& path)
{
    // A file that can't be opened reads as an empty string, not as an error, so callers assert the
    // install's result before they compare contents.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // next call opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RestoreFileTest : public ::testing::Test {
protected:
    // A restore file: product, version and the first block's type.
    std::string Restore(const std::string& name, u32 product, u32 version, u32 firstType = 0)
    {
        // 140 + 264 * 2 gives 668 bytes, and the single block declares that same size, so the
        // block table and the payload agree.
        const Bytes payload(140 + 264 * 2, 0x5A);
        return QvWriteFlashImage(folder, name, product, version, {{firstType, 0, 0, u32(payload.size())}}, payload);
    }
    QvStringEx DataFolder() const { return QvStringEx((folder.Path() + "/data/").c_str()); }
    // Must name the same folder as DataFolder(), since the install is given the folder and the
    // tests read back this path. Source images go one level up and so never show in DataNames().
    std::string Target() const { return folder.Path() + "/data/" + kRestoreName; }
    void SetUp() override { ASSERT_EQ(mkdir((folder.Path() + "/data").c_str(), 0700), 0); }
    // The names in the data folder.
    std::vector<std::string> DataNames() const
    {
        std::vector<std::string> names;
        QvStringEx data = DataFolder();
        // The callback captures nothing; the vector reaches it through the context pointer. The
        // result is dropped because a failed listing shows up as missing names in the caller's
        // comparison.
        static_cast<void>(QvFileSystem::GetInstance()->EnumDir(
            data, false,
            [](const QvStringEx&, const QvStringEx& name, bool, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(std::string(name));
                return true;
            },
            &names));
        return names;
    }

    QvTempFolder folder;
};

TEST_F(RestoreFileTest, OnlyTheControllersImageAtTheRequiredVersionPasses)
{
    struct Row {
        const char* name;
        u32 product;
        u32 version;
        u32 firstType;
        u32 required;
        QvResult expected;
    };
    // Each failing row has one cause: the last two require version 0, so age can't reject them.
    // 0x80000000 would be negative as a signed number and let 0x01020000 pass; unsigned, the file
    // is too old.
    const Row rows[] = {
        {"equal version", kController, kVersion, 0, kVersion, kQvOK},
        {"newer version", kController, kVersion + 0x100, 0, kVersion, kQvOK},
        {"none required takes any", kController, 0x00010000, 0, 0, kQvOK},
        {"older version", kController, kVersion - 0x10000, 0, kVersion, kQvTndrErrRestoreTooOld},
        {"compared unsigned", kController, kVersion, 0, 0x80000000u, kQvTndrErrRestoreTooOld},
        {"another product", 0x190013, kVersion, 0, 0, kQvHWErrOtherDevice},
        {"first block not an image", kController, kVersion, 5, 0, kQvHWErrCorruptFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Restore("candidate.wuf", row.product, row.version, row.firstType);
        ASSERT_FALSE(path.empty());
        u32 version = 0;
        EXPECT_EQ(CheckRestoreFile(QvStringEx(path.c_str()), row.required, &version), row.expected);
        // The version is reported for the controller's image even when the check fails, as in the
        // too old and corrupt rows. For another product nothing is promised about it.
        if (row.product == kController) {
            EXPECT_EQ(version, row.version);
        }
    }
    const std::string text = folder.Path() + "/text.wuf";
    WriteAll(text, "not a flash image at all");
    EXPECT_TRUE(QvFailed(CheckRestoreFile(QvStringEx(text.c_str()), 0)));
    EXPECT_TRUE(QvFailed(CheckRestoreFile(QvStringEx((folder.Path() + "/missing.wuf").c_str()), 0)));
}

TEST_F(RestoreFileTest, InstallCopiesAndReplacesLeavingTheSourceAndNoTemporaryFile)
{
    const std::string older = Restore("older.wuf", kController, kVersion);
    // Both images carry the same payload, so the version, 0x01030000 against 0x01020000, is what
    // makes a replaced file differ from the old one.
    const std::string newer = Restore("newer.wuf", kController, kVersion + 0x10000);
    // Read before any install, so a source that was moved or altered can't match itself later.
    const std::string newerBytes = ReadAll(newer);
    ASSERT_EQ(InstallRestoreFile(QvStringEx(older.c_str()), DataFolder()), kQvOK);
    EXPECT_EQ(ReadAll(Target()), ReadAll(older));
    ASSERT_EQ(InstallRestoreFile(QvStringEx(newer.c_str()), DataFolder()), kQvOK);
    EXPECT_EQ(ReadAll(Target()), newerBytes) << "the old restore file is replaced";
    EXPECT_EQ(ReadAll(newer), newerBytes) << "the user's own file stays where it was";
    EXPECT_EQ(DataNames(), std::vector<std::string>{kRestoreName});
    // The target itself installs nothing and keeps it.
    EXPECT_EQ(InstallRestoreFile(QvStringEx(Target().c_str()), DataFolder()), kQvOK);
    EXPECT_EQ(ReadAll(Target()), newerBytes);
}

TEST_F(RestoreFileTest, AFailedInstallLeavesTheEarlierRestoreFile)
{
    const std::string good = Restore("good.wuf", kController, kVersion);
    ASSERT_EQ(InstallRestoreFile(QvStringEx(good.c_str()), DataFolder()), kQvOK);
    const std::string before = ReadAll(Target());
    struct Row {
        const char* name;
        // Held as a function so that the install runs inside the loop, under its own row's trace.
        std::function<QvResult()> install;
    };
    const Row rows[] = {
        {"source missing",
         [&] { return InstallRestoreFile(QvStringEx((folder.Path() + "/gone.wuf").c_str()), DataFolder()); }},
        {"disk full",
         [&] {
             // The fault lasts until this lambda returns: the install runs under it, while the
             // reads that follow in the loop do not.
             const QvScopedFaults full({.beforeWrite = [](int, std::size_t, std::int64_t) { return ENOSPC; }});
             return InstallRestoreFile(QvStringEx(good.c_str()), DataFolder());
         }},
        {"rename refused",
         [&] {
             // Here the writes succeed and only the last step fails, so a complete copy exists
             // that the install must remove itself.
             const QvScopedFaults refused({.beforeRename = [](const char*, const char*) { return EIO; }});
             return InstallRestoreFile(QvStringEx(good.c_str()), DataFolder());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(QvFailed(row.install()));
        EXPECT_EQ(ReadAll(Target()), before);
        EXPECT_EQ(DataNames(), std::vector<std::string>{kRestoreName}) << "no temporary file is left";
    }
}

TEST(BuiltInRestoreTest, TheProgramsCopyPassesItsOwnChecks)
{
    u32 version = 0;
    EXPECT_EQ(CheckRestoreFile(QvStringEx(QV_WIRELESS_FIXTURE_DIR "/R63RXMCURestore.bin"), 0, &version), kQvOK);
    EXPECT_EQ(version, 0x01020000u);
}

// The release a logged-in user downloads: flash releases of the controller
// only, from every title, in ascending order.
TEST(WirelessReleaseTest, TheFirstAtOrAboveTheRequiredVersionOrTheHighest)
{
    QvTndrReleaseDB releases;
    ASSERT_EQ(releases.Init("releases.test"), kQvOK);
    ASSERT_GE(releases.LoadXML(QvStringEx(QV_WIRELESS_TEST_DATA_DIR "/controller-releases.xml")), 0);
    struct Row {
        u32 required;
        u32 release;
    };
    // Requiring 0 picks the highest release, 105, not the first. 0x01010000 passes over 100 and
    // takes 102, which also satisfies 0x01020000; 0x01030000 needs 105. Nothing reaches
    // 0x01060000, and 0 means no release.
    const Row rows[] = {
        {0, 105}, {0x01000000, 100}, {0x01010000, 102}, {0x01020000, 102}, {0x01030000, 105}, {0x01060000, 0},
    };
    for (const Row& row : rows) {
        // Points the lists at a different device before each pick, so PickRelease has to select
        // the controller itself and can't lean on the previous row.
        releases.BuildLists(0x30005, QvTndrReleaseDB::kNoDevice);
        EXPECT_EQ(QvDialogTndr_PreparePassThru::PickRelease(releases, row.required), row.release) << row.required;
        EXPECT_EQ(releases.GetCurrentDeviceId(), kController);
    }
    QvTndrReleaseDB empty;
    ASSERT_EQ(empty.Init("releases.test"), kQvOK);
    EXPECT_EQ(QvDialogTndr_PreparePassThru::PickRelease(empty, 0), 0u) << "no list: no release";
}

TEST(WirelessUnitsTest, ClassesAndModelNames)
{
    struct Row {
        u32 id;
        bool first;
        bool second;
        bool transmitter;
    };
    // The classes are not one range each: 0x19001B and 0x19001C are first generation though they
    // lie between the second generation's 0x19001A and 0x19001D. The last two rows belong to
    // neither.
    const Row rows[] = {
        {0x190000, true, false, false},  {0x190001, true, false, true},  {0x190014, true, false, false},
        {0x190015, true, false, false},  {0x19001B, true, false, false}, {0x19001C, true, false, true},
        {0x190016, false, true, false},  {0x19001A, false, true, false}, {0x19001D, false, true, false},
        {0x19001E, false, false, false}, {0x30005, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(IsFirstGeneration(row.id), row.first);
        EXPECT_EQ(IsSecondGeneration(row.id), row.second);
        EXPECT_EQ(IsTransmitter(row.id), row.transmitter);
    }
    // The expected text takes the name from the same table, so renaming a model doesn't break the
    // test. Two placeholders show that every %s is filled, not just the first.
    const std::string model = GetMIDIDeviceName(0x190003);
    EXPECT_EQ(std::string(WithModel("%s and %s.", 0x190003)), model + " and " + model + ".");
    EXPECT_EQ(std::string(StageText(7)), "Reinitializing device...please wait");
    EXPECT_EQ(std::string(StageText(2)), "Programming MCU...");
    // A stage with no text of its own gives an empty string.
    EXPECT_EQ(std::string(StageText(3)), "");
}

}  // namespace
