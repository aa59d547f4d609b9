// Test kit of the device manager's suites: a host with a preferences
// section of its own and a fake of the main window's device dialogs that
// records what it was asked and answers as the test set it; a simulated world
// with the MIDI and USB units up and the known-hardware list filled; a fake
// hardware factory whose wireless units open and identify. Test main thread.
#pragma once

#include "IQvTndrHardwareFactory.h"
#include "IQvTndrUi.h"
#include "QvSimTestWorld.h"
#include "QvTandrelDevice.h"
#include "QvTndrHWMgr.h"
#include "QvXMLObject.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QvFakeDeviceUi : public QvTndrNoUi {
public:
    i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                   QvTandrelDevice*& selection) override;
    i32 RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device) override;
    i32 RunChooseWireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) override;
    i32 RunChooseGeneration2Wireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) override;
    i32 RunRestoreWireless(IQvTndrWirelessUnit& engine, GtkWindow* parent) override;

    // The device list picks candidate number pick (-1: cancel).
    int pick = -1;
    // The no-device dialog answers OK with this device when set.
    std::function<std::unique_ptr<QvTandrelDevice>()> setUpDevice;
    // The wireless choosers answer OK with this id.
    u32 wirelessChoice = 0xFFFFFFFF;

    // What was asked, in order: "devices 30005 30006 startup", "no-devices",
    // "wireless 5741", "wireless2 5742", "restore".
    std::vector<std::string> asked;
};

class QvTestDeviceHost : public IQvTndrHWHost {
public:
    QvTestDeviceHost();
    ~QvTestDeviceHost() override;
    IQvTndrUi& GetUi() override { return ui; }
    QvXMLObject* GetMainPrefs() override { return main.get(); }
    i32 GetPreferredProductId() override { return preferred; }
    QvTolvexSystem* GetTolvex() override { return tolvex; }
    GtkWindow* GetMainWindowRef() override { return nullptr; }

    // The text of main / last_device / name; "(none)" without it.
    std::string LastDeviceValue(const char* name);

    QvFakeDeviceUi ui;
    std::unique_ptr<QvXMLObject> main;
    i32 preferred = -1;
    // The Tolvex session the manager sees; none unless a test sets one.
    QvTolvexSystem* tolvex = nullptr;
};

// A simulated world with PzMIDI and PzDevice up, the program's model names,
// and known hardware ids. Check Started().
class QvDeviceTestWorld {
public:
    QvDeviceTestWorld(const std::string& devices, std::initializer_list<u32> knownIds);
    ~QvDeviceTestWorld();
    QvDeviceTestWorld(const QvDeviceTestWorld&) = delete;
    QvDeviceTestWorld& operator=(const QvDeviceTestWorld&) = delete;

    bool Started() const { return world.Started(); }
    const std::string& Error() const { return world.Error(); }
    SimWorld& World() { return world.World(); }
    // The USB device of the world with that product id; null when none.
    QvUSBDevice* USBDevice(u16 productId);

private:
    QvSimTestWorld world;
    bool unitsStarted = false;
};

// A device's MIDI answering as deviceId behind the platform port pair
// `port` (extra: more attributes of <midi>); a MIDI-only device with it; a
// USB device of product with midi (a USB device's ports must carry its
// product's MIDI name).
std::string MIDIElement(const std::string& port, u32 deviceId, const std::string& extra = "");
std::string MIDIDevice(const std::string& port, u32 deviceId, const std::string& extra = "");
std::string USBDevice(u16 product, u32 location, const std::string& midi = "");
// The names the host sees for the pair of PlatformPair(port).
QvStringEx InName(const std::string& port);
QvStringEx OutName(const std::string& port);

// Registers itself as the hardware factory for its lifetime; makes
// first-generation wireless units that open, and counts what it made.
class QvFakeWirelessFactory : public IQvTndrHardwareFactory {
public:
    QvFakeWirelessFactory() { QvTndrSetHardwareFactory(this); }
    ~QvFakeWirelessFactory() override { QvTndrSetHardwareFactory(nullptr); }
    std::unique_ptr<IQvTndrSecureElement> MakeSecureElement(QvUSBDevice&) override { return nullptr; }
    std::unique_ptr<IQvTndrInterfaceHardware> MakeInterfaceHardware(QvUSBDevice&) override { return nullptr; }
    std::unique_ptr<IQvTndrWirelessUnit> MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration generation,
                                                          QvUSBDevice& device, u32 deviceId) override;

    // "first 190005": one per unit made.
    std::vector<std::string> made;
    bool opens = true;
};
