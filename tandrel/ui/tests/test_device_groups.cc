// The job flows' device groups: membership by id and by family at the
// edges of each range, the wireless version-check list against its bit
// mask, and the flash flow's engine ids against the engine table.
#include "QvHWEngineFactory.h"
#include "QvTndrDeviceGroups.h"

#include <gtest/gtest.h>

namespace {

namespace G = QvTndrDeviceGroups;

struct GroupCase {
    u32 id;
    bool lyrant;
    bool osmar;
    bool pl49;
    bool firstGenWireless;
    bool presetWarningExempt;
    bool flashEngine;
};

// Each row a device id at the edge of some group.
constexpr GroupCase kGroupCases[] = {
    // id        lyrant osmar  pl49   wl1    exempt engine
    {0x100, false, false, false, false, true, false},
    {0x300, false, false, false, false, true, true},
    {0x600, false, false, false, false, true, true},
    {0x30000, false, true, false, false, false, false},
    {0x30001, false, false, false, false, false, false},
    {0x30002, false, false, false, false, false, true},
    {0x30004, false, false, false, false, false, false},
    {0x30008, false, true, false, false, false, true},
    {0x30009, false, true, false, false, false, true},
    {0x3000B, false, false, false, false, false, true},
    {0x6FFFF, false, false, false, false, false, false},
    {0x70000, true, false, false, false, true, true},
    {0x70003, true, false, false, false, true, false},
    {0x70006, true, false, false, false, true, true},
    {0x7FFFF, true, false, false, false, true, false},
    {0x870004, true, false, false, false, true, false},  // bit 23 is no family bit
    {0x80004, false, false, true, false, true, true},
    {0x80005, false, false, false, false, false, false},
    {0x80007, false, false, true, false, true, true},
    {0x80009, false, false, false, false, true, true},
    {0x8000C, false, false, true, false, true, true},
    {0x8000E, false, false, false, false, true, true},
    {0x110001, false, false, false, false, true, true},
    {0x110003, false, false, false, false, true, false},
    {0x150004, false, false, false, false, false, true},
    {0x150005, false, false, false, false, false, false},
    {0x170006, false, false, false, false, true, true},
    {0x190000, false, false, false, true, true, true},
    {0x190014, false, false, false, true, true, true},
    {0x190015, false, false, false, true, true, true},
    {0x190016, false, false, false, false, true, true},
    {0x19001B, false, false, false, true, true, true},
    {0x19001C, false, false, false, true, true, true},
    {0x19001D, false, false, false, false, true, true},
    {0x19001E, false, false, false, false, true, false},
    {0xFFFFFFFF, false, false, false, false, false, false},
};

TEST(DeviceGroupsTest, MembershipTable)
{
    for (const GroupCase& c : kGroupCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id);
        EXPECT_EQ(G::IsLyrant(c.id), c.lyrant);
        EXPECT_EQ(G::IsOsmar(c.id), c.osmar);
        EXPECT_EQ(G::IsPL49(c.id), c.pl49);
        EXPECT_EQ(G::IsFirstGenWireless(c.id), c.firstGenWireless);
        EXPECT_EQ(G::IsPresetWarningExempt(c.id), c.presetWarningExempt);
        EXPECT_EQ(G::HasFlashEngine(c.id), c.flashEngine);
    }
}

// The version check's list is the bit mask 0x182FFFFF over id - 0x190000:
// the first-generation units without the receiver's controller.
TEST(DeviceGroupsTest, WirelessVersionCheckEqualsItsMask)
{
    constexpr u32 kMask = 0x182FFFFF;
    for (u32 id = 0x18FFF0; id < 0x190040; ++id) {
        const u32 offset = id - 0x190000;
        const bool inMask = id >= 0x190000 && offset < 32 && ((kMask >> offset) & 1) != 0;
        EXPECT_EQ(G::IsWirelessVersionChecked(id), inMask) << std::hex << id;
        if (id != 0x190014) {
            EXPECT_EQ(G::IsWirelessVersionChecked(id), G::IsFirstGenWireless(id)) << std::hex << id;
        }
    }
    EXPECT_TRUE(G::IsFirstGenWireless(0x190014));
    EXPECT_FALSE(G::IsWirelessVersionChecked(0x190014));
}

// Every id the flash flow updates has an engine in the engine table; the
// ids the table knows beyond the flow's list are refused by the flow.
TEST(DeviceGroupsTest, FlashEngineIdsLieInTheEngineTable)
{
    for (u32 id = 0; id < 0x200000; ++id) {
        if (G::HasFlashEngine(id)) {
            EXPECT_TRUE(FindFlashEngineChoice(id).has_value()) << std::hex << id;
        }
    }
    for (const u32 id : {0x30001u, 0x30004u, 0x700001u})
        EXPECT_TRUE(FindFlashEngineChoice(id).has_value() && !G::HasFlashEngine(id)) << std::hex << id;
}

}  // namespace
