// The record of the version an update started from: written whole, read back
// for the same device id only, removed; a damaged record reads as none, so
// that a carry-over is never judged from a version nobody wrote.
#include "QvTempFolder.h"
#include "QvUpdateStartRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr u32 kLive = 0x140000;
constexpr u32 k120 = 0x01200000;

// Gives bare file names in whatever order the folder lists them; the tests use it to count files
// and to learn the record's name.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(UpdateStartRecord, WrittenWholeReadForItsDeviceAndRemoved)
{
    QvTempFolder folder;
    const QvUpdateStartRecord record(folder.Path().c_str(), kLive);
    ASSERT_TRUE(record.IsKept());
    EXPECT_EQ(record.Read(), std::nullopt);
    ASSERT_EQ(record.Write(0x01150000), kQvOK);
    ASSERT_EQ(record.Write(k120), kQvOK);
    EXPECT_EQ(record.Read(), k120) << "the later write replaces the record";
    EXPECT_EQ(Entries(folder.Path()).size(), 1u) << "no temporary file is left";
    // The neighbouring id 0x140001 looks in the same folder while the record of 0x140000 is still
    // there, so the empty result comes from the id and not from an empty folder.
    EXPECT_EQ(QvUpdateStartRecord(folder.Path().c_str(), kLive + 1).Read(), std::nullopt) << "another model's";
    EXPECT_EQ(QvUpdateStartRecord((folder.Path() + "/").c_str(), kLive).Read(), k120) << "a folder with its slash";
    record.Remove();
    EXPECT_EQ(record.Read(), std::nullopt);
    EXPECT_TRUE(Entries(folder.Path()).empty());
}

TEST(UpdateStartRecord, WithoutAFolderNothingIsKept)
{
    const QvUpdateStartRecord record(QvStringEx(), kLive);
    EXPECT_FALSE(record.IsKept());
    // Without a folder a write still reports success, so a caller need not treat this case as a
    // failure.
    EXPECT_EQ(record.Write(k120), kQvOK);
    EXPECT_EQ(record.Read(), std::nullopt);
}

TEST(UpdateStartRecord, ADamagedRecordReadsAsNone)
{
    // The first three are empty, one digit short and without the final newline. The other five
    // have the full length of a good record, so a length check alone would let them through: a
    // letter beyond F, a sign, or a space in place of a digit or at the front.
    const char* damaged[] = {
        "",             "0x0120000\n", "0x01200000", "0x0120000G\n", "-x01200000\n",
        "0x-1200000\n", " 0x1200000\n", "0x0120 000\n",
    };
    QvTempFolder folder;
    const QvUpdateStartRecord record(folder.Path().c_str(), kLive);
    // A good write comes first to create the file, whose name the loop then reuses for each
    // damaged text.
    ASSERT_EQ(record.Write(k120), kQvOK);
    const std::vector<std::string> names = Entries(folder.Path());
    ASSERT_EQ(names.size(), 1u);
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(QvWriteTestFile(folder / names[0], text));
        EXPECT_EQ(record.Read(), std::nullopt);
    }
}

}  // namespace
