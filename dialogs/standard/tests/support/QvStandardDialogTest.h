// The fixture of the standard dialogs' window suites: the dialog layer's
// window fixture started on the program's own interface files, and the
// dialog library holding the program's bundle of the build tree (pictures
// and icons), so that the suites test what the program ships.
#pragma once

#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogWindowTest.h"

#include <memory>

class QvStandardDialogTest : public QvDialogWindowTest {
protected:
    static void SetUpTestSuite()
    {
        QvDialogWindowTest::SetUpTestSuite();
        bundle = QvBundle::Open(QV_STANDARD_BUNDLE_DIR);
        bundleReady = bundle != nullptr && PzDialog::Init(bundle.get(), nullptr, nullptr) == kQvOK;
    }

    static void TearDownTestSuite()
    {
        if (bundleReady)
            (void)PzDialog::Terminate();
        bundle.reset();
    }

    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        ASSERT_TRUE(bundleReady) << QV_STANDARD_BUNDLE_DIR;
    }

    // Runs dialog modally (not centred), answered by answer once it shows.
    i32 RunModal(QvOstrapDialog& dialog, const char* windowName, std::function<void(GtkWindow*)> answer)
    {
        driver->ExpectModal(windowName, std::move(answer));
        return driver->RunModal([&dialog] { return dialog.DoModal(false); });
    }

    GtkWidget* Control(const QvOstrapDialog& dialog, u32 id) const { return dialog.GetControl(id); }

    static inline std::unique_ptr<QvBundle> bundle;
    static inline bool bundleReady = false;
};
