// The tone memories of tools/gen_zr_fixture.py as the window suites read
// them: a fixture's memory and listing, one tone's bytes as the device holds
// them and as a tone document writes them back, and which tone numbers a ZR
// device at a firmware below 1.06 (its oldest layout) reads into a bundle
// and takes back from one.
#pragma once

#include "QvCWZRPatchTranslate.h"
#include "QvDocPatch.h"
#include "QvTempFolder.h"
#include "QvTypes.h"

#include <optional>
#include <string>
#include <vector>

constexpr u32 kZRToneCount = 0x12B;
constexpr u32 kZRToneBytes = 160;
constexpr u32 kZRNameBytes = 16;

// The memory file (tones.bin, replug-tones.bin) of the fixture in folder;
// empty when it is missing or of another size.
inline std::string QvZRToneMemory(const std::string& folder, const char* file = "tones.bin")
{
    std::string memory = QvReadTestFile(folder + "/" + file).value_or("");
    return memory.size() == size_t(kZRToneCount) * kZRToneBytes ? memory : std::string();
}

inline std::string QvZRTone(const std::string& memory, u32 tone)
{
    return memory.substr(size_t(tone) * kZRToneBytes, kZRToneBytes);
}
inline std::string QvZRToneName(const std::string& memory, u32 tone)
{
    const std::string field = memory.substr(size_t(tone) * kZRToneBytes, kZRNameBytes);
    return field.substr(0, field.find('\0'));
}

// The tone as a 0x30002 at 1.05 dumps it.
inline std::vector<u8> QvZRToneDump(const std::string& memory, u32 tone)
{
    std::vector<u8> dump = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x71, 0x02, u8(tone >> 7), u8(tone & 0x7F)};
    const std::string bytes = QvZRTone(memory, tone);
    dump.insert(dump.end(), bytes.begin(), bytes.end());
    dump.push_back(0xF7);
    return dump;
}
// The tone as a tone document of that device reads and writes it: what a
// bundle carries and a load stores. The document keeps the parameters it
// knows, so bytes it has no parameter for come back as it sets them. With
// translatedTo, the tone as a device at version reads it and the document
// writes it for a 0x30002 at translatedTo (a tone carried across firmware).
inline std::string QvZRDocumentTone(const std::string& memory, u32 tone, u32 version = 0x01050000, u32 translatedTo = 0)
{
    QvDocPatch document;
    document.SetProductID(0x30002);
    document.SetProductVersion(QvVersion(version));
    const std::vector<u8> dump = QvZRToneDump(memory, tone);
    std::vector<u8> buffer(168);
    if (QvFailed(document.LoadFromBuffer(dump.data(), u32(dump.size()))))
        return "(no document)";
    if (translatedTo != 0 && QvFailed(QvCWZRPatchTranslate::Translate(document, 0x30002, translatedTo)))
        return "(no translation)";
    if (document.GetPatchBufferLength() != buffer.size() || !document.GetPatchBuffer(buffer.data()))
        return "(no document)";
    return std::string(buffer.begin() + 7, buffer.end() - 1);
}

// The names of the fixture's listing (tones.jsonl), by tone number.
inline std::vector<std::string> QvZRListedNames(const std::string& folder, const char* file = "tones.jsonl")
{
    std::vector<std::string> names;
    const std::string text = QvReadTestFile(folder + "/" + file).value_or("");
    const std::string key = "\"name\": \"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        names.push_back(text.substr(at, text.find('"', at) - at));
    }
    return names;
}

// The oldest layout's banks: "Tones" 0x00-0x3F, "Amp Setups" 0x40-0x60,
// "FX Setups" 0x80-0xBF.
inline bool QvZRInOldestLayout(u32 tone)
{
    return tone <= 0x60 || (tone >= 0x80 && tone <= 0xBF);
}
