/*
 * Checks the table of MIDI device names in both directions, id to name and name to id. The id
 * tests compare the text or the pointer the lookup returns; the reverse tests mostly take such a
 * returned name and ask for its id again. The last test walks the rows themselves and holds the
 * lookup against each of them.
 */
#include "DeviceNameTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

constexpr const char kFallback[] = "Unknown Quorvel Device";

TEST(DeviceNames, ComputerAndIdsWithoutARowGetFixedTexts)
{
    EXPECT_STREQ(GetMIDIDeviceName(0x80000001), "Computer");
    // 0xFFFFFFFF is also what the name lookup answers for an unknown name, so a failed search fed
    // back in gives the fallback text. 0x70007 lies one past the highest 0x7xxxx id checked below.
    for (const u32 id : {0x80000000u, 0xFFFFFFFFu, 0x19003Fu, 0x0u, 0x70007u})
        EXPECT_STREQ(GetMIDIDeviceName(id), kFallback) << std::hex << id;
}

// The supported ids and every id the programs name have a model name of
// their own; the scrambled ones (wireless, some Lyrant) read as plain text.
TEST(DeviceNames, NamedIdsHaveModelNames)
{
    std::set<u32> ids = {0x30000,  0x100000, 0x130001, 0x130011, 0x160000, 0x170005, 0x190016,
                         0x190017, 0x190018, 0x190019, 0x19001A, 0x19001D, 0x200000, 0x200001,
                         0x200003, 0x210001, 0x210002, 0x700001, 0x70000,  0x70003,  0x190014};
    for (const u32 model : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x600u})
        ids.insert(model);
    for (u32 model = 0x1; model <= 0xB; ++model)
        ids.insert(0x30000 | model);
    for (const u32 model : {0x0u, 0x1u, 0x2u, 0x4u, 0x5u, 0x6u})
        ids.insert(0x70000 | model);
    for (u32 model = 0x0; model <= 0xE; ++model)
        ids.insert(0x80000 | model);
    for (const u32 id : {0xC0000u, 0xC0001u, 0xC0002u, 0xE0001u, 0xE0002u, 0x110001u, 0x110002u, 0x170006u, 0x170007u})
        ids.insert(id);
    for (u32 model = 0x0; model <= 0x8; ++model)
        ids.insert(0x120000 | model);
    for (u32 model = 0x0; model <= 0x6; ++model)
        ids.insert(0x140000 | model);
    for (u32 model = 0x0; model <= 0x4; ++model)
        ids.insert(0x150000 | model);
    for (u32 model = 0x0; model <= 0x15; ++model)
        ids.insert(0x190000 | model);
    // With these two, the ids from 0x190000 to 0x19001D are covered without a gap.
    ids.insert(0x19001B);
    ids.insert(0x19001C);

    for (const u32 id : ids) {
        const char* name = GetMIDIDeviceName(id);
        ASSERT_NE(name, nullptr);
        EXPECT_STRNE(name, kFallback) << std::hex << id;
        EXPECT_STRNE(name, "Computer") << std::hex << id;
        // Plain ASCII keeps bit 7 clear; a first byte such as 0xC1 would leave 0x80 here and fail.
        EXPECT_EQ(static_cast<unsigned char>(name[0]) & 0x80, 0) << "still scrambled: " << std::hex << id;
    }
    // Searching backwards from position 0 can match only at the start, so rfind gives 0 for the
    // right prefix and npos otherwise.
    EXPECT_EQ(std::string(GetMIDIDeviceName(0x70000)).rfind("Lyrant ", 0), 0u);
    EXPECT_EQ(std::string(GetMIDIDeviceName(0x30009)).rfind("Osmar ", 0), 0u);
    EXPECT_EQ(std::string(GetMIDIDeviceName(0x8000E)).rfind("Hushbox ", 0), 0u);
}

TEST(DeviceNames, ScrambledRowAnswersTheSameTextTwice)
{
    const char* first = GetMIDIDeviceName(0x190005);
    // Copied because both lookups should return one pointer: had the second changed the buffer,
    // only the copy would still hold the first text.
    const std::string text = first;
    const char* second = GetMIDIDeviceName(0x190005);
    EXPECT_EQ(first, second);
    EXPECT_EQ(text, second);
}

TEST(DeviceNames, NameToIdIsExactAndFirstRowWins)
{
    EXPECT_EQ(GetMIDIIDFromName("Computer"), 0x80000001u);
    EXPECT_EQ(GetMIDIIDFromName("computer"), 0xFFFFFFFFu);
    EXPECT_EQ(GetMIDIIDFromName(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(GetMIDIIDFromName(kFallback), 0xFFFFFFFFu);

    const std::string hushbox = GetMIDIDeviceName(0x80005);
    std::string otherCase = hushbox;
    for (char& c : otherCase)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(GetMIDIIDFromName(hushbox.c_str()), 0x80005u);
    EXPECT_EQ(GetMIDIIDFromName(otherCase.c_str()), 0xFFFFFFFFu);

    // One wireless unit is known under two ids with one name.
    EXPECT_STREQ(GetMIDIDeviceName(0x190015), GetMIDIDeviceName(0x190001));
    // The row of 0x190001 comes before that of 0x190015 in ascending order, so the shared name
    // leads back to the lower id.
    EXPECT_EQ(GetMIDIIDFromName(GetMIDIDeviceName(0x190015)), 0x190001u);
    // A scrambled name is found by its plain text.
    EXPECT_EQ(GetMIDIIDFromName(std::string(GetMIDIDeviceName(0x70002)).c_str()), 0x70002u);
}

// 113 rows ascending by id (the lookup searches by halves); names repeat only
// for the one shared unit.
TEST(DeviceNameTable, RowsAreOrderedAndNamesUnique)
{
    const auto rows = GetDeviceNameRows();
    EXPECT_EQ(rows.size(), 113u);
    std::set<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(rows[i - 1].id, rows[i].id);
        }
        ASSERT_NE(rows[i].name, nullptr);
        EXPECT_EQ(GetMIDIDeviceName(rows[i].id), rows[i].name);
        // The row of 0x190001 has already put the shared name into the set, so inserting it again
        // would report false.
        if (rows[i].id != 0x190015) {
            EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
        }
    }
}

}  // namespace
