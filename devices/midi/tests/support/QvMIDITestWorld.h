// What the MIDI layer's suites share about their simulated worlds: a scenario
// of two loopback cables, the model name that makes one of them a maker's USB
// port, and the bound of a test's waits. Used on the test's main thread.
#pragma once

#include "QvClockScale.h"
#include "QvTypes.h"

// Clock milliseconds that bound a wait of the test to 30 s of real time.
inline constexpr u32 kMIDITestBoundMs = u32(30'000 / kQvTestTimeScale);

// Two loopback cables: "Test Amp", listed under the model name of the maker's
// product 0x5050 alone, and an interface with endpoints of their own.
inline constexpr char kMIDITwoCablesScenario[] = R"(<quorvel-sim>
<device id="amp">
  <midi model="loopback">
    <platform-port device="Test Amp" source="Test Amp" destination="Test Amp"/>
  </midi>
</device>
<device id="interface">
  <midi model="loopback">
    <platform-port device="Interface" source="Interface Out" destination="Interface In"/>
  </midi>
</device>
</quorvel-sim>
)";

// A name provider for QvSystemUtils::SetDeviceNameProvider: "Test Amp" for
// the device id 0x30005 of product 0x5050.
inline const char* QvMIDITestDeviceNames(u32 deviceId)
{
    return deviceId == 0x30005 ? "Test Amp" : "Unknown Quorvel Device";
}
