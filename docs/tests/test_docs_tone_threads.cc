// The process-wide settings of the tone document under threads: the updater
// core sets the translation target when a device connects while other
// threads build and save tones, and every tone must see a pair that was set
// together.
#include "QvBoundedThread.h"
#include "QvDocPatch.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvToneStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr u32 kPairs = 20000;
constexpr u32 kTones = 3000;
constexpr u32 kSaves = 400;

// The version set together with product k (and with the first pair).
u32 VersionOf(u32 product)
{
    return product == 0xFFFFFFFF ? 0 : product * 3 + 1;
}

class ToneThreads : public testing::Test {
protected:
    ~ToneThreads() override
    {
        QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
        QvDocPatch::SetAppCreatorProps("", QvVersion(0));
    }
};

TEST_F(ToneThreads, EveryNewToneHoldsATargetPairThatWasSetTogether)
{
    QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
    std::atomic<bool> setting{true};
    QvBoundedThread setter([&] {
        for (u32 k = 1; k <= kPairs; ++k)
            QvDocPatch::SetTranslateTargetProps(k, QvVersion(VersionOf(k)));
        setting = false;
    });
    u32 mismatches = 0;
    u32 built = 0;
    // Build at least kTones tones, and go on while the setter still runs.
    while (built < kTones || setting) {
        const QvDocPatch tone;
        if (tone.GetProductVersion().GetVersion() != VersionOf(tone.GetProductID()))
            ++mismatches;
        ++built;
    }
    setter.Join();
    EXPECT_EQ(mismatches, 0u);
    const QvDocPatch last;
    EXPECT_EQ(last.GetProductID(), kPairs);
}

TEST_F(ToneThreads, SavedTonesCarryACreatorPairThatWasSetTogether)
{
    QvPinnedCalendar pinned;
    QvDocPatch::SetAppCreatorProps("1", QvVersion(0x01000000));
    std::atomic<bool> setting{true};
    QvBoundedThread setter([&] {
        for (u32 round = 0; round < kPairs / 100; ++round) {
            for (u32 major = 1; major < 100; ++major)
                QvDocPatch::SetAppCreatorProps(std::to_string(major).c_str(), QvVersion(major << 24));
        }
        setting = false;
    });
    u32 mismatches = 0;
    u32 saved = 0;
    while (saved < kSaves || setting) {
        QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
        std::vector<u8> bytes;
        ASSERT_EQ(QvSaveToneBytes(tone, bytes), kQvOK);
        const std::string name = static_cast<const char*>(tone.QueryMetaData(kQvMetaTagAppName));
        const std::string version = static_cast<const char*>(tone.QueryMetaData(kQvMetaTagAppVersion));
        if (version != name + ".00")
            ++mismatches;
        ++saved;
    }
    setter.Join();
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
