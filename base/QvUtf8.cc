// The free UTF-8 functions. Decoding is deliberately lenient (overlong and
// five- and six-byte forms are accepted, continuation bytes are not checked),
// but it never reads past a NUL.
#include "QvStringEx.h"
#include "QvUtf8Internal.h"

namespace {

// Indexed by sequence length: the bits of the lead byte that belong to the code point. Entry 0 is
// 0, so a byte that begins no character decodes to 0 without a test of its own.
const u32 kLeadPayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

// Each test fixes the run of high one bits and the zero that ends it, so no byte passes two of
// them. Bytes 80 to BF, FE and FF pass none and give 0.
u32 QvUtf8SequenceLength(u8 lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return 0;
}

u32 QvUtf8EncodedLength(wchar_t c)
{
    const i32 value = static_cast<i32>(c);
    if (value <= 0x7F)
        return 1;
    if (value <= 0x7FF)
        return 2;
    if (value <= 0xFFFF)
        return 3;
    if (value <= 0x1FFFFF)
        return 4;
    if (value <= 0x3FFFFFF)
        return 5;
    return 6;
}

u32 QvUtf8NextChar(const char* p, wchar_t* c)
{
    u32 length = 0;
    *c = QvUtf8ToWChar(p, &length);
    // C0 80 decodes to 0 with length 2, and the NUL itself to 0 with length 1, so the value has to
    // be tested; the length alone would let a caller step past the end.
    return *c == 0 ? 0 : length;
}

QvUtf8Walk QvUtf8CountChars(const char* text)
{
    QvUtf8Walk walk;
    if (text == nullptr)
        return walk;
    const char* p = text;
    while (true) {
        const u8 lead = static_cast<u8>(*p);
        if (lead == 0) {
            walk.reachedEnd = true;
            break;
        }
        if (lead < 0x80) {
            ++p;
        } else {
            wchar_t c = 0;
            const u32 length = QvUtf8NextChar(p, &c);
            if (length == 0)
                break;
            p += length;
        }
        ++walk.chars;
    }
    walk.stop = p;
    return walk;
}

// Writes no NUL and answers the position after the last byte written. The caller provides
// QvUtf8EncodedLength(c) bytes, at most six.
char* QvWCharToUtf8(wchar_t c, char* out)
{
    if (out == nullptr)
        return nullptr;
    const u32 length = QvUtf8EncodedLength(c);
    const u32 value = static_cast<u32>(c);
    if (length == 1) {
        *out++ = static_cast<char>(value & 0xFF);
        return out;
    }
    static const u8 kLeadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // U+20AC needs three bytes: E0 | (20AC >> 12) gives the lead E2, and the loop below adds 82
    // and AC, the next six bits and then the last six.
    u8 lead = static_cast<u8>(kLeadMarks[length] | (value >> (6 * (length - 1))));
    if (length == 6)
        lead = static_cast<u8>(0xFC | ((value >> 30) & 0x01));
    *out++ = static_cast<char>(lead);
    for (u32 k = length - 1; k > 0; --k)
        *out++ = static_cast<char>(0x80 | ((value >> (6 * (k - 1))) & 0x3F));
    return out;
}

u32 QvWideToUtf8(const wchar_t* text, char* out, u32 size)
{
    if (out == nullptr)
        return 0;
    u32 written = 0;
    if (text != nullptr) {
        for (; *text != 0; ++text) {
            const u32 length = QvUtf8EncodedLength(*text);
            // written never exceeds size, so the subtraction cannot wrap. A character that does
            // not fit whole ends the copy. size leaves out the NUL, so out needs size + 1 bytes.
            if (length > size - written)
                break;
            QvWCharToUtf8(*text, out + written);
            written += length;
        }
    }
    out[written] = '\0';
    return written;
}

wchar_t QvUtf8ToWChar(const char* p, u32* len)
{
    if (p == nullptr) {
        if (len != nullptr)
            *len = 0;
        return 0;
    }
    const u8 lead = static_cast<u8>(p[0]);
    const u32 length = QvUtf8SequenceLength(lead);
    u32 value = lead & kLeadPayloadMask[length];
    for (u32 k = 1; k < length; ++k) {
        const u8 next = static_cast<u8>(p[k]);
        if (next == 0) {  // cut short by the end of the text: no character
            if (len != nullptr)
                *len = 0;
            return 0;
        }
        // Added, not or-ed: a following byte is not checked for being a
        // continuation byte, and its seventh bit carries (C3 41 is U+0101).
        value = (value << 6) + (next & 0x7F);
    }
    if (len != nullptr)
        *len = length;
    return length == 0 ? 0 : static_cast<wchar_t>(value);
}

u32 QvUtf8ToWide(const char* text, wchar_t* out, u32 count)
{
    if (out == nullptr || count == 0)
        return 0;
    u32 written = 0;
    if (text != nullptr) {
        // Here count includes the terminator: one place is kept for it, and a count of 1 writes
        // nothing else.
        while (written + 1 < count) {
            wchar_t c = 0;
            const u32 length = QvUtf8NextChar(text, &c);
            if (length == 0)
                break;
            out[written++] = c;
            text += length;
        }
    }
    out[written] = 0;
    return written;
}

const char* QvPrevUTF8Char(const char* pos, const char* start)
{
    if (pos == nullptr || start == nullptr || pos <= start)
        return nullptr;
    for (u32 back = 1; back <= 6 && pos - back >= start; ++back) {
        const u8 b = static_cast<u8>(pos[-static_cast<long>(back)]);
        if ((b & 0xC0) == 0x80)
            continue;  // continuation byte: keep looking for the lead
        // The lead must claim exactly the bytes stepped over. With E2 82 AC before pos, the third
        // step back finds E2, whose length is 3; a lead that claims more or fewer gives null.
        return QvUtf8SequenceLength(b) == back ? pos - back : nullptr;
    }
    return nullptr;
}

wchar_t QvFoldCase(wchar_t c)
{
    const u32 value = static_cast<u32>(c);
    if (value >= 'A' && value <= 'Z')
        return static_cast<wchar_t>(value + ('a' - 'A'));
    // The table is sorted by its first column and each key occurs once.
    u32 low = 0;
    // The key, if present, lies in rows low up to but not including high; when the two meet there
    // is none and the character folds to itself.
    u32 high = kQvCaseLetterTableRows;
    while (low < high) {
        const u32 middle = low + (high - low) / 2;
        const u32 key = kQvCaseLetterTable[middle][0];
        if (key == value)
            return static_cast<wchar_t>(kQvCaseLetterTable[middle][1]);
        if (key < value)
            low = middle + 1;
        else
            high = middle;
    }
    return c;
}

wchar_t QvUtf8ToLowercaseWChar(const char* p, u32* len)
{
    return QvFoldCase(QvUtf8ToWChar(p, len));
}

// n counts from 0, and n equal to the number of characters is still valid: in "ab", 2 gives the
// NUL and 3 gives null.
const char* QvUtf8FindNthChar(const char* text, u32 n)
{
    if (text == nullptr)
        return nullptr;
    for (u32 index = 0; index < n; ++index) {
        wchar_t c = 0;
        const u32 length = QvUtf8NextChar(text, &c);
        if (length == 0)
            return nullptr;
        text += length;
    }
    return text;
}
