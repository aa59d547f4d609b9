// QvIFFBytes: builds IFF files byte by byte for tests, independently of the
// engine under test: container heads whose sizes are filled in when they
// end, chunks with or without pad bytes, and heads that state any size. Big-
// or little-endian numbers; ids as given. Used on the test's thread.
#pragma once

#include "QvTypes.h"

#include <string_view>
#include <vector>

class QvIFFBytes {
public:
    explicit QvIFFBytes(bool bigEndian = true) : bigEndian(bigEndian) {}

    // A container head ("FORM", "LIST", ...) whose size End fills in.
    QvIFFBytes& Begin(std::string_view id, std::string_view type);
    QvIFFBytes& End();
    // A chunk stating data's length, with a zero pad byte after an odd one
    // when pad is set.
    QvIFFBytes& Chunk(std::string_view id, std::string_view data, bool pad = true);
    // A chunk head stating size, followed by data as it is.
    QvIFFBytes& ChunkStating(std::string_view id, u32 size, std::string_view data);
    QvIFFBytes& Raw(std::string_view bytes);
    QvIFFBytes& Number(u32 value);

    const std::vector<u8>& Bytes() const { return bytes; }

private:
    void Id(std::string_view id);

    bool bigEndian;
    std::vector<u8> bytes;
    std::vector<size_t> open;  // offsets of the open containers' heads
};
