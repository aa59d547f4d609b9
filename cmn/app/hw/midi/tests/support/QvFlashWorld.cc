/*
 * Supplies tests of the flash engines with simulated units, message bytes, update images and a log
 * of progress. A test builds a scenario text, starts a QvFlashWorld on it, makes an engine and
 * writes an image, then passes both to Update, which loads, opens and starts the engine and waits
 * on QvFlashProgressLog for the end. What the engine sent is then read from the simulator's host
 * log as lines of hex. Meanwhile QvFlashStatusScript can set the status replies one by one.
 */
#include "QvFlashWorld.h"

#include "PzMIDI.h"
#include "QvDocFlash.h"
#include "QvHWUpdateOptions.h"
#include "QvMemoryFile.h"
#include "QvWaitUntil.h"

#include <cstdio>

namespace {

// How long a whole update of a test may take, in clock time.
constexpr u32 kUpdateBoundMs = 600000;

std::string IdText(u32 id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

}  // namespace

const QvBytes kIdentityInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const QvBytes kBootRequest = {0xF0, 0x00, 0x7F, 0x01, 0xF7};

QvFlashDevice FlashDevice(const std::string& name, u32 deviceID, const std::string& more)
{
    // The text in more is placed unescaped among the attributes of the midi element, so it must
    // already be valid there. The last member, the faults, starts empty and can be filled from
    // FaultXml.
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

std::string FlashScenario(const std::vector<QvFlashDevice>& devices, const std::string& portDevice, bool portsStay)
{
    const std::string stays = portsStay ? "" : " stays=\"false\"";
    std::string text = "<quorvel-sim>\n";
    for (const QvFlashDevice& device : devices) {
        // The devices of a scenario share one portDevice, which must be the name given to the
        // QvFlashWorld constructor, or its ports are not found. Faults go beside the midi element,
        // not inside it.
        text += "<device id=\"" + device.name + "\">\n<midi model=\"flash-family\" " + device.settings +
                ">\n<platform-port device=\"" + portDevice + "\" source=\"Flash Out\" destination=\"Flash In\"" +
                stays + "/>\n" + "</midi>\n" + device.faults + "</device>\n";
    }
    return text + "</quorvel-sim>\n";
}

QvBytes DataMessage(u32 deviceID, u32 address, const QvBytes& bytes)
{
    // MIDI data bytes must stay below 0x80, so the address travels as four 7-bit groups, highest
    // first: 0x12345 becomes 00 04 46 45, and bits above the 28th are dropped. For the same reason
    // each data byte is split into nibbles, 0xAB into 0A 0B. The count before them is that of the
    // unsplit bytes, so it must not pass 127.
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
    for (const u8 byte : bytes) {
        message.push_back(byte >> 4);
        message.push_back(byte & 0x0F);
    }
    message.push_back(0xF7);
    return message;
}

QvBytes KELDataMessage(u32 address, const QvBytes& bytes)
{
    // A fixed 0x01 stands in place of the family and model bytes, so all that follows sits one
    // place earlier than in DataMessage, and n data bytes make a message of 12 + 2n.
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

QvBytes KELStatusReply(u8 status)
{
    // The status comes before the zero, at index 6, while StatusReply has it after the zero, at
    // index 8. MidiOutput tells the two forms apart by their lengths, 9 and 10.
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

std::string HexLine(const QvBytes& bytes)
{
    std::string text;
    for (const u8 byte : bytes) {
        char hex[4];
        // Only the first byte has no space before it, giving F0 7E F7. SentToExceptInquiries
        // compares this text with the host log's, so the two forms must agree.
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", byte);
        text += hex;
    }
    return text;
}

// --- Images ----------------------------------------------------------------------

QvFlashImageBuilder& QvFlashImageBuilder::Block(u32 type, const QvBytes& bytes)
{
    return OverlongBlock(type, bytes, 0);
}

QvFlashImageBuilder& QvFlashImageBuilder::OverlongBlock(u32 type, const QvBytes& bytes, u32 overrun)
{
    blocks.push_back({type, bytes, overrun});
    return *this;
}

std::string QvFlashImageBuilder::Write(const QvTempFolder& folder, const std::string& name) const
{
    QvDocFlash document(productID, QvVersion(version), QvDocFlash::kCompressionNone);
    QvBytes payload;
    for (const Record& block : blocks) {
        // The offset is the payload's size before the block is added, and overrun lengthens only
        // the record. Ten bytes with an overrun of 4 are recorded as 14, yet the next block starts
        // at offset 10; in the last block the record reaches past the payload's end.
        document.GetDINFArray().Append({block.type, 0, u32(payload.size()), u32(block.bytes.size()) + block.overrun});
        payload.insert(payload.end(), block.bytes.begin(), block.bytes.end());
    }
    auto image = std::make_unique<QvMemoryFile>();
    // Any failed step gives an empty path, which Update reports as an image that was not written.
    if (QvFailed(image->Open(false, 0, true, true)) || image->Write(payload.data(), payload.size()) != payload.size() ||
        QvFailed(image->Close()))
        return {};
    document.SetImageFile(std::move(image));
    const std::string path = folder.Path() + "/" + name;
    if (QvFailed(document.SaveAs(path.c_str(), true)))
        return {};
    return path;
}

// --- Progress ----------------------------------------------------------------------

void QvFlashProgressLog::Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
{
    auto& self = *static_cast<QvFlashProgressLog*>(context);
    const Report report{kindOrResult, stage, percent, QvClock::ThisThreadLedger()};
    // Called before the lock is taken, so the hook may call Reports or Percents without
    // deadlocking on the mutex. The final report also counts as finished only once its hook has
    // returned.
    if (self.onReport)
        self.onReport(report);
    std::lock_guard hold(self.mutex);
    self.reports.push_back(report);
    if (kindOrResult != QvHWUPDATE_PROGRESS)
        self.finished = true;
}

std::vector<QvFlashProgressLog::Report> QvFlashProgressLog::Reports() const
{
    std::lock_guard hold(mutex);
    return reports;
}

std::vector<u32> QvFlashProgressLog::Percents(u32 stage) const
{
    std::vector<u32> percents;
    for (const Report& report : Reports()) {
        if (report.kindOrResult == QvHWUPDATE_PROGRESS && report.stage == stage)
            percents.push_back(report.percent);
    }
    return percents;
}

testing::AssertionResult QvFlashProgressLog::WaitForFinal(i32& result) const
{
    if (!QvWaitUntil(
            [&] {
                std::lock_guard hold(mutex);
                return finished;
            },
            kUpdateBoundMs))
        return testing::AssertionFailure() << "no final report";
    // The final report is stored under the same lock that sets finished, so the list cannot be
    // empty here.
    result = Reports().back().kindOrResult;
    return testing::AssertionSuccess();
}

// --- Status script -------------------------------------------------------------------

QvFlashStatusScript::QvFlashStatusScript(SimWorld& simWorld, std::string deviceName, QvBytes scripted)
    : world(simWorld), device(std::move(deviceName)), statuses(std::move(scripted))
{
    // Set before the observer is added, so the script's first status is in place for the first
    // reply. With statuses 6 and 0, the fault holds 6 until one status reply has gone out, then 0,
    // and is cleared after the second.
    SetNext();
    world.AddObserver(this);
}

QvFlashStatusScript::~QvFlashStatusScript()
{
    // The observer goes first, since a reply arriving after the fault was cleared could otherwise
    // set it again.
    world.RemoveObserver(this);
    static_cast<void>(world.ClearFault(device, "flash-status"));
}

void QvFlashStatusScript::SetNext()
{
    if (next < statuses.size())
        static_cast<void>(world.SetFault(device, "flash-status", statuses[next]));
    else
        static_cast<void>(world.ClearFault(device, "flash-status"));
}

void QvFlashStatusScript::MidiOutput(const SimDeviceEntry& entry, const SimMidiEntry&, const QvBytes& bytes)
{
    const bool statusReply =
        (bytes.size() == 10 && bytes[6] == 0x5E) || (bytes.size() == 9 && bytes[4] == 0x01 && bytes[5] == 0x5E);
    if (entry.id != device || !statusReply)
        return;
    std::lock_guard hold(mutex);
    ++next;
    SetNext();
}

// --- The world ---------------------------------------------------------------------

QvFlashWorld::MidiUnit::MidiUnit()
{
    // EXPECT and not ASSERT, because a fatal assertion returns from its function, which a
    // constructor does not allow.
    EXPECT_EQ(PzMIDI::Init(), kQvOK);
}

QvFlashWorld::MidiUnit::~MidiUnit()
{
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
}

QvFlashWorld::QvFlashWorld(const std::string& scenario, const std::string& ports) : sim(scenario), portDevice(ports)
{
    // The port names are seen from the unit: the host sends to its Flash In and listens to its
    // Flash Out. The result of attaching is dropped, and Ready finds a failure by the missing
    // ports.
    const QvStringEx out = (portDevice + ":Flash In").c_str();
    const QvStringEx in = (portDevice + ":Flash Out").c_str();
    if (sim.Started())
        static_cast<void>(link.AttachSysIOPorts(&out, &in));
}

QvFlashWorld::~QvFlashWorld()
{
    // The ports go before the world that feeds them.
    static_cast<void>(link.ReleaseIOPorts());
    // UseSlots can fill one slot and leave the other null when a port is not found, so each is
    // checked on its own.
    if (inSlot != nullptr || outSlot != nullptr) {
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        if (system == nullptr)
            return;
        if (inSlot != nullptr)
            system->ReleaseMIDIInPort(inSlot);
        if (outSlot != nullptr)
            system->ReleaseMIDIOutPort(outSlot);
        PzMIDI::ReleaseMIDISystem(system);
    }
}

testing::AssertionResult QvFlashWorld::UseSlots()
{
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    if (system == nullptr)
        return testing::AssertionFailure() << "no MIDI system";
    inSlot = system->AcquireMIDIInPort((portDevice + ":Flash Out").c_str());
    outSlot = system->AcquireMIDIOutPort((portDevice + ":Flash In").c_str());
    PzMIDI::ReleaseMIDISystem(system);
    if (inSlot == nullptr || outSlot == nullptr)
        return testing::AssertionFailure() << "the ports were not found";
    static_cast<void>(link.AttachIOPorts(outSlot, inSlot));
    slotsUsed = true;
    return testing::AssertionSuccess();
}

testing::AssertionResult QvFlashWorld::Ready() const
{
    if (!sim.Started())
        return testing::AssertionFailure() << sim.Error();
    if (link.GetInputPort() == nullptr || link.GetOutputPort() == nullptr)
        return testing::AssertionFailure() << "the Flash ports were not found";
    return testing::AssertionSuccess();
}

std::unique_ptr<QvHWUpdateEngine> QvFlashWorld::MakeEngine(u32 expectedID)
{
    QvHWEngineTransports transports;
    transports.midiLink = &link;
    if (slotsUsed) {
        // The engine gets the slots by address, so the destructor releases whatever ports they
        // hold by then, even if the engine has changed them. The world must therefore outlive the
        // engine.
        transports.inPortSlot = &inSlot;
        transports.outPortSlot = &outSlot;
    }
    return MakeFlashEngine(expectedID, transports);
}

void QvFlashWorld::Mark()
{
    marked = sim.World().HostLog().size();
}

std::vector<std::string> QvFlashWorld::SentTo(const std::string& device)
{
    const std::vector<std::string> log = sim.World().HostLog();
    const std::string prefix = "to " + device + ": ";
    std::vector<std::string> sent;
    for (size_t i = marked; i < log.size(); ++i) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a plain prefix test. For a device named a, the line "to a: F0 F7" yields "F0 F7".
        if (log[i].rfind(prefix, 0) == 0)
            sent.push_back(log[i].substr(prefix.size()));
    }
    return sent;
}

std::vector<std::string> QvFlashWorld::SentToExceptInquiries(const std::string& device)
{
    std::vector<std::string> sent;
    for (const std::string& line : SentTo(device)) {
        if (line != HexLine(kIdentityInquiry))
            sent.push_back(line);
    }
    return sent;
}

testing::AssertionResult QvFlashWorld::Update(QvHWUpdateEngine& engine, const std::string& image,
                                              QvFlashProgressLog& log, i32& result, u32 options)
{
    if (image.empty())
        return testing::AssertionFailure() << "the image was not written";
    if (const QvResult loaded = engine.LoadFlashFile(image.c_str()); QvFailed(loaded))
        return testing::AssertionFailure() << "LoadFlashFile answered " << std::hex << loaded;
    if (const QvResult opened = engine.Open(QvHWUpdateEngine::kUnknownDevice); QvFailed(opened))
        return testing::AssertionFailure() << "Open answered " << std::hex << opened;
    // Marked after Open, so that SentTo leaves out what opening the link sent.
    Mark();
    // Answers yes to every question the engine asks, so that the update runs without a user. It
    // captures nothing, which lets it convert to a plain function pointer.
    const auto yes = [](u32, void*) { return true; };
    const QvResult started = engine.StartUpdate(options, yes, nullptr, &QvFlashProgressLog::Callback, &log);
    if (started != 1)
        return testing::AssertionFailure() << "StartUpdate answered " << std::hex << started;
    return log.WaitForFinal(result);
}
