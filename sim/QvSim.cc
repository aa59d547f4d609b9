#include "QvSim.h"

#include "QvIORegistry.h"
#include "QvMidiPlatform.h"
#include "QvTrace.h"
#include "SimMidiWorld.h"
#include "SimUsbBus.h"

#include <memory>

namespace {

void TraceMidiPlatform(const char* text, std::uint32_t level) { _Trace(text, level); }

std::unique_ptr<QvMidiPlatform> MakeSimulatedMidi() { return std::make_unique<SimMidiWorld>(); }

void TraceDeviceRegistry(const char* text, std::uint32_t level)
{
    _Trace(text, level);
}

void FollowWithUsbBus(QvIORegistry& registry)
{
    (void)SimUsbBus::Follow(registry);
}

}  // namespace

void QvSim::Register()
{
    QvMidiPlatform::SetLogHook(TraceMidiPlatform);
    QvMidiPlatform::RegisterSimulation(MakeSimulatedMidi);
    QvIORegistry::SetLogHook(TraceDeviceRegistry);
    QvIORegistry::RegisterSimulation(FollowWithUsbBus);
}
