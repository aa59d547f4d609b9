#include "ZVGtkInput.h"

#include <gtest/gtest.h>

TEST(ZVGtkTables, Placeholder)
{
    EXPECT_EQ(ZVKeyCodeMap(GDK_KEY_a), kZVKeyA);
}
