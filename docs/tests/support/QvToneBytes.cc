/*
 * Composes whole tone files from a QvToneFile. Numbers become big-endian words and text big-endian
 * UTF-16 units; QvToneBytes puts these into chunks and lets QvIFFBytes fill in the container
 * sizes. QvToneFullFixture supplies a sample with slots, texts and a mapping to run through it.
 */
#include "support/QvToneBytes.h"

#include "support/QvIFFBytes.h"

using namespace std::string_literals;

std::string QvToneWord(u32 value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

QvToneText QvToneWideText(const char* id, std::u16string_view text)
{
    return {id, QvToneWide(text)};
}

std::string QvToneMappingRecord(std::string_view message, u32 type, u32 minimum, u32 maximum, u32 third, u32 tone)
{
    std::string record(message);
    record += QvToneWord(minimum) + QvToneWord(maximum) + QvToneWord(third) + QvToneWord(type);
    // With a 4-byte message, the 25 words after it make a 104-byte record. The filler words from
    // 0x100 up all differ from each other, so one read from the wrong place can be told apart.
    record += QvToneWord(0x100) + QvToneWord(0x101) + QvToneWord(0x102) + QvToneWord(tone) + QvToneWord(0);
    for (u32 k = 4; k < 20; ++k)
        record += QvToneWord(0x100 + k);
    return record;
}

std::string QvToneMapping(u32 version, const std::vector<std::string>& records, u32 count)
{
    // count is written as given and not taken from records, so a mapping can state more or fewer
    // records than it holds.
    std::string body = "QvME" + QvToneWord(version) + QvToneWord(count) + QvToneWord(0);
    for (const std::string& record : records)
        body += record;
    return body;
}

QvToneFile QvToneFullFixture()
{
    QvToneFile tone;
    tone.product = 0x130011;
    tone.version = 0x01230400;
    tone.name = u"Lead \U0001F3B8";
    tone.slots = {
        {0x6010000, 0x3E700000, 0, 1, 0, 1, {{0x3F200001, 0, 120}}},
        {0x6020001, 0x2030004, 2, 1, 3, 0, {{0x3F100000, 1, 0x3F000000}, {0x3F100001, 0, 17}}},
        {0x6030000, 0x0030002, 1, 1, 0, 1, {}},
    };
    tone.texts = {QvToneWideText("ISTL", u"Blues"),
                  QvToneWideText("IBND", u"The Band"),
                  QvToneWideText("IGTR", u"Hollow \U0001D11E"),
                  QvToneWideText("ICMT", u"Comment"),
                  QvToneWideText("IDAT", u"1700000000"),
                  QvToneWideText("IAUT", u"Someone"),
                  QvToneWideText("ILOC", u"Here")};
    // The s suffix keeps the zero bytes of each message; a plain literal would end at the first
    // one, leaving two bytes of the first message and one of the second.
    tone.mapping = QvToneMapping(2,
                                 {QvToneMappingRecord("\xB0\x07\x00\x00"s, 2, 0x40000000, 0x41200000, 0, 1),
                                  QvToneMappingRecord("\xE0\x00\x00\x00"s, 16, 5, 0xFFFFFFFF, 7, 1)},
                                 2);
    return tone;
}

std::string QvToneWide(std::u16string_view text)
{
    std::string bytes;
    // A character outside the basic plane takes two units, so the fixture's name, five plain
    // characters and U+1F3B8, becomes 14 bytes.
    for (char16_t unit : text) {
        bytes += char(unit >> 8);
        bytes += char(unit & 0xFF);
    }
    return bytes;
}

std::string QvToneEmptyMapping()
{
    return "QvME" + QvToneWord(2) + QvToneWord(0) + QvToneWord(0);
}

std::vector<u8> QvToneBytes(const QvToneFile& tone)
{
    QvIFFBytes bytes;
    bytes.Begin("FORM", tone.formType);
    std::string head = QvToneWord(tone.fileVersion) + QvToneWord(tone.product);
    std::string name = QvToneWide(tone.name);
    // The name field is fixed at 64 bytes, or 32 units: shorter names are filled with zeros and
    // longer ones cut. That keeps the version word at offset 72 of the chunk's data.
    name.resize(64, '\0');
    head += name + QvToneWord(tone.version);
    bytes.Chunk("PINF", head);
    bytes.Begin("LIST", "PATC");
    for (const QvToneSlot& slot : tone.slots) {
        bytes.Begin("LIST", "MODL");
        bytes.Chunk("MINF",
                    QvToneWord(slot.model) + QvToneWord(slot.slot) +
                        std::string{char(slot.variant), char(slot.visible), char(slot.link), char(slot.enabled)});
        for (const QvToneParam& param : slot.params)
            bytes.Chunk("PARM", QvToneWord(param.id) + QvToneWord(param.type) + QvToneWord(param.value));
        bytes.End();
    }
    bytes.End();
    if (!tone.textList.empty()) {
        bytes.Begin("LIST", tone.textList);
        for (const QvToneText& text : tone.texts)
            bytes.Chunk(text.id, text.data);
        bytes.End();
    }
    if (tone.withMapping)
        bytes.Chunk("MIDM", tone.mapping.empty() ? QvToneEmptyMapping() : tone.mapping);
    bytes.End();
    return bytes.Bytes();
}
