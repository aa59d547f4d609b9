/*
 * Names the device manager's descriptions and makes MIDI ports over them. The numbered names are
 * rebuilt on each call, and listing and lookup share that one routine, so a listed name leads back
 * to its description as long as the manager's devices, their names and their ids stay the same.
 * The product tables limit what is listed, not what can be acquired. Ports are allocated here and
 * belong to the caller until the matching release call.
 */
#include "QvMIDISysUSBDriver.h"

#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvMIDIPortsUSBDriver.h"
#include "QvProductSet.h"

#include <utility>
#include <vector>

namespace {

// Products whose driver MIDI ports are always listed, and those listed only
// for a modelling guitar (family 7) on them.
constexpr u16 kListedProducts[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4149, 0x4150, 0x4151,
                                   0x4152, 0x4153, 0x4250, 0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050};
constexpr u16 kGuitarListedProducts[] = {0x414B, 0x414C, 0x414D, 0x4157, 0x4159, 0x415A, 0x534D};

bool IsLyrant(u32 deviceId)
{
    // The family is the seven bits from bit 16 up: 0x70002 gives 7.
    return (deviceId >> 16 & 0x7F) == QvMIDISys_USBDriver::kLyrantFamily;
}

QvStringEx BaseName(const QvDeviceDescription& description)
{
    QvStringEx name(QvMIDISys_USBDriver::kPortPrefix);
    name += description.GetName();
    // The suffix follows the id at the time of the call, so a device's port name changes if its id
    // moves into or out of family 7.
    if (IsLyrant(description.GetDeviceID()))
        name += QvMIDISys_USBDriver::kLyrantSuffix;
    return name;
}

struct NamedDescription {
    QvDeviceDescription* description;
    QvStringEx name;
};

// Every description with its port name, in the manager's order: a name
// already taken by an earlier description gets " #2", " #3" and so on.
std::vector<NamedDescription> PortNames(QvDeviceMgrBase* manager)
{
    std::vector<NamedDescription> named;
    if (manager == nullptr)
        return named;
    // Holds the names before numbering. If numbered names were compared instead, a third "X" would
    // find only one earlier "X" and become a second "X #2"; here it finds two and becomes "X #3".
    std::vector<QvStringEx> bases;
    // The first null description ends the list.
    for (u32 index = 0; QvDeviceDescription* description = manager->GetDeviceDesc(index); ++index) {
        QvStringEx base = BaseName(*description);
        u32 same = 0;
        for (const QvStringEx& earlier : bases) {
            if (earlier == base)
                ++same;
        }
        QvStringEx name = base;
        if (same > 0) {
            name += " #";
            name << same + 1;
        }
        // The base is moved away only after name has been copied from it.
        bases.push_back(std::move(base));
        named.push_back({description, std::move(name)});
    }
    return named;
}

}  // namespace

std::shared_ptr<QvMIDISys_USBDriver> QvMIDISys_USBDriver::Create(QvDeviceMgrBase* manager)
{
    return std::make_shared<QvMIDISys_USBDriver>(manager);
}

QvMIDISys_USBDriver::QvMIDISys_USBDriver(QvDeviceMgrBase* managerIn) : manager(managerIn) {}

bool QvMIDISys_USBDriver::IsListed(u16 productId, u32 deviceId)
{
    return QvProductSetHas(kListedProducts, productId) ||
           (QvProductSetHas(kGuitarListedProducts, productId) && IsLyrant(deviceId));
}

QvStringEx QvMIDISys_USBDriver::GetInterfaceName(QvDeviceDescription* description)
{
    if (description == nullptr)
        return QvStringEx();
    for (NamedDescription& named : PortNames(manager)) {
        // The list is a temporary of this call, so the name can be moved out of it.
        if (named.description == description)
            return std::move(named.name);
    }
    // A description the manager does not hold has no earlier namesakes.
    return BaseName(*description);
}

QvDeviceDescription* QvMIDISys_USBDriver::FindDeviceByName(const QvStringEx& name)
{
    for (const NamedDescription& named : PortNames(manager)) {
        if (named.name == name)
            return named.description;
    }
    return nullptr;
}

void QvMIDISys_USBDriver::GetDeviceNames(QvArray<QvStringEx>& names)
{
    names.Clear();
    for (const NamedDescription& named : PortNames(manager)) {
        // The filter runs after the numbering, so an unlisted namesake still counts: a list can
        // hold "X #2" without "X".
        if (IsListed(named.description->GetProductID(), named.description->GetDeviceID()))
            names.Append(named.name);
    }
}

void QvMIDISys_USBDriver::GetMIDIOutPortNames(QvArray<QvStringEx>& names)
{
    // A device's input and output ports share one name, so both directions give the same list.
    GetDeviceNames(names);
}

void QvMIDISys_USBDriver::GetMIDIInPortNames(QvArray<QvStringEx>& names)
{
    GetDeviceNames(names);
}

IQvMIDIOutPort* QvMIDISys_USBDriver::AcquireMIDIOutPort(const QvStringEx& name)
{
    QvDeviceDescription* description = FindDeviceByName(name);
    // An unlisted device is found here too. The port is returned unopened; the service is acquired
    // only at its Open.
    return description != nullptr ? new QvMIDIOutPortUSBDriver(description, name) : nullptr;
}

IQvMIDIInPort* QvMIDISys_USBDriver::AcquireMIDIInPort(const QvStringEx& name)
{
    QvDeviceDescription* description = FindDeviceByName(name);
    return description != nullptr ? new QvMIDIInPortUSBDriver(description, name) : nullptr;
}

void QvMIDISys_USBDriver::ReleaseMIDIOutPort(IQvMIDIOutPort*& port)
{
    // Deleting the port closes it first, through its destructor.
    delete std::exchange(port, nullptr);
}

void QvMIDISys_USBDriver::ReleaseMIDIInPort(IQvMIDIInPort*& port)
{
    delete std::exchange(port, nullptr);
}
