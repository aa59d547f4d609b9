// The oldest-generation conversion under threads: two threads convert
// class-0 tones at once while a third edits the supported-model list, and
// each conversion ends with the effect tweak of its own tone.
#include "QvBoundedThread.h"
#include "QvCWZRPatchTranslate.h"
#include "QvDocPatch.h"
#include "support/QvOldestToneBuilder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Translate = QvCWZRPatchTranslate;

constexpr u32 kConversions = 2000;
constexpr u32 kSystem = 0x10000;
constexpr u32 kFxTweak = 0x3F200004;
constexpr u32 kUnrelatedModel = 0x7777;

// Converts tones built by addEffect and counts those whose tweak is not expected.
u32 ConvertAndCountMismatches(void (*addEffect)(QvDocPatch&), i32 expected)
{
    u32 mismatches = 0;
    for (u32 i = 0; i < kConversions; ++i) {
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, 0x30000, i % 32, true);
        addEffect(tone);
        Translate::TranslateOldtoZR(tone);
        _QvVALUE32EX value{};
        if (!tone.GetParam(kSystem, kFxTweak, value) || static_cast<i32>(value.value) != expected)
            ++mismatches;
    }
    return mismatches;
}

TEST(OldestTranslateThreads, EachConversionGetsItsOwnEffectTweak)
{
    std::atomic<bool> converting{true};
    QvBoundedThread listEditor([&] {
        while (converting) {
            Translate::AddSupportedModel(kUnrelatedModel);
            static_cast<void>(Translate::IsModelSupported(kUnrelatedModel));
            Translate::RemoveAllSupportedModels();
        }
    });
    u32 swellMismatches = 0;
    u32 delayMismatches = 0;
    QvBoundedThread swells([&] {
        swellMismatches = ConvertAndCountMismatches(
            [](QvDocPatch& tone) { QvPutSlot(tone, 0x20003, 0x2000008, true, {QvOldInt(0x3F300031, 64)}); }, 1);
    });
    QvBoundedThread delays([&] {
        delayMismatches = ConvertAndCountMismatches(
            [](QvDocPatch& tone) { QvPutSlot(tone, 0x50004, 0x2020000, true, {QvOldInt(0x3F303E1E, 5200)}); }, 13);
    });
    swells.Join();
    delays.Join();
    converting = false;
    listEditor.Join();
    EXPECT_EQ(swellMismatches, 0u);
    EXPECT_EQ(delayMismatches, 0u);
    Translate::RemoveAllSupportedModels();
}

}  // namespace
