// The fixture of the standard dialogs' window suites: the dialog layer's
// window fixture started on the program's own interface files, and the
// dialog library holding the program's bundle of the build tree (pictures
// and icons), so that the suites test what the program ships.
#pragma once

#include "QvDialogWindowTest.h"

#include <functional>

class QvStandardDialogTest : public QvBundleDialogWindowTest {
protected:
    static void SetUpTestSuite() { SetUpBundle(QV_STANDARD_BUNDLE_DIR); }

    // Runs dialog modally (not centred), answered by answer once it shows.
    i32 RunModal(QvOstrapDialog& dialog, const char* windowName, std::function<void(GtkWindow*)> answer)
    {
        driver->ExpectModal(windowName, std::move(answer));
        return driver->RunModal([&dialog] { return dialog.DoModal(false); });
    }

    GtkWidget* Control(const QvOstrapDialog& dialog, u32 id) const { return dialog.GetControl(id); }
};
