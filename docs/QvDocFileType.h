// The file-type codes every document carries: which kind of file a document
// was read from or will be written as. The IFF head identification sets them
// when a file is read; each document class sets its own when it is created.
// Plain constants; any thread.
#pragma once

#include "QvTypes.h"

// The high half groups the codes: sound files, tones, tone bundles, form types
// that are only recognised, and the files of firmware and other programs.
enum QvDocFileType : u32 {
    kQvFileTypeUnknown = 0,
    kQvFileTypeAIFF = 0x100002,               // AIFF or AIFC sound file (recognised only)
    kQvFileTypeWAVE = 0x100003,               // RIFF WAVE sound file (recognised only)
    kQvFileTypeCWPatch = 0x400001,            // older guitar-interface tone file
    kQvFileTypeFXSetupPatch = 0x400002,       // effects-setup tone
    kQvFileTypeAmpSetupPatch = 0x400003,      // amp-setup tone
    kQvFileTypeKELPatch = 0x400004,           // oldest amp-modeller tone
    kQvFileTypeFullPatch = 0x400005,          // full tone
    kQvFileTypeSysexDump0101 = 0x400006,      // raw system-exclusive tone dump, header 01 01
    kQvFileTypeSysexDumpZR = 0x400007,        // raw system-exclusive tone dump, header 03 71 or 03 74
    kQvFileTypeSysexDumpChordwell = 0x400008, // raw system-exclusive tone dump, header 08 74
    kQvFileTypePatchBundle = 0x410001,        // tone bundle
    kQvFileTypePatchCollection = 0x410002,    // tone collection
    kQvFileTypeQvP2 = 0x410003,               // form type "QvP2" (recognised only)
    kQvFileTypeQvRB = 0x800000,               // form type "QvRB" (recognised only)
    kQvFileTypeMIDIFile = 0x2000002,          // standard MIDI file (recognised only)
    kQvFileTypeSoundDiver = 0x2000003,        // another maker's librarian file
    kQvFileTypeFlashZRFL = 0x2000004,         // older flash image "ZRFL"
    kQvFileTypeFlashQvFF = 0x2000005,         // newer flash image "QvFF" (also "QvFL" on reading)
};

// Facility 1: the documents' own failures.
constexpr QvResult kQvDocErrEmptyPath = QvFailureCode(0x80001000u);  // save of a document without a path
constexpr QvResult kQvDocErrShortWrite = QvFailureCode(0x80001009u);
// Not a file of the expected kind, an unreadable head, or an MD5 mismatch.
constexpr QvResult kQvDocErrBadFile = QvFailureCode(0x80001019u);
constexpr QvResult kQvDocErrEndOfContainer = QvFailureCode(0x8000101Bu);  // no such chunk in the open container
constexpr QvResult kQvDocErrNoWriteContainer = QvFailureCode(0x8000101Cu);
constexpr QvResult kQvDocErrNoReadContainer = QvFailureCode(0x8000101Du);
// The document's kind is read, never written (a tone collection).
constexpr QvResult kQvDocErrCannotWrite = QvFailureCode(0x8000101Au);
// A flash image's compressed payload that does not inflate to its stated size.
constexpr QvResult kQvDocErrDamagedStream = QvFailureCode(0x8000740Eu);
// A file or write position of 4 GiB or more.
constexpr QvResult kQvDocErrTooLarge = QvFailureCode(0x80000007u);
