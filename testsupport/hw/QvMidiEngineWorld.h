// Test support for the engines that run on the MIDI link: a simulated world
// started from a scenario whose devices sit on one port pair, the MIDI unit
// initialised, a link on that pair, and the engine the engine choice makes;
// a progress log of the update thread's reports; what the host sent to a
// device; and a writer of flash image files. Test main thread, except where
// a class says otherwise.
#pragma once

#include "QvClock.h"
#include "QvClockScale.h"
#include "QvDocFlash.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using QvEngineBytes = std::vector<u8>;

// The universal identity inquiry the engines send to find a device.
extern const QvEngineBytes kQvIdentityInquiry;
// "F0 00 3F 2A ..." as the world's host log writes it.
std::string QvHexLine(const QvEngineBytes& bytes);

// A flash image of the payload with the records, the file's version and
// product id, written to folder/name; empty when it could not be written.
std::string QvWriteFlashImage(const QvTempFolder& folder, const std::string& name, u32 productID, u32 version,
                              const std::vector<QvDocFlash::DINF_CK>& records, const QvEngineBytes& payload);

// Progress reports as the update thread sends them, each with that thread's
// ledger at the time. Any thread.
class QvEngineProgressLog {
public:
    struct Report {
        i32 kindOrResult;
        u32 stage;
        u32 percent;
        QvClock::Ledger ledger;
    };
    // Called with each report on the update thread, before it is logged.
    std::function<void(const Report& report)> onReport;

    static void Callback(QvHWUpdateEngine* engine, i32 kindOrResult, u32 stage, u32 percent, void* context);
    std::vector<Report> Reports() const;
    // The progress reports only.
    std::vector<Report> Progress() const;
    // Waits for the final report: its result, or a failure of the test.
    testing::AssertionResult WaitForFinal(i32& result) const;

private:
    mutable std::mutex mutex;
    std::vector<Report> reports;
    bool finished = false;
};

// The world, the link on the port pair "<portDevice>:<name> In" (out) and
// "<portDevice>:<name> Out" (in), and engines on it.
class QvMidiEngineWorld {
public:
    QvMidiEngineWorld(const std::string& scenario, const std::string& portDevice, const std::string& portName,
                      double timeScale);
    ~QvMidiEngineWorld();

    testing::AssertionResult Ready() const;
    SimWorld& World() { return sim.World(); }
    QvMIDIDeviceIO& Link() { return link; }
    const QvTempFolder& Folder() const { return sim.Folder(); }

    // Releases the link's ports and takes the pair again by name, as the
    // program's device object does when a device whose ports left comes back
    // (the old port objects stay dead); false when the pair is not listed.
    bool TakePortsAgain();

    // The engine the engine choice makes for the device id on this link.
    std::unique_ptr<QvHWUpdateEngine> MakeEngine(u32 deviceID);

    // What the host sent to the device from the mark on, as hex lines,
    // without identity inquiries unless asked for.
    void Mark();
    std::vector<std::string> SentTo(const std::string& device, bool withInquiries = false);

    // Loads the image, opens the engine (with the forced id), marks, and
    // starts the update with a confirm that answers yes; the final result,
    // or a failed assertion.
    testing::AssertionResult Update(QvHWUpdateEngine& engine, const std::string& image, QvEngineProgressLog& log,
                                    i32& result, u32 options = 0,
                                    u32 forcedDeviceID = QvHWUpdateEngine::kUnknownDevice);

private:
    QvScopedTimeScale timeScale;
    struct MidiUnit {
        MidiUnit();
        ~MidiUnit();
    } unit;
    QvSimTestWorld sim;
    QvMIDIDeviceIO link{kQvMIDISysExRingSize};
    QvStringEx outName;
    QvStringEx inName;
    size_t marked = 0;
};
