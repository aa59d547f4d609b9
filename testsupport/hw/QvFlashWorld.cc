/*
 * Builds what a test of the MIDI flash engines works with: scenario text for the simulated world,
 * the exact bytes of the device's messages, flash images made of blocks, and a world whose ports
 * can be held in slots. A scenario made here starts the world, and an image written here can go to
 * the base world's Update, whose traffic and progress can then be compared with the messages and
 * percents from here. The status script works alongside, changing a device's fault as its replies
 * go by. UseSlots has to come before MakeEngine, which chooses the engine's transports by it.
 */
#include "QvFlashWorld.h"

#include "PzMIDI.h"
#include "QvHWEngineFactory.h"

#include <cstdio>

namespace {

// The longest result, 0xFFFFFFFF, takes ten characters and the terminator, so the 16 bytes never
// cut an id short.
std::string IdText(u32 id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the constant
// would be private to this file.
const QvBytes kBootRequest = {0xF0, 0x00, 0x7F, 0x01, 0xF7};

// The extra settings are pasted behind the version unescaped, so they must already be complete
// attribute text.
QvFlashDevice FlashDevice(const std::string& name, u32 deviceID, const std::string& more)
{
    return {name, "device-id=\"" + IdText(deviceID) + "\" version=\"1.00\" " + more, ""};
}

std::string FaultXml(const std::string& kind, u32 value)
{
    return "<fault kind=\"" + kind + "\" value=\"" + std::to_string(value) + "\"/>";
}

std::string FaultXml(const std::string& kind)
{
    return "<fault kind=\"" + kind + "\"/>";
}

// Every device names the same port pair, so with several devices the ports alone do not tell them
// apart; the device id in the messages does.
std::string FlashScenario(const std::vector<QvFlashDevice>& devices, const std::string& portDevice, bool portsStay)
{
    // The attribute is written only to switch staying off; otherwise the scenario leaves it out
    // and relies on the default.
    const std::string stays = portsStay ? "" : " stays=\"false\"";
    std::string text = "<quorvel-sim>\n";
    for (const QvFlashDevice& device : devices) {
        text += "<device id=\"" + device.name + "\">\n<midi model=\"flash-family\" " + device.settings +
                ">\n<platform-port device=\"" + portDevice + "\" source=\"Flash Out\" destination=\"Flash In\"" +
                stays + "/>\n" + "</midi>\n" + device.faults + "</device>\n";
    }
    return text + "</quorvel-sim>\n";
}

// SysEx data bytes have seven bits, so the address is cut into four groups of seven, highest
// first: 0x80C6 becomes 00 02 01 46. Address bits above the 28th are dropped. Of the device id
// only the low seven bits of its third and of its lowest byte are sent, so 0x110042 gives 11 42.
// The count is that of the bytes before they are split, and it is not masked, so at most 127 bytes
// fit in a valid message.
QvBytes DataMessage(u32 deviceID, u32 address, const QvBytes& bytes)
{
    QvBytes message = {0xF0,
                       0x00,
                       0x3F,
                       0x2A,
                       u8(deviceID >> 16 & 0x7F),
                       u8(deviceID & 0x7F),
                       0x60,
                       u8(address >> 21 & 0x7F),
                       u8(address >> 14 & 0x7F),
                       u8(address >> 7 & 0x7F),
                       u8(address & 0x7F),
                       u8(bytes.size())};
    // Each byte travels as two nibbles, high one first, to keep the top bit clear: 0xA5 is sent as
    // 0A 05.
    for (const u8 byte : bytes) {
        message.push_back(byte >> 4);
        message.push_back(byte & 0x0F);
    }
    message.push_back(0xF7);
    return message;
}

// A fixed 01 stands where DataMessage has two id bytes, so everything from the command on sits one
// place earlier. Address, count and nibbles are encoded the same way.
QvBytes KELDataMessage(u32 address, const QvBytes& bytes)
{
    QvBytes message = {0xF0,
                       0x00,
                       0x3F,
                       0x2A,
                       0x01,
                       0x60,
                       u8(address >> 21 & 0x7F),
                       u8(address >> 14 & 0x7F),
                       u8(address >> 7 & 0x7F),
                       u8(address & 0x7F),
                       u8(bytes.size())};
    for (const u8 byte : bytes) {
        message.push_back(byte >> 4);
        message.push_back(byte & 0x0F);
    }
    message.push_back(0xF7);
    return message;
}

QvBytes KELModeMessage(u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5D, 0x00, mode, 0xF7};
}

// The status comes before the zero here, while StatusReply has it after the zero.
QvBytes KELStatusReply(u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5E, status, 0x00, 0xF7};
}

QvBytes ModeMessage(u32 deviceID, u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, u8(deviceID >> 16 & 0x7F), u8(deviceID & 0x7F), 0x5D, 0x00, mode, 0xF7};
}

QvBytes HandshakeMessage(u8 model, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x11, model, 0x09, value, 0xF7};
}

QvBytes StatusReply(u32 deviceID, u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, u8(deviceID >> 16 & 0x7F), u8(deviceID & 0x7F), 0x5E, 0x00, status, 0xF7};
}

QvBytes Joined(std::initializer_list<QvBytes> parts)
{
    QvBytes all;
    for (const QvBytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// --- Images ----------------------------------------------------------------------

QvFlashImageBuilder& QvFlashImageBuilder::Block(u32 type, const QvBytes& bytes)
{
    return OverlongBlock(type, bytes, 0);
}

// Only the record is enlarged, never the payload. After a first block of 10 bytes, a block of 4
// with an overrun of 3 gets offset 10 and length 7 in a payload of 14. If another block follows,
// the excess reaches into that block's bytes instead of past the end.
QvFlashImageBuilder& QvFlashImageBuilder::OverlongBlock(u32 type, const QvBytes& bytes, u32 overrun)
{
    // The record has to be made before the bytes are appended, because the payload's size at this
    // point is the block's offset.
    records.push_back({type, 0, u32(payload.size()), u32(bytes.size()) + overrun});
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return *this;
}

std::string QvFlashImageBuilder::Write(const QvTempFolder& folder, const std::string& name) const
{
    return QvWriteFlashImage(folder, name, productID, version, records, payload);
}

// --- Progress ----------------------------------------------------------------------

std::vector<QvEngineProgressLog::Report> ProgressOf(const QvEngineProgressLog& log, u32 stage)
{
    std::vector<QvEngineProgressLog::Report> reports;
    for (const QvEngineProgressLog::Report& report : log.Progress()) {
        if (report.stage == stage)
            reports.push_back(report);
    }
    return reports;
}

std::vector<u32> Percents(const QvEngineProgressLog& log, u32 stage)
{
    std::vector<u32> percents;
    for (const QvEngineProgressLog::Report& report : ProgressOf(log, stage))
        percents.push_back(report.percent);
    return percents;
}

// --- Status script -------------------------------------------------------------------

QvFlashStatusScript::QvFlashStatusScript(SimWorld& simWorld, std::string deviceName, QvBytes scripted)
    : world(simWorld), device(std::move(deviceName)), statuses(std::move(scripted))
{
    // The first status must be in place before any reply is seen. No lock is needed yet, as the
    // world does not know this observer until the next line.
    SetNext();
    world.AddObserver(this);
}

QvFlashStatusScript::~QvFlashStatusScript()
{
    // Observing ends first, so that a later reply does not set the fault again after it is
    // cleared.
    world.RemoveObserver(this);
    static_cast<void>(world.ClearFault(device, "flash-status"));
}

// Once registered, the script calls this with the mutex held, since it reads next. Past the last
// status, or with an empty script, the fault is cleared.
void QvFlashStatusScript::SetNext()
{
    if (next < statuses.size())
        static_cast<void>(world.SetFault(device, "flash-status", statuses[next]));
    else
        static_cast<void>(world.ClearFault(device, "flash-status"));
}

void QvFlashStatusScript::MidiOutput(const SimDeviceEntry& entry, const SimMidiEntry&, const QvBytes& bytes)
{
    // Matches the shapes of StatusReply and KELStatusReply; the size is tested first, so the
    // indexes stay in range. Mode messages have the same lengths but carry 5D, so they do not
    // advance the script.
    const bool statusReply =
        (bytes.size() == 10 && bytes[6] == 0x5E) || (bytes.size() == 9 && bytes[4] == 0x01 && bytes[5] == 0x5E);
    if (entry.id != device || !statusReply)
        return;
    std::lock_guard hold(mutex);
    ++next;
    SetNext();
}

// --- The world ---------------------------------------------------------------------

QvFlashWorld::QvFlashWorld(const std::string& scenario, const std::string& ports)
    : QvMidiEngineWorld(scenario, ports, "Flash", kFlashTestTimeScale), portDevice(ports)
{
}

QvFlashWorld::~QvFlashWorld()
{
    // The link lets go of the ports before the slots give them back.
    static_cast<void>(Link().ReleaseIOPorts());  // teardown
    if (inSlot == nullptr && outSlot == nullptr)
        return;
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    if (system == nullptr)
        return;
    // Each slot is tested by itself, because UseSlots may have found only one of the two ports.
    if (inSlot != nullptr)
        system->ReleaseMIDIInPort(inSlot);
    if (outSlot != nullptr)
        system->ReleaseMIDIOutPort(outSlot);
    PzMIDI::ReleaseMIDISystem(system);
}

// Call this once per world: the destructor gives back only what the slots hold at the end. After a
// failure a port that was found stays in its slot and is released there too.
testing::AssertionResult QvFlashWorld::UseSlots()
{
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    if (system == nullptr)
        return testing::AssertionFailure() << "no MIDI system";
    // The device's Out is the host's input, so the names cross over.
    inSlot = system->AcquireMIDIInPort((portDevice + ":Flash Out").c_str());
    outSlot = system->AcquireMIDIOutPort((portDevice + ":Flash In").c_str());
    PzMIDI::ReleaseMIDISystem(system);
    if (inSlot == nullptr || outSlot == nullptr)
        return testing::AssertionFailure() << "the ports were not found";
    slotsUsed = true;
    const QvResult attached = Link().AttachIOPorts(outSlot, inSlot);
    if (attached != kQvOK)
        return testing::AssertionFailure() << "the link did not take the ports: " << attached;
    return testing::AssertionSuccess();
}

// This hides the base method rather than overriding it, so a call through a base reference makes
// an engine without the slots.
std::unique_ptr<QvHWUpdateEngine> QvFlashWorld::MakeEngine(u32 expectedID)
{
    if (!slotsUsed)
        return QvMidiEngineWorld::MakeEngine(expectedID);
    QvHWEngineTransports transports;
    transports.midiLink = &Link();
    // The addresses of the slots are passed, not the ports, so a reader sees whatever the slots
    // hold at that moment. The world must therefore outlive the engine.
    transports.inPortSlot = &inSlot;
    transports.outPortSlot = &outSlot;
    return MakeFlashEngine(expectedID, transports);
}
