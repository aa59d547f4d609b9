// QvDocIFFUtil: identifies a file from its first 12 bytes: the file-type code
// of the IFF form (or RIFF, or standard MIDI file) that they begin, and the
// byte order of the file. Pure functions; any thread.
#pragma once

#include "QvDocIFF.h"
#include "QvTypes.h"

class QvDocIFFUtil {
public:
    // The file-type code of a head as read (ids as the file's bytes), 0 when
    // unknown. When the code is not 0 and bigEndian is not null, bigEndian
    // receives whether the file's numbers are big-endian. A FORM head stored
    // byte-reversed ("MROF") is a little-endian form; a RIFF WAVE head stored
    // byte-reversed ("FFIR") a big-endian one.
    static u32 IdentifyIFFHead(const _QvIFF_Container& head, u32* bigEndian);
    // The code of a FORM's type (byte-reversed first when swapped); on a match
    // bigEndian (when not null) receives !swapped.
    static u32 IdentifyIFFType_FORM(bool swapped, u32 type, u32* bigEndian);
    // kQvFileTypeWAVE for the type "WAVE" (byte-reversed first when swapped);
    // on a match bigEndian (when not null) receives swapped.
    static u32 IdentifyIFFType_RIFF(bool swapped, u32 type, u32* bigEndian);
};
