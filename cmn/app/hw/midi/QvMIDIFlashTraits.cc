#include "QvMIDIFlashTraits.h"

#include "QvMIDIFlashProtocol.h"

namespace {

constexpr u32 kTries = 3;
constexpr u32 kRebootReports = 50;
constexpr u32 kRebootReportPauseMs = 200;
constexpr u32 kTessel4RebootReportPauseMs = 40;
constexpr u32 kTessel4PauseMs = 30;
constexpr u32 kTessel4SkippedBytePauseMs = 600;

// A status reply of any model of the family.
constexpr QvFlashReplyFilter FamilyReply(u32 family)
{
    return {family << 16 | 0x7F, QvFlashReplyFrom::kAnyModelOfFamily, kQvFlashCommandStatus, sizeof(QvFlashStatusReply),
            kQvFlashStatusIndex};
}

constexpr QvFlashIdRange kNoIds{};

}  // namespace

const QvMIDIFlashTraits kQvGS70Traits{
    .supported = {0x150000, 0x15FFFF},
    .takesStatusReplies = true,
    .reply = FamilyReply(0x15),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .replacesModelByte = true,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .inquiryRedetectTries = 2,
    .modeFailedTrace = "Osmar System flash update failed!\n",
    .dataFailedTrace = "Osmar System flash update failed!\n",
    .fileFilter = {"GS70 Flash Files", "vaf"},
    .alternativeFor = {0x150003, 0x150004},
    .alternativeFileFilter = {"GS Jr Flash Files", "vaf"},
};

const QvMIDIFlashTraits kQvN7Traits{
    .supported = {0xE0001, 0xE0002},
    .takesStatusReplies = true,
    .reply = FamilyReply(0x0E),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .modeRule = QvFlashModeRule::kEnterBeforeEveryBlock,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .inquiryRedetectTries = 1,
    .modeFailedTrace = "N7 flash update failed!\n",
    .dataFailedTrace = "N7 flash update failed!\n",
    .fileFilter = {"N7 Flash Files", "n7f"},
    .alternativeFor = {0xE0002, 0xE0002},
    .alternativeFileFilter = {"N3 Flash Files", "n3f"},
};

const QvMIDIFlashTraits kQvTesselValveTraits{
    .supported = {0x120002, 0x120008},
    .takesStatusReplies = true,
    .reply = FamilyReply(0x12),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .inquiryRedetectTries = 2,
    .modeFailedTrace = "Tessel IV flash update failed!\n",
    .dataFailedTrace = "TesselIV flash update failed!\n",
    .fileFilter = {"Tessel 75/Valve Flash Files", "tsf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"Tessel 75/Valve Flash Files", "tsf"},
};

const QvMIDIFlashTraits kQvTessel4Traits{
    .supported = {0x120000, 0x120001},
    .takesStatusReplies = true,
    .reply = {0x12007F, QvFlashReplyFrom::kDetectedDeviceOnly, kQvFlashCommandStatus, sizeof(QvFlashStatusReply),
              kQvFlashStatusIndex},
    .handshake = true,
    .status6 = QvFlashStatus6::kStop,
    .tries = kTries,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = true,
    .modeUnansweredPauseMs = kTessel4PauseMs,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kTessel4RebootReportPauseMs,
    .detectsAfterSwitch = false,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = kTessel4PauseMs,
    .skippedBytePauseMs = kTessel4SkippedBytePauseMs,
    .inquiryRedetectTries = 1,
    .modeFailedTrace = "Tessel IV flash update failed!\n",
    .dataFailedTrace = "TesselIV flash update failed!\n",
    .fileFilter = {"Tessel IV 15/30 Flash Files", "tsf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"Tessel IV 15/30 Flash Files", "tsf"},
};
