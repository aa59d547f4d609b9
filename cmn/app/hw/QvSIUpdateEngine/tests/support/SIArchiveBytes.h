// Test support: update archives written byte by byte, big-endian, from a
// description, so the reader meets files it did not write itself.
#pragma once

#include "QvTypes.h"

#include <map>
#include <vector>

struct SIArchiveImageSpec {
    u32 imageId = 0;
    u32 version = 1;
    u32 wordSize = 4;
    // Elements in host order; each goes to the file big-endian at wordSize.
    std::vector<u32> elements;
    u32 flags = 0;
    std::map<u32, u32> attributes;
    u32 deviceParam1 = 0;
    u32 deviceParam2 = 0;
};

inline SIArchiveImageSpec SIImage(u32 imageId, u32 wordSize, std::vector<u32> elements, u32 version = 1)
{
    SIArchiveImageSpec image;
    image.imageId = imageId;
    image.wordSize = wordSize;
    image.elements = std::move(elements);
    image.version = version;
    return image;
}

struct SIArchiveNodeSpec {
    u32 address = 0;
    std::vector<SIArchiveImageSpec> images;
};

// Appends to bytes in the order of the calls, so a test can let Nodes write a well-formed body or
// chain Word after the constructor to spell out a malformed one.
class SIArchiveBytes {
public:
    explicit SIArchiveBytes(u32 formatVersion = 2, u32 magic = 0x51764941) : formatVersion(formatVersion)
    {
        Word(magic);
        Word(formatVersion);
    }

    SIArchiveBytes& Nodes(const std::vector<SIArchiveNodeSpec>& nodes)
    {
        Word(u32(nodes.size()));
        for (const SIArchiveNodeSpec& node : nodes) {
            Word(0x1234);  // node info
            Word(node.address);
            Word(u32(node.images.size()));
            for (const SIArchiveImageSpec& image : node.images)
                Image(image);
        }
        return *this;
    }

    SIArchiveBytes& Image(const SIArchiveImageSpec& image)
    {
        // The third word is written as zero, and the fifth is the count of elements, not of bytes.
        for (u32 word : {image.imageId, image.version, 0u, image.wordSize, u32(image.elements.size()),
                         image.deviceParam1, image.deviceParam2})
            Word(word);
        // Below format 2 the elements follow these seven words directly, so flags and attributes
        // set in the description are left out of the file.
        if (formatVersion >= 2) {
            Word(image.flags);
            Word(u32(image.attributes.size()));
            // The map yields ascending, distinct keys; a file with a repeated key has to be
            // written word by word.
            for (const auto& [key, value] : image.attributes) {
                Word(key);
                Word(value);
            }
        }
        for (u32 element : image.elements)
            Element(element, image.wordSize);
        return *this;
    }

    SIArchiveBytes& Word(u32 value) { return Element(value, 4); }
    SIArchiveBytes& Element(u32 value, u32 size)
    {
        // Counts down from the most significant byte: 0x1234 at size 2 gives 12 34. Bytes above
        // the fourth are written as zero, because shifting a u32 by 32 or more bits is undefined.
        // Size 0 writes nothing.
        for (u32 i = size; i-- > 0;)
            bytes.push_back(u8(i < 4 ? value >> (8 * i) : 0));
        return *this;
    }

    std::vector<u8> bytes;

private:
    u32 formatVersion;
};
