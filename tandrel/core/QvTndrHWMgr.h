// QvTndrHWMgr: the updater's device manager. It finds the maker's device the
// updater works with (the device of the previous run, the USB devices, the
// MIDI port scan and, when the choice is not clear, the user's pick) and
// keeps it as the current device; at exit it remembers that device in the
// preferences and disconnects it. The application object embeds one; it and
// its devices are used on the UI thread only.
//
// Ownership: the manager owns the current device. Every device made during a
// scan belongs to the scan until ConnectDevice takes it, so a scan that
// fails or picks another device deletes all of them.
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

class IQvTndrUi;
class QvMIDIDeviceIO;
class QvTandrelDevice;
class QvTolvexSystem;
class QvUSBDevice;
class QvXMLObject;

// What the manager needs of the application around it. The application
// object is one; tests give their own. UI thread.
class IQvTndrHWHost {
public:
    virtual ~IQvTndrHWHost() = default;
    // The windows and questions of the main window (a fake in tests).
    virtual IQvTndrUi& GetUi() = 0;
    // The preferences' section "main"; null while there are no preferences.
    virtual QvXMLObject* GetMainPrefs() = 0;
    // The device id the command line prefers; -1 for none.
    virtual i32 GetPreferredProductId() = 0;
    // The Tolvex session; null while there is none.
    virtual QvTolvexSystem* GetTolvex() = 0;
    // The main window's window for dialogs run from it; null when none.
    virtual GtkWindow* GetMainWindowRef() = 0;
};

class QvTndrHWMgr {
public:
    // The remembered device ("last_device" in the preferences).
    struct LASTDEVICE {
        enum Kind : u32 { kUnknown = 0, kUSB = 1, kMIDI = 2 };
        u32 connection = kUnknown;
        QvStringEx midiIn;
        QvStringEx midiOut;
        u32 deviceId = 0xFFFFFFFF;
    };

    // Steps of ScanDevices' progress: before the USB devices, before the MIDI
    // port scan.
    enum : u32 { kProgressUSB = 0, kProgressMIDI = 1 };
    using ProgressCallback = void (*)(u32 step, void* context);

    // host is not owned and outlives the manager. The devices read their
    // hardware through the registered hardware factory.
    explicit QvTndrHWMgr(IQvTndrHWHost& host);
    // Deletes the current device without remembering it (UnInit remembers).
    ~QvTndrHWMgr();
    QvTndrHWMgr(const QvTndrHWMgr&) = delete;
    QvTndrHWMgr& operator=(const QvTndrHWMgr&) = delete;

    // Finds the device and makes it current; true when one has become
    // current. At start-up the device of the previous run is looked for
    // first and a single candidate is taken without asking; otherwise the
    // device list is always asked. progress may be null.
    bool ScanDevices(GtkWindow* parent, ProgressCallback progress, void* context, bool startUp);

    // The devices made for one USB device of the maker (none, one, or two
    // when a modelling guitar hangs on it), in out, which is emptied first;
    // the caller owns them. A unit the updater does not support is left out
    // and noted in GetUnsupportedFound.
    void CreateDevice(QvUSBDevice* usbDevice, std::vector<std::unique_ptr<QvTandrelDevice>>& out);
    // The model ids of the maker's units found since the last scan began
    // that the updater does not support, each once, in the order found.
    const std::vector<u32>& GetUnsupportedFound() const { return unsupportedFound; }

    // Makes device current (null: none) and deletes the previous one; a
    // new device is traced, ends the Tolvex session id and becomes the tone
    // documents' translation target.
    void ConnectDevice(std::unique_ptr<QvTandrelDevice> device);

    // Remembers the current device, then disconnects it and lets go of the
    // default device. A later call of the same run that finds no device keeps
    // what the earlier one remembered.
    void UnInit();
    // Writes the current device into "last_device" when it is connected;
    // removes "last_device" otherwise.
    void SaveLastDevice();
    // "last_device" as the preferences hold it; kind 0 and no id without it.
    void LoadLastDevice(LASTDEVICE& record);

    // The current device; null when none.
    QvTandrelDevice* GetCurrentDevice() const { return current.get(); }
    // The device readers use: the current one, else the default device.
    QvTandrelDevice& GetDevice();
    // A device with no connection and the unknown id; made on first use,
    // while the MIDI unit is up.
    QvTandrelDevice& GetDefaultDevice();

private:
    using Candidates = std::vector<std::unique_ptr<QvTandrelDevice>>;

    // The remembered MIDI device, connected when it answers; true then.
    bool MatchPreviousMIDI(const LASTDEVICE& last);
    // Appends the devices of every USB device. With last (at start-up) the
    // first that matches a remembered USB device is handed back instead.
    std::unique_ptr<QvTandrelDevice> AppendUSBCandidates(Candidates& candidates, const LASTDEVICE* last);
    void AppendMIDIScanCandidates(GtkWindow* parent, Candidates& candidates);
    // The device taken from candidates, the forced device or the no-device
    // dialog's; null when none.
    std::unique_ptr<QvTandrelDevice> Choose(Candidates& candidates, bool startUp);
    // The wireless choice or the model choice; null when it was cancelled.
    std::unique_ptr<QvTandrelDevice> Refine(std::unique_ptr<QvTandrelDevice> device, GtkWindow* parent);
    // Before a first-generation wireless unit is replaced by next (or none).
    void RestoreReplacedWireless(const QvTandrelDevice* next);

    IQvTndrHWHost& host;
    std::unique_ptr<QvTandrelDevice> current;
    std::unique_ptr<QvTandrelDevice> defaultDevice;
    // Whether an UnInit of this run has written "last_device".
    bool lastDeviceSaved = false;
    std::vector<u32> unsupportedFound;
};

// The MIDI identity inquiry on io's ports: the first record of a maker's
// identity reply that matches wantedId (0xFFFFFFFF: any; familyOnly: the
// same family) becomes io's selected device. 0 when one matched,
// kQvMIDIErrInquirySignature when none did, else the failure of opening the ports
// or of the detection.
[[nodiscard]] QvResult QueryMIDIDevice(QvMIDIDeviceIO& io, u32 timeoutMs, u32 wantedId, bool familyOnly);
