/*
 * Converts a knob value by way of the quantity it stands for: the value is read off the source
 * curve, changed to the target curve's unit where the two differ, and then looked up on the target
 * curve to get the new value. The curves are constant and no state is kept between calls.
 */
#include "QvDriveKnobTranslate.h"

#include "QvSystemUtils.h"

#include <cmath>

namespace {

constexpr u32 kPoints = 9;

// Two amp models that share one pair of curves; in the log pairs curve A is
// a gain and curve B its level in decibels.
struct CurvePair {
    // Either id selects the same curves; nothing depends on which of the two was given.
    u32 models[2];
    bool log;
    float a[kPoints];
    float b[kPoints];
};

// In the log pairs many points agree between the curves: for 0x70003 the gain 0.25 stands opposite
// -12.0412, which is 20 * log10(0.25). The low ends differ: its first gain, 0.025, is about -32
// dB, while curve B starts at -60, so low knob values move the most.
constexpr CurvePair kPairs[] = {
    {{0x70001, 0x7001C},
     true,
     {0.06f, 0.085f, 0.1498f, 0.380879f, 0.624962f, 0.794651f, 0.889948f, 0.97387f, 1.0f},
     {-60.0f, -39.0f, -16.4898f, -8.3843f, -4.0829f, -1.9965f, -1.0127f, -0.23f, 0.0f}},
    {{0x70003, 0x7001E},
     true,
     {0.025f, 0.035f, 0.05f, 0.085f, 0.125f, 0.25f, 0.6f, 0.995f, 1.0f},
     {-60.0f, -49.0199f, -41.0024f, -26.5028f, -18.0618f, -12.0412f, -4.437f, -0.0435f, 0.0f}},
    {{0x70005, 0x70020},
     true,
     {0.04f, 0.055f, 0.071f, 0.085f, 0.125f, 0.25f, 0.6f, 0.995f, 1.0f},
     {-60.0f, -45.0053f, -29.0003f, -21.4116f, -18.0618f, -12.0412f, -4.437f, -0.0435f, 0.0f}},
    {{0x7000A, 0x70025},
     true,
     {0.011f, 0.022f, 0.05f, 0.08f, 0.13f, 0.4f, 0.674f, 0.98f, 1.0f},
     {-60.0f, -40.0f, -26.0206f, -21.9382f, -17.7211f, -7.9588f, -3.4268f, -0.1755f, 0.0f}},
    {{0x7000D, 0x70028},
     true,
     {0.02f, 0.071f, 0.248f, 0.44f, 0.555f, 0.7f, 0.88f, 0.98f, 1.0f},
     {-49.897f, -22.9748f, -12.111f, -7.1309f, -5.1141f, -3.098f, -1.1103f, -0.1755f, 0.0f}},
    {{0x7000E, 0x70029},
     true,
     {0.045f, 0.06f, 0.0746f, 0.326f, 0.453f, 0.638f, 0.951f, 0.98f, 1.0f},
     {-49.897f, -36.0269f, -22.5452f, -9.7356f, -6.878f, -3.9036f, -0.4364f, -0.1755f, 0.0f}},
    {{0x70011, 0x7002C},
     true,
     {0.005f, 0.01f, 0.02f, 0.05f, 0.083f, 0.35f, 0.58f, 0.89f, 1.0f},
     {-65.0f, -48.0f, -33.9794f, -26.0206f, -21.6184f, -9.1186f, -4.7314f, -1.0122f, 0.0f}},
    {{0x70008, 0x70023},
     false,
     {-39.0f, -37.0f, -38.23f, -34.0f, -30.0f, -25.8f, -18.3f, -12.6f, -9.8f},
     {-60.0f, -52.0f, -41.0f, -34.0f, -30.0f, -25.8f, -18.3f, -12.6f, -9.8f}},
    {{0x70010, 0x7002B},
     false,
     {-50.0f, -40.9062f, -32.625f, -25.1562f, -18.5f, -12.6562f, -7.625f, -3.40625f, 0.0f},
     {-60.0f, -40.9062f, -32.625f, -25.1562f, -18.5f, -12.6562f, -7.625f, -3.40625f, 0.0f}},
    {{0x70014, 0x7002F},
     false,
     {-29.0f, -17.0f, -9.0f, -4.0f, -2.0f, 0.0f, 6.0f, 9.0f, 13.0f},
     {-47.0f, -17.0f, -9.0f, -4.0f, -2.0f, 0.0f, 6.0f, 9.0f, 13.0f}},
    {{0x70015, 0x70030},
     false,
     {-43.0f, -40.0f, -21.625f, -15.5f, -12.8f, -6.4f, -0.5f, 1.35f, 2.5f},
     {-60.0f, -40.0f, -21.625f, -15.5f, -12.8f, -6.4f, -0.5f, 1.35f, 2.5f}},
};

// The level of a gain in decibels; no gain is -100 dB.
float Decibels(float gain)
{
    // The logarithm has no finite value at 0. The substitute of -100 lies below the lowest level
    // in the tables, -65.
    return gain > 0.0f ? 20.0f * std::log10(gain) : -100.0f;
}

}  // namespace

float TranslateDriveKnob(float v, u32 model, bool up)
{
    for (const CurvePair& pair : kPairs) {
        if (model != pair.models[0] && model != pair.models[1])
            continue;
        // Going up reads curve A and searches curve B; going down swaps the two.
        const float* source = up ? pair.a : pair.b;
        const float* target = up ? pair.b : pair.a;
        float x = InterpolateTable(v, source, kPoints);
        // Only the log pairs need a change of unit: going up, a gain of 0.1 becomes -20 dB, and
        // going down -20 dB becomes 0.1. In the other pairs both curves share one scale.
        if (pair.log)
            x = up ? Decibels(x) : std::pow(10.0f, x / 20.0f);
        return FindTablePosition(target, kPoints, x);
    }
    return v;
}
