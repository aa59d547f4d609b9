// The Lyrant USB interface's register file (USB product id 0x534D, device id
// 0x700001), reached through the secure-element interface's memory calls.
// Words are big-endian. During an update the interface takes 0x55 at the
// enable register, then 0x42 at the command register; when it accepts
// (status bit 5) it wants the image in 8-byte chunks at the data register,
// showing "ready for data" (bit 4) between chunks, and ends with "done" (bit
// 6) or "error" (bit 7, the code in the error register). The host then
// writes 0x00 to the enable register, and the interface restarts by itself
// into the new firmware.
#pragma once

#include "QvTypes.h"

namespace QvSeaTandrel {

inline constexpr u32 kActiveVersion = 0xFF00;  // read, 2 bytes
inline constexpr u32 kCommand = 0xFF01;        // write: kStartUpdate
inline constexpr u32 kStatus = 0xFF02;         // read: the status bits below
inline constexpr u32 kData = 0xFF02;           // write, 8 bytes: firmware data
inline constexpr u32 kEnable = 0xFF03;         // write: kEnableUpdate before, kDisableUpdate after
inline constexpr u32 kErrorCode = 0xFF03;      // read: the code after kStatusError
inline constexpr u32 kLed0 = 0xFF04;           // write: LED state 0..4
inline constexpr u32 kLed1 = 0xFF05;
inline constexpr u32 kCheckword = 0xFF06;         // write 1 byte (mode) to start; read 2 bytes
inline constexpr u32 kRestartFirmware0 = 0xFF07;  // write 0
inline constexpr u32 kRestartFirmware1 = 0xFF08;  // write 0
inline constexpr u32 kSecondVersion = 0xFF08;     // read, 2 bytes
inline constexpr u32 kMfgTimeStamp = 0xFF2B;      // read, 4 bytes: seconds since 1970
inline constexpr u32 kMfgID = 0xFF2F;             // read

inline constexpr u8 kStartUpdate = 0x42;   // 'B'
inline constexpr u8 kEnableUpdate = 0x55;  // 'U'
inline constexpr u8 kDisableUpdate = 0x00;

inline constexpr u8 kStatusError = 0x80;
inline constexpr u8 kStatusDone = 0x40;
inline constexpr u8 kStatusAccepted = 0x20;
inline constexpr u8 kStatusReady = 0x10;
inline constexpr u8 kStatusMemoryState = 0x04;  // set on interfaces at 0.93 or later
inline constexpr u8 kStatusFlag = 0x01;

inline constexpr u32 kChunkBytes = 8;
inline constexpr u32 kLedCount = 2;
inline constexpr u8 kMostLedState = 4;

}  // namespace QvSeaTandrel

// Failures of the interface's updates: the codes it reports at the error
// register map onto these.
constexpr QvResult kQvSeaTandrelErrNotAccepted = QvFailureCode(0x80007205u);   // no status bit 5
constexpr QvResult kQvSeaTandrelErrDataMissing = QvFailureCode(0x80007208u);   // not all data arrived
constexpr QvResult kQvSeaTandrelErrMemoryLocked = QvFailureCode(0x8000720Cu);  // code 1
constexpr QvResult kQvSeaTandrelErrCode2 = QvFailureCode(0x8000720Du);
constexpr QvResult kQvSeaTandrelErrChecksum = QvFailureCode(0x8000720Eu);  // code 3
constexpr QvResult kQvSeaTandrelErrCode4 = QvFailureCode(0x8000720Fu);
constexpr QvResult kQvSeaTandrelErrCode5 = QvFailureCode(0x80007210u);
constexpr QvResult kQvSeaTandrelErrNeverReady = QvFailureCode(0x80007211u);  // also code 6
constexpr QvResult kQvSeaTandrelErrCode7 = QvFailureCode(0x80007212u);
constexpr QvResult kQvSeaTandrelErrWrite = QvFailureCode(0x80007104u);  // codes 8 and 10
constexpr QvResult kQvSeaTandrelErrCode9 = QvFailureCode(0x80007213u);
constexpr QvResult kQvSeaTandrelErrCode11 = QvFailureCode(0x80007214u);
constexpr QvResult kQvSeaTandrelErrImage = QvFailureCode(0x80007207u);      // code 12, or a bad image size
constexpr QvResult kQvSeaTandrelErrCheckword = QvFailureCode(0x8000710Au);  // the checkword calculation failed
constexpr QvResult kQvSeaTandrelErrNoService = QvFailureCode(0x80000006u);  // the access semaphore stayed taken

// The result an error code of the interface stands for; 0 and unknown codes kQvErrFailure.
QvResult QvSeaTandrelErrorResult(u8 code);
