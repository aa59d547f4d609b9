// The options word of an update and the stage numbers of its progress
// reports: the contract between the update flows and every engine. Options
// are one u32 of the named bits below; unknown bits are carried and ignored.
// Phased engines leave their phase bits in the word for the flow to read.
#pragma once

#include "QvTypes.h"

// --- Options ------------------------------------------------------------------------
// Keep the device's patches: patch blocks of the image are not written.
inline constexpr u32 QvHWUPDATEOPTION_KEEPPATCHES = 0x1;
// StartUpdate does not detect the device again.
inline constexpr u32 QvHWUPDATEOPTION_NODETECT = 0x2;
// Save the device's patches to a file first.
inline constexpr u32 QvHWUPDATEOPTION_SAVEPATCHES = 0x8;
// Write the patches of another file.
inline constexpr u32 QvHWUPDATEOPTION_USEOTHERPATCHES = 0x10;
// Write without pinging after each message; an engine may set it itself.
inline constexpr u32 QvHWUPDATEOPTION_SAFEMODE = 0x20;
// Ask no confirm questions.
inline constexpr u32 QvHWUPDATEOPTION_SILENT = 0x40;
// No code image: no flash file is needed or compared; only the patch steps run.
inline constexpr u32 QvHWUPDATEOPTION_NOCODE = 0x80;
// After a successful update, wait for the device to come back on USB.
inline constexpr u32 QvHWUPDATEOPTION_AUTOREBOOT = 0x100;
// Engine-specific phase bits, named as the wireless engines use them.
inline constexpr u32 WLR63_UPDATEOPTION_PREPARE_REMOTE = 0x10000;
inline constexpr u32 WLR63_UPDATEOPTION_RESTORE_R63MCU = 0x20000;
inline constexpr u32 WLR63_UPDATEOPTION_SEVER_REMOTE = 0x40000;
inline constexpr u32 WLR63_UPDATEOPTION_SKIP_AUTORESTORE_R63RX = 0x80000;
// Section selectors.
inline constexpr u32 QvHWUPDATEOPTION_UPSECT_CODE = 0x1000000;
inline constexpr u32 QvHWUPDATEOPTION_UPSECT_MODPRST = 0x2000000;
inline constexpr u32 QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS = 0x4000000;
inline constexpr u32 QvHWUPDATEOPTION_UPSECT_BOOTCODE = 0x8000000;

// Traces one line at level 1 per named bit set in options, in ascending bit
// order: "***Dask" + 15 blanks + the bit's name + " \n". Bits without a name
// give no line.
void QvHWTraceUpdateOptions(u32 options);

// --- Progress reports ------------------------------------------------------------------
// The first argument of a progress report; any other value is a final report.
inline constexpr i32 QvHWUPDATE_PROGRESS = 2;

// Stage numbers of progress reports; the main window shows one text per stage.
inline constexpr u32 QvHWUPDATESTAGE_DONE = 0;
inline constexpr u32 QvHWUPDATESTAGE_ERROR = 1;
inline constexpr u32 QvHWUPDATESTAGE_WRITING = 2;  // the flash image (MIDI and driver engines)
inline constexpr u32 QvHWUPDATESTAGE_INITIALIZING = 3;
inline constexpr u32 QvHWUPDATESTAGE_CONNECTING = 4;  // to the server
inline constexpr u32 QvHWUPDATESTAGE_REQUESTING = 5;  // firmware from the server
inline constexpr u32 QvHWUPDATESTAGE_WRITINGUSB = 6;
// Rebooting into or out of update mode, or coming back after the update.
inline constexpr u32 QvHWUPDATESTAGE_REINITIALIZING = 7;
inline constexpr u32 QvHWUPDATESTAGE_MODELDEFAULTS = 8;
inline constexpr u32 QvHWUPDATESTAGE_FACTORYPRESETS = 9;
inline constexpr u32 QvHWUPDATESTAGE_USERPRESETS = 10;
inline constexpr u32 QvHWUPDATESTAGE_READINGPATCHES = 11;
inline constexpr u32 QvHWUPDATESTAGE_SAVINGPATCHES = 16;
inline constexpr u32 QvHWUPDATESTAGE_LOADINGPATCHES = 17;
inline constexpr u32 QvHWUPDATESTAGE_FPGA = 18;
inline constexpr u32 QvHWUPDATESTAGE_CPLD = 19;
