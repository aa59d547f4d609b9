/*
 * Lays out older tone files and librarian files as raw bytes. QvOldToneBytes nests word chunks
 * inside FORM and LIST containers through QvIFFBytes. A librarian file is built from the inside
 * out: QvKELBytes makes a tone, QvKELPatchEntry wraps it as a field of an entry, and
 * QvLibrarianFile gives each entry its own chunk.
 */
#include "support/QvOldToneBytes.h"

#include "support/QvIFFBytes.h"

#include <bit>

std::string QvOldWords(const std::vector<u32>& words)
{
    std::string bytes;
    for (u32 word : words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(char(word >> shift));
    }
    return bytes;
}

u32 QvFloatWord(float value)
{
    return std::bit_cast<u32>(value);
}

std::vector<u32> QvOldDefaultAmp()
{
    const auto f = QvFloatWord;
    return {12, 1, 0, 0, f(0.25f), f(0.25f), f(0.4f), f(0.5f), f(0.4f), f(0.0f), f(0.5f), 0x2010000, 0, f(0.9f), 0};
}

std::vector<u32> QvOldDefaultCab()
{
    return {0x1000003, 1};
}

std::vector<u8> QvOldToneBytes(const QvOldToneFile& file)
{
    QvIFFBytes bytes;
    bytes.Begin("FORM", "QvCW");
    if (file.head)
        bytes.Chunk("HEAD", QvOldWords({*file.head}));
    // Amp, cab and both effect lists sit inside the tone list, so with toneList false they are
    // left out even when set.
    if (file.toneList) {
        bytes.Begin("LIST", "TONE");
        if (file.amp)
            bytes.Chunk("AMP ", QvOldWords(*file.amp));
        if (file.cab)
            bytes.Chunk("CAB ", QvOldWords(*file.cab));
        const auto effects = [&](const char* type, const std::optional<std::vector<std::vector<u32>>>& list) {
            // An absent list writes nothing, whereas a present but empty one still writes its LIST
            // head.
            if (!list)
                return;
            bytes.Begin("LIST", type);
            for (const std::vector<u32>& effect : *list)
                bytes.Chunk("EFX ", QvOldWords(effect));
            bytes.End();
        };
        effects("PRFX", file.preEffects);
        effects("POFX", file.postEffects);
        bytes.End();
    }
    if (!file.texts.empty()) {
        bytes.Begin("LIST", "INFO");
        for (const auto& [id, text] : file.texts)
            bytes.Chunk(id, text);
        bytes.End();
    }
    bytes.End();
    return bytes.Bytes();
}

std::string QvSevenBitLength(u64 length)
{
    // The last byte has its top bit clear and is made first; higher groups go in front with the
    // bit set. 200 becomes 81 48 in hex, and 0 still gives one zero byte.
    std::string bytes(1, char(length & 0x7F));
    for (length >>= 7; length != 0; length >>= 7)
        bytes.insert(bytes.begin(), char(0x80 | (length & 0x7F)));
    return bytes;
}

std::string QvLibrarianEntry(u8 kind, u8 model, u8 subType, const std::vector<QvLibrarianField>& fields, bool terminate)
{
    std::string entry(12, '\0');
    entry[1] = char(kind);
    entry[2] = char(model);
    entry[3] = char(subType);
    for (const QvLibrarianField& field : fields) {
        entry.push_back(char(field.type));
        // A given length is written as it stands, even when it disagrees with the data, so a
        // malformed field can be built.
        entry += field.length ? *field.length : QvSevenBitLength(field.data.size());
        entry += field.data;
    }
    if (terminate)
        entry.push_back('\0');
    return entry;
}

std::string QvKELPatchEntry(const std::string& tone, const std::string& name)
{
    std::vector<QvLibrarianField> fields;
    if (!name.empty())
        fields.push_back({1, name, {}});
    fields.push_back({3, tone, {}});
    return QvLibrarianEntry(42, 0, 0, fields);
}

std::vector<u8> QvLibrarianFile(const std::vector<std::string>& entries)
{
    QvIFFBytes bytes;
    bytes.Begin("FORM", "SSLB");
    for (const std::string& entry : entries)
        bytes.Chunk("LENT", entry, /*pad=*/false);
    bytes.End();
    return bytes.Bytes();
}

std::string QvKELBytes(const std::vector<std::pair<size_t, u8>>& bytes)
{
    std::string tone(71, '\0');
    // at throws for an offset above 70, so the tone stays 71 bytes long; a repeated offset keeps
    // its last value.
    for (const auto& [offset, value] : bytes)
        tone.at(offset) = char(value);
    return tone;
}
