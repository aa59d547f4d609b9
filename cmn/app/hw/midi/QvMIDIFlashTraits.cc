/*
 * Supplies the settings by which the shared update protocol tells one flash engine from another,
 * as constant records. Small constexpr helpers build the parts that recur: FamilyReply and
 * ModelReply fill a reply filter, and KELTraits fills a whole record for the two KEL engines. The
 * designated initialisers must follow the order of the struct's members. Some settings choose a
 * way of sending as well as a duration, above all the pauses, where zero has a meaning of its own.
 */
#include "QvMIDIFlashTraits.h"

#include "QvMIDIFlashProtocol.h"

namespace {

constexpr u32 kTries = 3;
// The count times the pause is the reporting time after a mode switch: 50 x 200 ms is 10 seconds,
// and 50 x 40 ms is 2 seconds for the Tessel IV. Changing the count alters both.
constexpr u32 kRebootReports = 50;
constexpr u32 kRebootReportPauseMs = 200;
constexpr u32 kTessel4RebootReportPauseMs = 40;
// Used for the mode message and for messages outside code blocks. A value above zero also means
// sending without waiting for a reply, so setting this to 0 would turn the waiting on, not just
// drop the delay.
constexpr u32 kTessel4PauseMs = 30;
constexpr u32 kTessel4SkippedBytePauseMs = 600;
constexpr u32 kPDXPauseMs = 60;
constexpr u32 kTesselLiveDataPauseMs = 10;
constexpr u32 kKELTries = 10;

// The default members are first 1 and last 0, so Holds fails for every id: 0 is below first, and
// anything from 1 up is above last.
constexpr QvFlashIdRange kNoIds{};

// A status reply of any model of the family.
constexpr QvFlashReplyFilter FamilyReply(u32 family)
{
    // The shift binds tighter than the OR, so family 0x15 gives the key 0x15007F, which stands for
    // any model. The empty id range has no effect, as ids count only with kListedIds.
    return {family << 16 | 0x7F,   QvFlashReplyFrom::kRegistrationKey, kNoIds,
            kQvFlashCommandStatus, sizeof(QvFlashStatusReply),         kQvFlashStatusIndex};
}

// A status reply of the family's models the engine serves, or of the device
// detection selected.
constexpr QvFlashReplyFilter ModelReply(u32 family, QvFlashReplyFrom from, QvFlashIdRange ids = kNoIds)
{
    // The key still covers the whole family; from is what narrows it. A caller passing kListedIds
    // must pass ids too, since the default empty range would match no device.
    return {family << 16 | 0x7F, from, ids, kQvFlashCommandStatus, sizeof(QvFlashStatusReply), kQvFlashStatusIndex};
}

// The older KEL devices' short status reply.
constexpr QvFlashReplyFilter kKELReply{
    kQvFlashKELKey,        QvFlashReplyFrom::kRegistrationKey, kNoIds,
    kQvFlashCommandStatus, sizeof(QvFlashKELStatusReply),      kQvFlashKELStatusIndex};

}  // namespace

// The range spans the whole 0x15 family, not a list of models. With replacesModelByte, byte 5 of
// each data message takes the connected device's model, so the model stored in the file need not
// match. Ids 0x150003 and 0x150004 get another file description with the same extension.
const QvMIDIFlashTraits kQvGS70Traits{
    .supported = {0x150000, 0x15FFFF},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = FamilyReply(0x15),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .blockCheck = QvFlashBlockCheck::kDetect,
    .keepPatchesSkipsPatchBlocks = false,
    .replacesModelByte = true,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .dataPauseMs = 0,
    .inquiryRedetectTries = 2,
    .modeFailedTrace = "Osmar System flash update failed!\n",
    .dataFailedTrace = "Osmar System flash update failed!\n",
    .fileFilter = {"GS70 Flash Files", "vaf"},
    .alternativeFor = {0x150003, 0x150004},
    .alternativeFileFilter = {"GS Jr Flash Files", "vaf"},
};

// This engine enters boot code before each block, whatever the block's type, and never switches
// back. The alternative range holds a single id: 0xE0002 is offered n3f files, 0xE0001 n7f files.
const QvMIDIFlashTraits kQvN7Traits{
    .supported = {0xE0001, 0xE0002},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = FamilyReply(0x0E),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kEnterBeforeEveryBlock,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .blockCheck = QvFlashBlockCheck::kDetect,
    .keepPatchesSkipsPatchBlocks = false,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .dataPauseMs = 0,
    .inquiryRedetectTries = 1,
    .modeFailedTrace = "N7 flash update failed!\n",
    .dataFailedTrace = "N7 flash update failed!\n",
    .fileFilter = {"N7 Flash Files", "n7f"},
    .alternativeFor = {0xE0002, 0xE0002},
    .alternativeFileFilter = {"N3 Flash Files", "n3f"},
};

// Shares family 0x12 with kQvTessel4Traits. The ranges meet without overlapping, 0x120001 there
// and 0x120002 here; keep them apart, or two records would claim the same device.
const QvMIDIFlashTraits kQvTesselValveTraits{
    .supported = {0x120002, 0x120008},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = FamilyReply(0x12),
    .handshake = true,
    .status6 = QvFlashStatus6::kStopOnFirstSend,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .blockCheck = QvFlashBlockCheck::kDetect,
    .keepPatchesSkipsPatchBlocks = false,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .dataPauseMs = 0,
    .inquiryRedetectTries = 2,
    .modeFailedTrace = "Tessel IV flash update failed!\n",
    .dataFailedTrace = "TesselIV flash update failed!\n",
    .fileFilter = {"Tessel 75/Valve Flash Files", "tsf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"Tessel 75/Valve Flash Files", "tsf"},
};

// Replies count from the detected device alone, because the family key 0x12007F also matches the
// Valve models. For the mode message and for messages outside code blocks, a 30 ms pause takes the
// place of the reply. No detection follows a switch, but kDetect still runs one before each block.
const QvMIDIFlashTraits kQvTessel4Traits{
    .supported = {0x120000, 0x120001},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = ModelReply(0x12, QvFlashReplyFrom::kDetectedDeviceOnly),
    .handshake = true,
    .status6 = QvFlashStatus6::kStop,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = true,
    .modeUnansweredPauseMs = kTessel4PauseMs,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kTessel4RebootReportPauseMs,
    .detectsAfterSwitch = false,
    .blockCheck = QvFlashBlockCheck::kDetect,
    .keepPatchesSkipsPatchBlocks = false,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = kTessel4PauseMs,
    .skippedBytePauseMs = kTessel4SkippedBytePauseMs,
    .dataPauseMs = 0,
    .inquiryRedetectTries = 1,
    .modeFailedTrace = "Tessel IV flash update failed!\n",
    .dataFailedTrace = "TesselIV flash update failed!\n",
    .fileFilter = {"Tessel IV 15/30 Flash Files", "tsf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"Tessel IV 15/30 Flash Files", "tsf"},
};

// The mode message is sent without waiting, then 60 ms pass. Before each block the selected device
// is pinged again, and a failure ends the update. With the keep-patches option, blocks of type 1
// are not sent.
const QvMIDIFlashTraits kQvPDXTraits{
    .supported = {0x110001, 0x110002},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = ModelReply(0x11, QvFlashReplyFrom::kDetectedDeviceOnly),
    .handshake = false,
    .status6 = QvFlashStatus6::kStop,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = kPDXPauseMs,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = false,  // the ports taken again open and detect
    .blockCheck = QvFlashBlockCheck::kRedetectSelected,
    .keepPatchesSkipsPatchBlocks = true,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .dataPauseMs = 0,
    .inquiryRedetectTries = 1,
    .modeFailedTrace = "PDX flash update failed!\n",
    .dataFailedTrace = "TesselIV flash update failed!\n",
    .fileFilter = {"PDX Flash Files", "pxf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"PDX Flash Files", "pxf"},
};

// The ids in the reply filter repeat the supported range. A model added to one must be added to
// the other, or its status replies would not be used.
const QvMIDIFlashTraits kQvTesselLiveTraits{
    .supported = {0x140000, 0x140001},
    .alsoSupported = kNoIds,
    .takesStatusReplies = true,
    .reply = ModelReply(0x14, QvFlashReplyFrom::kListedIds, {0x140000, 0x140001}),
    .handshake = false,
    .status6 = QvFlashStatus6::kAccept,
    .tries = kTries,
    .silenceEndsSend = false,
    .silenceResends = 0,
    .modeRule = QvFlashModeRule::kByBlockType,
    .enterWithBootRequest = false,
    .modeUnansweredPauseMs = 0,
    .rebootReports = kRebootReports,
    .rebootReportPauseMs = kRebootReportPauseMs,
    .detectsAfterSwitch = true,
    .blockCheck = QvFlashBlockCheck::kDetect,
    .keepPatchesSkipsPatchBlocks = false,
    .replacesModelByte = false,
    .outsideCodeUnansweredPauseMs = 0,
    .skippedBytePauseMs = 0,
    .dataPauseMs = kTesselLiveDataPauseMs,
    .inquiryRedetectTries = 2,
    .modeFailedTrace = "Sorn300/400 flash update failed!\n",
    .dataFailedTrace = "Sorn300/400 flash update failed!\n",
    .fileFilter = {"Sorn300/400 Flash Files", "kzf"},
    .alternativeFor = kNoIds,
    .alternativeFileFilter = {"Sorn300/400 Flash Files", "kzf"},
};

namespace {

// The whole-image engines of the older KEL devices: put into their update
// mode by hand, they take no mode message; the mode and block fields are
// unused.
constexpr QvMIDIFlashTraits KELTraits(QvFlashIdRange supported, QvFlashIdRange alsoSupported, u32 silenceResends,
                                      QvFlashFileFilter fileFilter)
{
    // silenceResends counts the missing replies in a row that are forgiven: 0 ends the send at the
    // first silence, 1 repeats the message and ends at the second. As alternativeFor matches no
    // id, the second filter is just a copy of the first.
    return {
        .supported = supported,
        .alsoSupported = alsoSupported,
        .takesStatusReplies = true,
        .reply = kKELReply,
        .handshake = false,
        .status6 = QvFlashStatus6::kStop,
        .tries = kKELTries,
        .silenceEndsSend = true,
        .silenceResends = silenceResends,
        .modeRule = QvFlashModeRule::kByBlockType,
        .enterWithBootRequest = false,
        .modeUnansweredPauseMs = 0,
        .rebootReports = 0,
        .rebootReportPauseMs = 0,
        .detectsAfterSwitch = false,
        .blockCheck = QvFlashBlockCheck::kDetect,
        .keepPatchesSkipsPatchBlocks = false,
        .replacesModelByte = false,
        .outsideCodeUnansweredPauseMs = 0,
        .skippedBytePauseMs = 0,
        .dataPauseMs = 0,
        .inquiryRedetectTries = 1,
        .modeFailedTrace = "KEL flash update failed!\n",
        .dataFailedTrace = "KEL flash update failed!\n",
        .fileFilter = fileFilter,
        .alternativeFor = kNoIds,
        .alternativeFileFilter = fileFilter,
    };
}

}  // namespace

// Two ranges of one id each, because a single range from 0x300 to 0x500 would also take in 0x400
// and the other ids between.
const QvMIDIFlashTraits kQvVexkelFlashTraits =
    KELTraits({0x300, 0x300}, {0x500, 0x500}, 0, {"KEL 2.0 Flash Files", "vkf"});
// A message the device never acknowledged would be missing from its flash:
// the MiniKEL sends it once more, and a second time-out in a row ends the
// update.
const QvMIDIFlashTraits kQvMiniKELTraits = KELTraits({0x600, 0x600}, kNoIds, 1, {"Mini KEL Flash Files", "mnf"});
