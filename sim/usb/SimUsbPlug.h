// One plugging of a simulated USB device into the bus: which device, at
// which location, whether it has gone since, and its OTP mode. Shared by the
// device's registry targets, which may outlive the plug and the world, so it
// keeps a copy of the device's record; the world's own (faults, memory, MIDI
// units) are used only while Live() holds the world. Any thread.
#pragma once

#include "SimWorld.h"

#include <atomic>
#include <memory>
#include <string>

struct SimUsbPlug {
    SimUsbPlug(const std::shared_ptr<SimWorld>& worldIn, const SimDeviceEntry& entryIn, u32 locationIn)
        : world(worldIn), entry(entryIn), location(locationIn)
    {
    }

    // The world while the device is still plugged here, else null.
    std::shared_ptr<SimWorld> Live() const { return gone ? nullptr : world.lock(); }
    // The device's faults; only while Live() is held.
    SimFaultSwitches& Faults(SimWorld& live) const { return *live.Faults(entry.id); }

    const std::weak_ptr<SimWorld> world;
    const SimDeviceEntry entry;
    const u32 location;
    std::atomic<bool> gone{false};
    std::atomic<bool> otp{false};
    std::atomic<u32> otpEntries{0};  // how often OTP mode was entered
};
