// A suite fixture for the program's window tests: a display and the UI
// thread once per program, a window test driver per test; skipped with the
// reason when no display can be had.
#pragma once

#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

class KxDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        displayReady = QvStartTestDisplay(&displayProblem);
        if (displayReady)
            uiThreadStarted = QvUiThread::Start();
    }

    void SetUp() override
    {
        if (!displayReady)
            GTEST_SKIP() << displayProblem;
        ASSERT_TRUE(uiThreadStarted);
        driver.emplace();
    }

    void TearDown() override { driver.reset(); }

    static inline bool displayReady = false;
    static inline bool uiThreadStarted = false;
    static inline std::string displayProblem;
    std::optional<QvWindowTestDriver> driver;
};
