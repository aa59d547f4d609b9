/*
 * Keeps UTF-8 text in one NUL-terminated heap block and edits, searches, converts, parses and
 * formats it. Two lengths stand beside the block and are worked out late: stale means the byte
 * length must be read again up to the NUL, charCountStale that the characters must be counted
 * again, so both are refreshed before use. Copied text comes in through ReplaceWith and added
 * bytes through Append, which also keep these fields right; many larger edits build a second
 * string and move it in. Searches and substrings count characters, not bytes. Sizes that would
 * pass 32 bits throw std::bad_alloc.
 */
#include "QvStringEx.h"

#include "QvSafeSprintf.h"
#include "QvUtf8Internal.h"
#include "text/QvTextAscii.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The largest 32-bit size. A text may have at most one byte less, since its block also holds the
// NUL.
constexpr u32 kMaxU32 = 0xFFFFFFFFu;

// Block size for a string that has no buffer yet and needs room for n bytes
// of text: small fixed tiers, then exactly n + 1.
u32 AllocationSize(u32 n)
{
    // The strict comparison leaves a byte for the NUL: 31 bytes of text take the 32-byte block, 32
    // bytes take 64, and 1024 bytes fall through to exactly 1025.
    static const u32 kTiers[] = {32, 64, 128, 256, 1024};
    for (u32 tier : kTiers) {
        if (n < tier)
            return tier;
    }
    // n + 1 would wrap to 0 here and give a block without room for even the NUL.
    if (n == kMaxU32)
        throw std::bad_alloc();
    return n + 1;
}

// Block size when a buffer must grow to hold need bytes: the smallest tier
// above need, then need plus 1 KB, and from 10 KB on need plus 10 KB.
u32 GrowthSize(u32 need)
{
    // ExpandBuffer passes a need that already counts the NUL. A need of 16 gives 32, 1024 gives
    // 2048 and 10240 gives 20480; the spare room lets a run of small appends go on without copying
    // the text each time.
    static const u32 kTiers[] = {16, 32, 64, 128, 256, 1024};
    for (u32 tier : kTiers) {
        if (tier > need)
            return tier;
    }
    const u32 extra = need < 10240 ? 1024 : 10240;
    if (need > kMaxU32 - extra)
        throw std::bad_alloc();
    return need + extra;
}

// Adds two sizes without wrapping. A wrapped sum would pass for a small block, and the copy that
// follows would run past its end; comparing with kMaxU32 - b cannot overflow itself.
u32 CheckedSum(u32 a, u32 b)
{
    if (a > kMaxU32 - b)
        throw std::bad_alloc();
    return a + b;
}

// Both pointers must lie in the same block with to not before from; a negative distance would turn
// into a huge count.
u32 ByteDistance(const char* from, const char* to) { return static_cast<u32>(to - from); }

// The position n characters behind p, or where the text ends first (at its
// NUL or at a byte that begins no character).
const char* AdvanceChars(const char* p, u32 n)
{
    for (; n > 0; --n) {
        wchar_t c = 0;
        const u32 length = QvUtf8NextChar(p, &c);
        if (length == 0)
            break;
        p += length;
    }
    return p;
}

wchar_t DecodeChar(const char* p, u32* length, bool foldCase)
{
    return foldCase ? QvUtf8ToLowercaseWChar(p, length) : QvUtf8ToWChar(p, length);
}

// Calls visit(c, position, length) for every character of text, stopping at
// its NUL or at a byte that begins no character. Returns where it stopped.
template <typename Visit>
const char* ForEachChar(const char* text, Visit visit)
{
    const char* p = text;
    while (true) {
        wchar_t c = 0;
        const u32 length = QvUtf8NextChar(p, &c);
        if (length == 0)
            break;
        visit(c, p, length);
        p += length;
    }
    return p;
}

// The set ends at its 0, so 0 is never a member. The scan is linear, and callers with a UTF-8 set
// widen it once before their loop.
bool WideSetContains(const wchar_t* set, wchar_t c)
{
    for (; *set != 0; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's integer conversion as the 32-bit platform did it: leading
// white space and a sign, digits of the base, the magnitude held to 64 bits
// so that nothing overflows.
struct ParsedInteger {
    bool negative = false;
    u64 magnitude = 0;
};

// The 0x form counts only at the very start of the text and takes no sign or white space before
// it: "0x1F" gives 31, while " 0x1F" goes the decimal way and stops at the x with 0. Parsing ends
// at the first character that is no digit, without an error.
ParsedInteger ParseInteger(const char* text)
{
    ParsedInteger parsed;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (const char* p = text + 2; qvtext::HexDigitValue(*p) >= 0; ++p) {
            parsed.magnitude = parsed.magnitude * 16 + static_cast<u64>(qvtext::HexDigitValue(*p));
            // Held at 2^32, the next step gives at least 2^36 and is pulled back again, so a long
            // run of digits neither wraps the 64 bits nor drops back into range.
            if (parsed.magnitude > kMaxU32)
                parsed.magnitude = u64(kMaxU32) + 1;  // saturated: beyond every 32-bit limit
        }
        return parsed;
    }
    const char* p = text;
    while (IsCSpace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        parsed.negative = *p++ == '-';
    for (; *p >= '0' && *p <= '9'; ++p) {
        parsed.magnitude = parsed.magnitude * 10 + static_cast<u64>(*p - '0');
        if (parsed.magnitude > kMaxU32)
            parsed.magnitude = u64(kMaxU32) + 1;
    }
    return parsed;
}

// One checked conversion of a pattern that comes from data: flags, width and
// precision digits, then 's'. Returns the position behind it, or null.
// A width or precision of more digits than the output can hold is refused: a
// huge one costs the formatter seconds although the output stays bounded.
const char* SkipNumber(const char* p)
{
    // No digits at all is accepted too, because width and precision are both optional.
    const char* start = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p - start <= 4 ? p : nullptr;
}

// Reads on from behind the percent sign: "-20.5s" passes as flag, width, precision and s. "5d"
// fails at the d and "*s" at the star, which would take its width from an argument that nobody
// passes.
const char* SkipStringConversion(const char* p)
{
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
        ++p;
    p = SkipNumber(p);
    if (p != nullptr && *p == '.')
        p = SkipNumber(p + 1);
    return p != nullptr && *p == 's' ? p + 1 : nullptr;
}

// True for exactly one string conversion: "100%% of %s" passes, since a doubled percent sign
// consumes no argument, while "%s %s" and a text without a conversion do not. A lone percent sign
// at the end fails because the NUL behind it is not an s.
bool IsSingleStringPattern(const char* pattern)
{
    int conversions = 0;
    for (const char* p = pattern; *p != '\0';) {
        if (*p++ != '%')
            continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        p = SkipStringConversion(p);
        if (p == nullptr)
            return false;
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace

// --- Construction, assignment, buffer control ---------------------------------

QvStringEx::QvStringEx(const QvStringEx& other)
{
    ReplaceWith(other.Raw(), other.LengthBytes());
}

// Takes over the block with its lengths and flags, then resets the source without freeing, so the
// block has one owner and the source is an empty string that can be used again.
QvStringEx::QvStringEx(QvStringEx&& other) noexcept
    : byteLength(other.byteLength),
      charCount(other.charCount),
      stale(other.stale),
      charCountStale(other.charCountStale),
      charsReachEnd(other.charsReachEnd),
      capacity(other.capacity),
      buffer(other.buffer)
{
    other.Init();
}

QvStringEx::QvStringEx(const char* text)
{
    *this = text;
}

QvStringEx::QvStringEx(const wchar_t* text)
{
    *this = text;
}

QvStringEx::QvStringEx(wchar_t c, u32 n)
{
    FillString(c, n);
}

QvStringEx::QvStringEx(char c, u32 n)
{
    FillString(c, n);
}

QvStringEx::~QvStringEx()
{
    delete[] buffer;
}

QvStringEx& QvStringEx::operator=(const QvStringEx& other)
{
    if (this != &other)
        ReplaceWith(other.Raw(), other.LengthBytes());
    return *this;
}

QvStringEx& QvStringEx::operator=(QvStringEx&& other) noexcept
{
    // Without this test, moving a string onto itself would free the very block it is about to take
    // over.
    if (this != &other) {
        delete[] buffer;
        byteLength = other.byteLength;
        charCount = other.charCount;
        stale = other.stale;
        charCountStale = other.charCountStale;
        charsReachEnd = other.charsReachEnd;
        capacity = other.capacity;
        buffer = other.buffer;
        other.Init();
    }
    return *this;
}

// Null is taken as the empty text. The source may point into this string's own buffer, as
// ReplaceWith keeps the old block until the copy is made.
QvStringEx& QvStringEx::operator=(const char* text)
{
    const char* source = text != nullptr ? text : "";
    ReplaceWith(source, GetLength(source));
    return *this;
}

QvStringEx& QvStringEx::operator=(const wchar_t* text)
{
    ReplaceWith("", 0);
    if (text != nullptr) {
        for (; *text != 0; ++text)
            AppendChar(*text);
    }
    return *this;
}

QvStringEx& QvStringEx::operator=(wchar_t c)
{
    FillString(c, 1);
    return *this;
}

QvStringEx& QvStringEx::operator=(char c)
{
    FillString(c, 1);
    return *this;
}

// Encodes the character once and copies its bytes n times: three times U+00E9, two bytes long,
// makes 6 bytes. A zero character or a zero count gives the empty text.
void QvStringEx::FillString(wchar_t c, u32 n)
{
    char encoded[6];
    const u32 length = ByteDistance(encoded, QvWCharToUtf8(c, encoded));
    if (c == 0 || n == 0) {
        ReplaceWith("", 0);
        return;
    }
    // Checked by division, because n * length could wrap. Taking 1 off leaves at least length
    // bytes below the 32-bit limit, enough for the NUL.
    if (n > kMaxU32 / length - 1)
        throw std::bad_alloc();
    Destroy();
    AllocBuffer(n * length);
    for (u32 k = 0; k < n; ++k)
        std::memcpy(buffer + k * length, encoded, length);
    buffer[n * length] = '\0';
    byteLength = n * length;
    charCountStale = true;
}

void QvStringEx::FillString(char c, u32 n)
{
    FillString(static_cast<wchar_t>(c), n);
}

void QvStringEx::Destroy()
{
    delete[] buffer;
    Init();
}

// Forgets the block without freeing it. That is right after the block has passed to another owner;
// elsewhere Destroy, which frees first, is the one to call, or the block leaks.
void QvStringEx::Init()
{
    byteLength = 0;
    charCount = 0;
    stale = false;
    charCountStale = false;
    charsReachEnd = true;
    capacity = 0;
    buffer = nullptr;
}

// Drops the old text and makes a block with room for n bytes and the NUL. AllocBuffer refuses a
// string that has a block already, hence the Destroy before it.
bool QvStringEx::Create(u32 n)
{
    Destroy();
    return AllocBuffer(n);
}

bool QvStringEx::AllocBuffer(u32 n)
{
    if (buffer != nullptr)
        return false;
    const u32 size = AllocationSize(n);
    // Zero-filled, so the new block already holds a valid empty text, and bytes a caller writes
    // through GetBuffer have a NUL behind them as long as it stays within the n it asked for.
    buffer = new char[size]();
    capacity = size;
    byteLength = 0;
    charCount = 0;
    stale = false;
    charCountStale = false;
    charsReachEnd = true;
    return true;
}

// Makes room for n bytes of text plus the NUL and keeps the present text. Pointers into the old
// buffer are dead after a growth. The length is refreshed first because it decides how much is
// copied.
bool QvStringEx::ExpandBuffer(u32 n)
{
    if (buffer == nullptr)
        return AllocBuffer(n);
    UpdateByteLength();
    // Whichever is larger, the present text or the request, each with its NUL; a request smaller
    // than the text therefore never shortens it.
    const u32 need = byteLength + 1 > n ? byteLength + 1 : CheckedSum(n, 1);
    if (need <= capacity)
        return true;
    const u32 size = GrowthSize(need);
    char* grown = new char[size]();
    std::memcpy(grown, buffer, byteLength + 1);
    delete[] buffer;
    buffer = grown;
    capacity = size;
    return true;
}

// Hands out the buffer for direct writing, with room for n bytes and the NUL. The string cannot
// see what is written, so the byte length is marked stale and is read from the NUL at the next
// use. Asking a string without a buffer for 0 bytes gives null.
char* QvStringEx::GetBuffer(u32 n)
{
    if (buffer == nullptr) {
        if (n == 0)
            return nullptr;
        AllocBuffer(n);
    } else {
        ExpandBuffer(n);
    }
    stale = true;
    return buffer;
}

QvStringEx::operator const char*() const
{
    // A string without a block gets an empty one here, so the caller receives a readable "" and
    // not null, even from a const string.
    if (buffer == nullptr)
        const_cast<QvStringEx*>(this)->AllocBuffer(0);
    return buffer;
}

QvStringEx::operator const unsigned char*() const
{
    return reinterpret_cast<const unsigned char*>(static_cast<const char*>(*this));
}

// Null counts as length 0, which lets callers pass it on to Append as an empty piece. The limit
// leaves room for the NUL within 32 bits.
u32 QvStringEx::GetLength(const char* text)
{
    if (text == nullptr)
        return 0;
    const size_t length = std::strlen(text);
    if (length > kMaxU32 - 1)
        throw std::bad_alloc();
    return static_cast<u32>(length);
}

// --- Internal text management ---------------------------------------------------

QvStringEx QvStringEx::FromBytes(const char* bytes, u32 count)
{
    QvStringEx result;
    result.ReplaceWith(bytes, count);
    return result;
}

// Const because the lengths are a cache over the text. Bytes written from outside may also have
// changed the characters, so the character count falls due together with the byte length.
void QvStringEx::UpdateByteLength() const
{
    if (!stale)
        return;
    byteLength = GetLength(buffer);
    stale = false;
    charCountStale = true;
}

// The byte length comes first, since refreshing it can make the character count due. charsReachEnd
// records whether the count got to the NUL or stopped before it, in which case charCount covers
// just the front of the text.
void QvStringEx::UpdateCharCount() const
{
    UpdateByteLength();
    if (!charCountStale)
        return;
    const QvUtf8Walk walk = QvUtf8CountChars(Raw());
    charCount = walk.chars;
    charsReachEnd = walk.reachedEnd;
    charCountStale = false;
}

// Equal counts mean one byte per character: "abc" has 3 and 3, while U+00E9 alone has 1 character
// in 2 bytes. A walk that stopped early proves nothing about the rest, so it must also have
// reached the end.
bool QvStringEx::IsAscii() const
{
    UpdateCharCount();
    return charsReachEnd && charCount == byteLength;
}

// Assignment: the old buffer is released and a fresh one allocated. The old
// block stays alive until the copy is made, since text may lie inside it; if
// the allocation fails the string is left empty without buffer.
void QvStringEx::ReplaceWith(const char* text, u32 bytes)
{
    std::unique_ptr<char[]> old(buffer);
    Init();
    AllocBuffer(bytes);
    std::memcpy(buffer, text, bytes);
    buffer[bytes] = '\0';
    byteLength = bytes;
    charCountStale = true;
}

// Takes ownership of block, which must come from new char[] because the string frees it with
// delete[]. bytes must be the length up to its NUL and less than blockSize.
void QvStringEx::AdoptBuffer(char* block, u32 blockSize, u32 bytes)
{
    delete[] buffer;
    Init();
    buffer = block;
    capacity = blockSize;
    byteLength = bytes;
    charCountStale = true;
}

void QvStringEx::Append(const char* piece, u32 pieceBytes)
{
    if (pieceBytes == 0)
        return;
    UpdateByteLength();
    const u32 oldLength = byteLength;
    const u32 newLength = CheckedSum(oldLength, pieceBytes);
    // The piece may lie inside this string's own buffer (appending a string
    // to itself); find it again after the buffer moved.
    const bool inside = buffer != nullptr && piece >= buffer && piece < buffer + capacity;
    const size_t pieceOffset = inside ? static_cast<size_t>(piece - buffer) : 0;
    if (buffer == nullptr)
        AllocBuffer(newLength);
    else
        ExpandBuffer(CheckedSum(newLength, 1));
    if (inside)
        piece = buffer + pieceOffset;
    std::memmove(buffer + oldLength, piece, pieceBytes);
    buffer[newLength] = '\0';
    byteLength = newLength;

    // When the old text was counted to its end, counting the new bytes is enough, so building a
    // long text piece by piece does not count it from the front each time. If the old text stopped
    // short, for instance in the middle of a character, the new bytes may complete it and the
    // whole must be counted again.
    if (!charCountStale && charsReachEnd) {
        const QvUtf8Walk added = QvUtf8CountChars(buffer + oldLength);
        charCount += added.chars;
        charsReachEnd = added.reachedEnd;
    } else {
        charCountStale = true;
    }
}

// Zero is ignored, since a NUL inside the text would end it. Filter and the unescaping in
// FilterEscChars thereby drop a character whose value is 0.
void QvStringEx::AppendChar(wchar_t c)
{
    if (c == 0)
        return;
    char encoded[6];
    Append(encoded, ByteDistance(encoded, QvWCharToUtf8(c, encoded)));
}

// end must point into this string's own buffer, no further than its NUL, and the buffer must
// exist; callers make sure of that by first finding a character in the text. The block keeps its
// size.
void QvStringEx::CutAt(const char* end)
{
    const u32 kept = ByteDistance(buffer, end);
    buffer[kept] = '\0';
    byteLength = kept;
    charCountStale = true;
}

// --- Lengths and characters -------------------------------------------------------

u32 QvStringEx::LengthBytes() const
{
    UpdateByteLength();
    return byteLength;
}

u32 QvStringEx::LengthChars() const
{
    UpdateCharCount();
    return charCount;
}

bool QvStringEx::IsEmpty() const
{
    // Looks at the first byte alone, so the answer is right even while the lengths are stale after
    // GetBuffer.
    return buffer == nullptr || buffer[0] == '\0';
}

wchar_t QvStringEx::GetWChar(u32 index) const
{
    const char* p = QvUtf8FindNthChar(Raw(), index);
    return p != nullptr ? QvUtf8ToWChar(p, nullptr) : 0;
}

// False when index is not below the character count; text is replaced but never extended. Putting
// U+00E9 over an 'e' needs 2 bytes where there was 1, so it takes the rebuilding path below.
bool QvStringEx::SetWChar(u32 index, wchar_t c)
{
    if (buffer == nullptr || index >= LengthChars())
        return false;
    char* p = buffer + ByteDistance(buffer, QvUtf8FindNthChar(buffer, index));
    u32 oldLength = 0;
    QvUtf8ToWChar(p, &oldLength);
    char encoded[6];
    const u32 newLength = ByteDistance(encoded, QvWCharToUtf8(c, encoded));
    if (newLength == oldLength) {
        std::memcpy(p, encoded, newLength);
        // The bytes were changed behind the length fields, so both are worked out again at the
        // next use.
        stale = true;
        return true;
    }
    // The front, the new character and the tail are joined in a second string. The old buffer must
    // live until the tail is copied, because p points into it.
    QvStringEx rebuilt = FromBytes(buffer, ByteDistance(buffer, p));
    rebuilt.AppendChar(c);
    rebuilt += p + oldLength;
    *this = std::move(rebuilt);
    return true;
}

bool QvStringEx::IsDigit(wchar_t c) { return c >= '0' && c <= '9'; }

// Here 11 and 12 are the vertical tab and the form feed. TrimWhitespace has its own, shorter set
// without these two.
bool QvStringEx::IsSpace(wchar_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 12 || c == 11; }

// Zero counts as a line end too, so a loop that reads characters up to the line end also stops at
// the end of the text.
bool QvStringEx::IsEol(wchar_t c) { return c == 0 || c == '\n' || c == '\r'; }

// --- Appending -------------------------------------------------------------------

QvStringEx& QvStringEx::operator+=(const QvStringEx& other)
{
    Append(other.Raw(), other.LengthBytes());
    return *this;
}

QvStringEx& QvStringEx::operator+=(const char* text)
{
    Append(text, GetLength(text));
    return *this;
}

QvStringEx& QvStringEx::operator+=(wchar_t c)
{
    AppendChar(c);
    return *this;
}

QvStringEx& QvStringEx::operator+=(const wchar_t* text)
{
    if (text != nullptr) {
        for (; *text != 0; ++text)
            AppendChar(*text);
    }
    return *this;
}

// Adds the raw byte without encoding it, so a multi-byte character can be put together from its
// bytes one call at a time. The wchar_t form encodes a code point instead.
QvStringEx& QvStringEx::operator+=(char c)
{
    if (c != '\0')
        Append(&c, 1);
    return *this;
}

QvStringEx& QvStringEx::operator<<(i16 value) { return *this << static_cast<i32>(value); }

QvStringEx& QvStringEx::operator<<(u16 value) { return *this << static_cast<u32>(value); }

QvStringEx& QvStringEx::operator<<(i32 value)
{
    // The longest value, -2147483648, takes 11 characters and a NUL. The 64-bit forms need up to
    // 20 characters and a NUL, hence their 24 bytes.
    char digits[16];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%" PRId32, value);
    return *this += digits;
}

QvStringEx& QvStringEx::operator<<(u32 value)
{
    char digits[16];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%" PRIu32, value);
    return *this += digits;
}

QvStringEx& QvStringEx::operator<<(i64 value)
{
    char digits[24];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%" PRId64, value);
    return *this += digits;
}

QvStringEx& QvStringEx::operator<<(u64 value)
{
    char digits[24];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%" PRIu64, value);
    return *this += digits;
}

QvStringEx& QvStringEx::operator<<(float value)
{
    // Fixed notation writes large values out in full: the largest float has 39 digits before the
    // point, so with sign, point and 6 decimals it takes 47 characters.
    char digits[63];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%f", static_cast<double>(value));
    return *this += digits;
}

// Writes what operator bool reads back: "1" is among its true words, "0" is not.
QvStringEx& QvStringEx::operator<<(bool value) { return *this += value ? "1" : "0"; }

QvStringEx& QvStringEx::AppendHex(u8 value)
{
    char digits[4];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%02X", static_cast<unsigned>(value));
    return *this += digits;
}

QvStringEx& QvStringEx::AppendHex(u16 value)
{
    char digits[8];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%04X", static_cast<unsigned>(value));
    return *this += digits;
}

QvStringEx& QvStringEx::AppendHex(u32 value)
{
    char digits[12];
    Qv_SAFE_SPRINTF(digits, sizeof digits, "%08" PRIX32, value);
    return *this += digits;
}

// The high four bits are masked off, so 0xA7 adds "7". The indexed literal yields a char, which
// selects the single-byte append.
QvStringEx& QvStringEx::AppendHexNibble(u8 value)
{
    return *this += "0123456789ABCDEF"[value & 0x0F];
}

// --- Conversions -------------------------------------------------------------------

wchar_t* QvStringEx::GetWide() const
{
    // The block is the caller's and must go back through FreeWide or delete[]. One element more
    // than the character count is passed on, for the 0 at which the loops here stop; the 64-bit
    // sum keeps the allocation size from wrapping.
    const u32 count = LengthChars();
    wchar_t* wide = new wchar_t[count + u64(1)];
    QvUtf8ToWide(Raw(), wide, count + 1);
    return wide;
}

void QvStringEx::FreeWide(wchar_t* wide)
{
    delete[] wide;
}

// The limit counts characters, the answer is in bytes: with a limit of 2, U+00E9 followed by "ab"
// is cut to 3 bytes. Copying also stops at the NUL or at a byte that begins no character.
u32 QvStringEx::SetFromChars(const char* text, u32 chars)
{
    const char* source = text != nullptr ? text : "";
    ReplaceWith(source, ByteDistance(source, AdvanceChars(source, chars)));
    return byteLength;
}

u32 QvStringEx::SetFromChars(const wchar_t* text, u32 chars)
{
    ReplaceWith("", 0);
    for (u32 k = 0; text != nullptr && k < chars && text[k] != 0; ++k)
        AppendChar(text[k]);
    return LengthBytes();
}

u32 QvStringEx::SetFromChars_UTF16(const u16* text, u32 units)
{
    constexpr wchar_t kReplacement = 0xFFFD;
    ReplaceWith("", 0);
    // The bound is tested before the unit is read, so an input of exactly units elements needs no
    // 0 behind it.
    for (u32 k = 0; text != nullptr && k < units && text[k] != 0; ++k) {
        const u32 unit = text[k];
        if (unit < 0xD800 || unit > 0xDFFF) {
            AppendChar(static_cast<wchar_t>(unit));
            continue;
        }
        const bool high = unit <= 0xDBFF;
        // A high surrogate in the last unit gets 0 as its partner, so nothing is read past the end
        // and it counts as unpaired.
        const u32 next = k + 1 < units ? text[k + 1] : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Without a fitting partner,
            // just the one unit becomes U+FFFD and the next is judged on its own.
            AppendChar(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
            ++k;
        } else {
            AppendChar(kReplacement);
        }
    }
    return LengthBytes();
}

// Answers the number of units written. No 0 is put behind them, so the caller has to go by that
// number; out needs room for maxUnits units.
u32 QvStringEx::GetChars_UTF16(u16* out, u32 maxUnits) const
{
    constexpr u32 kReplacement = 0xFFFD;
    u32 written = 0;
    const char* p = Raw();
    while (*p != 0 && written < maxUnits) {
        u32 length = 0;
        u32 c = static_cast<u32>(QvUtf8ToWChar(p, &length));
        if (length == 0)
            break;
        p += length;
        // Surrogate values and values beyond U+10FFFF have no UTF-16 form. As c is unsigned, a
        // negative decoded value counts as too large and is replaced as well.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = kReplacement;
        if (c < 0x10000) {
            out[written++] = static_cast<u16>(c);
            continue;
        }
        // A pair is written whole or not at all, so the output never ends in half a character,
        // even if one unit stays free.
        if (maxUnits - written < 2)
            break;
        // The reverse of the sum in SetFromChars_UTF16: U+1F600 leaves 0xF600, whose upper ten
        // bits give D83D and lower ten bits DE00.
        c -= 0x10000;
        out[written++] = static_cast<u16>(0xD800 + (c >> 10));
        out[written++] = static_cast<u16>(0xDC00 + (c & 0x3FF));
    }
    return written;
}

namespace {

// Strict UTF-8: shortest forms only, no surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(const u8* text, u32 count)
{
    u32 k = 0;
    while (k < count) {
        const u8 lead = text[k];
        if (lead < 0x80) {
            ++k;
            continue;
        }
        // The lead byte sets the length and narrows the second byte, which is where forbidden
        // values show. After E0 it must be A0 or more, or a shorter form would do; after ED at
        // most 9F, since ED A0 80 would be the surrogate U+D800; after F4 at most 8F, the end of
        // Unicode. C0 and C1 are no leads at all, as they could encode nothing but ASCII.
        u32 length = 0;
        u8 low = 0x80;
        u8 high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test comes first, so a character cut off at the end is refused before a byte
        // behind the input is read.
        if (count - k < length || text[k + 1] < low || text[k + 1] > high)
            return false;
        for (u32 n = 2; n < length; ++n) {
            if ((text[k + n] & 0xC0) != 0x80)
                return false;
        }
        k += length;
    }
    return true;
}

}  // namespace

// Text that is valid UTF-8, plain ASCII included, is taken as it stands; the rest is read as Mac
// Roman. "caf" and the byte 8E is no valid UTF-8, so 8E is read as U+00E9 and the result has 5
// bytes. Reading ends at count bytes or at a NUL, and a failed decoding leaves the string empty
// and answers 0.
u32 QvStringEx::SetFromChars_Legacy8(const char* text, u32 count)
{
    u32 bytes = 0;
    while (text != nullptr && bytes < count && text[bytes] != 0)
        ++bytes;
    if (bytes == 0 || IsValidUtf8(reinterpret_cast<const u8*>(text), bytes)) {
        ReplaceWith(bytes == 0 ? "" : text, bytes);
        return LengthBytes();
    }
    QvPlatformString* decoded = QvPlatformString::CreateFromEncoding(text, bytes, kQvStringEncodingMacRoman);
    if (decoded == nullptr) {
        ReplaceWith("", 0);
        return 0;
    }
    // Copied before the release, because the text belongs to decoded.
    ReplaceWith(decoded->Text(), decoded->Length());
    decoded->Release();
    return LengthBytes();
}

// The caller receives a string object of its own and gives it back through ReleaseCFString, which
// accepts null.
QvPlatformString* QvStringEx::GetCFString(QvStringEncoding encoding) const
{
    if (encoding == kQvStringEncodingUTF8)
        return QvPlatformString::Create(Raw(), LengthBytes());
    return QvPlatformString::CreateThroughEncoding(Raw(), LengthBytes(), encoding);
}

void QvStringEx::ReleaseCFString(QvPlatformString* string)
{
    if (string != nullptr)
        string->Release();
}

QvStringEx QvStringEx::FromCFString(const QvPlatformString* string)
{
    if (string == nullptr)
        return QvStringEx("");
    return FromBytes(string->Text(), string->Length());
}

bool QvStringEx::GetPascalString(QvPASCALSTRING& out) const
{
    return GetPascalString(reinterpret_cast<char*>(&out));
}

// Writes a length byte and then the text without a NUL, so out needs up to 256 bytes. One byte
// cannot count beyond 255: a text of 300 bytes is stored as its first 255 and answers false.
bool QvStringEx::GetPascalString(char* out) const
{
    if (out == nullptr)
        return false;
    const u32 length = LengthBytes();
    const u32 stored = length < 255 ? length : 255;
    out[0] = static_cast<char>(stored);
    std::memcpy(out + 1, Raw(), stored);
    return length < 256;
}

// Cuts at 255 bytes like GetPascalString but answers true all the same; false means that a pointer
// was null.
bool QvStringEx::CStrToPStr(const char* text, unsigned char* out)
{
    if (text == nullptr || out == nullptr)
        return false;
    u32 length = 0;
    while (length < 255 && text[length] != '\0')
        ++length;
    out[0] = static_cast<unsigned char>(length);
    std::memcpy(out + 1, text, length);
    return true;
}

// The length byte says how much is copied, so out needs that many bytes and one for the NUL, at
// most 256.
bool QvStringEx::PStrToCStr(const unsigned char* text, char* out)
{
    if (text == nullptr || out == nullptr)
        return false;
    std::memcpy(out, text + 1, text[0]);
    out[text[0]] = '\0';
    return true;
}

// n counts text bytes without the NUL, so dst needs n + 1. With n = 3, "abc" is copied and answers
// true, while "abcd" leaves "abc" and answers false. A null source gives an empty text.
bool QvStringEx::CopyBuffer(char* dst, const char* src, u32 n)
{
    if (src == nullptr) {
        if (dst != nullptr)
            dst[0] = '\0';
        return true;
    }
    if (dst == nullptr)
        return false;
    u32 copied = 0;
    while (copied < n && src[copied] != '\0') {
        dst[copied] = src[copied];
        ++copied;
    }
    dst[copied] = '\0';
    return src[copied] == '\0';
}

// --- Comparison and search ------------------------------------------------------------

i32 QvStringEx::CompareFrom(const QvStringEx& other, u32 count, u32 start, bool foldCase) const
{
    // start skips characters of this string and does not touch the other; a count of 0 compares to
    // the end. The answer is -1, 0 or 1. Empty texts are settled before start is looked at.
    const char* mine = Raw();
    const char* theirs = other.Raw();
    if (mine[0] == '\0')
        return theirs[0] == '\0' ? 0 : -1;
    if (theirs[0] == '\0')
        return 1;

    if (!foldCase && IsAscii() && other.IsAscii()) {
        // Bytes are characters here, so the byte order is the code-point order.
        if (start >= byteLength)
            return -1;
        // The length includes the NUL of the shorter text, which decides between a text and its
        // beginning: "ab" against "abc" compares 3 bytes, and NUL below 'c' gives -1.
        const u32 remaining = (byteLength - start < other.byteLength ? byteLength - start : other.byteLength) + 1;
        const int order = std::memcmp(mine + start, theirs, count != 0 && count < remaining ? count : remaining);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }

    const char* p = QvUtf8FindNthChar(mine, start);
    if (p == nullptr)
        return -1;
    const char* q = theirs;
    for (u32 compared = 0; count == 0 || compared < count; ++compared) {
        u32 myLength = 0;
        u32 theirLength = 0;
        const i32 a = static_cast<i32>(DecodeChar(p, &myLength, foldCase));
        const i32 b = static_cast<i32>(DecodeChar(q, &theirLength, foldCase));
        // A decoded 0 counts as the end, and the text that ends first sorts first. Leaving here
        // also keeps both pointers from moving past their NUL.
        if (a == 0 || b == 0)
            return a == b ? 0 : (a == 0 ? -1 : 1);
        if (a != b)
            return a < b ? -1 : 1;
        p += myLength;
        q += theirLength;
    }
    return 0;
}

i32 QvStringEx::Compare(const QvStringEx& other, u32 count, u32 start) const
{
    return CompareFrom(other, count, start, false);
}

i32 QvStringEx::CompareNoCase(const QvStringEx& other, u32 count, u32 start) const
{
    return CompareFrom(other, count, start, true);
}

// The right side becomes a temporary string first, so null compares equal to an empty string.
bool operator==(const QvStringEx& left, const char* right)
{
    return left.Compare(QvStringEx(right)) == 0;
}

bool operator==(const QvStringEx& left, const QvStringEx& right)
{
    return left.Compare(right) == 0;
}

QvStringEx operator+(const QvStringEx& left, const QvStringEx& right)
{
    QvStringEx joined(left);
    joined += right;
    return joined;
}

i32 QvStringEx::FindText(const QvStringEx& needle, u32 start, bool foldCase) const
{
    if (buffer == nullptr)
        return -1;
    // Answers a character index from the beginning of the text, not from start: "ab" searched in
    // "abcab" from 1 gives 3. An empty needle is never found.
    const u32 needleChars = needle.LengthChars();
    const u32 chars = LengthChars();
    // The order matters: once start is known to be below chars, chars - start cannot wrap.
    if (needleChars == 0 || start >= chars || needleChars > chars - start)
        return -1;

    // With one byte per character, the byte offset memmem finds is already the character index.
    // Folding case needs decoded characters and goes the slow way.
    if (!foldCase && IsAscii() && needle.IsAscii()) {
        const void* found = memmem(buffer + start, byteLength - start, needle.Raw(), needle.byteLength);
        return found != nullptr ? static_cast<i32>(static_cast<const char*>(found) - buffer) : -1;
    }

    const char* candidate = QvUtf8FindNthChar(buffer, start);
    for (u32 index = start; index + needleChars <= chars; ++index) {
        const char* p = candidate;
        const char* q = needle.Raw();
        for (u32 matched = 0;; ++matched) {
            // Asked before the next pair is decoded, so a match at the very end reads nothing
            // behind the needle.
            if (matched == needleChars)
                return static_cast<i32>(index);
            u32 textLength = 0;
            u32 needleLength = 0;
            if (DecodeChar(p, &textLength, foldCase) != DecodeChar(q, &needleLength, foldCase))
                break;
            p += textLength;
            q += needleLength;
        }
        u32 length = 0;
        QvUtf8ToWChar(candidate, &length);
        candidate += length;
    }
    return -1;
}

i32 QvStringEx::Find(const QvStringEx& needle, u32 start) const
{
    return FindText(needle, start, false);
}

i32 QvStringEx::FindNoCase(const QvStringEx& needle, u32 start) const
{
    return FindText(needle, start, true);
}

// Finds the first place at or after start. The walk ends at the NUL, so searching for 0 answers
// -1.
i32 QvStringEx::FindChar(wchar_t c, u32 start) const
{
    const char* p = QvUtf8FindNthChar(Raw(), start);
    if (p == nullptr)
        return -1;
    i32 found = -1;
    u32 index = start;
    const char* stop = p;
    while (found < 0) {
        wchar_t decoded = 0;
        const u32 length = QvUtf8NextChar(stop, &decoded);
        if (length == 0)
            break;
        if (decoded == c)
            found = static_cast<i32>(index);
        stop += length;
        ++index;
    }
    return found;
}

i32 QvStringEx::Find(wchar_t c, u32 start) const
{
    return FindChar(c, start);
}

// A negative char is a byte of a multi-byte character and no character by itself, so it is not
// searched for.
i32 QvStringEx::Find(char c, u32 start) const
{
    return c < 0 ? -1 : FindChar(static_cast<wchar_t>(c), start);
}

i32 QvStringEx::ReverseFind(const QvStringEx& needle, i32 start) const
{
    if (buffer == nullptr)
        return -1;
    const u32 needleChars = needle.LengthChars();
    const u32 chars = LengthChars();
    if (needleChars == 0 || needleChars > chars)
        return -1;
    // A negative start means the last place where the needle still fits: "ab" in "abcab" starts at
    // 5 - 2 = 3. A start given by the caller is where a match may begin at the latest.
    if (start < 0)
        start = static_cast<i32>(chars - needleChars);
    if (static_cast<u32>(start) >= chars)
        return -1;

    const char* candidate = QvUtf8FindNthChar(buffer, static_cast<u32>(start));
    for (i32 index = start; index >= 0; --index) {
        const char* p = candidate;
        const char* q = needle.Raw();
        u32 matched = 0;
        for (; matched < needleChars; ++matched) {
            u32 textLength = 0;
            u32 needleLength = 0;
            const wchar_t a = QvUtf8ToWChar(p, &textLength);
            // Near the end the needle may reach past the text; the 0 read there ends the attempt,
            // and the search goes on one character further left.
            if (a == 0 || a != QvUtf8ToWChar(q, &needleLength))
                break;
            p += textLength;
            q += needleLength;
        }
        if (matched == needleChars)
            return index;
        candidate = QvPrevUTF8Char(candidate, buffer);
        if (candidate == nullptr)
            return -1;
    }
    return -1;
}

i32 QvStringEx::ReverseFindChar(wchar_t c, i32 start) const
{
    const u32 chars = LengthChars();
    if (start < 0)
        start = static_cast<i32>(chars) - 1;
    if (start < 0 || static_cast<u32>(start) >= chars)
        return -1;
    // Walks forward and keeps the last hit not beyond start, because character indexes can be
    // counted from the front alone. In "a.b.c" the dot is found at 3 with a negative start and at
    // 1 with start 2.
    i32 found = -1;
    i32 index = 0;
    ForEachChar(Raw(), [&](wchar_t decoded, const char*, u32) {
        if (index <= start && decoded == c)
            found = index;
        ++index;
    });
    return found;
}

i32 QvStringEx::ReverseFind(wchar_t c, i32 start) const
{
    return ReverseFindChar(c, start);
}

i32 QvStringEx::ReverseFind(char c, i32 start) const
{
    return c < 0 ? -1 : ReverseFindChar(static_cast<wchar_t>(c), start);
}

// Answers the lowest index at or after start whose character is in the set. Widening the set once
// spares decoding it again for each character of the text.
i32 QvStringEx::FindOneOf(const QvStringEx& set, u32 start) const
{
    if (set.LengthChars() == 0)
        return -1;
    std::unique_ptr<wchar_t[]> wideSet(set.GetWide());
    const char* p = QvUtf8FindNthChar(Raw(), start);
    if (p == nullptr)
        return -1;
    i32 found = -1;
    u32 index = start;
    const char* stop = p;
    while (found < 0) {
        wchar_t decoded = 0;
        const u32 length = QvUtf8NextChar(stop, &decoded);
        if (length == 0)
            break;
        if (WideSetContains(wideSet.get(), decoded))
            found = static_cast<i32>(index);
        stop += length;
        ++index;
    }
    return found;
}

// --- Substrings and edits ----------------------------------------------------------------

QvStringEx QvStringEx::Left(u32 count) const
{
    const char* text = Raw();
    return FromBytes(text, ByteDistance(text, AdvanceChars(text, count)));
}

// Takes the index of the first character to keep, not a count: for "hello", Right(3) is "lo" and
// FromRight(3) is "llo".
QvStringEx QvStringEx::Right(u32 index) const
{
    const char* p = QvUtf8FindNthChar(Raw(), index);
    return p != nullptr ? QvStringEx(p) : QvStringEx("");
}

QvStringEx QvStringEx::FromRight(u32 count) const
{
    const u32 chars = LengthChars();
    return count >= chars ? QvStringEx(*this) : Right(chars - count);
}

// A start behind the end gives "" and a count that is too large gives the rest, since AdvanceChars
// stops at the NUL. Sub(1, 3) of "hello" is "ell".
QvStringEx QvStringEx::Sub(u32 start, u32 count) const
{
    const char* first = AdvanceChars(Raw(), start);
    return FromBytes(first, ByteDistance(first, AdvanceChars(first, count)));
}

// False means that the text was short enough and is unchanged. Having more than count characters
// also proves that there is a buffer to cut.
bool QvStringEx::Trunc(u32 count)
{
    if (LengthChars() <= count)
        return false;
    CutAt(AdvanceChars(buffer, count));
    return true;
}

// The three dots are part of count: "abcdefgh" with 6 becomes "abc...". Below 4 no character of
// the text would remain, so that is refused.
bool QvStringEx::TruncEllipse(u32 count)
{
    if (count < 4 || LengthChars() < count)
        return false;
    CutAt(AdvanceChars(buffer, count - 3));
    *this += "...";
    return LengthChars() == count;
}

// keep decides whether the found character itself stays: "a/b/c" becomes "a/" or "a". The answer
// is the new length in characters, or -1 with the text unchanged when there is no such character.
i32 QvStringEx::TruncAtFirstChar(char c, bool keep)
{
    const i32 index = Find(c);
    if (index < 0)
        return -1;
    CutAt(AdvanceChars(buffer, static_cast<u32>(index) + (keep ? 1 : 0)));
    return static_cast<i32>(LengthChars());
}

// As TruncAtFirstChar, but cutting at the last occurrence: "a/b/c" becomes "a/b/" with 4
// characters, or "a/b" with 3.
i32 QvStringEx::TruncFromLastChar(char c, bool keep)
{
    const i32 index = ReverseFind(c);
    if (index < 0)
        return -1;
    CutAt(AdvanceChars(buffer, static_cast<u32>(index) + (keep ? 1 : 0)));
    return static_cast<i32>(LengthChars());
}

u32 QvStringEx::TrimWhitespace()
{
    // Testing single bytes is enough, because an ASCII byte never occurs inside a multi-byte UTF-8
    // character.
    const auto isTrimmed = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    const char* text = Raw();
    u32 first = 0;
    u32 end = LengthBytes();
    while (first < end && isTrimmed(text[first]))
        ++first;
    while (end > first && isTrimmed(text[end - 1]))
        --end;
    // In place: the kept bytes move to the front of the buffer the string
    // already has, so trimming allocates nothing.
    if (first != 0 || end != byteLength) {
        std::memmove(buffer, buffer + first, end - first);
        buffer[end - first] = '\0';
        byteLength = end - first;
        charCountStale = true;
    }
    return LengthChars();
}

u32 QvStringEx::TrimLeft(const QvStringEx& set)
{
    if (set.LengthChars() == 0 || IsEmpty())
        return LengthChars();
    std::unique_ptr<wchar_t[]> wideSet(set.GetWide());
    const char* p = buffer;
    while (true) {
        wchar_t c = 0;
        const u32 length = QvUtf8NextChar(p, &c);
        if (length == 0 || !WideSetContains(wideSet.get(), c))
            break;
        p += length;
    }
    // The rest is copied into a new string before the old buffer goes, as p points into that
    // buffer.
    if (p != buffer)
        *this = QvStringEx(p);
    return LengthChars();
}

u32 QvStringEx::TrimRight(const QvStringEx& set)
{
    if (set.LengthChars() == 0 || IsEmpty())
        return LengthChars();
    std::unique_ptr<wchar_t[]> wideSet(set.GetWide());
    // Marks the place behind the last character that is not in the set. For "-a--" and the set "-"
    // it ends at 2, so the inner dash and the front one stay.
    const char* keepEnd = buffer;
    const char* stop = ForEachChar(buffer, [&](wchar_t c, const char* position, u32 length) {
        if (!WideSetContains(wideSet.get(), c))
            keepEnd = position + length;
    });
    // Past a byte that begins no character nothing is known to be in the set.
    if (*stop == '\0' && keepEnd != stop)
        CutAt(keepEnd);
    return LengthChars();
}

// True when something was replaced; otherwise the text and its buffer are left alone. A
// replacement of 0 removes the characters instead.
bool QvStringEx::Filter(const wchar_t* set, wchar_t replacement)
{
    if (set == nullptr || buffer == nullptr)
        return false;
    bool found = false;
    QvStringEx filtered("");
    const char* stop = ForEachChar(buffer, [&](wchar_t c, const char* position, u32 length) {
        if (WideSetContains(set, c)) {
            found = true;
            filtered.AppendChar(replacement);
        } else {
            filtered.Append(position, length);
        }
    });
    if (found) {
        // The walk may have stopped at a byte that begins no character; the bytes from there on
        // are carried over unchanged.
        filtered += stop;
        *this = std::move(filtered);
    }
    return found;
}

void QvStringEx::FilterEscChars(bool escape, const wchar_t* set)
{
    std::unique_ptr<wchar_t[]> wide(GetWide());
    QvStringEx result("");
    if (escape && set != nullptr) {
        for (const wchar_t* p = wide.get(); *p != 0; ++p) {
            // The percent sign is escaped whether or not the set names it, or the way back could
            // not tell it from the start of an escape. A slash in the set becomes "%002f".
            if (*p == '%' || WideSetContains(set, *p)) {
                char escaped[16];
                Qv_SAFE_SPRINTF(escaped, sizeof escaped, "%%%04x", static_cast<unsigned>(*p));
                result += escaped;
            } else {
                result.AppendChar(*p);
            }
        }
    } else {
        for (const wchar_t* p = wide.get(); *p != 0; ++p) {
            // A percent sign without a hex digit behind it stays as it is. Otherwise up to four
            // digits are taken, so "%002f" gives 0x2f, the slash.
            if (*p != '%' || qvtext::HexDigitValue(p[1]) < 0) {
                result.AppendChar(*p);
                continue;
            }
            u32 value = 0;
            int digits = 0;
            while (digits < 4 && qvtext::HexDigitValue(p[1]) >= 0) {
                value = value * 16 + static_cast<u32>(qvtext::HexDigitValue(p[1]));
                ++p;
                ++digits;
            }
            result.AppendChar(static_cast<wchar_t>(value));
        }
    }
    *this = std::move(result);
}

// Turns each line end into CR, LF or CR LF for mode 0, 1 or 2; another mode removes the line ends.
// The text between them is copied in whole runs.
void QvStringEx::FixCRLF(int mode)
{
    static const char* const kLineEnds[] = {"\r", "\n", "\r\n"};
    const char* lineEnd = mode >= 0 && mode <= 2 ? kLineEnds[mode] : "";
    QvStringEx result("");
    const char* text = Raw();
    const char* runStart = text;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n')
            continue;
        result.Append(runStart, ByteDistance(runStart, p));
        result += lineEnd;
        // CR LF is one line end, so its LF is skipped: "a\r\nb\rc" with mode 1 becomes "a\nb\nc".
        if (p[0] == '\r' && p[1] == '\n')
            ++p;
        runStart = p + 1;
    }
    result.Append(runStart, ByteDistance(runStart, p));
    *this = std::move(result);
}

QvStringEx QvStringEx::ToLower() const
{
    QvStringEx lower("");
    ForEachChar(Raw(), [&](wchar_t c, const char*, u32) { lower.AppendChar(QvFoldCase(c)); });
    return lower;
}

QvStringEx QvStringEx::XMLEscape() const
{
    QvStringEx escaped("");
    ForEachChar(Raw(), [&](wchar_t c, const char* position, u32 length) {
        switch (c) {
        case '"': escaped += "&quot;"; break;
        case '&': escaped += "&amp;"; break;
        case '\'': escaped += "&apos;"; break;
        // With the dash written as a reference, the result never holds "--", which an XML comment
        // may not contain.
        case '-': escaped += "&#x2D;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        // Written as references such as "&#x09;", since an XML parser turns these characters into
        // spaces when they stand bare in an attribute value.
        case '\t':
        case '\n':
        case '\r':
            escaped += "&#x";
            escaped.AppendHex(static_cast<u8>(c));
            escaped += ";";
            break;
        default:
            // The other control characters below 32 are dropped, as XML 1.0 does not allow them. A
            // negative wchar_t is not one of them and is kept.
            if (c >= 32 || c < 0)
                escaped.Append(position, length);
            break;
        }
    });
    return escaped;
}

QvStringEx QvStringEx::ToBase64() const
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const u8* bytes = reinterpret_cast<const u8*>(Raw());
    const u32 length = LengthBytes();
    QvStringEx encoded("");
    if (length == 0)
        return encoded;
    // Four characters for each begun group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Worked out in 64 bits, since the result can outgrow 32.
    const u64 encodedLength = (u64(length) + 2) / 3 * 4;
    if (encodedLength >= kMaxU32)
        throw std::bad_alloc();
    // GetBuffer leaves room for the NUL and marks the length stale, so encoded finds its own
    // length once the characters are written.
    char* out = encoded.GetBuffer(static_cast<u32>(encodedLength));
    u32 written = 0;
    for (u32 k = 0; k < length; k += 3) {
        const u32 remaining = length - k;
        // Missing bytes of the last group count as zero bits and their places are filled with '='.
        // "M" alone makes 0x4D0000, whose first two six-bit values are 19 and 16, giving "TQ==".
        const u32 group = (u32(bytes[k]) << 16) | (remaining > 1 ? u32(bytes[k + 1]) << 8 : 0) |
                          (remaining > 2 ? u32(bytes[k + 2]) : 0);
        out[written++] = kAlphabet[(group >> 18) & 0x3F];
        out[written++] = kAlphabet[(group >> 12) & 0x3F];
        out[written++] = remaining > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out[written++] = remaining > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    out[written] = '\0';
    return encoded;
}

// --- Numbers and truth values ----------------------------------------------------------------

QvStringEx::operator i32() const
{
    return GetDecNum();
}

// Values beyond the 32-bit range are held at its ends: "3000000000" gives 2147483647. The negation
// is done in 64 bits, because 2147483648 has no positive 32-bit form.
i32 QvStringEx::GetDecNum() const
{
    const ParsedInteger parsed = ParseInteger(Raw());
    if (parsed.negative)
        return parsed.magnitude > 0x80000000u ? INT32_MIN : static_cast<i32>(-static_cast<i64>(parsed.magnitude));
    return parsed.magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<i32>(parsed.magnitude);
}

// A minus sign wraps as in the C library's unsigned conversion: "-1" gives 4294967295. A magnitude
// over 32 bits gives the largest value, whatever its sign.
QvStringEx::operator u32() const
{
    const ParsedInteger parsed = ParseInteger(Raw());
    if (parsed.magnitude > kMaxU32)
        return kMaxU32;
    const u32 magnitude = static_cast<u32>(parsed.magnitude);
    return parsed.negative ? 0u - magnitude : magnitude;
}

u32 QvStringEx::GetHexNum() const
{
    const char* text = Raw();
    if (text[0] == '\0')
        return 0;
    u32 position = 0;
    // The prefix is tested before the bare digit, because its 0 is itself a hex digit and the x
    // would then spoil the number.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        position = 2;
    else if (qvtext::HexDigitValue(text[0]) >= 0)
        position = 0;
    else if (text[0] == '#' && qvtext::HexDigitValue(text[1]) >= 0)
        position = 1;
    else
        return 0;

    u32 value = 0;
    u32 digits = 0;
    for (const char* p = text + position; *p != '\0'; ++p) {
        const int digit = qvtext::HexDigitValue(*p);
        // Strict, unlike the decimal conversions: a wrong character makes the whole result 0. The
        // one exception is a single h at the very end, so "1Fh" gives 31.
        if (digit < 0)
            return (*p == 'h' || *p == 'H') && p[1] == '\0' ? value : 0;
        // From the ninth digit on the value stays 0, so a number too long for 32 bits answers 0
        // and not its last eight digits. Leading zeros count as digits.
        if (++digits > 8)
            value = 0;
        else
            value = (value << 4) | static_cast<u32>(digit);
    }
    return value;
}

float QvStringEx::GetFloat() const
{
    // Through double, as the C library's decimal conversion gives it, then
    // narrowed: converting straight to float rounds differently near a midpoint.
    return static_cast<float>(std::strtod(Raw(), nullptr));
}

QvStringEx::operator float() const
{
    return GetFloat();
}

QvStringEx::operator bool() const
{
    // The text must equal one of these words exactly, in this case and without spaces around it.
    static const char* const kTrue[] = {"True", "Yes", "Y", "T", "1"};
    for (const char* word : kTrue) {
        if (std::strcmp(Raw(), word) == 0)
            return true;
    }
    return false;
}

// --- Formatting --------------------------------------------------------------------------------

int QvStringEx::FormatList(const char* fmt, va_list args)
{
    // A null format answers -1 and leaves the text alone.
    if (fmt == nullptr)
        return -1;
    // Room for the format and about 1 KB of inserted text. A longer result is cut: a format of 10
    // bytes gives at most 1033 bytes.
    const u32 size = CheckedSum(GetLength(fmt), 1025);
    // Formatted into a new block, so arguments that point into this string's
    // own text are still readable while the text is replaced.
    std::unique_ptr<char[]> block(new char[size]());
    // This is the count the full result needs, so after a cut it is larger than the length of the
    // text, which is measured separately.
    const int result = std::vsnprintf(block.get(), size - 1, fmt, args);
    const u32 bytes = GetLength(block.get());
    AdoptBuffer(block.release(), size, bytes);
    return result;
}

int QvStringEx::FormatSPrint(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int result = FormatList(fmt, args);
    va_end(args);
    return result;
}

// Formats with a pattern that comes from data. FormatSPrint receives a single string argument, so
// a pattern with other or more conversions would make it read arguments that were not passed; such
// a pattern answers -1 and changes nothing.
int QvStringEx::FormatSPrintEx(const QvStringEx& fmt, const QvStringEx& arg)
{
    if (!IsSingleStringPattern(fmt.Raw()))
        return -1;
    const QvStringEx pattern(fmt);  // fmt or arg may be this string
    const QvStringEx argument(arg);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return FormatSPrint(pattern.Raw(), argument.Raw());
#pragma GCC diagnostic pop
}
