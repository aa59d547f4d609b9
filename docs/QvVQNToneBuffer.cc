/*
 * Builds the default tone images once, hands out copies of them, and holds the tables that say
 * where system and fixed-slot values lie in an image. The blank image is put together from the
 * system rows, the block slots and the fill models; the factory images are copies of it with a
 * name added. Byte-order reversal stands apart and works in place on an image the caller owns.
 */
#include "QvVQNToneBuffer.h"

#include <cstring>
#include <iterator>
#include <utility>

// The index is the block's position in the image, so the order is part of the layout. The blank
// image takes its slot ids from the first column only.
const QvVQNBlockSlots kQvVQNBlockSlots[kQvVQNBlockCount] = {
    {0x30000, 0},       {0x30001, 0},       {0x20003, 0x50001}, {0x20004, 0x50003},
    {0x20005, 0x50004}, {0x20006, 0x50005}, {0x20000, 0},       {0x50000, 0},
    {0x30004, 0},       {0x20002, 0},       {0x20001, 0x50002}, {0x2000C, 0x50009},
};

u32 QvReadLE32(const u8* bytes)
{
    // Building the word from single bytes makes host byte order and alignment irrelevant: 01 00 02
    // 00 reads as 0x00020001.
    return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

void QvWriteLE32(u8* bytes, u32 value)
{
    for (int k = 0; k < 4; ++k)
        bytes[k] = u8(value >> (8 * k));
}

namespace {

constexpr u32 kFloat = 1;
constexpr u32 kInteger = 0;

// Offsets count from the start of the image, not of its values field. A four-byte row has to lie
// inside a run of kHeadWords and a one-byte row outside them, or SwapPatchWords would treat it
// wrongly.
constexpr QvVQNParamRow kSystemRows[] = {
    {0x3F200001, kFloat, 4, 0x38},   {0x3F200006, kInteger, 1, 0x54}, {0x3F200017, kFloat, 4, 0x64},
    {0x3F200018, kInteger, 1, 0x57}, {0x3F20001E, kInteger, 1, 0x55}, {0x3F20001F, kFloat, 4, 0x3C},
    {0x3F200020, kInteger, 1, 0x50}, {0x3F200021, kInteger, 1, 0x51}, {0x3F200022, kInteger, 1, 0x56},
    {0x3F200023, kInteger, 4, 0x58}, {0x3F200024, kInteger, 1, 0x36}, {0x3F200025, kFloat, 4, 0x60},
    {0x3F200026, kFloat, 4, 0x5C},   {0x3F200027, kInteger, 1, 0xDC}, {0x3F200016, kInteger, 1, 0x35},
};
constexpr QvVQNParamRow kVorRows[] = {{0x3F100000, kFloat, 4, 0x44}};
constexpr QvVQNParamRow kCabRows[] = {{0x3F000000, kInteger, 1, 0x52}};
constexpr QvVQNParamRow kSlot2000DRows[] = {{0x3F200009, kInteger, 1, 0x28}, {0x3F20000A, kInteger, 1, 0x29}};
constexpr QvVQNParamRow kSlot2000ERows[] = {
    {0x3F20000B, kInteger, 1, 0x2A}, {0x3F20000C, kInteger, 1, 0x2B}, {0x3F20000D, kInteger, 1, 0x2C}};
constexpr QvVQNParamRow kSlot2000FRows[] = {{0x3F20000E, kInteger, 1, 0x2D},
                                            {0x3F20000F, kInteger, 1, 0x2E},
                                            {0x3F200010, kInteger, 1, 0x2F},
                                            {0x3F200011, kInteger, 1, 0x30}};

// The blank image's system values: what a translation to the J4 layout sets.
struct BlankValue {
    u32 param;
    u32 value;
};
// Values are raw words, so a float parameter would need its bit pattern here. An id without a row
// in kSystemRows is silently skipped.
constexpr BlankValue kBlankSystem[] = {
    {0x3F200022, 4}, {0x3F200023, 0x3F010001}, {0x3F20001E, 1}, {0x3F20001F, 0}, {0x3F200020, 0},
    {0x3F200021, 1}, {0x3F200024, 2},          {0x3F200025, 0}, {0x3F200026, 0}, {0x3F200027, 0},
};

// The model of each block of the blank image and whether it is on.
struct BlankBlock {
    u32 model;
    bool enabled;
};
// Runs parallel to kQvVQNBlockSlots: entry 10, for example, pairs model 0x2070000 with slot
// 0x20001.
constexpr BlankBlock kBlankBlocks[kQvVQNBlockCount] = {
    {0x2002E, true},    {0x1020000, true},  {0x2050003, false}, {0x2030004, false},
    {0x2020007, false}, {0x2040009, false}, {0x20B0000, false}, {0x20B0001, false},
    {0x20C0002, false}, {0x2060000, false}, {0x2070000, true},  {0x20B000A, false},
};

void PutValue(u8* bytes, const QvVQNParamRow& row, u32 value)
{
    // The row's type plays no part, because the value already arrives as bits; a one-byte row
    // keeps only the low 8 bits.
    if (row.width == 4)
        QvWriteLE32(bytes + row.offset, value);
    else
        bytes[row.offset] = u8(value);
}

constexpr const char* kFactoryNames[] = {"Factory 1", "Factory 2", "Factory 3"};

struct Images {
    // Zero initialisation supplies whatever the constructor leaves alone: name, version, pair
    // counts and the spare block.
    QvVQNToneBuffer blank{};
    QvVQNToneBuffer factory[3]{};

    Images()
    {
        u8* bytes = blank.Bytes();
        for (const BlankValue& value : kBlankSystem) {
            for (const QvVQNParamRow& row : kSystemRows) {
                if (row.param == value.param)
                    PutValue(bytes, row, value.value);
            }
        }
        for (u32 k = 0; k < kQvVQNBlockCount; ++k) {
            QvVQNModelBlock& block = blank.blocks[k];
            QvWriteLE32(block.model, kBlankBlocks[k].model);
            QvWriteLE32(block.slot, kQvVQNBlockSlots[k].first);
            block.enabled = kBlankBlocks[k].enabled ? 1 : 0;
        }
        // Has to follow the two loops above, since each factory image copies the finished blank
        // one.
        for (u32 k = 0; k < std::size(factory); ++k) {
            factory[k] = blank;
            // Copies 9 characters without a terminator; the other 7 name bytes stay zero from the
            // blank image.
            std::memcpy(factory[k].name, kFactoryNames[k], std::strlen(kFactoryNames[k]));
        }
    }
};

const Images& TheImages()
{
    // Built on the first call, and the language guarantees a single construction even when threads
    // arrive together.
    static const Images images;
    return images;
}

}  // namespace

namespace {

// The runs of 32-bit fields of a tone image before its model blocks, and of
// one model block (whose bytes 8-11 are byte fields), as {offset, words}.
struct WordRun {
    u32 offset;
    u32 words;
};
// Covers bytes 32-35 (the version), 56-79 and 88-219; the byte fields between them must keep their
// places.
constexpr WordRun kHeadWords[] = {{32, 1}, {56, 6}, {88, 33}};
// The first run is model and slot, the second the 16 pairs of two words, ending at byte 140, the
// block's size.
constexpr WordRun kBlockWords[] = {{0, 2}, {12, 32}};

void SwapWords(u8* bytes, const WordRun& run)
{
    for (u32 i = 0; i < run.words; ++i) {
        u8* word = bytes + run.offset + 4 * i;
        // Exchanging the outer and then the inner bytes turns 01 02 03 04 into 04 03 02 01.
        std::swap(word[0], word[3]);
        std::swap(word[1], word[2]);
    }
}

}  // namespace

void SwapPatchWords(void* record)
{
    u8* bytes = static_cast<u8*>(record);
    for (const WordRun& run : kHeadWords)
        SwapWords(bytes, run);
    // The twelve model blocks and the spare one run to the image's end.
    for (u32 at = offsetof(QvVQNToneBuffer, blocks); at < kQvVQNToneBytes; at += sizeof(QvVQNModelBlock)) {
        // Runs for 13 blocks, as 228 + 13 * 140 = 2048.
        for (const WordRun& run : kBlockWords)
            SwapWords(bytes + at, run);
    }
}

const QvVQNParamRow* GetVQNParamTable(u32 slot, u32& count)
{
    switch (slot) {
    case 0x10000: count = u32(std::size(kSystemRows)); return kSystemRows;
    case 0x30003: count = u32(std::size(kVorRows)); return kVorRows;
    case 0x30001: count = u32(std::size(kCabRows)); return kCabRows;
    case 0x2000D: count = u32(std::size(kSlot2000DRows)); return kSlot2000DRows;
    case 0x2000E: count = u32(std::size(kSlot2000ERows)); return kSlot2000ERows;
    case 0x2000F: count = u32(std::size(kSlot2000FRows)); return kSlot2000FRows;
    default: count = 0; return nullptr;
    }
}

void GetDefaultVQNTone(u32 kind, u32 /*productId*/, u32 version, QvVQNToneBuffer* destination)
{
    const u32 factory = kind == 1 ? 0 : kind == 2 || kind == 3 ? 1 : 2;
    *destination = TheImages().factory[factory];
    // Must come after the copy, which overwrites the whole destination, version included.
    QvWriteLE32(destination->version, version);
}

void GetBlankVQNTone(QvVQNToneBuffer* destination)
{
    *destination = TheImages().blank;
}
