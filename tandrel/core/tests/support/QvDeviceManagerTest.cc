/*
 * Plays the user, the hardware and the host for the device manager's suites. A test composes
 * device XML with the text helpers and passes it to QvDeviceTestWorld, which starts PzMIDI and
 * then PzDevice on it and ends them in reverse order. The fake dialogs and the wireless factory
 * log each request as text with ids in hex, so a test can compare what was asked and in which
 * order.
 */
#include "QvDeviceManagerTest.h"

#include "DeviceNameTable.h"
#include "PzMIDI.h"
#include "QvDialogCodes.h"
#include "QvKnownHardware.h"
#include "QvSystemUtils.h"
#include "QvXMLTree.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::string Hex(u32 value)
{
    // The longest result is eight digits and the ending null. No prefix is written: 0x30005
    // becomes 30005.
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

class OpeningWirelessUnit : public IQvTndrWirelessUnit {
public:
    explicit OpeningWirelessUnit(bool opens) : opens(opens) {}
    QvResult Open(u32) override { return opens ? kQvOK : kQvErrFailure; }
    QvResult Close() override { return kQvOK; }
    // Reports the same version for any id and does not depend on Open having succeeded.
    QvResult IdentifyDevice(u32, u32& version) override
    {
        version = 0x01000000;
        return kQvOK;
    }

private:
    bool opens;
};

}  // namespace

i32 QvFakeDeviceUi::RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                               QvTandrelDevice*& selection)
{
    std::string line = "devices";
    for (const std::unique_ptr<QvTandrelDevice>& device : candidates)
        line += " " + Hex(device->GetDeviceID());
    asked.push_back(line + (startUp ? " startup" : ""));
    // With two candidates, pick 0 or 1 selects one, while -1 and 2 both cancel with a null
    // selection.
    if (pick < 0 || static_cast<size_t>(pick) >= candidates.size()) {
        selection = nullptr;
        return kQvDlgResultCancel;
    }
    // Only lent: the candidates vector still owns the device.
    selection = candidates[static_cast<size_t>(pick)].get();
    return kQvDlgResultOK;
}

i32 QvFakeDeviceUi::RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device)
{
    asked.push_back(startUp ? "no-devices startup" : "no-devices");
    if (!setUpDevice)
        return kQvDlgResultCancel;
    // Called anew for each dialog, and the caller becomes the owner of the device it returns.
    device = setUpDevice();
    return kQvDlgResultOK;
}

i32 QvFakeDeviceUi::RunChooseWireless(QvUSBDevice& receiver, GtkWindow*, u32& chosenId)
{
    asked.push_back("wireless " + Hex(receiver.info.productId));
    // Written on cancel too, where it is 0xFFFFFFFF, the value that stands for no choice.
    chosenId = wirelessChoice;
    return wirelessChoice != 0xFFFFFFFF ? kQvDlgResultOK : kQvDlgResultCancel;
}

i32 QvFakeDeviceUi::RunChooseGeneration2Wireless(QvUSBDevice& receiver, GtkWindow*, u32& chosenId)
{
    asked.push_back("wireless2 " + Hex(receiver.info.productId));
    // Both choosers answer from the same wirelessChoice; only the word logged in asked tells them
    // apart.
    chosenId = wirelessChoice;
    return wirelessChoice != 0xFFFFFFFF ? kQvDlgResultOK : kQvDlgResultCancel;
}

i32 QvFakeDeviceUi::RunRestoreWireless(IQvTndrWirelessUnit&, GtkWindow*)
{
    asked.push_back("restore");
    return kQvDlgResultOK;
}

// Created without a parent, so the host itself owns this section.
QvTestDeviceHost::QvTestDeviceHost() : main(CreateXMLChild(nullptr, "main")) {}

QvTestDeviceHost::~QvTestDeviceHost() = default;

std::string QvTestDeviceHost::LastDeviceValue(const char* name)
{
    // A missing last_device and a missing child both end as "(none)", so a test cannot tell them
    // apart by this text.
    QvXMLObject* last = FindXMLChild(main.get(), "last_device");
    QvXMLObject* child = last != nullptr ? FindXMLChild(last, name) : nullptr;
    return child != nullptr ? std::string(child->GetData()) : "(none)";
}

QvDeviceTestWorld::QvDeviceTestWorld(const std::string& devices, std::initializer_list<u32> knownIds)
    : world("<quorvel-sim>\n" + devices + "</quorvel-sim>\n")
{
    // unitsStarted stays false here, which keeps the destructor from terminating units that never
    // came up.
    if (!world.Started())
        return;
    QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
    EXPECT_EQ(PzMIDI::Init(), kQvOK);
    EXPECT_EQ(PzDevice::Init(PzDevice::kUpdaterAppId), kQvOK);
    unitsStarted = true;
    for (const u32 id : knownIds)
        AddKnownHardwareID(id);
}

QvDeviceTestWorld::~QvDeviceTestWorld()
{
    // Done before the early return because the list is global and would otherwise carry ids over
    // into the next test.
    ClearKnownHardwareIDs();
    if (!unitsStarted)
        return;
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
    QvSystemUtils::SetDeviceNameProvider(nullptr);
}

QvUSBDevice* QvDeviceTestWorld::USBDevice(u16 productId)
{
    QvArray<QvUSBDevice*> list(8, 8);
    PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
    // Get returns the address of an element that is itself a pointer, hence the double
    // dereference. The first match wins if several devices share the product id.
    for (u32 i = 0; i < list.GetCount(); ++i)
        if ((*list.Get(i))->info.productId == productId)
            return *list.Get(i);
    return nullptr;
}

std::string MIDIElement(const std::string& port, u32 deviceId, const std::string& extra)
{
    // extra follows the version attribute directly, so it must begin with a space. The device's
    // source is its Out port and its destination the In port.
    return "<midi device-id=\"0x" + Hex(deviceId) + "\" version=\"1.00\"" + extra + "><platform-port device=\"" + port +
           "\" source=\"" + port + " Out\" destination=\"" + port + " In\"/></midi>";
}

std::string MIDIDevice(const std::string& port, u32 deviceId, const std::string& extra)
{
    return "<device id=\"" + port + "\">" + MIDIElement(port, deviceId, extra) + "</device>\n";
}

std::string USBDevice(u16 product, u32 location, const std::string& midi)
{
    // The id comes from the location alone, so devices in one world need different locations.
    // Product 0x5741 at 0x14 gets the id "usb-14" and the name "Unit 5741".
    return "<device id=\"usb-" + Hex(location) + "\"><usb product=\"0x" + Hex(product) + "\" location=\"0x" +
           Hex(location) + "\" name=\"Unit " + Hex(product) + "\"/>" + midi + "</device>\n";
}

QvStringEx InName(const std::string& port)
{
    // The host's input is fed by the device's output: port "A" gives "A:A Out" here and "A:A In"
    // in OutName.
    return (port + ":" + port + " Out").c_str();
}

QvStringEx OutName(const std::string& port)
{
    return (port + ":" + port + " In").c_str();
}

std::unique_ptr<IQvTndrWirelessUnit> QvFakeWirelessFactory::MakeWirelessUnit(
    IQvTndrWirelessUnit::eGeneration generation, QvUSBDevice&, u32 deviceId)
{
    made.push_back((generation == IQvTndrWirelessUnit::eGeneration::kFirst ? "first " : "second ") + Hex(deviceId));
    // The unit copies opens now, so changing it later affects only units made afterwards.
    return std::make_unique<OpeningWirelessUnit>(opens);
}
