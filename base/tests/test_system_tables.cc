// The table-driven parts: device display names, from the defaults and from an
// installed lookup, the float tables and the raised-cosine window.
#include "QvSystemUtils.h"

#include "support/QvSystemChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace {

// --- Device names ---------------------------------------------------------------------------------------

u32 gAskedDeviceId = 0;

const char* RecordingNames(u32 deviceId)
{
    gAskedDeviceId = deviceId;
    switch (deviceId) {
    case 0x8000A:
        return "VX-10";
    case 0x80000001:
        return "Host";
    case 0xFFFFFFFF:
        return "(unknown)";
    default:
        return "Model";
    }
}

class DeviceNameTest : public ::testing::Test {
protected:
    ~DeviceNameTest() override { QvSystemUtils::SetDeviceNameProvider(nullptr); }
};

TEST_F(DeviceNameTest, DefaultNames)
{
    const std::tuple<u16, int, const char*> rows[] = {
        {0xFFFE, 1, "Computer"},
        {0x4150, 0, "Quorvel Unknown Quorvel Device"},
        {0x4141, 1, "Unknown Quorvel Device"},
        {0x1234, 0, "Unknown Quorvel Device"},
        {0x5036, 1, ""},
        {0xFFFE, 2, ""},
    };
    for (const auto& [product, form, name] : rows) {
        EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_SELECT(form))), name)
            << std::hex << product << " form " << form;
    }
}

TEST_F(DeviceNameTest, NamesFromTheInstalledLookup)
{
    QvSystemUtils::SetDeviceNameProvider(RecordingNames);
    struct Row {
        u16 product;
        int form;
        const char* name;
        u32 asked;  // 0: the lookup is not asked
    };
    const Row rows[] = {
        {0x4150, 0, "Quorvel VX-10", 0x8000A},
        {0x4150, 1, "Quorvel VX-10", 0x8000A},
        {0x4150, 3, "VX-10", 0x8000A},
        {0x4150, 2, "", 0},
        {0x4155, 1, "Quorvel Model", 0x8000E},
        {0x4154, 1, "(unknown)", 0xFFFFFFFF},
        {0x4141, 0, "Model", 0x80002},
        {0x4146, 1, "Model", 0xFFFFFFF0},
        {0x4241, 1, "Model", 0x210001},
        {0x5062, 1, "Model", 0x200003},
        {0x5167, 1, "Model", 0x170005},
        {0x415B, 1, "(unknown)", 0xFFFFFFFF},
        {0x5746, 1, "Model", 0x19001A},
        {0xFFFE, 0, "Host", 0x80000001},
        {0x0000, 0, "(unknown)", 0xFFFFFFFF},
        {0x5036, 0, "", 0},
    };
    for (const Row& row : rows) {
        gAskedDeviceId = 0;
        EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(row.product, eQv_DEVNAME_SELECT(row.form))), row.name)
            << std::hex << row.product << " form " << row.form;
        EXPECT_EQ(gAskedDeviceId, row.asked) << std::hex << row.product;
    }
    QvSystemUtils::SetDeviceNameProvider(nullptr);
    EXPECT_EQ(Text(QvSystemUtils::GetAudioMIDIUSBName(0xFFFE, eQv_DEVNAME_MIDI)), "Computer");
}

// --- Float tables ------------------------------------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FloatTables, InterpolateTable)
{
    const float rising[] = {0, 10, 20};
    const float curve[] = {0, 0.441f, 0.664f, 0.887f, 0.887f, 1, 1, 1, 1};
    struct Case {
        const float* table;
        u32 count;
        float position;
        float expected;
    };
    const Case cases[] = {
        {rising, 3, 0.5f, 10},
        {rising, 3, 1.0f, 20},
        {rising, 3, 2.0f, 20},
        {rising, 3, 0.0f, 0},
        {rising, 3, 0.25f, 5},
        {rising, 3, 0.75f, 15},
        {rising, 3, -0.25f, -5},  // x in (-1, 0) truncates to 0 and extends the first step
        {rising, 3, -0.5f, 0},
        {rising, 3, -1e30f, 0},
        {rising, 3, 1e30f, 20},
        {rising, 3, std::numeric_limits<float>::max(), 20},
        {rising, 3, kInf, 20},
        {rising, 3, -kInf, 0},
        {rising, 3, kNaN, 0},
        {curve, 9, 0.0625f, 0.2205f},
        {curve, 9, 0.5f, 0.887f},
        {rising, 1, 0.7f, 0},
        {curve + 1, 1, kNaN, 0.441f},
        {rising, 0, 0.5f, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(InterpolateTable(c.position, c.table, c.count), c.expected)
            << "position " << c.position << " count " << c.count;
}

TEST(FloatTables, FindTablePosition)
{
    const float rising[] = {0, 10, 20};
    const float falling[] = {20, 10, 0};
    const float flat[] = {5, 5, 5};
    const float decibels[] = {-120, -30.5f, -24, -18.5f, -14, -10.5f, -8, -6.5f, -6};
    struct Case {
        const float* table;
        u32 count;
        float value;
        float expected;
    };
    const Case cases[] = {
        {rising, 3, 15, 0.75f},   {falling, 3, 15, 0.25f},  {rising, 3, 5, 0.25f},    {rising, 3, 10, 0.5f},
        {falling, 3, 10, 0.5f},   {rising, 3, 0, 0},        {rising, 3, -5, 0},       {rising, 3, 20, 1},
        {rising, 3, 25, 1},       {falling, 3, 20, 0},      {falling, 3, 25, 0},      {falling, 3, 0, 1},
        {falling, 3, -5, 1},      {rising, 3, kInf, 1},     {rising, 3, -kInf, 0},    {falling, 3, kInf, 0},
        {falling, 3, -kInf, 1},   {rising, 3, kNaN, 0},     {falling, 3, kNaN, 0},    {flat, 3, 5, 0},
        {flat, 3, 6, 1},          {decibels, 9, -24, 0.25f}, {decibels, 9, -7, 0.8333333f},
        {rising, 1, 5, 0},        {rising, 0, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FindTablePosition(c.table, c.count, c.value), c.expected)
            << "value " << c.value << " count " << c.count << " first " << (c.count > 0 ? c.table[0] : 0);
}

TEST(FloatTables, RaisedCosineWindowKeepsItsCoefficients)
{
    float samples[] = {1, 1, 1, 1};
    QvSystemUtils::ApplyRaisedCosineWindow(samples, 4);
    const float expected[] = {0.10f, 0.56f, 1.02f, 0.56f};
    for (size_t i = 0; i < std::size(samples); ++i)
        EXPECT_NEAR(samples[i], expected[i], 1e-6) << i;
    QvSystemUtils::ApplyRaisedCosineWindow(samples, 0);
    EXPECT_NEAR(samples[0], 0.10f, 1e-6);
}

}  // namespace
