/*
 * Moves a tree of nodes, images and attributes to or from an element stream, using one Serialize
 * body per level for both directions. Read and Write wrap the stream in a SerialArchive, whose
 * direction decides whether a transfer fills a field or emits it. The top level settles the format
 * version on the archive before it handles a node, because the images choose their layout by it. A
 * read clears the old lists first, so an exception partway leaves the object partly filled.
 */
#include "ImageArchive.h"

#include "QvUUEExceptions.h"

#include <climits>
#include <cstring>

namespace {

// The fewest bytes a record takes in the file, by which a count is bounded.
constexpr u64 kNodeBytes = 12;
// The seven fixed fields of an image, 4 bytes each; format 2 adds flags and an attribute count, so
// this stays a lower bound for both layouts.
constexpr u64 kImageBytes = 28;
constexpr u64 kAttributeBytes = 8;

[[noreturn]] void Truncated()
{
    throw QvUUE::UpdateException(QvUUE::kUUEFailure, "Truncated update archive");
}

// Reads a list count and checks that that many records of at least
// recordBytes each can follow.
u32 TransferCount(SerialArchive& archive, u32 count, u64 recordBytes)
{
    archive.Transfer(count);
    // The product is taken in 64 bits: a count of 0x20000000 with 8-byte records asks for 4 GiB,
    // where 32 bits would wrap to 0 and pass.
    archive.RequireLeft(u64(count) * recordBytes);
    return count;
}

}  // namespace

void SerialArchive::Transfer(u32& value)
{
    TransferElements(&value, 4, 1);
}

void SerialArchive::TransferElements(void* data, u32 elementSize, u32 count)
{
    if (count == 0)
        return;
    const int moved = writing ? out->Write(data, elementSize, count) : in->Read(data, elementSize, count);
    // The sign is tested before the cast, since a negative answer would turn into a large count; a
    // short write throws here too.
    if (moved < 0 || u32(moved) != count)
        Truncated();
}

void SerialArchive::RequireLeft(u64 bytes) const
{
    if (!writing && in->BytesLeft() < bytes)
        Truncated();
}

void ISerializable::Read(InStream& in)
{
    SerialArchive archive(in);
    Serialize(archive);
}

void ISerializable::Write(OutStream& out)
{
    SerialArchive archive(out);
    Serialize(archive);
}

namespace QvUUE {

void ImageArchive::Serialize(SerialArchive& archive)
{
    u32 magic = kMagic;
    archive.Transfer(magic);
    if (magic != kMagic)
        throw Exception("Invalid file format!");
    u32 version = kFormatVersion;
    archive.Transfer(version);
    // Lower versions are accepted when reading, and Image::Serialize then takes the shorter layout
    // for those below 2.
    if (version > kFormatVersion)
        throw Exception("Invalid file format version!");
    archive.SetFormatVersion(version);
    if (archive.IsWriting()) {
        u32 count = u32(nodes.size());
        archive.Transfer(count);
        for (const std::unique_ptr<Node>& node : nodes)
            node->Serialize(archive);
        return;
    }
    nodes.clear();
    const u32 count = TransferCount(archive, 0, kNodeBytes);
    for (u32 i = 0; i < count; ++i) {
        auto node = std::make_unique<Node>();
        node->Serialize(archive);
        nodes.push_back(std::move(node));
    }
}

void ImageArchive::Node::Serialize(SerialArchive& archive)
{
    archive.Transfer(nodeInfo);
    archive.Transfer(address);
    if (archive.IsWriting()) {
        u32 count = u32(images.size());
        archive.Transfer(count);
        for (const std::unique_ptr<Image>& image : images)
            image->Serialize(archive);
        return;
    }
    images.clear();
    const u32 count = TransferCount(archive, 0, kImageBytes);
    for (u32 i = 0; i < count; ++i) {
        auto image = std::make_unique<Image>();
        image->Serialize(archive);
        images.push_back(std::move(image));
    }
}

void ImageArchive::Image::Serialize(SerialArchive& archive)
{
    for (u32* word : {&imageId, &version, &imageInfo, &wordSize, &wordCount, &deviceParam1, &deviceParam2})
        archive.Transfer(*word);
    if (archive.FormatVersion() >= 2) {
        archive.Transfer(flags);
        if (archive.IsWriting()) {
            u32 count = u32(attributes.size());
            archive.Transfer(count);
            for (const auto& [constKey, constValue] : attributes) {
                u32 key = constKey;
                u32 value = constValue;
                archive.Transfer(key);
                archive.Transfer(value);
            }
        } else {
            attributes.clear();
            const u32 count = TransferCount(archive, 0, kAttributeBytes);
            for (u32 i = 0; i < count; ++i) {
                u32 key = 0;
                u32 value = 0;
                archive.Transfer(key);
                archive.Transfer(value);
                // A key that occurs twice keeps its last value.
                attributes[key] = value;
            }
        }
    } else if (!archive.IsWriting()) {
        // The older layout carries neither field, so both are reset to keep a reused image from
        // showing values of an earlier read.
        flags = 0;
        attributes.clear();
    }
    const u64 bytes = u64(wordSize) * wordCount;
    if (!archive.IsWriting()) {
        // Comes before the buffer is sized, so a huge wordSize * wordCount throws instead of
        // driving the allocation.
        archive.RequireLeft(bytes);
        // A word size of 0 with elements, or more elements than one read can count, is no image.
        if ((wordSize == 0 && wordCount != 0) || wordCount > u32(INT_MAX))
            throw UpdateException(kUUEFailure, "Invalid image size in update archive");
        data.Release();
        data.Resize(size_t(bytes));
        std::memset(data.Data(), 0, size_t(bytes));
    }
    // When writing, the length comes from wordSize and wordCount and not from the buffer, so
    // whoever fills data must keep them in step.
    if (wordSize != 0)
        archive.TransferElements(data.Data(), wordSize, wordCount);
}

}  // namespace QvUUE
