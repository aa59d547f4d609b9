// Result codes of the update engines (facility 7, update group 0x72nn): what
// StartUpdate, the engines' Detect, ReadFlashBlock and handshakes answer.
#pragma once

#include "QvTypes.h"

constexpr QvResult kQvHWErrNoFlashFile = QvFailureCode(0x80007201u);
constexpr QvResult kQvHWErrNotDetected = QvFailureCode(0x80007202u);  // the device did not answer detection
constexpr QvResult kQvHWErrOtherDevice = QvFailureCode(0x80007203u);  // the file is for another device id
// The device came back from its reboot into boot code outside update mode.
constexpr QvResult kQvHWErrUpdateModeFailed = QvFailureCode(0x80007204u);
constexpr QvResult kQvHWErrThreadStart = QvFailureCode(0x80007205u);  // the update thread could not start
constexpr QvResult kQvHWErrUnsupportedDevice = QvFailureCode(0x80007206u);  // Detect found a device of no use here
// An information record of the update file reaches past its payload.
constexpr QvResult kQvHWErrCorruptFile = QvFailureCode(0x80007207u);
// The device answered a handshake with a message the engine did not expect.
constexpr QvResult kQvHWErrUnexpectedReply = QvFailureCode(0x80007200u);
// The device stopped answering during the handshake.
constexpr QvResult kQvHWErrNoAnswer = QvFailureCode(0x80007211u);
// The MIDI out port belongs to an Edirol interface, through which no update runs.
constexpr QvResult kQvHWErrEdirolInterface = QvFailureCode(0x80007215u);
constexpr QvResult kQvHWErrOutOfSync = QvFailureCode(0x80007216u);  // the device acknowledged another piece
constexpr QvResult kQvHWErrDeviceCancelled = QvFailureCode(0x80007217u);
constexpr QvResult kQvHWErrPieceRejected = QvFailureCode(0x80007218u);  // rejected three times
// The unit was programmed, but the wireless receiver's controller was not
// restored after it (the engine's inner result holds the cause).
constexpr QvResult kQvHWErrControllerNotRestored = QvFailureCode(0x80007219u);
// The firmware went out whole, but the device did not answer after the
// closing handshake: the update's closing step may be missing (a second run
// finishes it).
constexpr QvResult kQvHWErrClosingStepMissing = QvFailureCode(0x8000721Au);
// Reading the device's tones or saving them to a bundle failed (the engine's inner result holds the cause).
constexpr QvResult kQvHWErrPatchRead = QvFailureCode(0x8000720Au);
// Loading a bundle or putting its tones back failed (the engine's inner result holds the cause).
constexpr QvResult kQvHWErrPatchWrite = QvFailureCode(0x8000720Bu);
// Keeping the tones was asked of an update onto another tone layout, into
// which this device's tones cannot be carried; nothing was written.
constexpr QvResult kQvHWErrTonesNotCarried = QvFailureCode(0x80007230u);
// A tone's device buffer is not the 168 bytes of a ZR-base tone dump.
constexpr QvResult kQvHWErrToneBuffer = QvFailureCode(0x8000A008u);
