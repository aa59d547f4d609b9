#include "support/QvToneBytes.h"

#include "support/QvIFFBytes.h"

namespace {

std::string Word(u32 value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

}  // namespace

std::string QvToneWide(std::u16string_view text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += char(unit >> 8);
        bytes += char(unit & 0xFF);
    }
    return bytes;
}

std::string QvToneEmptyMapping()
{
    return "QvME" + Word(2) + Word(0) + Word(0);
}

std::vector<u8> QvToneBytes(const QvToneFile& tone)
{
    QvIFFBytes bytes;
    bytes.Begin("FORM", tone.formType);
    std::string head = Word(tone.fileVersion) + Word(tone.product);
    std::string name = QvToneWide(tone.name);
    name.resize(64, '\0');
    head += name + Word(tone.version);
    bytes.Chunk("PINF", head);
    bytes.Begin("LIST", "PATC");
    for (const QvToneSlot& slot : tone.slots) {
        bytes.Begin("LIST", "MODL");
        bytes.Chunk("MINF", Word(slot.model) + Word(slot.slot) +
                                std::string{char(slot.variant), char(slot.visible), char(slot.link),
                                            char(slot.enabled)});
        for (const QvToneParam& param : slot.params)
            bytes.Chunk("PARM", Word(param.id) + Word(param.type) + Word(param.value));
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
