// QvOldToneBytes: builds the older tone formats byte by byte for tests, on
// QvIFFBytes and independently of the readers: older tone files ("QvCW")
// from their chunks' words, librarian files ("SSLB", odd chunks unpadded)
// from their entries, entries from their fields, and 71-byte oldest tones in
// device byte order. Used on the test's thread.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <string>
#include <vector>

// Big-endian words as bytes.
std::string QvOldWords(const std::vector<u32>& words);
// A float's bits as a word.
u32 QvFloatWord(float value);

// An older tone file's parts; a part left empty is not written.
struct QvOldToneFile {
    std::optional<u32> head = 99;
    bool toneList = true;
    std::optional<std::vector<u32>> amp;                       // 15 words
    std::optional<std::vector<u32>> cab;                       // 2 words
    std::optional<std::vector<std::vector<u32>>> preEffects;   // "EFX " chunks of "PRFX"
    std::optional<std::vector<std::vector<u32>>> postEffects;  // "EFX " chunks of "POFX"
    std::vector<std::pair<std::string, std::string>> texts;    // "INFO" chunks, id and bytes
};

// The amp and cabinet words of a document's defaults.
std::vector<u32> QvOldDefaultAmp();
std::vector<u32> QvOldDefaultCab();
std::vector<u8> QvOldToneBytes(const QvOldToneFile& file);

// A field length: 7 bits a byte, most significant first.
std::string QvSevenBitLength(u64 length);
struct QvLibrarianField {
    u8 type;
    std::string data;
    std::optional<std::string> length;  // the length bytes as given, else encoded
};
// An entry: a 12-byte head (kind at 1, model at 2, sub-type at 3), the
// fields, and a type-0 end when terminate.
std::string QvLibrarianEntry(u8 kind, u8 model, u8 subType, const std::vector<QvLibrarianField>& fields,
                             bool terminate = true);
// An oldest-tone entry: model 0, field 3 the tone and, when given, field 1 the name.
std::string QvKELPatchEntry(const std::string& tone, const std::string& name = "");
// A librarian file of "LENT" chunks.
std::vector<u8> QvLibrarianFile(const std::vector<std::string>& entries);

// 71 bytes of an oldest tone in device order, bytes 0 to 70 as given and the
// rest zero.
std::string QvKELBytes(const std::vector<std::pair<size_t, u8>>& bytes);
