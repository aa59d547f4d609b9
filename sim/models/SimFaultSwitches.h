// The fault switches of one simulated device: a kind named in the fault
// registry and its value. The world sets them from the scenario and from
// tests on any thread; models read them on the MIDI server thread.
#pragma once

#include "QvTypes.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char kSimFaultSilent[] = "silent";
inline constexpr char kSimFaultSysExNeverCompletes[] = "sysex-never-completes";
inline constexpr char kSimFaultSysExCompleteMs[] = "sysex-complete-ms";
// Real-time bytes in everything a device sends; the value is the mean gap in bytes.
inline constexpr char kSimFaultRealtime[] = "realtime";
inline constexpr u32 kSimRealtimeDefaultGap = 16;
// The USB bus's faults.
inline constexpr char kSimFaultOpenFails[] = "open-fails";          // count
inline constexpr char kSimFaultPlugInFails[] = "plugin-fails";
inline constexpr char kSimFaultControlFails[] = "control-fails";    // count
inline constexpr char kSimFaultShortTransfer[] = "short-transfer";  // the next vendor write
inline constexpr char kSimFaultStallIn[] = "stall-in";              // until the halt is cleared
inline constexpr char kSimFaultBusyPolls[] = "busy-polls";          // count, or "stuck"
inline constexpr u32 kSimBusyPollsStuck = 0xFFFFFFFF;
// The kernel driver's faults.
inline constexpr char kSimFaultCallFails[] = "call-fails";  // SimDriverCallFault(sub-service, selector)
inline constexpr char kSimFaultMapFails[] = "map-fails";    // the memory type
inline constexpr char kSimFaultPollCount[] = "poll-count";  // the count the secure element reports ready

class SimFaultSwitches {
public:
    void Set(const std::string& kind, u32 value);
    void Clear(const std::string& kind);
    std::optional<u32> Value(std::string_view kind) const;
    // For a fault that counts events: true when it applies to this one. A
    // count above 0 is used up by one; 0 applies to every event.
    bool TakeCounted(std::string_view kind);

private:
    mutable std::mutex mutex;
    std::map<std::string, u32, std::less<>> switches;
};
