/*
 * Plugs the simulated MIDI world, USB bus and driver bundles into the platform layer by handing it
 * plain functions, so that layer needs no link to the simulation.
 */
#include "QvSim.h"

#include "QvIORegistry.h"
#include "QvMidiPlatform.h"
#include "QvTrace.h"
#include "SimMidiWorld.h"
#include "SimUsbBus.h"
#include "SimWorld.h"

#include <memory>
#include <string>
#include <string_view>

namespace {

void TraceMidiPlatform(const char* text, std::uint32_t level) { _Trace(text, level); }

std::unique_ptr<QvMidiPlatform> MakeSimulatedMidi() { return std::make_unique<SimMidiWorld>(); }

void TraceDeviceRegistry(const char* text, std::uint32_t level)
{
    _Trace(text, level);
}

void FollowWithUsbBus(QvIORegistry& registry)
{
    static_cast<void>(SimUsbBus::Follow(registry));
}

// The running world's <driver-bundle> elements.
bool FindDriverBundle(std::string_view bundleId, std::string& version)
{
    // The shared pointer keeps this world alive for the whole search, even if another thread ends
    // it meanwhile.
    const std::shared_ptr<SimWorld> world = SimWorld::Current();
    if (!world)
        return false;
    for (const SimDriverBundle& bundle : world->Scenario().driverBundles) {
        if (bundle.id == bundleId) {
            // The first bundle with the id wins; version is written only on a match and stays
            // untouched when the answer is false.
            version = bundle.version;
            return true;
        }
    }
    return false;
}

}  // namespace

void QvSim::Register()
{
    QvMidiPlatform::SetLogHook(TraceMidiPlatform);
    QvMidiPlatform::RegisterSimulation(MakeSimulatedMidi);
    QvIORegistry::SetLogHook(TraceDeviceRegistry);
    QvIORegistry::RegisterSimulation(FollowWithUsbBus, FindDriverBundle);
}
