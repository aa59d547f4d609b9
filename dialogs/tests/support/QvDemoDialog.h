// QvDemoDialog: the dialog over data/main/DemoWindow.ui (signature "XDMO")
// that the window tests drive. It records every hook the layer calls, with
// what the window showed at that moment, and answers them as the test sets.
// UI thread.
#pragma once

#include "QvOstrapDialog.h"

#include <functional>
#include <string>
#include <vector>

class QvDemoDialog : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XDMO");
    static constexpr u32 kMoreCommand = QvFourCC("XDM1");
    // Control numbers of DemoWindow.ui.
    enum : u32 {
        kField = 1,
        kCheckBox = 2,
        kPopup = 3,
        kRadioGroup = 4,
        kSlider = 5,
        kLittleArrows = 6,
        kSecretField = 7,
        kCombo = 8,
        kHiddenNote = 9,
        kOKButton = 10,
        kCancelButton = 11,
        kNoButton = 12,
        kMoreButton = 13,
    };

    explicit QvDemoDialog(QvDialogFlags flags = QvDialogFlags::kNone, GtkWindow* parent = nullptr);

    struct Event {
        u32 id;
        i32 a1;
        i32 a2;
        i32 a3;
        std::string fieldText;  // control 1's text when the event came
        double arrowsValue;     // control 6's value when the event came
    };

    // The recorded events of one id, in order.
    std::vector<Event> EventsOf(u32 id) const;
    // A command menu item of the window's menu ("DemoClose", "DemoQuit").
    GtkMenuItem* MenuItem(const char* id) const;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    bool OnOK() override;
    bool OnCancel() override;
    bool OnNo() override;
    QvResult OnDlgEvent(const QvEVENT& event) override;
    bool HandleCarbonEvent(const QvPlatformEvent& event) override;

    // Answers.
    bool initAnswer = true;
    bool okAnswer = true;
    bool cancelAnswer = true;
    bool noAnswer = true;
    // Run inside OnCancel and OnCommand, before they answer.
    std::function<void()> duringCancel;
    std::function<void()> duringCommand;

    // Records.
    int inits = 0;
    int destroys = 0;
    int oks = 0;
    int cancels = 0;
    int nos = 0;
    std::vector<u32> commands;
    std::vector<Event> events;
    std::vector<QvPlatformEvent> platformEvents;
    // Deliveries to OnDlgEvent by every demo dialog of the program.
    static inline int deliveriesEver = 0;
};
