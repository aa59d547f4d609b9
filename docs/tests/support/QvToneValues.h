// Parameter values for the tone tests: typed values built from a float or an
// integer, and the check that a tone holds one. Used on the test's thread.
#pragma once

#include "QvDocPatch.h"

#include <gtest/gtest.h>

#include <cstring>

inline _QvVALUE32EX QvFloatValue(float number)
{
    _QvVALUE32EX value{QvDocPatch::kValueTypeFloat, 0};
    std::memcpy(&value.value, &number, sizeof number);
    return value;
}

inline _QvVALUE32EX QvIntValue(u32 number)
{
    return {QvDocPatch::kValueTypeInteger, number};
}

// The parameter is set in the slot with exactly these type and value words.
inline void ExpectToneParam(const QvDocPatch& tone, u32 slot, u32 param, _QvVALUE32EX expected)
{
    _QvVALUE32EX value{};
    ASSERT_TRUE(tone.GetParam(slot, param, value)) << std::hex << slot << " " << param;
    EXPECT_EQ(value.type, expected.type) << std::hex << slot << " " << param;
    EXPECT_EQ(value.value, expected.value) << std::hex << slot << " " << param;
}
