// Runs in a process of its own: no thread of the library has started before.
#include "QvClock.h"
#include "QvDMThread.h"

#include <gtest/gtest.h>

namespace {

QvResult ReturnAtOnce(void*)
{
    return kQvOK;
}

TEST(DMThreadFirstIdTest, FirstThreadOfTheProcessGetsIdOne)
{
    QvDMThread thread(&ReturnAtOnce, nullptr);
    ASSERT_EQ(thread.Start(), kQvOK);
    EXPECT_EQ(thread.GetId(), 1u);
    EXPECT_EQ(thread.TimedTerminate(QvClock::kForever), kQvOK);
}

}  // namespace
