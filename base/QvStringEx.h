// QvStringEx: the one string type of both programs. It owns a NUL-terminated
// UTF-8 text in a heap buffer, caches the byte length and character count, and
// counts and indexes in characters (code points). One thread at a time: even
// const operations may allocate or recount. It throws nothing of its own; an
// exhausted allocator's std::bad_alloc passes through.
#pragma once

#include "QvBitwiseMovable.h"
#include "QvPlatformString.h"
#include "QvTypes.h"

#include <cstdarg>

// Length-prefixed text for calls that take one.
struct QvPASCALSTRING {
    u8 length;
    char text[255];
};
static_assert(sizeof(QvPASCALSTRING) == 256);

// Simple case foldings of the Unicode 5.1 data below U+10000, sorted by the
// first value, ended by a {0, 0} pair.
constexpr u32 kQvCaseLetterTableRows = 967;
extern const u32 kQvCaseLetterTable[kQvCaseLetterTableRows + 1][2];
extern const u32 (*const kQvCaseLetterTablePtr)[2];

// --- Free UTF-8 functions -------------------------------------------------
// Lead bytes are accepted up to six-byte forms; a byte that begins no
// character (0x80-0xBF, 0xFE, 0xFF), or a sequence cut short by the NUL,
// decodes as 0 with length 0 and ends the text for character operations.

// Writes c as 1 to 6 bytes (no NUL); returns the position behind them.
char* QvWCharToUtf8(wchar_t c, char* out);
// Encodes text into out (which holds size + 1 bytes), stopping at its 0 or
// before a character that would not fit, then writes a NUL. Returns the bytes
// written before the NUL.
u32 QvWideToUtf8(const wchar_t* text, char* out, u32 size);
// Decodes the character at p; *len gets its byte length (0: not a character).
wchar_t QvUtf8ToWChar(const char* p, u32* len);
// Decodes at most count - 1 characters into out and writes a 0 behind them.
// Returns the characters written.
u32 QvUtf8ToWide(const char* text, wchar_t* out, u32 count);
// Start of the character that ends just before pos; null at start or when
// the bytes before pos do not end with a complete character.
const char* QvPrevUTF8Char(const char* pos, const char* start);
// QvUtf8ToWChar with the result case-folded.
wchar_t QvUtf8ToLowercaseWChar(const char* p, u32* len);
// Character n of text (n equal to the character count gives the NUL); null
// when the text ends first.
const char* QvUtf8FindNthChar(const char* text, u32 n);

class QvStringEx {
public:
    // --- Construction, assignment, buffer control --------------------------
    QvStringEx() = default;
    QvStringEx(const QvStringEx& other);
    QvStringEx(QvStringEx&& other) noexcept;
    QvStringEx(const char* text);     // null gives ""
    QvStringEx(const wchar_t* text);  // null gives ""
    QvStringEx(wchar_t c, u32 n);
    QvStringEx(char c, u32 n);
    virtual ~QvStringEx();

    QvStringEx& operator=(const QvStringEx& other);
    QvStringEx& operator=(QvStringEx&& other) noexcept;
    QvStringEx& operator=(const char* text);
    QvStringEx& operator=(const wchar_t* text);
    QvStringEx& operator=(wchar_t c);
    QvStringEx& operator=(char c);

    void FillString(wchar_t c, u32 n);  // c repeated n times; a NUL gives ""
    void FillString(char c, u32 n);

    void Destroy();  // releases the buffer
    void Init();     // forgets the buffer without releasing it
    bool Create(u32 n);
    bool AllocBuffer(u32 n);   // only when there is no buffer yet
    bool ExpandBuffer(u32 n);  // room for at least n bytes and the text
    // Writable buffer of at least n bytes holding the text; the caller writes
    // a NUL-terminated UTF-8 text and the counts are recomputed when next read.
    char* GetBuffer(u32 n);

    operator const char*() const;  // never null
    operator const unsigned char*() const;
    static u32 GetLength(const char* text);

    // --- Lengths and characters --------------------------------------------
    u32 LengthBytes() const;
    u32 LengthChars() const;
    bool IsEmpty() const;
    wchar_t GetWChar(u32 index) const;  // 0 past the end
    bool SetWChar(u32 index, wchar_t c);
    static bool IsDigit(wchar_t c);
    static bool IsSpace(wchar_t c);
    static bool IsEol(wchar_t c);

    // --- Appending ----------------------------------------------------------
    QvStringEx& operator+=(const QvStringEx& other);
    QvStringEx& operator+=(const char* text);
    QvStringEx& operator+=(wchar_t c);
    QvStringEx& operator+=(const wchar_t* text);
    QvStringEx& operator+=(char c);  // one byte; NUL appends nothing
    QvStringEx& operator<<(const QvStringEx& other) { return *this += other; }
    QvStringEx& operator<<(const char* text) { return *this += text; }
    QvStringEx& operator<<(wchar_t c) { return *this += c; }
    QvStringEx& operator<<(const wchar_t* text) { return *this += text; }
    QvStringEx& operator<<(char c) { return *this += c; }
    QvStringEx& operator<<(i16 value);
    QvStringEx& operator<<(u16 value);
    QvStringEx& operator<<(i32 value);
    QvStringEx& operator<<(u32 value);
    QvStringEx& operator<<(i64 value);
    QvStringEx& operator<<(u64 value);
    QvStringEx& operator<<(float value);  // six decimals
    QvStringEx& operator<<(bool value);   // "1" or "0"
    QvStringEx& AppendHex(u8 value);      // upper-case digits, most significant first
    QvStringEx& AppendHex(u16 value);
    QvStringEx& AppendHex(u32 value);
    QvStringEx& AppendHexNibble(u8 value);

    // --- Conversions --------------------------------------------------------
    // Decoded text plus a 0; free with FreeWide.
    wchar_t* GetWide() const;
    static void FreeWide(wchar_t* wide);
    u32 SetFromChars(const char* text, u32 chars);  // returns the new byte length
    u32 SetFromChars(const wchar_t* text, u32 chars);
    // UTF-16 units; a surrogate pair becomes one character, a lone surrogate U+FFFD.
    u32 SetFromChars_UTF16(const u16* text, u32 units);
    // Writes at most maxUnits UTF-16 units, no terminator: a character beyond
    // U+FFFF as a surrogate pair, never split (it is left out whole when only
    // one unit is left); a surrogate code point or one beyond U+10FFFF as
    // U+FFFD. Returns the units written.
    u32 GetChars_UTF16(u16* out, u32 maxUnits) const;
    // An 8-bit text of older files, at most count bytes and up to a NUL:
    // kept when it is valid UTF-8, else read as Mac Roman. Returns the new
    // byte length.
    u32 SetFromChars_Legacy8(const char* text, u32 count);
    // A new platform string (release with ReleaseCFString); null for an
    // unknown encoding.
    QvPlatformString* GetCFString(QvStringEncoding encoding) const;
    static void ReleaseCFString(QvPlatformString* string);
    static QvStringEx FromCFString(const QvPlatformString* string);
    bool GetPascalString(QvPASCALSTRING& out) const;  // true when the whole text fitted
    bool GetPascalString(char* out) const;            // out holds 256 bytes
    static bool CStrToPStr(const char* text, unsigned char* out);
    static bool PStrToCStr(const unsigned char* text, char* out);
    // Copies at most n bytes of src and a NUL: dst holds n + 1 bytes.
    static bool CopyBuffer(char* dst, const char* src, u32 n);

    // --- Comparison and search (character positions) -----------------------
    i32 Compare(const QvStringEx& other, u32 count = 0, u32 start = 0) const;  // -1, 0 or 1
    i32 CompareNoCase(const QvStringEx& other, u32 count = 0, u32 start = 0) const;
    i32 Find(const QvStringEx& needle, u32 start = 0) const;  // -1 when absent
    i32 FindNoCase(const QvStringEx& needle, u32 start = 0) const;
    i32 Find(wchar_t c, u32 start = 0) const;
    i32 Find(char c, u32 start = 0) const;
    i32 ReverseFind(const QvStringEx& needle, i32 start = -1) const;
    i32 ReverseFind(wchar_t c, i32 start = -1) const;
    i32 ReverseFind(char c, i32 start = -1) const;
    i32 FindOneOf(const QvStringEx& set, u32 start = 0) const;

    // --- Substrings and edits -----------------------------------------------
    QvStringEx Left(u32 count) const;
    QvStringEx Right(u32 index) const;  // from character index to the end
    QvStringEx FromRight(u32 count) const;
    QvStringEx Sub(u32 start, u32 count) const;
    bool Trunc(u32 count);
    bool TruncEllipse(u32 count);
    i32 TruncAtFirstChar(char c, bool keep);
    i32 TruncFromLastChar(char c, bool keep);
    u32 TrimWhitespace();
    u32 TrimLeft(const QvStringEx& set);
    u32 TrimRight(const QvStringEx& set);
    bool Filter(const wchar_t* set, wchar_t replacement);
    void FilterEscChars(bool escape, const wchar_t* set);
    void FixCRLF(int mode);  // 0 CR, 1 LF, 2 CR LF, else removed
    QvStringEx ToLower() const;
    QvStringEx XMLEscape() const;
    QvStringEx ToBase64() const;

    // --- Numbers and truth values -------------------------------------------
    // Decimal, or hexadecimal after "0x"; a value outside 32 bits gives the limit.
    explicit operator i32() const;
    i32 GetDecNum() const;
    explicit operator u32() const;
    u32 GetHexNum() const;
    float GetFloat() const;
    explicit operator float() const;
    // True exactly for "True", "Yes", "Y", "T" and "1".
    explicit operator bool() const;

    // --- Formatting -----------------------------------------------------------
    // Replaces the text; at most strlen(fmt) + 1023 bytes are kept.
    int FormatSPrint(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Formats arg with a pattern that comes from data: the pattern may hold
    // "%%" and exactly one 's' conversion; any other pattern gives -1 and the
    // text stays as it was.
    int FormatSPrintEx(const QvStringEx& fmt, const QvStringEx& arg);

private:
    static QvStringEx FromBytes(const char* bytes, u32 count);
    const char* Raw() const { return buffer != nullptr ? buffer : ""; }
    void UpdateByteLength() const;
    void UpdateCharCount() const;
    bool IsAscii() const;  // every byte a one-byte character
    void ReplaceWith(const char* text, u32 bytes);
    void AdoptBuffer(char* block, u32 blockSize, u32 bytes);
    void Append(const char* piece, u32 pieceBytes);
    void AppendChar(wchar_t c);
    void CutAt(const char* end);
    i32 CompareFrom(const QvStringEx& other, u32 count, u32 start, bool foldCase) const;
    i32 FindText(const QvStringEx& needle, u32 start, bool foldCase) const;
    i32 FindChar(wchar_t c, u32 start) const;
    i32 ReverseFindChar(wchar_t c, i32 start) const;
    int FormatList(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

    // The cached counts: byteLength and charCount hold while neither stale
    // flag is set; charsReachEnd tells whether the character walk reached the
    // NUL (it stops early at a byte that begins no character).
    mutable u32 byteLength = 0;
    mutable u32 charCount = 0;
    mutable bool stale = false;           // both counts are to be recomputed
    mutable bool charCountStale = false;  // only the character count is
    mutable bool charsReachEnd = true;
    mutable u32 capacity = 0;
    mutable char* buffer = nullptr;
};

// Exact, case-sensitive equality (Compare gives 0).
bool operator==(const QvStringEx& left, const char* right);
bool operator==(const QvStringEx& left, const QvStringEx& right);

// Joins two texts into a new one.
QvStringEx operator+(const QvStringEx& left, const QvStringEx& right);

// A heap buffer and cached counts: nothing points into the string itself, so
// arrays may move strings as raw bytes.
template <>
inline constexpr bool QvIsBitwiseMovable<QvStringEx> = true;
