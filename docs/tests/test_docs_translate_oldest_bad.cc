// The oldest-generation conversion on bad values: old parameters that are
// infinite, not a number, huge, denormal, negative, integers where floats
// are expected and the reverse, and the type word 0x10. Every conversion
// ends, and every float it leaves in the tone is finite.
#include "QvCWZRPatchTranslate.h"
#include "QvDocPatch.h"
#include "support/QvOldestToneBuilder.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Translate = QvCWZRPatchTranslate;

// Four tests fill slots of a class-0 tone with old models and parameters, run TranslateOldtoZR on
// it in place, then read the tone back. The first crosses a table of bad values with a table of
// slots and asks only for finite results. The next two look at single parameters, one against
// fixed numbers and one against a second tone converted from the same number in its expected type.
// The last looks at which models remain. Slots must be filled before the conversion, and each
// table case builds its own tone, so nothing carries over between cases.
constexpr u32 kAmp = 0x30000;
constexpr u32 kAmpModulation = 0x30002;
constexpr u32 kGate = 0x20000;
constexpr u32 kVolumePre = 0x20001;
constexpr u32 kStompPre = 0x20003;
constexpr u32 kModPost = 0x50003;
constexpr u32 kDelayPost = 0x50004;
constexpr u32 kReverbPost = 0x50005;
// Neither of the types that QvFloatValue and QvIntValue stand for; ANumberIsReadByItsTypeWord
// expects such a value to be read as a signed integer.
constexpr u32 kTypeOther = 0x10;

struct BadValue {
    const char* name;
    _QvVALUE32EX value;
};

// Entries that need exact bits or an unusual type word are written as a raw {type, bits} pair
// instead of through a helper. 0xFFC12345, for instance, has all exponent bits set and a nonzero
// mantissa, so it is a NaN with the sign bit set. 1e-40f lies below the smallest normal float,
// about 1.18e-38, and is therefore denormal.
std::vector<BadValue> BadValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    return {
        {"+inf", QvFloatValue(inf)},
        {"-inf", QvFloatValue(-inf)},
        {"NaN", QvFloatValue(std::numeric_limits<float>::quiet_NaN())},
        {"NaN with payload", {QvDocPatch::kValueTypeFloat, 0xFFC12345}},
        {"largest float", QvFloatValue(FLT_MAX)},
        {"most negative float", QvFloatValue(-FLT_MAX)},
        {"denormal", QvFloatValue(1e-40f)},
        {"negative denormal", QvFloatValue(-1e-40f)},
        {"negative", QvFloatValue(-3.5f)},
        {"largest integer", QvIntValue(0x7FFFFFFF)},
        {"most negative integer", QvIntValue(0x80000000)},
        {"integer -1", QvIntValue(0xFFFFFFFF)},
        {"type 0x10, infinity's bits", {kTypeOther, 0x7F800000}},
        {"type 0x10, -1", {kTypeOther, 0xFFFFFFFF}},
    };
}

// A slot and model of a class-0 tone with the old parameters its step reads.
struct BadSlot {
    const char* name;
    u32 slot;
    u32 model;
    // Only ids are kept here; the first test pairs each of them with the bad value under test.
    std::vector<u32> params;
};

// Several rows share a slot, such as the three on kModPost, and differ by model, so they cannot be
// put together into one tone.
const BadSlot kBadSlots[] = {
    {"amp tremolo", kAmpModulation, 0x2010000, {0x3F000001, 0x3F000000}},
    {"compressor", kStompPre, 0x2000000, {0x3F30002A, 0x3F000000}},
    {"noise gate", kGate, 0x2000001, {0x3F300017, 0x3F300018, 0x3F000000, 0x3F000001}},
    {"delay", kDelayPost, 0x2020000, {0x3F300022, 0x3F300020, 0x3F303E1E, 0x3F000003, 0x3F000004, 0x3F000000}},
    {"auto swell", kStompPre, 0x2000008, {0x3F300031}},
    {"chorus", kModPost, 0x2030000, {0x3F300034, 0x3F300033, 0x3F000001, 0x3F000000}},
    {"rotary", kModPost, 0x2030002, {0x3F300037, 0x3F000000}},
    {"tremolo", kModPost, 0x2030003, {0x3F30003A, 0x3F30003B, 0x3F000000, 0x3F000001}},
    {"hall",
     kReverbPost,
     0x2040000,
     {0x3F300012, 0x3F300026, 0x3F300027, 0x3F300028, 0x3F300029, 0x3F000001, 0x3F000002}},
    {"room", kReverbPost, 0x2040001, {0x3F300012, 0x3F300026, 0x3F000001, 0x3F000002}},
    {"volume", kVolumePre, 0x2070001, {0x3F30002E}},
};

// Every float the tone holds is finite; the count of values checked.
u32 ExpectAllFinite(QvDocPatch& tone)
{
    // The count lets callers rule out an empty pass: a tone without floats would meet every check
    // in the loop and return 0.
    u32 checked = 0;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        for (const auto& [param, value] : QvSlotParams(tone, slot)) {
            // Integer values are skipped because their bits may look like a non-finite float:
            // 0x7F800000 is a valid integer but reads as infinity.
            if (value.type != QvDocPatch::kValueTypeFloat)
                continue;
            ++checked;
            // EXPECT rather than ASSERT keeps the walk going, so one run reports every bad
            // parameter of the tone.
            EXPECT_TRUE(std::isfinite(std::bit_cast<float>(value.value)))
                << std::hex << "slot " << slot << " parameter " << param << " bits " << value.value;
        }
    }
    return checked;
}

TEST(OldestTranslateBad, EveryConversionOfABadValueEndsWithFiniteValues)
{
    // Two products, 11 slots and 14 values give 308 conversions, each on a fresh tone.
    for (u32 product : {kQvOldestProduct, kQvOlderInterfaceProduct}) {
        for (const BadSlot& bad : kBadSlots) {
            for (const BadValue& value : BadValues()) {
                // A failure inside ExpectAllFinite names only slot, parameter and bits; this trace
                // adds which product, row and value led to it.
                SCOPED_TRACE(testing::Message() << std::hex << product << " " << bad.name << " " << value.name);
                QvDocPatch tone = QvClassZeroTone(product);
                QvPutSlot(tone, kAmp, 6, true);
                std::vector<QvOldParam> params;
                // All parameters of the row get the same bad value at once, so a result computed
                // from several of them sees only bad inputs.
                for (u32 id : bad.params)
                    params.push_back({id, value.value});
                QvPutSlot(tone, bad.slot, bad.model, true, params);
                Translate::TranslateOldtoZR(tone);
                EXPECT_GT(ExpectAllFinite(tone), 20u);
            }
        }
    }
}

TEST(OldestTranslateBad, ANonFiniteOldValueCountsAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        u32 slot;
        u32 model;
        QvOldParam old;
        // The id read after the conversion, which often differs from the old one: a delay time
        // goes in as 0x3F000000 and is read back as 0x3F100000.
        u32 param;
        float expected;
    };
    // Finite extremes are listed too, and they need not end at zero: FLT_MAX as delay time must
    // give 1.0, while infinity in the same parameter must give 0.0.
    const Case cases[] = {
        {"infinite delay time", kDelayPost, 0x2020000, QvOldFloat(0x3F000000, inf), 0x3F100000, 0.0f},
        {"NaN delay time", kDelayPost, 0x2020000, QvOldFloat(0x3F000000, nan), 0x3F100000, 0.0f},
        {"huge delay time is halved", kDelayPost, 0x2020000, QvOldFloat(0x3F000000, FLT_MAX), 0x3F100000, 1.0f},
        {"infinite chorus rate", kModPost, 0x2030000, QvOldFloat(0x3F000000, inf), 0x3F100000, 0.0f},
        {"NaN tremolo rate", kModPost, 0x2030003, QvOldFloat(0x3F000001, nan), 0x3F100000, 0.0f},
        {"infinite tremolo depth", kModPost, 0x2030003, QvOldFloat(0x3F000000, -inf), 0x3F010001, 0.0f},
        {"denormal tremolo depth", kModPost, 0x2030003, QvOldFloat(0x3F000000, -1e-40f), 0x3F010001, 0.0f},
        {"negative reverb level", kReverbPost, 0x2040000, QvOldFloat(0x3F000001, -1.0f), 0x3F010002, 0.0f},
        {"NaN gate threshold", kGate, 0x2000001, QvOldFloat(0x3F000000, nan), 0x3F000000, 0.0f},
        {"huge old chorus period", kModPost, 0x2030000, QvOldInt(0x3F300033, 0x7FFFFFFF), 0x3F100000, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = QvClassZeroTone(kQvOlderInterfaceProduct);
        QvPutSlot(tone, c.slot, c.model, true, {c.old});
        Translate::TranslateOldtoZR(tone);
        // The tolerance is absolute, so it also works around an expected 0.0. A NaN result fails,
        // since no comparison with NaN holds.
        EXPECT_NEAR(QvFloatParam(tone, c.slot, c.param), c.expected, 2e-3f);
    }
}

TEST(OldestTranslateBad, ANumberIsReadByItsTypeWord)
{
    struct Case {
        const char* name;
        u32 model;
        QvOldParam old;
        QvOldParam same;  // the same number in its expected type
        u32 param;
    };
    // The last row shows the sign rule: 0xFFFFFF64 under type 0x10 must act like the integer -156,
    // not like 4294967140.
    const Case cases[] = {
        {"integer chorus rate", 0x2030000, QvOldInt(0x3F000000, 3), QvOldFloat(0x3F000000, 3.0f), 0x3F100000},
        {"float old period", 0x2030000, QvOldFloat(0x3F300033, 2.0f), QvOldInt(0x3F300033, 2), 0x3F100000},
        {"type 0x10 rotary", 0x2030002, {0x3F300037, {kTypeOther, 64}}, QvOldInt(0x3F300037, 64), 0x3F100000},
        {"type 0x10 negative depth",
         0x2030000,
         {0x3F300034, {kTypeOther, 0xFFFFFF64}},
         QvOldInt(0x3F300034, -156),
         0x3F100001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch read = QvClassZeroTone();
        QvPutSlot(read, kModPost, c.model, true, {c.old});
        Translate::TranslateOldtoZR(read);
        // Converting the same number in its expected type supplies the reference, so the test
        // holds no converted numbers and stays valid if the formula changes for both.
        QvDocPatch expected = QvClassZeroTone();
        QvPutSlot(expected, kModPost, c.model, true, {c.same});
        Translate::TranslateOldtoZR(expected);
        EXPECT_FLOAT_EQ(QvFloatParam(read, kModPost, c.param), QvFloatParam(expected, kModPost, c.param));
    }
}

TEST(OldestTranslateBad, OutOfRangeModelsAndIndexesAreLeftOrRemoved)
{
    // All four slots share one tone and one conversion, so entries outside the tables must not
    // keep the compressor in kStompPre from being converted.
    QvDocPatch tone = QvClassZeroTone();
    QvPutSlot(tone, kAmp, 0xFFFFFFF0, true);
    QvPutSlot(tone, 0x30001, 0x1000010, true);
    QvPutSlot(tone, kStompPre, 0x2000000, true, {QvOldInt(0x3F30002A, -22)});
    QvPutSlot(tone, kModPost, 0xFFFFFFFF, true);
    Translate::TranslateOldtoZR(tone);
    EXPECT_EQ(tone.GetLoadedModel(kAmp, nullptr), 0xFFFFFFF0u) << "an amp outside the old indexes stays";
    EXPECT_EQ(tone.GetLoadedModel(0x30001, nullptr), 0x1000010u) << "a cabinet outside the table stays";
    // The old parameter value -22 goes in with model 0x2000000, and the slot must come out holding
    // 0x2000005.
    EXPECT_EQ(tone.GetLoadedModel(kStompPre, nullptr), 0x2000005u);
    EXPECT_EQ(tone.GetLoadedModel(kModPost, nullptr), 0x2030004u) << "removed, then filled";
    // The model filled in after the removal must be switched off, although the slot was given a
    // model before the conversion.
    EXPECT_FALSE(tone.IsModelEnabled(kModPost));
    EXPECT_GT(ExpectAllFinite(tone), 20u);
}

}  // namespace
