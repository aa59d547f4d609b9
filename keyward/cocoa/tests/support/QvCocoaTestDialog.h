// The dialog and fixture of the dialog layer's window suites. QvCocoaTestDialog
// loads a window of data/TestDialogs/ and records what reaches its hooks;
// QvCocoaWindowTest gives each test a display, the UI thread and a window
// test driver that ends the layer's modal windows through EndDlg.
#pragma once

#include "QvDialog.h"
#include "QvDialogCodes.h"
#include "QvDlgImplCocoa.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct QvControlChange {
    u32 id;
    bool byUser;

    bool operator==(const QvControlChange&) const = default;
};

struct QvReceivedEvent {
    u32 code;
    i32 arg1;
    i32 arg2;
    std::thread::id thread;
};

class QvCocoaTestDialog : public QvDialog {
public:
    explicit QvCocoaTestDialog(const char* windowName = "TestAll", GtkWindow* parent = nullptr);
    ~QvCocoaTestDialog() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    void OnControlChange(u32 id, bool byUser) override;
    void OnDlgEvent(u32 code, i32 arg1, i32 arg2, i32 arg3, void* ptr1, void* ptr2) override;
    void OnTimer(u64 nowMs) override;
    bool OnOK() override;
    bool OnCancel() override;
    bool OnNo() override;

    GtkWindow* Window() { return GTK_WINDOW(GetWndRef()); }
    // The widget with builder id "<window>.<suffix>".
    GtkWidget* Widget(const std::string& suffix);
    // The dialog whose window is window, or null.
    static QvCocoaTestDialog* OfWindow(GtkWindow* window);

    std::string windowName;
    bool initAnswer = true;
    bool okAnswer = true;
    bool cancelAnswer = true;
    std::function<void()> afterInit;
    std::function<void(const QvReceivedEvent&)> onEvent;

    int inits = 0;
    int destroys = 0;
    std::vector<std::thread::id> destroyThreads;
    int oks = 0;
    int cancels = 0;
    int nos = 0;
    std::vector<u32> commands;
    std::vector<QvControlChange> changes;
    std::vector<QvReceivedEvent> events;
    std::vector<u64> timerCalls;
};

class QvCocoaWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override { driver.reset(); }

    // Runs the dialog modally with answer called once its window is up.
    i32 RunModal(QvCocoaTestDialog& dialog, std::function<void(GtkWindow*)> answer, bool center = false);
    // Runs the main context until every source ready now has run.
    bool RunReadySources();
    void Screenshot(QvCocoaTestDialog& dialog, const std::string& name);

    static inline bool displayReady = false;
    static inline bool uiThreadStarted = false;
    static inline std::string displayProblem;
    std::optional<QvWindowTestDriver> driver;
};
