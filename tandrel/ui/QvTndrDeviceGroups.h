// QvTndrDeviceGroups: the named groups of device ids the job flows test:
// the families, the Osmar, PL49 and first-generation wireless units (by the
// ids their engine folders name), and the ids each step of the flash flow and
// its completion leaves out or treats apart. Constant data; any thread.
#pragma once

#include "QvOsmarProtocol.h"
#include "QvPL49Protocol.h"
#include "QvTesselLivePatch.h"
#include "QvTypes.h"
#include "QvWirelessProtocol.h"

#include <array>

namespace QvTndrDeviceGroups {

// A device id's family: its bits 16 to 22.
constexpr u32 FamilyOf(u32 deviceID)
{
    return (deviceID >> 16) & 0x7F;
}

constexpr u32 kLyrantFamily = 0x07;
constexpr u32 kKeyboardFamily = 0x08;
constexpr u32 kN7Family = 0x0E;
constexpr u32 kPDXFamily = 0x11;
constexpr u32 kTesselFamily = 0x12;
constexpr u32 kGS70Family = 0x15;
constexpr u32 kWirelessFamily = 0x19;

// The KEL units that are powered up in MIDI mode by hand first.
constexpr std::array<u32, 2> kKELPowerUpIds{0x300, 0x500};
constexpr u32 kMiniKELId = 0x600;
// Ids outside the exempt families that get no preset warning.
constexpr std::array<u32, 12> kPresetWarningExemptIds{0x100,   0x300,   0x400,   0x500,   0x600,    0x80004,
                                                      0x80007, 0x80009, 0x8000C, 0x8000E, 0x170006, 0x170007};
// Ids whose detected device is not compared with the current one.
constexpr std::array<u32, 2> kDetectionCheckExemptIds{qvwl::kPassThruUnit, qvwl::kPassThruReceiver};
// The ZR devices whose tones the tone choice dialog carries over, and those
// whose bundle paths a chained run takes from its job.
constexpr std::array<u32, 4> kToneChoiceIds{0x30002, 0x30003, 0x30005, 0x3000A};
constexpr std::array<u32, 3> kJobTonePathIds{0x30002, 0x30005, 0x3000A};
// Ids that are asked nothing about their patches, beside the keyboards above
// 0x80001 and the wireless family.
constexpr std::array<u32, 7> kNoPatchQuestionIds{0x100, 0x300, 0x400, 0x500, 0x600, 0x170006, 0x170007};
// The units that keep their patches without being asked: TesselLive here,
// the Tessel, GS70 and N7 families by family.
inline constexpr const auto& kTesselLiveIds = kQvTesselLiveIds;
// The units that reboot themselves after a flash update.
constexpr std::array<u32, 2> kAutoRebootIds{0x80009, 0x8000E};
// The Pianetta keyboards, which come back over USB after a power cycle.
constexpr std::array<u32, 2> kPianettaIds{0x170006, 0x170007};
// Flash items on these ids restart without a power cycle.
constexpr std::array<u32, 5> kNoPowerCycleFlashIds{0x80004, 0x80007, 0x80009, 0x8000C, 0x8000E};
// The ZR units with an onboard pedal to calibrate after a flash update.
constexpr std::array<u32, 2> kPedalIds{0x3000A, 0x3000B};

template <class Ids>
constexpr bool Contains(const Ids& ids, u32 deviceID)
{
    for (const u32 id : ids) {
        if (id == deviceID)
            return true;
    }
    return false;
}

constexpr bool IsLyrant(u32 deviceID)
{
    return FamilyOf(deviceID) == kLyrantFamily;
}
constexpr bool IsOsmar(u32 deviceID)
{
    return Contains(kQvOsmarIds, deviceID);
}
constexpr bool IsPL49(u32 deviceID)
{
    return Contains(QvPL49::kDeviceIds, deviceID);
}
// The first-generation wireless units, the receiver's controller among them.
constexpr bool IsFirstGenWireless(u32 deviceID)
{
    return qvwl::IsFirstGen(deviceID);
}
// The first-generation units whose versions are checked after an update:
// all but the receiver's controller.
constexpr bool IsWirelessVersionChecked(u32 deviceID)
{
    return qvwl::IsFirstGen(deviceID) && deviceID != qvwl::kController;
}

// Whether the flash flow has an engine for the id (its engine table, which
// leaves out some ids the engine table of the engines knows).
bool HasFlashEngine(u32 deviceID);
// Whether the flash flow skips its preset warning for the id.
bool IsPresetWarningExempt(u32 deviceID);

}  // namespace QvTndrDeviceGroups
