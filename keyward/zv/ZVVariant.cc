/*
 * Stores one value under a type tag, which decides the union member in use. Small values lie in
 * the union itself; text and structures are separate allocations with one owner. The constructors
 * and Copy allocate, Destroy frees, and assignment runs Destroy before Copy.
 */
#include "ZVVariant.h"

#include <cstring>

ZVVariant::ZVVariant(bool value) : type(kBool)
{
    payload.byte = value ? 1 : 0;
}
ZVVariant::ZVVariant(u8 value) : type(kByte)
{
    payload.byte = value;
}
ZVVariant::ZVVariant(i32 value) : type(kInt)
{
    payload.word = static_cast<u32>(value);
}
ZVVariant::ZVVariant(u32 value) : type(kUInt)
{
    payload.word = value;
}
ZVVariant::ZVVariant(i64 value) : type(kInt64)
{
    // The high word goes first: 0x100000002 is stored as words 1 and 2, the order Words64 reads.
    SetWords64(static_cast<u64>(value));
}
ZVVariant::ZVVariant(u64 value) : type(kUInt64)
{
    SetWords64(value);
}
ZVVariant::ZVVariant(float value) : type(kFloat)
{
    payload.real = value;
}

namespace {

char* CopyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

ZVVariant::ZVVariant(const char* text) : type(kText)
{
    payload.text = CopyText(text);
}

ZVVariant::ZVVariant(const ZVRect& rect) : type(kRect)
{
    payload.rect = new ZVRect(rect);
}
ZVVariant::ZVVariant(const ZVPoint& point) : type(kPoint)
{
    payload.point = new ZVPoint(point);
}
ZVVariant::ZVVariant(const ZVSize& size) : type(kSize)
{
    payload.size = new ZVSize(size);
}
ZVVariant::ZVVariant(const ZVColor& colour) : type(kColor)
{
    payload.colour = new ZVColor(colour);
}

ZVVariant::ZVVariant(const ZVFont& font) : type(kFont)
{
    payload.font = new ZVFont(font);
    // A name filling all 128 bytes without a NUL loses its last one here, so readers find an end.
    payload.font->name[ZVFont::kNameBytes - 1] = '\0';
}

ZVVariant::ZVVariant(const ZVVariant& other)
{
    Copy(other);
}

ZVVariant& ZVVariant::operator=(const ZVVariant& other)
{
    // Self-assignment must be skipped, because Destroy would free the payload Copy is about to
    // read.
    if (this != &other) {
        Destroy();
        Copy(other);
    }
    return *this;
}

// Overwrites the payload without freeing it, so an owned one has to be destroyed beforehand.
void ZVVariant::Copy(const ZVVariant& other)
{
    type = other.type;
    switch (other.type) {
    case kText: payload.text = CopyText(other.payload.text); break;
    case kRect: payload.rect = other.payload.rect != nullptr ? new ZVRect(*other.payload.rect) : nullptr; break;
    case kPoint: payload.point = other.payload.point != nullptr ? new ZVPoint(*other.payload.point) : nullptr; break;
    case kSize: payload.size = other.payload.size != nullptr ? new ZVSize(*other.payload.size) : nullptr; break;
    case kColor: payload.colour = other.payload.colour != nullptr ? new ZVColor(*other.payload.colour) : nullptr; break;
    case kFont:
        payload.font = nullptr;
        if (other.payload.font != nullptr) {
            payload.font = new ZVFont(*other.payload.font);
            payload.font->name[ZVFont::kNameBytes - 1] = '\0';
        }
        break;
    // Plain kinds take the whole union, which brings both words of a 64-bit value.
    default: payload = other.payload; break;
    }
}

void ZVVariant::Destroy()
{
    switch (type) {
    case kText: delete[] payload.text; break;
    case kRect: delete payload.rect; break;
    case kPoint: delete payload.point; break;
    case kSize: delete payload.size; break;
    case kColor: delete payload.colour; break;
    case kFont: delete payload.font; break;
    default: return;
    }
    // Nulled so that a second Destroy frees nothing.
    payload.text = nullptr;
}
