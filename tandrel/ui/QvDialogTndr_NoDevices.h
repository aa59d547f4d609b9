// QvDialogTndr_NoDevices: no device was found ("NoDevices", or
// "NoDevices_Startup" during start-up; signature 7TND). The user plugs one
// in (the dialog then closes with it), chooses MIDI ports by hand, or picks
// a model to work with although none is connected. Created, run modally and
// destroyed by its caller on the UI thread; USB plugs reach it as posted
// events. During start-up Cancel asks first whether to exit. The heading
// names the units the device scan found but the program does not support.
#pragma once

#include "QvDlgCtrl_PopupMenu.h"
#include "QvOstrapDialog.h"
#include "QvTndrDeviceDialogs.h"

#include <memory>

class QvTandrelDevice;
class QvTndrHWMgr;

class QvDialogTndr_NoDevices : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TND");
    static constexpr u32 kModelPopup = 1;
    static constexpr u32 kHeading = 5;
    static constexpr u32 kCommandChooseMIDI = QvFourCC("7TAD");

    // devices makes the device objects of a plugged USB device; appName
    // titles the questions and messages.
    QvDialogTndr_NoDevices(QvTndrHWMgr& devices, const QvStringEx& appName, bool startUp, GtkWindow* parent);

    // After kQvDlgResultOK: the device the user set up, handed over once.
    std::unique_ptr<QvTandrelDevice> TakeChosenDevice() { return std::move(chosen); }
    u32 GetUSBCallbackID() const { return plugs.GetID(); }

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    bool OnOK() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

private:
    void ChooseMIDIPorts();

    QvTndrHWMgr& devices;
    QvStringEx appName;
    std::unique_ptr<QvTandrelDevice> chosen;
    QvDlgCtrl_PopupMenu modelPopup;
    bool startUp;
    QvTndrDeviceDialogs::PlugWatch plugs{false, true};
};
