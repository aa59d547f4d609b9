// What each member of the MIDI flash engine family does differently, as one
// constant record per engine: which devices it serves, which replies it
// takes, how it treats status 6, how many tries and pauses it makes, how it
// switches modes and detects afterwards, its trace texts and its file
// filter. The stored-message protocol (QvHWUpdateEngineMIDI) reads nothing
// else about its engine. Constant data; any thread.
#pragma once

#include "QvTypes.h"

// Device ids first to last, inclusive; an empty range has first > last.
struct QvFlashIdRange {
    u32 first = 1;
    u32 last = 0;

    constexpr bool Holds(u32 deviceID) const { return deviceID >= first && deviceID <= last; }
};

// Which device ids a status reply may come from.
enum class QvFlashReplyFrom {
    kRegistrationKey,     // as the key matches: its device, or any model of a family key
    kDetectedDeviceOnly,  // the device detection selected
    kListedIds,           // the filter's ids
};

// The reply filter: a reply is used only when its key, command and exact
// length match.
struct QvFlashReplyFilter {
    u32 registrationKey;  // family << 16 | 0x7F: any model of the family
    QvFlashReplyFrom from;
    QvFlashIdRange ids;  // with kListedIds
    u32 command;
    u32 length;
    u32 statusIndex;
};

// Status 6 to a data message.
enum class QvFlashStatus6 {
    kStop,
    kStopOnFirstSend,  // a stop on the first send, accepted when it answers a repeated one
    kAccept,
};

// How the device is confirmed before each block.
enum class QvFlashBlockCheck {
    kDetect,            // a whole detection
    kRedetectSelected,  // the link pings the selected device again; its failure ends the update
};

// When a block makes the engine switch modes.
enum class QvFlashModeRule {
    kByBlockType,           // code blocks in boot code, the others in normal operation
    kEnterBeforeEveryBlock  // into boot code before any block, never back
};

struct QvFlashFileFilter {
    const char* description;
    const char* extension;
};

struct QvMIDIFlashTraits {
    // IsSupportedDevice: the ids of either range.
    QvFlashIdRange supported;
    QvFlashIdRange alsoSupported;

    // Whether Open registers the status-reply callback; an engine that reads
    // replies its own way (or none) leaves it off.
    bool takesStatusReplies;
    QvFlashReplyFilter reply;
    bool handshake;  // the foot-controller handshake at Open and Close
    QvFlashStatus6 status6;
    u32 tries;
    bool silenceEndsSend;  // a missing reply ends the send with a time-out, no more tries...
    u32 silenceResends;    // ...unless it is one of this many in a row: then the message goes out again

    // Mode switches.
    QvFlashModeRule modeRule;
    bool enterWithBootRequest;  // enter boot code with the Tessel IV boot request
    u32 modeUnansweredPauseMs;  // 0: the mode message is sent with retry; else sent
                                // without waiting, then this pause
    u32 rebootReports;          // stage-7 reports after a switch
    u32 rebootReportPauseMs;    // the pause after each
    bool detectsAfterSwitch;

    // The walk.
    QvFlashBlockCheck blockCheck;
    bool keepPatchesSkipsPatchBlocks;  // with QvHWUPDATEOPTION_KEEPPATCHES, blocks of type 1 are skipped
    bool replacesModelByte;            // byte 5 of each data message becomes the device's model
    u32 outsideCodeUnansweredPauseMs;  // 0: messages of every block wait for replies; else
                                       // messages outside code blocks are sent without
                                       // waiting, then this pause
    u32 skippedBytePauseMs;            // per byte skipped before a message's F0
    u32 dataPauseMs;                   // after each data message sent
    u32 inquiryRedetectTries;

    // Traces at level 2.
    const char* modeFailedTrace;
    const char* dataFailedTrace;

    // GetFileFilter: alternative for the expected ids in alternativeFor.
    QvFlashFileFilter fileFilter;
    QvFlashIdRange alternativeFor;
    QvFlashFileFilter alternativeFileFilter;
};

extern const QvMIDIFlashTraits kQvGS70Traits;
extern const QvMIDIFlashTraits kQvN7Traits;
extern const QvMIDIFlashTraits kQvTesselValveTraits;
extern const QvMIDIFlashTraits kQvTessel4Traits;
extern const QvMIDIFlashTraits kQvPDXTraits;
extern const QvMIDIFlashTraits kQvTesselLiveTraits;
extern const QvMIDIFlashTraits kQvVexkelFlashTraits;
extern const QvMIDIFlashTraits kQvMiniKELTraits;

// The traits of an engine that uses only the family's link, detection, Open
// and Close, and sends and reads its own messages: no status replies, no
// foot-controller handshake, no mode switches.
constexpr QvMIDIFlashTraits QvMIDILinkOnlyTraits(QvFlashIdRange supported, QvFlashFileFilter fileFilter)
{
    return {
        .supported = supported,
        .alsoSupported = {},
        .takesStatusReplies = false,
        .reply = {0, QvFlashReplyFrom::kDetectedDeviceOnly, {}, 0, 0, 0},
        .handshake = false,
        .status6 = QvFlashStatus6::kStop,
        .tries = 1,
        .silenceEndsSend = false,
        .silenceResends = 0,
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
        .modeFailedTrace = "",
        .dataFailedTrace = "",
        .fileFilter = fileFilter,
        .alternativeFor = {},
        .alternativeFileFilter = fileFilter,
    };
}
