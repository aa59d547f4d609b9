// The fixture of the dialog layer's window suites: a display, the layer
// started on the test's main thread (the UI thread) with the tests' interface
// folder and a quit hook that counts, and a window test driver that ends the
// layer's own modal windows through the layer. QvBundleDialogWindowTest adds
// a program's bundle to the dialog library.
#pragma once

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogCodes.h"
#include "QvDialogLayer.h"
#include "QvOstrapDlgImpl.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"
#include "TWindowOstrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

class QvDialogWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        displayReady = QvStartTestDisplay(&displayProblem);
        if (displayReady)
            layerStarted = QvDialogLayer::Start({QV_DIALOG_TEST_DATA_DIR, [] { ++quits; }}) == kQvOK;
    }

    void SetUp() override
    {
        if (!displayReady)
            GTEST_SKIP() << displayProblem;
        ASSERT_TRUE(layerStarted);
        quits = 0;
        driver.emplace();
        driver->SetModalEnder([](GtkWindow* window) {
            auto* implementation = dynamic_cast<QvOstrapDlgImpl*>(TWindowOstrap::FromWindow(window));
            if (implementation == nullptr)
                return false;
            implementation->EndDlg(kQvDlgResultCancel);
            return true;
        });
    }

    void TearDown() override { driver.reset(); }

    // How often the layer told the application to quit.
    static inline int quits = 0;
    static inline bool displayReady = false;
    static inline bool layerStarted = false;
    static inline std::string displayProblem;
    std::optional<QvWindowTestDriver> driver;
};

// The window fixture with the dialog library holding a program's bundle
// (pictures and icons), so that a suite tests what the program ships. A
// suite's SetUpTestSuite calls SetUpBundle with the bundle's folder.
class QvBundleDialogWindowTest : public QvDialogWindowTest {
protected:
    static void SetUpBundle(const char* folder)
    {
        QvDialogWindowTest::SetUpTestSuite();
        bundleFolder = folder;
        bundle = QvBundle::Open(folder);
        bundleReady = bundle != nullptr && PzDialog::Init(bundle.get(), nullptr, nullptr) == kQvOK;
    }

    static void TearDownTestSuite()
    {
        if (bundleReady)
            static_cast<void>(PzDialog::Terminate());
        bundleReady = false;
        bundle.reset();
    }

    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(bundleReady) << bundleFolder;
    }

    static inline std::unique_ptr<QvBundle> bundle;
    static inline bool bundleReady = false;
    static inline std::string bundleFolder;
};
