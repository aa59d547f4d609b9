// A test window "ZVTest" holding one ZVView that fills it, for the window
// suites of the toolkit: the display, GTK, the user-interface thread, the
// toolkit and its font file are made ready once per program, the root is
// shown over a light sheet, and the window waits to be shown. Input goes
// through QvWindowTestDriver at the drawing area, whose pixels are the
// toolkit's; ZVWindowSuite is the suites' fixture. Test thread (GTK's) only.
#pragma once

#include "ZVRootWidget.h"
#include "ZVView.h"
#include "ZVWindowPortZVView.h"

#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

class ZVTestWindow {
public:
    static constexpr ZVColor kSheet{236, 236, 236, 255};

    // Once per program; false with the reason when there is no display or
    // the fonts cannot be loaded (the suite then skips).
    static bool Prepare(std::string* reason);

    // The window is made hidden; Show maps it.
    ZVTestWindow(i32 width, i32 height);
    ~ZVTestWindow();
    ZVTestWindow(const ZVTestWindow&) = delete;
    ZVTestWindow& operator=(const ZVTestWindow&) = delete;

    void Show();
    GtkWindow* Window() const { return window; }
    GtkWidget* Area() const { return view->GetDrawingArea(); }
    ZVView* View() const { return view; }
    // Null once the window is destroyed.
    ZVWindowPortZVView* Port() const { return view != nullptr ? view->GetPort() : nullptr; }
    ZVRootWidget* Root() const { return root; }
    // Destroys the window now (the destructor then does nothing).
    void Destroy();

private:
    GtkWindow* window;
    ZVView* view = nullptr;
    ZVRootWidget* root = nullptr;
};

// The base of the window suites: prepares once per suite and skips every
// test without a display. A suite's SetUp calls this one first and returns
// when the test is skipped.
class ZVWindowSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { ready = ZVTestWindow::Prepare(&problem); }
    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << problem;
    }

    static inline bool ready = false;
    static inline std::string problem;
    QvWindowTestDriver driver;
};
