// ZVVariant: one tagged value of the key-value attributes of widgets: a
// byte, one or two 32-bit words, or an owned text, rectangle, point, size,
// colour or font that copies make anew and destruction frees. Copied freely
// on the user-interface thread.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

class ZVVariant {
public:
    enum eType : u32 {
        kBool = 0,
        kByte = 1,
        kInt = 2,
        kUInt = 3,
        kInt64 = 4,
        kUInt64 = 5,
        kFloat = 6,
        kEmpty = 7,
        kText = 8,
        kRect = 9,
        kPoint = 10,
        kSize = 11,
        kColor = 12,
        kFont = 13,
    };

    ZVVariant() = default;
    explicit ZVVariant(bool value);
    explicit ZVVariant(u8 value);
    explicit ZVVariant(i32 value);
    explicit ZVVariant(u32 value);
    explicit ZVVariant(i64 value);
    explicit ZVVariant(u64 value);
    explicit ZVVariant(float value);
    explicit ZVVariant(const char* text);  // copied; null stays null
    explicit ZVVariant(const ZVRect& rect);
    explicit ZVVariant(const ZVPoint& point);
    explicit ZVVariant(const ZVSize& size);
    explicit ZVVariant(const ZVColor& colour);
    explicit ZVVariant(const ZVFont& font);  // name cut to 127 bytes
    ZVVariant(const ZVVariant& other);
    ZVVariant& operator=(const ZVVariant& other);
    ~ZVVariant() { Destroy(); }

    // Becomes a copy of other (owned payloads are copied anew).
    void Copy(const ZVVariant& other);
    // Frees an owned payload and nulls it; the type stays.
    void Destroy();

    u32 GetType() const { return type; }
    // Each answers the payload when the type matches, else a zero value
    // (null for the owned kinds).
    bool GetBool() const { return type == kBool && payload.byte != 0; }
    u8 GetByte() const { return type == kByte ? payload.byte : 0; }
    i32 GetInt() const { return type == kInt ? static_cast<i32>(payload.word) : 0; }
    u32 GetUInt() const { return type == kUInt ? payload.word : 0; }
    i64 GetInt64() const { return type == kInt64 ? static_cast<i64>(Words64()) : 0; }
    u64 GetUInt64() const { return type == kUInt64 ? Words64() : 0; }
    float GetFloat() const { return type == kFloat ? payload.real : 0.0f; }
    const char* GetText() const { return type == kText ? payload.text : nullptr; }
    const ZVRect* GetRect() const { return type == kRect ? payload.rect : nullptr; }
    const ZVPoint* GetPoint() const { return type == kPoint ? payload.point : nullptr; }
    const ZVSize* GetSize() const { return type == kSize ? payload.size : nullptr; }
    const ZVColor* GetColor() const { return type == kColor ? payload.colour : nullptr; }
    const ZVFont* GetFont() const { return type == kFont ? payload.font : nullptr; }

private:
    u64 Words64() const { return (u64(payload.words[0]) << 32) | payload.words[1]; }
    void SetWords64(u64 value)
    {
        payload.words[0] = u32(value >> 32);
        payload.words[1] = u32(value);
    }

    u32 type = kEmpty;
    union Payload {
        u8 byte;
        u32 word;
        float real;
        u32 words[2];
        char* text;
        ZVRect* rect;
        ZVPoint* point;
        ZVSize* size;
        ZVColor* colour;
        ZVFont* font;
    } payload{.words = {0, 0}};
};
