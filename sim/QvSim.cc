#include "QvSim.h"

#include "QvMidiPlatform.h"
#include "QvTrace.h"
#include "SimMidiWorld.h"

#include <memory>

namespace {

void TraceMidiPlatform(const char* text, std::uint32_t level) { _Trace(text, level); }

std::unique_ptr<QvMidiPlatform> MakeSimulatedMidi() { return std::make_unique<SimMidiWorld>(); }

}  // namespace

void QvSim::Register()
{
    QvMidiPlatform::SetLogHook(TraceMidiPlatform);
    QvMidiPlatform::RegisterSimulation(MakeSimulatedMidi);
}
