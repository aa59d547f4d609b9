// The device side of a MIDI path. A model receives the bytes the host sent, as
// they came (short messages, whole or partial SysEx), and answers through its
// link. Every MIDI path of a device reaches the same model. The world makes
// one per device from the scenario, starts it on the starting thread and
// calls it on its MIDI server thread only, but for WorldStopped.
#pragma once

#include "QvTypes.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class QvRunLoop;

// Where a model's answers go: the device's MIDI output, after delayMs clock
// milliseconds. Answers keep their order.
class SimModelLink {
public:
    virtual ~SimModelLink() = default;
    virtual void Answer(std::vector<u8> bytes, u32 delayMs) = 0;
};

// What the world lends a model for its whole life: the device's output link,
// for bytes a model sends on its own, the MIDI server thread's run loop, to
// watch descriptors on, the world's log, where lines go under the device's
// id, and the device's plug, for a model that goes away (and comes back) by
// itself.
class SimModelContext {
public:
    virtual ~SimModelContext() = default;
    virtual SimModelLink& Output() = 0;
    virtual const std::shared_ptr<QvRunLoop>& Loop() = 0;
    virtual void Log(const std::string& line) = 0;
    // Unplugs the device, as SimWorld::Unplug does; its ports vanish.
    virtual void Unplug() = 0;
    // Unplugs the device and plugs it in again after downMs clock
    // milliseconds, as SimWorld::Reboot does; its ports come back under the
    // same names.
    virtual void Reboot(u32 downMs) = 0;
};

class SimModel {
public:
    virtual ~SimModel() = default;
    // Once, as the world starts and before any bytes come. False, with the
    // reason in error, keeps the world from starting.
    [[nodiscard]] virtual bool Start(SimModelContext&, std::string&) { return true; }
    virtual void Receive(std::span<const u8> bytes, SimModelLink& link) = 0;
    // The device was unplugged (a reboot begins so): what it keeps only while
    // powered is gone.
    virtual void Unplugged() {}
    // The world is stopping and its server thread has ended: the last call,
    // on the stopping thread, for what a model leaves behind (a dump).
    virtual void WorldStopped() {}
};
