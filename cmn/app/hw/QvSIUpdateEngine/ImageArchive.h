// The SI update image archive: firmware images grouped by the device node
// that receives them, read from (and written to) element streams. Every
// field is a 32-bit element; the same Serialize body reads or writes through
// a SerialArchive. Reading checks every count and size against the bytes the
// stream has left before allocating, and any short read throws, so a
// truncated archive never loads. One thread at a time.
#pragma once

#include "Primitives/Stream.h"

#include "QvTypes.h"

#include <map>
#include <memory>
#include <vector>

// The direction of one transfer and the archive's format version.
class SerialArchive {
public:
    SerialArchive(InStream& in) : in(&in) {}
    SerialArchive(OutStream& out) : out(&out), writing(true) {}

    bool IsWriting() const { return writing; }
    u32 FormatVersion() const { return formatVersion; }
    void SetFormatVersion(u32 version) { formatVersion = version; }

    // One 32-bit field; a short read throws.
    void Transfer(u32& value);
    // count elements of elementSize bytes; a short read throws.
    void TransferElements(void* data, u32 elementSize, u32 count);
    // When reading: throws unless the stream has at least bytes left.
    void RequireLeft(u64 bytes) const;

private:
    InStream* in = nullptr;
    OutStream* out = nullptr;
    bool writing = false;
    u32 formatVersion = 2;
};

class IReadable {
public:
    virtual ~IReadable() = default;
    virtual void Read(InStream& in) = 0;
};

class IWriteable {
public:
    virtual ~IWriteable() = default;
    virtual void Write(OutStream& out) = 0;
};

class ISerializable : public IReadable, public IWriteable {
public:
    void Read(InStream& in) override;
    void Write(OutStream& out) override;
    virtual void Serialize(SerialArchive& archive) = 0;
};

namespace QvUUE {

class ImageArchive : public ISerializable {
public:
    static constexpr u32 kMagic = 0x51764941;  // "QvIA"
    static constexpr u32 kFormatVersion = 2;

    class Image : public ISerializable {
    public:
        void Serialize(SerialArchive& archive) override;

        u32 imageId = 0;
        u32 version = 0;
        u32 imageInfo = 0;
        u32 wordSize = 0;
        u32 wordCount = 0;
        u32 deviceParam1 = 0;
        u32 deviceParam2 = 0;
        u32 flags = 0;
        std::map<u32, u32> attributes;
        // wordSize * wordCount bytes, every element in host order.
        SIDataBuffer data;
    };

    class Node : public ISerializable {
    public:
        void Serialize(SerialArchive& archive) override;

        u32 nodeInfo = 0;
        u32 address = 0;
        std::vector<std::unique_ptr<Image>> images;
    };

    void Serialize(SerialArchive& archive) override;

    std::vector<std::unique_ptr<Node>> nodes;
};

}  // namespace QvUUE
