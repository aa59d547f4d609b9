// QvDialogTndr_Devices: the device list ("DeviceList", signature 7TDL). The
// scan found several devices; the user picks one from a list with the
// columns Device, Connection, MIDI In and MIDI Out, or opens the no-device
// dialog for a device that is not listed. The list follows USB plugs while
// it is open.
//
// The candidates are the caller's array, which the dialog keeps matching
// the list: a device whose USB device leaves is erased from it (which
// deletes it), the devices of a maker's USB device that arrives are
// appended, and so is a device set up in the no-device dialog unless a
// listed one has its id and attributes. No pointer to a candidate is kept
// across a refill but the rows' own. Created, run modally and destroyed by
// its caller on the UI thread; USB plugs reach it as posted events.
#pragma once

#include "QvDlgCtrl_ListView.h"
#include "QvOstrapDialog.h"
#include "QvTndrDeviceDialogs.h"

#include <memory>
#include <vector>

class QvTandrelDevice;
class QvTndrHWMgr;

class QvDialogTndr_Devices : public QvOstrapDialog {
public:
    using Candidates = std::vector<std::unique_ptr<QvTandrelDevice>>;

    static constexpr u32 kSignature = QvFourCC("7TDL");
    enum : u32 { kList = 1, kOKButton = 3, kHeading = 5 };
    static constexpr u32 kCommandNotListed = QvFourCC("7TND");
    static constexpr u32 kColumnDevice = QvFourCC("DEVI");
    static constexpr u32 kColumnConnection = QvFourCC("CONN");
    static constexpr u32 kColumnMIDIIn = QvFourCC("MIN_");
    static constexpr u32 kColumnMIDIOut = QvFourCC("MOUT");

    // candidates stays the caller's and outlives the dialog; devices makes
    // the device objects of a plugged USB device; appName titles questions.
    QvDialogTndr_Devices(QvTndrHWMgr& devices, Candidates& candidates, const QvStringEx& appName, bool startUp,
                         GtkWindow* parent);

    // After kQvDlgResultOK: one of the candidates; else null.
    QvTandrelDevice* GetChosenDevice() const { return chosen; }
    u32 GetUSBCallbackID() const { return plugs.GetID(); }
    QvDlgCtrl_ListView& GetList() { return list; }

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    bool OnOK() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;
    bool HandleCarbonEvent(const QvPlatformEvent& event) override;

    // Shows the candidates in array order, the first selected, under a
    // heading that says how many there are.
    void FillList();

private:
    void OnDeviceRemoved(QvUSBDevice* usbDevice);
    void OnDeviceArrived(QvUSBDevice* usbDevice);
    void RunNoDevices();
    void DropUnpluggedCandidates();
    // OK is usable exactly while a row is selected.
    void RefreshOKButton();
    bool ListHasFocus() const;

    QvTndrHWMgr& devices;
    Candidates& candidates;
    QvStringEx appName;
    QvTandrelDevice* chosen = nullptr;
    QvDlgCtrl_ListView list;
    bool startUp;
    QvTndrDeviceDialogs::PlugWatch plugs{true, false};
};
