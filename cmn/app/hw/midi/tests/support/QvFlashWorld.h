// The MIDI flash engines' test world: a simulated world started from a
// scenario of flash-family devices on one port pair ("Flash"), the MIDI unit
// initialised, a MIDI link on that pair, and the engine the engine choice
// makes for an expected device id. Also the test-side encodings of the
// device's messages (written from the device's description, not taken from
// the engines), a small flash image builder, a progress log and a status
// script that makes the device answer chosen statuses. Test main thread,
// except where a class says otherwise.
#pragma once

#include "QvClockScale.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "SimWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using QvBytes = std::vector<u8>;

// A device's replies must come within the engines' own time-outs (1000 clock
// ms for a detection): at 0.1 that leaves the simulated device 100 ms of real
// time on a loaded machine.
inline constexpr double kFlashTestTimeScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;

// One flash-family device of a scenario: its id in the world, its settings
// on <midi> (device-id and version first) and its <fault> elements.
struct QvFlashDevice {
    std::string name;
    std::string settings;
    std::string faults;
};
// A device of the id, version 1.00, with more settings.
QvFlashDevice FlashDevice(const std::string& name, u32 deviceID, const std::string& more = "");
// Their ports are "Flash Out" and "Flash In" of the port device portDevice;
// unless portsStay, the pair is listed only while its device is plugged in
// (it leaves while a device reboots).
std::string FlashScenario(const std::vector<QvFlashDevice>& devices, const std::string& portDevice = "Flash",
                          bool portsStay = true);
// A <fault> element, with a value or for a switch that takes none.
std::string FaultXml(const std::string& kind, u32 value);
std::string FaultXml(const std::string& kind);

// The device's messages, as the device describes them.
QvBytes DataMessage(u32 deviceID, u32 address, const QvBytes& bytes);
QvBytes ModeMessage(u32 deviceID, u8 mode);
QvBytes HandshakeMessage(u8 model, u8 value);
QvBytes StatusReply(u32 deviceID, u8 status);
// The older KEL form: F0 M 01 60 a3 a2 a1 a0 n (2n nibbles) F7, F0 M 01 5D
// 00 mode F7, and the reply F0 M 01 5E status 00 F7.
QvBytes KELDataMessage(u32 address, const QvBytes& bytes);
QvBytes KELModeMessage(u8 mode);
QvBytes KELStatusReply(u8 status);
extern const QvBytes kIdentityInquiry;
// The parts back to back, as a block stores messages.
QvBytes Joined(std::initializer_list<QvBytes> parts);
extern const QvBytes kBootRequest;

// A flash image of blocks, written to a file for LoadFlashFile.
class QvFlashImageBuilder {
public:
    // version: packed like QvVersion (1.00 unless given).
    explicit QvFlashImageBuilder(u32 productID, u32 version = 0x01000000) : productID(productID), version(version) {}
    QvFlashImageBuilder& Block(u32 type, const QvBytes& bytes);
    // A block whose record claims overrun bytes more than the payload holds
    // for it (a damaged file when it is the last block).
    QvFlashImageBuilder& OverlongBlock(u32 type, const QvBytes& bytes, u32 overrun);
    // The image's path in folder; empty when it could not be written.
    std::string Write(const QvTempFolder& folder, const std::string& name) const;

private:
    struct Record {
        u32 type;
        QvBytes bytes;
        u32 overrun;
    };
    u32 productID;
    u32 version;
    std::vector<Record> blocks;
};

// Progress reports as the update thread sends them, each with that thread's
// ledger at the time. Any thread.
class QvFlashProgressLog {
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
    // The progress reports of a stage, as percents.
    std::vector<u32> Percents(u32 stage) const;
    // Waits for the final report: its result, or a failure of the test.
    testing::AssertionResult WaitForFinal(i32& result) const;

private:
    mutable std::mutex mutex;
    std::vector<Report> reports;
    bool finished = false;
};

// Makes a device answer its data messages with the given statuses in turn
// (through its "flash-status" switch), then with 0. The world's observers
// run on its server thread, which also hands the device the next message,
// so the next status is in place before that message arrives.
class QvFlashStatusScript : public SimWorldObserver {
public:
    QvFlashStatusScript(SimWorld& world, std::string device, QvBytes statuses);
    ~QvFlashStatusScript() override;
    void DevicePlugged(const SimDeviceEntry&, bool) override {}
    void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry& unit, const QvBytes& bytes) override;

private:
    void SetNext();
    SimWorld& world;
    const std::string device;
    std::mutex mutex;
    QvBytes statuses;
    size_t next = 0;
};

// The world, the link on its "Flash" ports (or those of another port device)
// and one engine. With UseSlots, the ports are the world's own objects held
// in two slots, as a device object holds them, and the link only uses them.
class QvFlashWorld {
public:
    explicit QvFlashWorld(const std::string& scenario, const std::string& portDevice = "Flash");
    ~QvFlashWorld();

    testing::AssertionResult Ready() const;
    SimWorld& World() { return sim.World(); }
    QvMIDIDeviceIO& Link() { return link; }
    const QvTempFolder& Folder() const { return sim.Folder(); }

    // The engine the engine choice makes for expectedID on this link (with
    // the slots after UseSlots).
    std::unique_ptr<QvHWUpdateEngine> MakeEngine(u32 expectedID);

    // Takes the ports into the slots and attaches them to the link.
    testing::AssertionResult UseSlots();
    IQvMIDIInPort* InSlot() const { return inSlot; }
    IQvMIDIOutPort* OutSlot() const { return outSlot; }

    // What the host sent to the device from the mark on, as hex lines.
    void Mark();
    std::vector<std::string> SentTo(const std::string& device);
    // Every message sent to the device from the mark on that is not an
    // identity inquiry.
    std::vector<std::string> SentToExceptInquiries(const std::string& device);

    // Loads the image, opens the engine, marks, and starts the update with a
    // confirm that answers yes; the final result, or a failed assertion.
    testing::AssertionResult Update(QvHWUpdateEngine& engine, const std::string& image, QvFlashProgressLog& log,
                                    i32& result, u32 options = 0);

private:
    QvScopedTimeScale timeScale{kFlashTestTimeScale};
    struct MidiUnit {
        MidiUnit();
        ~MidiUnit();
    } unit;
    QvSimTestWorld sim;
    QvMIDIDeviceIO link{kQvMIDISysExRingSize};
    const std::string portDevice;
    bool slotsUsed = false;
    IQvMIDIInPort* inSlot = nullptr;
    IQvMIDIOutPort* outSlot = nullptr;
    size_t marked = 0;
};

// "F0 00 3F 2A ..." as the world's host log writes it.
std::string HexLine(const QvBytes& bytes);
