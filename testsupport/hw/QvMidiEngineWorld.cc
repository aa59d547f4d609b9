/*
 * Runs a flash update against a simulated MIDI device and records what came of it. The constructor
 * starts the world and attaches the link to the named ports, and Ready tells whether both worked.
 * Update then loads an image, opens the engine and starts it; the engine's thread reports into a
 * progress log, on which the test's thread waits for the final report. The log's mutex guards what
 * the two threads share. SentTo reads the world's host log from the last mark on, which Update
 * sets just before the start.
 */
#include "QvMidiEngineWorld.h"

#include "PzMIDI.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateOptions.h"
#include "QvMemoryFile.h"
#include "QvWaitUntil.h"

#include <cstdio>

namespace {

// How long a whole update of a test may take, in clock time.
constexpr u32 kUpdateBoundMs = 600000;

}  // namespace

const QvEngineBytes kQvIdentityInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// SentTo compares this text with lines of the host log, so the format must stay the log's: upper
// case, single spaces, none at the ends. The buffer just holds a space, two digits and the
// terminator.
std::string QvHexLine(const QvEngineBytes& bytes)
{
    std::string line;
    char hex[4];
    for (const u8 byte : bytes) {
        std::snprintf(hex, sizeof hex, line.empty() ? "%02X" : " %02X", byte);
        line += hex;
    }
    return line;
}

// The records are not checked against the payload, which lets a test write a damaged image on
// purpose. The payload is first put in a memory file, which must be closed before the document
// takes ownership of it.
std::string QvWriteFlashImage(const QvTempFolder& folder, const std::string& name, u32 productID, u32 version,
                              const std::vector<QvDocFlash::DINF_CK>& records, const QvEngineBytes& payload)
{
    QvDocFlash document(productID, QvVersion(version), QvDocFlash::kCompressionNone);
    for (const QvDocFlash::DINF_CK& record : records)
        document.GetDINFArray().Append(record);
    auto image = std::make_unique<QvMemoryFile>();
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

void QvEngineProgressLog::Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
{
    auto& self = *static_cast<QvEngineProgressLog*>(context);
    const Report report{kindOrResult, stage, percent, QvClock::ThisThreadLedger()};
    // Called without the mutex, so the handler may read the log without a deadlock. It is also
    // read without it, so set onReport before the update starts.
    if (self.onReport)
        self.onReport(report);
    std::lock_guard hold(self.mutex);
    // The report and the finished flag change under one lock, so a waiter that sees the flag also
    // finds the final report.
    self.reports.push_back(report);
    if (kindOrResult != QvHWUPDATE_PROGRESS)
        self.finished = true;
}

std::vector<QvEngineProgressLog::Report> QvEngineProgressLog::Reports() const
{
    std::lock_guard hold(mutex);
    return reports;
}

std::vector<QvEngineProgressLog::Report> QvEngineProgressLog::Progress() const
{
    std::vector<Report> progress;
    for (const Report& report : Reports()) {
        if (report.kindOrResult == QvHWUPDATE_PROGRESS)
            progress.push_back(report);
    }
    return progress;
}

// On a time-out the result is left untouched. The finished flag is never reset, so each update
// needs a fresh log; with a used one this would return at once.
testing::AssertionResult QvEngineProgressLog::WaitForFinal(i32& result) const
{
    if (!QvWaitUntil(
            [&] {
                std::lock_guard hold(mutex);
                return finished;
            },
            kUpdateBoundMs))
        return testing::AssertionFailure() << "no final report";
    // Relies on the final report being the last one logged.
    result = Reports().back().kindOrResult;
    return testing::AssertionSuccess();
}

// --- The world ---------------------------------------------------------------------

QvMidiEngineWorld::MidiUnit::MidiUnit()
{
    // An ASSERT macro cannot be used in a constructor, so a failed start is recorded and the test
    // goes on. As a member declared before the simulation and the link, the unit is initialised
    // before them and terminated after them.
    EXPECT_EQ(PzMIDI::Init(), kQvOK);
}

QvMidiEngineWorld::MidiUnit::~MidiUnit()
{
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
}

QvMidiEngineWorld::QvMidiEngineWorld(const std::string& scenario, const std::string& portDevice,
                                     const std::string& portName, double scale)
    : timeScale(scale),
      sim(scenario),
      outName((portDevice + ":" + portName + " In").c_str()),
      inName((portDevice + ":" + portName + " Out").c_str())
{
    // The answer is dropped because Ready looks at the ports themselves. The names are the
    // device's view: its In is where the host sends.
    if (sim.Started())
        static_cast<void>(link.AttachSysIOPorts(&outName, &inName));
}

bool QvMidiEngineWorld::TakePortsAgain()
{
    static_cast<void>(link.ReleaseIOPorts());  // the answer below is whether both ports came back
    static_cast<void>(link.AttachSysIOPorts(&outName, &inName));
    return link.GetInputPort() != nullptr && link.GetOutputPort() != nullptr;
}

QvMidiEngineWorld::~QvMidiEngineWorld()
{
    // The ports go before the world that feeds them.
    static_cast<void>(link.ReleaseIOPorts());  // teardown
}

testing::AssertionResult QvMidiEngineWorld::Ready() const
{
    // A world that did not start never got its ports, so its own error is reported first as the
    // real cause.
    if (!sim.Started())
        return testing::AssertionFailure() << sim.Error();
    if (link.GetInputPort() == nullptr || link.GetOutputPort() == nullptr)
        return testing::AssertionFailure() << "the ports were not found";
    return testing::AssertionSuccess();
}

std::unique_ptr<QvHWUpdateEngine> QvMidiEngineWorld::MakeEngine(u32 deviceID)
{
    QvHWEngineTransports transports;
    transports.midiLink = &link;
    return MakeFlashEngine(deviceID, transports);
}

// Only a position is kept, so the log itself stays whole; without a mark, SentTo starts at the
// beginning.
void QvMidiEngineWorld::Mark()
{
    marked = sim.World().HostLog().size();
}

std::vector<std::string> QvMidiEngineWorld::SentTo(const std::string& device, bool withInquiries)
{
    const std::vector<std::string> log = sim.World().HostLog();
    const std::string prefix = "to " + device + ": ";
    const std::string inquiry = QvHexLine(kQvIdentityInquiry);
    std::vector<std::string> sent;
    for (size_t i = marked; i < log.size(); ++i) {
        // Searching backwards from position 0 can match only at the start of the line. The colon
        // in the prefix keeps a device "A" from matching lines for "AB".
        if (log[i].rfind(prefix, 0) == 0 && (withInquiries || log[i].substr(prefix.size()) != inquiry))
            sent.push_back(log[i].substr(prefix.size()));
    }
    return sent;
}

// Success means only that a final report came; the caller still has to check the result. The log
// is handed to the update thread as its context, so it must live for as long as the engine can
// report, even after a time-out here.
testing::AssertionResult QvMidiEngineWorld::Update(QvHWUpdateEngine& engine, const std::string& image,
                                                   QvEngineProgressLog& log, i32& result, u32 options,
                                                   u32 forcedDeviceID)
{
    if (image.empty())
        return testing::AssertionFailure() << "the image was not written";
    if (const QvResult loaded = engine.LoadFlashFile(image.c_str()); QvFailed(loaded))
        return testing::AssertionFailure() << "LoadFlashFile answered " << std::hex << loaded;
    if (const QvResult opened = engine.Open(forcedDeviceID); QvFailed(opened))
        return testing::AssertionFailure() << "Open answered " << std::hex << opened;
    // Marking after Open keeps the messages sent while opening out of SentTo.
    Mark();
    const auto yes = [](u32, void*) { return true; };
    const QvResult started = engine.StartUpdate(options, yes, nullptr, &QvEngineProgressLog::Callback, &log);
    // A started update answers 1, not kQvOK, so the usual success test would not do here.
    if (started != 1)
        return testing::AssertionFailure() << "StartUpdate answered " << std::hex << started;
    return log.WaitForFinal(result);
}
