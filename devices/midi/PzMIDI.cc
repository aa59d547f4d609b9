#include "PzMIDI.h"

#include "QvClock.h"
#include "QvDeviceMgrBase.h"
#include "QvMIDISysCoreMIDI.h"
#include "QvMIDISysUSBDriver.h"
#include "QvMidiPlatform.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"

#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace {

// One shared system of a type. While references counts users, the unit holds
// the system; afterwards it only remembers it, so that a system its ports
// keep alive is handed out again rather than made twice.
struct Slot {
    std::shared_ptr<IQvMIDISys> system;
    std::weak_ptr<IQvMIDISys> remembered;
    i32 references = 0;
};

struct Unit {
    std::mutex mutex;
    i32 users = 0;
    Slot platform;
    Slot driver;

    Slot& Of(PzMIDI::eMIDISysType type) { return type == PzMIDI::eMIDISys_USBDriver ? driver : platform; }
    Slot* Holding(const IQvMIDISys* system)
    {
        for (Slot* slot : {&platform, &driver}) {
            if (slot->system.get() == system)
                return slot;
        }
        return nullptr;
    }
};

// Never destroyed: a system left in a slot at exit would otherwise be
// deleted after the platform layer it uses.
Unit& TheUnit()
{
    static Unit& unit = *new Unit;
    return unit;
}

// Drops the unit's hold on its systems; a system a port still holds lives on.
void EmptySlots(Unit& unit)
{
    for (Slot* slot : {&unit.platform, &unit.driver}) {
        const long portHolds = slot->remembered.use_count() - (slot->system ? 1 : 0);
        if (portHolds > 0)
            _Trace("PzMIDI: a MIDI system outlives the unit while ports still hold it\n", 2);
        *slot = Slot{};
    }
}

// The product ids of the maker's USB devices whose system MIDI names mark a
// port as theirs, in the order they are tried.
constexpr u16 kQvUSBProductIds[] = {0x4750, 0x4141, 0x4142, 0x5044, 0x5050, 0x4650, 0x4250, 0x4252, 0x4642,
                                    0x4143, 0x4144, 0x4145, 0x4146, 0x4147, 0x4148, 0x4149, 0x414A, 0x414C,
                                    0x414B, 0x5057, 0x5058, 0x414D, 0x4156, 0x4157, 0x4159, 0x415A};
static_assert(std::size(kQvUSBProductIds) == 26);

// How the platform's backend names the MIDI devices of the maker's USB
// cards: as this system lists them among its MIDI devices.
std::string UsbMidiName(std::uint16_t productId)
{
    return static_cast<const char*>(QvSystemUtils::GetAudioMIDIUSBName(productId, eQv_DEVNAME_DISPLAY));
}

}  // namespace

QvResult PzMIDI::Init()
{
    QvMidiPlatform::SetUsbNaming({&UsbMidiName, QvUSB_VENDOR_ID});
    QvMidiPlatform::SetClock({&QvClock::NowMs, &QvClock::GetTimeScale});
    Unit& unit = TheUnit();
    std::lock_guard<std::mutex> lock(unit.mutex);
    if (unit.users == 0)
        EmptySlots(unit);
    ++unit.users;
    return kQvOK;
}

QvResult PzMIDI::Terminate()
{
    Unit& unit = TheUnit();
    std::lock_guard<std::mutex> lock(unit.mutex);
    --unit.users;
    if (unit.users == 0)
        EmptySlots(unit);
    if (unit.users < 0)
        unit.users = 0;
    return kQvOK;
}

QvVersion PzMIDI::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}

i32 PzMIDI::GetUserCount()
{
    Unit& unit = TheUnit();
    std::lock_guard<std::mutex> lock(unit.mutex);
    return unit.users;
}

IQvMIDISys* PzMIDI::AcquireMIDISystem(eMIDISysType type)
{
    if (type != eMIDISys_CoreMIDI && type != eMIDISys_USBDriver) {
        _QvAssert("PzMIDI::AcquireMIDISystem: no such system type", __FILE__, __LINE__, nullptr);
        type = eMIDISys_CoreMIDI;
    }
    // Taken before the unit's lock: the manager is made at its first use.
    QvDeviceMgrBase* const manager = type == eMIDISys_USBDriver ? QvDeviceMgrBase::GetInstance() : nullptr;
    Unit& unit = TheUnit();
    std::lock_guard<std::mutex> lock(unit.mutex);
    Slot& slot = unit.Of(type);
    if (!slot.system) {
        slot.system = slot.remembered.lock();
        if (!slot.system) {
            if (type == eMIDISys_USBDriver)
                slot.system = QvMIDISys_USBDriver::Create(manager);
            else
                slot.system = QvMIDISys_CoreMIDI::Create();
        }
        slot.remembered = slot.system;
        slot.references = 0;
    }
    ++slot.references;
    return slot.system.get();
}

void PzMIDI::ReleaseMIDISystem(IQvMIDISys* system)
{
    if (system == nullptr)
        return;
    std::shared_ptr<IQvMIDISys> last;  // deleted after the lock is given back
    Unit& unit = TheUnit();
    {
        std::lock_guard<std::mutex> lock(unit.mutex);
        Slot* slot = unit.Holding(system);
        if (slot == nullptr)
            return;
        if (--slot->references <= 0) {
            last = std::move(slot->system);
            slot->references = 0;
        }
    }
}

bool PzMIDIUtils::IsQvUSBDevice(const QvStringEx& portName)
{
    for (const u16 productId : kQvUSBProductIds) {
        if (QvSystemUtils::GetAudioMIDIUSBName(productId, eQv_DEVNAME_DISPLAY) == portName)
            return true;
    }
    return false;
}
