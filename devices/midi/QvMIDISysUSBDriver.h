// The driver MIDI system: the MIDI ports of the devices the device manager
// knows, reached through each device's direct MIDI service (service 1)
// instead of the platform's MIDI layer. A device's ports are named "QvDM@"
// and its description's device name, with "@Lyrant" after it when the
// device's MIDI id has family 7; a later description whose name equals an
// earlier one's gets " #2", " #3" in description order, so that two
// identical units have ports of their own. Made by PzMIDI and shared; its
// ports hold the description, which lives until the device manager goes.
// Any thread.
#pragma once

#include "IQvMIDISys.h"

#include <memory>

class QvDeviceDescription;
class QvDeviceMgrBase;

class QvMIDISys_USBDriver : public IQvMIDISys {
public:
    static constexpr char kPortPrefix[] = "QvDM@";
    static constexpr char kLyrantSuffix[] = "@Lyrant";
    static constexpr u32 kLyrantFamily = 7;

    // A system over the device manager (null: it lists nothing).
    static std::shared_ptr<QvMIDISys_USBDriver> Create(QvDeviceMgrBase* manager);
    explicit QvMIDISys_USBDriver(QvDeviceMgrBase* manager);

    // Both lists are GetDeviceNames.
    void GetMIDIOutPortNames(QvArray<QvStringEx>& names) override;
    IQvMIDIOutPort* AcquireMIDIOutPort(const QvStringEx& name) override;
    void ReleaseMIDIOutPort(IQvMIDIOutPort*& port) override;
    void GetMIDIInPortNames(QvArray<QvStringEx>& names) override;
    IQvMIDIInPort* AcquireMIDIInPort(const QvStringEx& name) override;
    void ReleaseMIDIInPort(IQvMIDIInPort*& port) override;

    // The port name of a description; "" for null.
    QvStringEx GetInterfaceName(QvDeviceDescription* description);
    // The first description whose port name is name, compared exactly; every
    // description counts, listed or not. Null when none.
    QvDeviceDescription* FindDeviceByName(const QvStringEx& name);
    // The port names of the descriptions whose products have driver MIDI
    // ports, in the manager's order (the guitar-interface products only with
    // a family-7 MIDI id).
    void GetDeviceNames(QvArray<QvStringEx>& names);

    // Whether a description of this product and MIDI device id is listed.
    static bool IsListed(u16 productId, u32 deviceId);

private:
    QvDeviceMgrBase* const manager;
};
