/*
 * Turns dotted version texts into one packed number and back. A text is tried against several
 * formats in turn, each with a fresh scanner whose chained calls store items until the first
 * mismatch; the number of items stored decides whether the format fits. The fields found are held
 * to their ranges and packed by the numeric SetVersionNum, and GetVersion takes them from the same
 * bit positions to print them.
 */
#include "QvVersion.h"

#include "QvSafeSprintf.h"

namespace {

// The conversions of sscanf that the version formats use, written out so that
// a number too large for its type saturates instead of being undefined.
// Results equal sscanf's in the C locale: %d and %1d skip white space and take
// an optional sign (which %1d's width of one uses up), %c takes the next
// character, a literal must match the next character, and the first directive
// that fails ends the scan.
class FormatScanner {
public:
    explicit FormatScanner(const char* text) : next(text) {}

    FormatScanner& Number(i64& value) { return Convert(value, kUnlimitedWidth); }
    FormatScanner& Digit(i64& value) { return Convert(value, 1); }

    FormatScanner& Literal(char expected)
    {
        if (!stopped && *next == expected)
            ++next;
        else
            stopped = true;
        return *this;
    }

    FormatScanner& Character(char& value)
    {
        if (stopped || *next == '\0') {
            stopped = true;
            return *this;
        }
        value = *next++;
        ++items;
        return *this;
    }

    int Items() const { return items; }

private:
    static constexpr int kUnlimitedWidth = -1;
    // Holding the magnitude here after every digit keeps the next multiplication by ten far inside
    // an i64, however long the number is. The cap lies well above 255 and 159, the limits applied
    // later, so a capped number still ends at its field's largest value.
    static constexpr i64 kSaturated = 1'000'000'000;

    static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    FormatScanner& Convert(i64& value, int width)
    {
        if (stopped)
            return *this;
        while (IsSpace(*next))
            ++next;
        bool negative = false;
        if (*next == '+' || *next == '-') {
            negative = *next == '-';
            ++next;
            --width;
        }
        i64 magnitude = 0;
        bool anyDigit = false;
        // An unlimited width starts at -1 and counts away from 0, so only a character that is no
        // digit ends the loop.
        for (; width != 0 && IsDigit(*next); ++next, --width) {
            magnitude = magnitude * 10 + (*next - '0');
            if (magnitude > kSaturated)
                magnitude = kSaturated;
            anyDigit = true;
        }
        // value is left as it was, which is why a field that was not read stays 0.
        if (!anyDigit) {
            stopped = true;
            return *this;
        }
        value = negative ? -magnitude : magnitude;
        ++items;
        return *this;
    }

    const char* next;
    int items = 0;
    bool stopped = false;
};

u8 Hold(i64 value, i64 largest)
{
    return u8(value < 0 ? 0 : value > largest ? largest : value);
}

bool IsAlphabetic(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What one format read; fields it did not reach stay 0.
struct Fields {
    i64 major = 0;
    i64 tens = 0;
    i64 units = 0;
    i64 build = 0;
    char letter = 0;
};

// Tries the formats in order; each starts from empty fields.
Fields ParseText(const char* text)
{
    Fields f;
    i64 minor = 0;
    i64 letterPlace = 0;
    if (FormatScanner(text)
            .Number(f.major)
            .Literal('.')
            .Number(minor)
            .Literal('.')
            .Number(f.build)
            .Literal('.')
            .Number(letterPlace)
            .Items()
        == 4) {
        // The tens digit may exceed 9: minor 123 gives tens 12 and units 3, and 159 gives 15 and
        // 9, the most the four bits of tens can take.
        const u8 heldMinor = Hold(minor, 159);
        f.tens = heldMinor / 10;
        f.units = heldMinor % 10;
        if (letterPlace >= 1 && letterPlace <= 26)
            f.letter = char('a' - 1 + letterPlace);
        return f;
    }

    // A failed format leaves what it read behind. "2.0.3" stored 3 as the build above before the
    // missing fourth number ended the scan, and that build must not survive into this format.
    f = Fields();
    if (FormatScanner(text)
            .Number(f.major)
            .Literal('.')
            .Digit(f.tens)
            .Literal('.')
            .Digit(f.units)
            .Character(f.letter)
            .Items()
        >= 3)
        return f;

    f = Fields();
    // The letter test turns away "3.90", where the character after the 9 is a 0, and leaves it to
    // the last format.
    if (FormatScanner(text).Number(f.major).Literal('.').Digit(f.tens).Character(f.letter).Items() == 3
        && IsAlphabetic(f.letter))
        return f;

    f = Fields();
    // "2.03.10" also yields four items here, but the fourth is the second dot, so it is left to
    // the last format as well.
    if (FormatScanner(text).Number(f.major).Literal('.').Digit(f.tens).Digit(f.units).Character(f.letter).Items() == 4
        && IsAlphabetic(f.letter))
        return f;

    f = Fields();
    FormatScanner(text)
        .Number(f.major)
        .Literal('.')
        .Digit(f.tens)
        .Digit(f.units)
        .Literal('.')
        .Number(f.build)
        .Character(f.letter);
    return f;
}

}  // namespace

// Major 1, digits 0 and 2, build 3 and letter 'd' give 0x01020364.
void QvVersion::SetVersionNum(u8 major, u8 minorTens, u8 minorUnits, u8 build, char letter)
{
    packed = u32(major) << 24 | u32(minorTens < 15 ? minorTens : 15) << 20 | u32(minorUnits < 15 ? minorUnits : 15) << 16
           | u32(build) << 8;
    if (letter >= 'A' && letter <= 'Z')
        letter = char(letter - 'A' + 'a');
    if (letter >= 'a' && letter <= 'z')
        packed |= u8(letter);
}

void QvVersion::SetVersionNum(const char* text)
{
    packed = 0;
    if (text == nullptr)
        return;
    const Fields fields = ParseText(text);
    // Major and build are held before they are narrowed, since a plain cast would turn 300 into
    // 44. The minor digits need no holding: a scanned digit is 0 to 9, and the four-number format
    // gives at most 15.
    SetVersionNum(Hold(fields.major, 255), u8(fields.tens), u8(fields.units), Hold(fields.build, 255), fields.letter);
}

u32 QvVersion::GetVersion(char* buffer, u32 form) const
{
    if (buffer == nullptr)
        return packed;
    const unsigned major = packed >> 24;
    const unsigned tens = (packed >> 20) & 0xF;
    const unsigned units = (packed >> 16) & 0xF;
    const unsigned build = (packed >> 8) & 0xFF;
    const unsigned letter = packed & 0xFF;

    if (form == 5) {
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u.%u", major, tens, units);
        return packed;
    }
    if (form == 6) {
        const int letterPlace = letter != 0 ? int(letter) - 0x60 : 0;
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u.%u.%d", major, tens * 10 + units, build, letterPlace);
        return packed;
    }

    // Decides only whether the build is left out; a letter is printed either way. 0x03900000 reads
    // "3.90" in form 0 and "3.90.0" in form 2.
    bool shortText = false;
    switch (form) {
    case 0: shortText = build == 0; break;
    case 1: shortText = true; break;
    case 3: shortText = letter == 0; break;
    case 4: shortText = letter == 0 && build == 0; break;
    default: break;
    }
    if (shortText && letter != 0)
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u%u%c", major, tens, units, int(letter));
    else if (shortText)
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u%u", major, tens, units);
    else if (letter != 0)
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u%u.%u%c", major, tens, units, build, int(letter));
    else
        Qv_SAFE_SPRINTF(buffer, kTextSize, "%u.%u%u.%u", major, tens, units, build);
    return packed;
}
