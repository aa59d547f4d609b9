// UTF-8 helpers shared by the string class and the free UTF-8 functions; not
// part of the base library's interface.
#pragma once

#include "QvTypes.h"

// Bytes of the sequence a lead byte begins; 0 for a byte that begins none.
u32 QvUtf8SequenceLength(u8 lead);

// Bytes QvWCharToUtf8 writes for c.
u32 QvUtf8EncodedLength(wchar_t c);

// Byte length of the character at p, its code point stored in *c. Gives 0
// where the text ends for every character operation: at the NUL, at a byte
// that begins no character, and at a sequence that decodes to 0 (an overlong
// NUL), so that counting, wide text and searches all end at the same place.
u32 QvUtf8NextChar(const char* p, wchar_t* c);

// The case folding of one code point.
wchar_t QvFoldCase(wchar_t c);

// Result of walking a text character by character.
struct QvUtf8Walk {
    u32 chars = 0;             // characters before the walk stopped
    bool reachedEnd = false;   // stopped at the NUL, not at a byte that begins no character
    const char* stop = nullptr;
};

QvUtf8Walk QvUtf8CountChars(const char* text);
