// The MIDI flash engines' test world: the engine world on the MIDI link,
// started from a scenario of flash-family devices on one port pair
// ("Flash"), with the ports optionally held in slots as a device object
// holds them. Also the test-side encodings of the device's messages (written
// from the device's description, not taken from the engines), a small flash
// image builder, the percents of a stage's progress reports and a status
// script that makes the device answer chosen statuses. Test main thread,
// except where a class says otherwise.
#pragma once

#include "QvHWUpdateEngine.h"
#include "QvMidiEngineWorld.h"
#include "QvTempFolder.h"
#include "SimWorld.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using QvBytes = QvEngineBytes;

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
    u32 productID;
    u32 version;
    std::vector<QvDocFlash::DINF_CK> records;
    QvBytes payload;
};

// The progress reports of a stage, whole and as percents.
std::vector<QvEngineProgressLog::Report> ProgressOf(const QvEngineProgressLog& log, u32 stage);
std::vector<u32> Percents(const QvEngineProgressLog& log, u32 stage);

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

// The world and the link on its "Flash" ports (or those of another port
// device). With UseSlots, the ports are the world's own objects held in two
// slots, as a device object holds them, and the link only uses them.
class QvFlashWorld : public QvMidiEngineWorld {
public:
    explicit QvFlashWorld(const std::string& scenario, const std::string& portDevice = "Flash");
    ~QvFlashWorld();

    // The engine the engine choice makes for expectedID on this link, with
    // the slots after UseSlots.
    std::unique_ptr<QvHWUpdateEngine> MakeEngine(u32 expectedID);

    // Takes the ports into the slots and attaches them to the link.
    testing::AssertionResult UseSlots();
    IQvMIDIInPort* InSlot() const { return inSlot; }
    IQvMIDIOutPort* OutSlot() const { return outSlot; }

private:
    const std::string portDevice;
    bool slotsUsed = false;
    IQvMIDIInPort* inSlot = nullptr;
    IQvMIDIOutPort* outSlot = nullptr;
};
