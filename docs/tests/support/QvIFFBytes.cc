/*
 * Appends IFF heads, ids, numbers and data to one byte vector. Begin remembers where a head starts
 * and writes a zero size; End takes the innermost open head and overwrites that size, so
 * containers nest and each Begin needs its End before the bytes are used.
 */
#include "support/QvIFFBytes.h"

#include <stdexcept>

void QvIFFBytes::Id(std::string_view id)
{
    if (id.size() != 4)
        throw std::invalid_argument("an id has four characters");
    bytes.insert(bytes.end(), id.begin(), id.end());
}

QvIFFBytes& QvIFFBytes::Number(u32 value)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes.push_back(u8(value >> shift));
    }
    return *this;
}

QvIFFBytes& QvIFFBytes::Raw(std::string_view raw)
{
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
}

QvIFFBytes& QvIFFBytes::Begin(std::string_view id, std::string_view type)
{
    open.push_back(bytes.size());
    Id(id);
    Number(0);
    Id(type);
    return *this;
}

QvIFFBytes& QvIFFBytes::End()
{
    const size_t head = open.back();
    open.pop_back();
    // The 8 bytes of id and size aren't counted, but the type and inner pad bytes are: a container
    // at 0 with one 2-byte chunk is 22 bytes long and states 14.
    const u32 size = u32(bytes.size() - head - 8);
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[head + 4 + i] = u8(size >> shift);
    }
    return *this;
}

QvIFFBytes& QvIFFBytes::Chunk(std::string_view id, std::string_view data, bool pad)
{
    ChunkStating(id, u32(data.size()), data);
    if (pad && data.size() % 2 == 1)
        bytes.push_back(0);
    return *this;
}

QvIFFBytes& QvIFFBytes::ChunkStating(std::string_view id, u32 size, std::string_view data)
{
    Id(id);
    Number(size);
    return Raw(data);
}
