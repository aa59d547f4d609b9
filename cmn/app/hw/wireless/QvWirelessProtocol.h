// The report protocol of the maker's wireless units behind their USB
// pass-thru: every command is one 64-byte output report with id 0 whose byte
// 0 is the command letter, answered by one 64-byte input report. Both
// generations share the exchange; the first waits 20 ms between writing and
// reading, the second 5 ms.
//
// How units behave during an update: a unit answers every report it takes
// with exactly one report, but an answer may come late or never (the pass-thru
// drops it while the radio link is busy), so an exchange that timed out can
// leave its answer queued for the next; the engines discard queued reports
// before each command. While a unit reboots the pass-thru keeps answering
// for it with 0xFF bytes, and the receiver's controller leaves the USB bus for
// 10 to 20 seconds after 'R' or 'C'.
#pragma once

#include "QvTypes.h"

#include <array>
#include <cstddef>

namespace qvwl {

inline constexpr u32 kReportSize = 64;
inline constexpr u8 kReportId = 0;
inline constexpr u32 kExchangePauseFirstMs = 20;
inline constexpr u32 kExchangePauseSecondMs = 5;
inline constexpr u32 kReadWriteTimeoutMs = 5000;
inline constexpr u32 kTransmitterTimeoutMs = 60000;
// Waits and reads that a dialog may cancel are cut into slices this long.
inline constexpr u32 kCancelSliceMs = 250;
// Repeats of one piece, and polls, before a misbehaving unit is given up.
inline constexpr u32 kMaxRepeats = 50;
inline constexpr u32 kMaxBusyPolls = 10;

using Report = std::array<u8, kReportSize>;

// --- First generation ---------------------------------------------------------------

// Identify answer ('D').
inline constexpr size_t kIdAuxVersion = 6;
inline constexpr size_t kIdTypeCode = 15;
inline constexpr size_t kIdSubCode = 16;
inline constexpr size_t kIdMainVersion = 18;
inline constexpr size_t kIdFpgaVersion = 61;

inline constexpr u32 kController = 0x190014;
// The receiver whose update goes on through the pass-thru, where it answers
// as the pass-thru unit.
inline constexpr u32 kPassThruReceiver = 0x190015;
inline constexpr u32 kPassThruUnit = 0x190001;
// The first-generation units, the receiver's controller among them.
inline constexpr u32 kFirstGenIds[] = {0x190000, 0x190001, 0x190002, 0x190003, 0x190004, 0x190005, 0x190006, 0x190007,
                                       0x190008, 0x190009, 0x19000A, 0x19000B, 0x19000C, 0x19000D, 0x19000E, 0x19000F,
                                       0x190010, 0x190011, 0x190012, 0x190013, 0x190014, 0x190015, 0x19001B, 0x19001C};

inline constexpr u32 kReceivers[] = {0x190000, 0x190002, 0x190004, 0x190008, 0x19000B,
                                     0x19000E, 0x190011, 0x190015, 0x19001B};
inline constexpr u32 kTransmitters[] = {0x190001, 0x190003, 0x190005, 0x190006, 0x190007, 0x190009, 0x19000A,
                                        0x19000C, 0x19000D, 0x19000F, 0x190010, 0x190012, 0x190013, 0x19001C};
// The transmitter ids of the type codes 'a' to 'm', in order.
inline constexpr u32 kLowerCaseIds[] = {0x190007, 0x190005, 0x19000F, 0x190001, 0x190006, 0x190003, 0x19001C,
                                        0x190009, 0x19000A, 0x19000C, 0x19000D, 0x190012, 0x190013};

template <size_t N>
constexpr bool Contains(const u32 (&ids)[N], u32 id)
{
    for (u32 each : ids) {
        if (each == id)
            return true;
    }
    return false;
}
constexpr bool IsReceiver(u32 id)
{
    return Contains(kReceivers, id);
}
constexpr bool IsTransmitter(u32 id)
{
    return Contains(kTransmitters, id);
}
constexpr bool IsFirstGen(u32 id)
{
    return Contains(kFirstGenIds, id);
}

// Unit modes read from main-version bytes 18 and 19.
inline constexpr i32 kModeNone = -1;
inline constexpr i32 kModeNormal = 0;

// Display texts of command 'L': two 16-character lines per message.
inline constexpr u32 kMessageCount = 7;
inline constexpr const char* kMessages[kMessageCount][2] = {
    {"                ", "                "}, {"  PROGRAMMING   ", "      MCU       "},
    {"MCU PROGRAMMING ", "   SUCCESSFUL!  "}, {"  PROGRAMMING   ", "      FPGA      "},
    {"FPGA PROGRAMMING", "   SUCCESSFUL!  "}, {"  PROGRAMMING   ", "     ERROR      "},
    {"   REBOOTING    ", "                "},
};
enum Message : u32 { kMsgBlank, kMsgMcu, kMsgMcuDone, kMsgFpga, kMsgFpgaDone, kMsgError, kMsgRebooting };

// MCU images: a 140-byte header, then pages sent as pieces of 62 bytes.
inline constexpr u32 kMcuHeaderFirst = 140;
inline constexpr u32 kMcuMinimumSize = 2049;
inline constexpr u32 kPageController = 264;
inline constexpr u32 kPageUnit = 136;
inline constexpr u32 kPieceBytes = 62;
// FPGA blocks: 1024 image bytes and their CRC, 16 pieces of 62 and one of 36.
inline constexpr u32 kFpgaBlockData = 1024;
inline constexpr u32 kFpgaBlockSize = kFpgaBlockData + 4;

// Progress stages.
inline constexpr u32 kStageWriting = 2;
inline constexpr u32 kStageReboot = 7;
inline constexpr u32 kStageFpga = 18;
inline constexpr u32 kStageLogic = 19;

// Waits of the first generation, in clock milliseconds.
inline constexpr u32 kEraseWaitMs = 2000;
inline constexpr u32 kRebootWaitMs = 10000;
inline constexpr u32 kControllerRestartMs = 20000;
inline constexpr u32 kIdentifyRetryMs = 1000;
inline constexpr u32 kModeEntrySettleMs = 500;
inline constexpr u32 kTransmitterRetries = 5;

// The file names the engine reads.
inline constexpr char kRestoreFileName[] = "R63Restore.wuf";

// --- Second generation --------------------------------------------------------------

inline constexpr u32 kPairedLinkUnit = 0x19001D;
inline constexpr size_t kSTypeCode = 6;
inline constexpr size_t kSGeneration = 7;
inline constexpr size_t kSThirdVersion = 8;
inline constexpr size_t kSFirmwareVersion = 16;
inline constexpr size_t kSSecondVersion = 24;
inline constexpr size_t kSPaired = 28;
inline constexpr size_t kSPairedGeneration = 29;
inline constexpr size_t kSPairedType = 30;
inline constexpr size_t kSPairedFirst = 32;
inline constexpr size_t kSPairedSecond = 36;
inline constexpr size_t kSPairedThird = 44;
inline constexpr size_t kSFlags = 60;
inline constexpr u8 kSFlagUpdateMode = 0x04;

inline constexpr u32 kR19McuHeader = 48;
inline constexpr u32 kR19McuPage = 264;
inline constexpr u32 kLogicPage = 16;
inline constexpr u32 kLogicStatusReads = 10000;
inline constexpr u32 kLogicBusy = 0x1000;
inline constexpr u32 kLogicFailed = 0x2000;
inline constexpr u32 kLogicEnabled = 0x200;
inline constexpr u32 kLogicDoneBit = 0x100;
inline constexpr u32 kR19RebootWaitMs = 5000;

}  // namespace qvwl
