// QvToneBytes: builds tone files byte by byte for tests from a plain
// description, on QvIFFBytes and independently of the tone reader: the head,
// one list per slot with its model record and parameters, the texts (wide in
// "UNFO" or 8-bit in "INFO") and a "MIDM" body. Used on the test's thread.
#pragma once

#include "QvTypes.h"

#include <string>
#include <string_view>
#include <vector>

struct QvToneParam {
    u32 id;
    u32 type;
    u32 value;
};

struct QvToneSlot {
    u32 slot;
    u32 model;
    u8 variant = 0;
    u8 visible = 1;
    u8 link = 0;
    u8 enabled = 1;
    std::vector<QvToneParam> params;
};

// A text chunk: its id and its data bytes as they stand in the file.
struct QvToneText {
    std::string id;
    std::string data;
};

struct QvToneFile {
    std::string formType = "QvPA";
    u32 fileVersion = 3;
    u32 product = 0x30005;
    u32 version = 0x02050000;
    std::u16string name;
    std::vector<QvToneSlot> slots;
    std::string textList = "UNFO";  // "" writes no text list
    std::vector<QvToneText> texts;
    bool withMapping = true;
    std::string mapping;  // the "MIDM" body; empty: an empty list, version 2
};

// A big-endian word as four bytes.
std::string QvToneWord(u32 value);
// UTF-16 big-endian bytes of text.
std::string QvToneWide(std::u16string_view text);
// A text chunk holding text as UTF-16 big-endian.
QvToneText QvToneWideText(const char* id, std::u16string_view text);
// One 104-byte "MIDM" record: template, bounds, type, target words 0-3 (word
// 3 the tone), a zero word, target words 4-19 (word k holds 0x100 + k).
std::string QvToneMappingRecord(std::string_view message, u32 type, u32 minimum, u32 maximum, u32 third, u32 tone);
// A "MIDM" body: head with version and count, then the records as given.
std::string QvToneMapping(u32 version, const std::vector<std::string>& records, u32 count);
// The MIDM body of an empty list.
std::string QvToneEmptyMapping();
std::vector<u8> QvToneBytes(const QvToneFile& tone);

// A full tone with three slots, texts beyond U+FFFF, and two mappings of
// range types 2 and 16, holding the texts a save at kQvPinnedSeconds writes.
QvToneFile QvToneFullFixture();
