// An immutable, reference-counted UTF-8 text: the platform string that other
// layers hand to toolkit and system calls. Created with a count of one;
// Retain and Release may be called from any thread.
#pragma once

#include "QvTypes.h"

#include <atomic>

// Encodings a platform string can be made from (their platform code values).
enum QvStringEncoding : u32 {
    kQvStringEncodingMacRoman = 0x0000,
    kQvStringEncodingISOLatin1 = 0x0201,
    kQvStringEncodingASCII = 0x0600,
    kQvStringEncodingUTF8 = 0x08000100,
};

class QvPlatformString {
public:
    // A new holder of a copy of the UTF-8 text (length bytes), count one.
    static QvPlatformString* Create(const char* utf8, u32 length);

    // The UTF-8 text made from text, passed through the given encoding: what
    // the encoding cannot hold becomes '?'. Null for an unknown encoding.
    static QvPlatformString* CreateThroughEncoding(const char* utf8, u32 length, QvStringEncoding encoding);

    // The UTF-8 text of length bytes in the given encoding: what cannot be
    // read becomes '?'. Null for an unknown encoding.
    static QvPlatformString* CreateFromEncoding(const char* bytes, u32 length, QvStringEncoding encoding);

    QvPlatformString(const QvPlatformString&) = delete;
    QvPlatformString& operator=(const QvPlatformString&) = delete;

    const char* Text() const { return text; }
    u32 Length() const { return length; }

    void Retain();
    void Release();  // frees the holder at the last release

private:
    QvPlatformString(char* ownedText, u32 textLength) : text(ownedText), length(textLength) {}
    ~QvPlatformString();

    char* text;
    u32 length;
    std::atomic<u32> references{1};
};
