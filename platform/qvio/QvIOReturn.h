// The results and messages of the IOKit-shaped device layer. Results keep
// IOKit's own values, so that one translation into the tree's result codes
// serves every caller; 0 is success, every failure is negative.
#pragma once

#include <cstdint>

using QvIOReturn = std::int32_t;

constexpr QvIOReturn QvIOCode(std::uint32_t bits)
{
    return static_cast<QvIOReturn>(bits);
}

inline constexpr QvIOReturn kQvIOReturnSuccess = 0;
inline constexpr QvIOReturn kQvIOReturnError = QvIOCode(0xE00002BC);
inline constexpr QvIOReturn kQvIOReturnNoMemory = QvIOCode(0xE00002BD);
inline constexpr QvIOReturn kQvIOReturnNoDevice = QvIOCode(0xE00002C0);
inline constexpr QvIOReturn kQvIOReturnBadArgument = QvIOCode(0xE00002C2);
inline constexpr QvIOReturn kQvIOReturnExclusiveAccess = QvIOCode(0xE00002C5);
inline constexpr QvIOReturn kQvIOReturnUnsupported = QvIOCode(0xE00002C7);
inline constexpr QvIOReturn kQvIOReturnNotOpen = QvIOCode(0xE00002CD);
inline constexpr QvIOReturn kQvIOReturnNotReady = QvIOCode(0xE00002D8);
inline constexpr QvIOReturn kQvIOReturnAborted = QvIOCode(0xE00002EB);
inline constexpr QvIOReturn kQvIOReturnNotResponding = QvIOCode(0xE00002ED);
inline constexpr QvIOReturn kQvIOReturnNotFound = QvIOCode(0xE00002F0);
inline constexpr QvIOReturn kQvIOUSBPipeStalled = QvIOCode(0xE000404F);

// The message an interest notification delivers when its service has gone.
inline constexpr std::uint32_t kQvIOMessageServiceIsTerminated = 0xE0000010;
