// Tests of QvStringEx: construction and buffers, lengths and characters,
// appending, conversions, comparison and search, edits, numbers and
// formatting. Texts are UTF-8; "\x80" and friends are bytes that begin no
// character.
#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies the bytes out through the const char* conversion and stops at the first NUL, so the
// result stays valid when the string later changes its block.
std::string Text(const QvStringEx& s)
{
    return static_cast<const char*>(s);
}

std::wstring Wide(const QvStringEx& s)
{
    // GetWide hands over a block that the caller must give back with FreeWide, so the text is
    // copied into the result first.
    wchar_t* wide = s.GetWide();
    std::wstring result(wide);
    QvStringEx::FreeWide(wide);
    return result;
}

// The text and both cached counts.
void ExpectText(const QvStringEx& s, const std::string& bytes, u32 chars)
{
    EXPECT_EQ(Text(s), bytes);
    // The counts are checked apart from the text because the string caches them: an edit can
    // produce the right bytes and still leave an old count behind.
    EXPECT_EQ(s.LengthBytes(), static_cast<u32>(bytes.size()));
    EXPECT_EQ(s.LengthChars(), chars);
}

// Four characters of one to four bytes: 10 bytes in all.
const char kMixed[] = "a\u00e9\u20ac\U0001F600";

}  // namespace

// --- Construction and assignment ---------------------------------------------

TEST(StringConstruct, DefaultIsEmptyAndStillGivesText)
{
    QvStringEx s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.LengthChars(), 0u);
    EXPECT_EQ(s.GetBuffer(0), nullptr);  // no buffer yet
    const char* text = s;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    const unsigned char* utext = s;
    EXPECT_EQ(static_cast<const void*>(utext), static_cast<const void*>(static_cast<const char*>(s)));
    EXPECT_TRUE(s == "");
}

TEST(StringConstruct, NullTextsGiveEmpty)
{
    // The casts pick the constructor, since a bare nullptr would fit both pointer types. A null
    // text means an empty string, and in the assignments below it also replaces the text that was
    // there.
    ExpectText(QvStringEx(static_cast<const char*>(nullptr)), "", 0);
    ExpectText(QvStringEx(static_cast<const wchar_t*>(nullptr)), "", 0);
    QvStringEx s("abc");
    s = static_cast<const char*>(nullptr);
    ExpectText(s, "", 0);
    s = "abc";
    s = static_cast<const wchar_t*>(nullptr);
    ExpectText(s, "", 0);
}

TEST(StringConstruct, FromUtf8AndWide)
{
    ExpectText(QvStringEx(kMixed), kMixed, 4);
    // The wide literal needs one wchar_t for U+1F600, so these tests assume a 32-bit wchar_t. Four
    // wide characters become 1 + 2 + 3 + 4 = 10 bytes of UTF-8.
    ExpectText(QvStringEx(L"a\u00e9\u20ac\U0001F600"), kMixed, 4);
    QvStringEx s;
    s = L"\u00e9t\u00e9";
    ExpectText(s, "\u00e9t\u00e9", 3);
    s = "plain";
    ExpectText(s, "plain", 5);
}

TEST(StringConstruct, RepeatedCharacter)
{
    struct Case {
        const char* name;
        // A function rather than a ready string, so that the fill cases can start from "old" and
        // show that FillString replaces the text instead of adding to it.
        std::function<QvStringEx()> make;
        std::string bytes;
        u32 chars;
    };
    const Case cases[] = {
        {"wide euro x3", [] { return QvStringEx(L'\u20ac', 3); }, "\u20ac\u20ac\u20ac", 3},
        {"wide emoji x2", [] { return QvStringEx(static_cast<wchar_t>(0x1F600), 2); }, "\U0001F600\U0001F600", 2},
        {"char x4", [] { return QvStringEx('x', 4); }, "xxxx", 4},
        {"char x0", [] { return QvStringEx('x', 0); }, "", 0},
        {"wide NUL", [] { return QvStringEx(L'\0', 5); }, "", 0},
        {"char NUL", [] { return QvStringEx('\0', 5); }, "", 0},
        {"fill wide", [] { QvStringEx s("old"); s.FillString(L'\u00e9', 3); return s; }, "\u00e9\u00e9\u00e9", 3},
        {"fill char", [] { QvStringEx s("old"); s.FillString('-', 2); return s; }, "--", 2},
        {"fill NUL", [] { QvStringEx s("old"); s.FillString('\0', 2); return s; }, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectText(c.make(), c.bytes, c.chars);
    }
    // A char from 0x80 up is a raw byte, not a character to encode.
    EXPECT_EQ(Text(QvStringEx(static_cast<char>(0xE9), 2)), "\xE9\xE9");
}

TEST(StringConstruct, AssignOneCharacter)
{
    QvStringEx s("longer text");
    s = L'\u20ac';
    ExpectText(s, "\u20ac", 1);
    s = 'q';
    ExpectText(s, "q", 1);
}

TEST(StringConstruct, CopiesOwnTheirBuffer)
{
    QvStringEx a("abc");
    QvStringEx b(a);
    QvStringEx c;
    c = a;
    EXPECT_NE(static_cast<const char*>(a), static_cast<const char*>(b));
    EXPECT_NE(static_cast<const char*>(a), static_cast<const char*>(c));
    ASSERT_TRUE(b.SetWChar(0, 'X'));
    ASSERT_TRUE(c.SetWChar(0, 'Y'));
    EXPECT_EQ(Text(a), "abc");
    EXPECT_EQ(Text(b), "Xbc");
    EXPECT_EQ(Text(c), "Ybc");

    QvStringEx empty;
    QvStringEx copyOfEmpty(empty);
    ExpectText(copyOfEmpty, "", 0);
}

TEST(StringConstruct, SelfAssignmentKeepsText)
{
    QvStringEx s(kMixed);
    QvStringEx& alias = s;
    s = alias;
    ExpectText(s, kMixed, 4);
    // Here the source is the string's own buffer, so the assignment must not release or overwrite
    // the text before it has copied it.
    s = static_cast<const char*>(s);
    ExpectText(s, kMixed, 4);
}

TEST(StringConstruct, AssignTextFromInsideOwnBuffer)
{
    QvStringEx s("/usr/local/lib");
    // "/usr/" takes 5 bytes, so the source begins in the middle of the string's own block, and
    // releasing that block first would lose it.
    s = static_cast<const char*>(s) + 5;
    ExpectText(s, "local/lib", 9);

    // A text long enough that the new block differs in size from the old.
    QvStringEx big(std::string(3000, 'a').append("tail").c_str());
    big = static_cast<const char*>(big) + 2996;
    ExpectText(big, "aaaatail", 8);
}

TEST(StringConstruct, MoveLeavesUsableSource)
{
    QvStringEx a(kMixed);
    // After the move the source is used for assignment alone; its text in between is not checked,
    // so no caller should count on it.
    QvStringEx b(std::move(a));
    ExpectText(b, kMixed, 4);
    a = "again";  // a moved-from string can be assigned again
    ExpectText(a, "again", 5);
    QvStringEx c;
    c = std::move(b);
    ExpectText(c, kMixed, 4);
}

TEST(StringConstruct, DeleteThroughBasePointer)
{
    struct Derived : QvStringEx {
        explicit Derived(bool* flag) : QvStringEx("derived"), destroyed(flag) {}
        // The override already requires a virtual base destructor to compile; the flag then shows
        // that deleting through the base pointer reaches this one.
        ~Derived() override { *destroyed = true; }
        bool* destroyed;
    };
    bool destroyed = false;
    QvStringEx* s = new Derived(&destroyed);
    delete s;
    EXPECT_TRUE(destroyed);
}

TEST(StringConstruct, GetLength)
{
    EXPECT_EQ(QvStringEx::GetLength(nullptr), 0u);
    EXPECT_EQ(QvStringEx::GetLength(""), 0u);
    EXPECT_EQ(QvStringEx::GetLength(kMixed), 10u);
}

// --- Buffer control -----------------------------------------------------------

TEST(StringBuffer, AllocBufferOnlyWithoutBuffer)
{
    QvStringEx s;
    EXPECT_TRUE(s.AllocBuffer(10));
    ExpectText(s, "", 0);
    // AllocBuffer refuses once a block exists, even an empty one of the same size, so it cannot be
    // used to enlarge a string; ExpandBuffer does that.
    EXPECT_FALSE(s.AllocBuffer(10));
    QvStringEx t("abc");
    EXPECT_FALSE(t.AllocBuffer(100));
    ExpectText(t, "abc", 3);
}

TEST(StringBuffer, NewBlocksAreZeroFilled)
{
    QvStringEx s;
    ASSERT_TRUE(s.AllocBuffer(200));
    // Each of the 200 bytes has to read as 0, so a caller who writes a shorter text without its
    // NUL still finds one behind it.
    char* block = s.GetBuffer(200);
    ASSERT_NE(block, nullptr);
    for (u32 i = 0; i < 200; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;

    QvStringEx t("abc");
    ASSERT_TRUE(t.ExpandBuffer(500));
    block = t.GetBuffer(500);
    EXPECT_STREQ(block, "abc");
    for (u32 i = 3; i < 500; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(StringBuffer, CreateReplacesText)
{
    QvStringEx s("old text");
    EXPECT_TRUE(s.Create(50));
    ExpectText(s, "", 0);
    char* block = s.GetBuffer(50);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
}

TEST(StringBuffer, DestroyLeavesNoBuffer)
{
    QvStringEx s("abc");
    s.Destroy();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.LengthChars(), 0u);
    // GetBuffer(0) gives null when there is no buffer, which is how the tests tell a destroyed
    // string from one that is merely empty.
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    s += "new";
    ExpectText(s, "new", 3);
}

TEST(StringBuffer, InitForgetsWithoutReleasing)
{
    QvStringEx s("abc");
    // The address must be taken before Init, which drops the pointer without freeing the block.
    // Afterwards this test owns the block and releases it with delete[]; a caller that ignored
    // this would leak it.
    char* block = s.GetBuffer(0);
    ASSERT_NE(block, nullptr);
    s.Init();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    // The block is still alive and now ours to release.
    EXPECT_STREQ(block, "abc");
    delete[] block;
}

TEST(StringBuffer, GetBufferKeepsTextAndRecountsAfterWriting)
{
    QvStringEx s("abc");
    // The argument counts bytes including the NUL: 100 leaves room for 99 characters and the end
    // at index 99.
    char* block = s.GetBuffer(100);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    // The whole of the n bytes may be written.
    std::memset(block, 'z', 99);
    block[99] = '\0';
    ExpectText(s, std::string(99, 'z'), 99);

    block = s.GetBuffer(10);  // smaller than the text: still the whole text
    std::strcpy(block, "x\u00e9\u20ac");
    ExpectText(s, "x\u00e9\u20ac", 3);

    QvStringEx t;
    // On a string without a block a request above 0 allocates one, while GetBuffer(0) gives null.
    block = t.GetBuffer(5);
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "1234");
    ExpectText(t, "1234", 4);
}

TEST(StringBuffer, CountsAreCachedUntilTheBufferIsHandedOut)
{
    QvStringEx s("abcdef");
    // This first call fills the cache; without it, the write behind the string's back could be
    // seen by the first count.
    EXPECT_EQ(s.LengthBytes(), 6u);
    // Changing the text behind the string's back is not seen...
    const_cast<char*>(static_cast<const char*>(s))[3] = '\0';
    // Still 6 although the text now ends after "abc". Code that writes into the text has to take
    // its pointer from GetBuffer for the counts to follow.
    EXPECT_EQ(s.LengthBytes(), 6u);
    // ...until the buffer is handed out for writing.
    (void)s.GetBuffer(0);
    ExpectText(s, "abc", 3);
}

namespace {

// Capacity has no getter; it shows in whether the block moves. With a short
// text, ExpandBuffer(n) needs n + 1 bytes, so a block of C bytes stays for
// ExpandBuffer(C - 1) and is replaced for ExpandBuffer(C). A replacement is
// allocated while the old block is still held, so it has a new address.
bool BlockMoves(const std::function<void(QvStringEx&)>& setup, u32 n)
{
    // Each call builds its own string, because a probe may itself enlarge the block and would
    // spoil the next one.
    QvStringEx s;
    setup(s);
    const std::string before = Text(s);
    // Address and text are noted before ExpandBuffer, since the pointer may be stale afterwards;
    // it is compared below but not read.
    const char* block = s;
    EXPECT_TRUE(s.ExpandBuffer(n));
    EXPECT_EQ(Text(s), before);
    EXPECT_EQ(s.LengthBytes(), static_cast<u32>(before.size()));
    return static_cast<const char*>(s) != block;
}

void ExpectCapacity(const std::function<void(QvStringEx&)>& setup, u32 capacity)
{
    // Two probes pin the size from both sides. For 64, ExpandBuffer(63) needs 64 bytes and stays,
    // ExpandBuffer(64) needs 65 and moves.
    EXPECT_FALSE(BlockMoves(setup, capacity - 1)) << "block smaller than " << capacity;
    EXPECT_TRUE(BlockMoves(setup, capacity)) << "block larger than " << capacity;
}

std::string Bytes(u32 n)
{
    std::string s;
    for (u32 i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(StringBuffer, AllocationTiers)
{
    struct Case {
        u32 request;
        u32 block;
    };
    // The request plus one byte for the NUL is rounded up to 32, 64, 128, 256 or 1024, and above
    // that taken as it is: 31 gives 32, 32 needs 33 and gives 64, 1024 gives 1025.
    const Case cases[] = {
        {0, 32},      {31, 32},     {32, 64},     {63, 64},     {64, 128},   {127, 128}, {128, 256},
        {255, 256},   {256, 1024},  {1023, 1024}, {1024, 1025}, {5000, 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("AllocBuffer(" + std::to_string(c.request) + ")");
        ExpectCapacity([&](QvStringEx& s) { ASSERT_TRUE(s.AllocBuffer(c.request)); }, c.block);
    }
}

TEST(StringBuffer, AssignmentAndAppendTiers)
{
    const std::string thirty = Bytes(30);
    SCOPED_TRACE("30-byte text");
    ExpectCapacity([&](QvStringEx& s) { s = thirty.c_str(); }, 32);
    {
        SCOPED_TRACE("30-byte text plus one byte (need 33)");
        // The append asks for one byte more than the new text and its NUL: 30 + 1 + 1 would just
        // fit 32 bytes, but a need of 33 moves the string to 64.
        ExpectCapacity(
            [&](QvStringEx& s) {
                s = thirty.c_str();
                s += 'x';
            },
            64);
    }
    {
        SCOPED_TRACE("Create(40)");
        ExpectCapacity([&](QvStringEx& s) { ASSERT_TRUE(s.Create(40)); }, 64);
    }

    // The append itself moves the block out of the 32-byte tier.
    QvStringEx s(thirty.c_str());
    const char* block = s;
    s += 'x';
    EXPECT_NE(static_cast<const char*>(s), block);
    ExpectText(s, thirty + "x", 31);
}

TEST(StringBuffer, GrowthTiers)
{
    // From a 32-byte block, ExpandBuffer(need - 1) asks for need bytes.
    struct Case {
        u32 need;
        u32 block;
    };
    // Growth follows other rules than a first allocation. A need below 64, 128, 256 or 1024 takes
    // that size, so exactly 64 already gives 128. From 1024 on 1024 bytes are added (2000 gives
    // 3024), and from 10240 on 10240 (50000 gives 60240).
    const Case cases[] = {
        {33, 64},       {64, 128},      {100, 128},     {128, 256},    {256, 1024},
        {1023, 1024},   {1024, 2048},   {2000, 3024},   {10239, 11263}, {10240, 20480},
        {50000, 60240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("need " + std::to_string(c.need));
        ExpectCapacity(
            [&](QvStringEx& s) {
                s = "seed";
                ASSERT_TRUE(s.ExpandBuffer(c.need - 1));
            },
            c.block);
    }
}

TEST(StringBuffer, GrowthCountsTheText)
{
    // A 40-byte text sits in 64 bytes; asking for less than the text is a no-op.
    const std::string forty = Bytes(40);
    EXPECT_FALSE(BlockMoves([&](QvStringEx& s) { s = forty.c_str(); }, 5));
    // A request for 63 needs 64 bytes with the NUL and stays; the next one needs 65 and moves.
    EXPECT_FALSE(BlockMoves([&](QvStringEx& s) { s = forty.c_str(); }, 63));
    EXPECT_TRUE(BlockMoves([&](QvStringEx& s) { s = forty.c_str(); }, 64));
}

TEST(StringBuffer, ExpandWithoutBufferAllocates)
{
    QvStringEx s;
    EXPECT_TRUE(s.ExpandBuffer(100));
    char* block = s.GetBuffer(100);
    ASSERT_NE(block, nullptr);
    std::memset(block, 'q', 99);
    block[99] = '\0';
    ExpectText(s, std::string(99, 'q'), 99);
}

// --- Lengths and characters -----------------------------------------------------

TEST(StringChars, MixedWidths)
{
    QvStringEx s(kMixed);
    EXPECT_EQ(s.LengthChars(), 4u);
    EXPECT_EQ(s.LengthBytes(), 10u);
    // One entry per character, whatever its width in bytes, then zeros for the indexes behind the
    // end. The index 0xFFFFFFFF is tried as well because adding 1 to it wraps to 0.
    const wchar_t expected[] = {L'a', 0xE9, 0x20AC, 0x1F600, 0, 0};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(s.GetWChar(i), expected[i]) << "index " << i;
    EXPECT_EQ(s.GetWChar(0xFFFFFFFFu), 0);
    EXPECT_EQ(QvStringEx().GetWChar(0), 0);
}

TEST(StringChars, ByteThatBeginsNoCharacterEndsTheText)
{
    // The literal is split because a hex escape takes every hex digit that follows, and c and d
    // are hex digits.
    QvStringEx s("ab\x80"
                 "cd");
    // The byte length runs to the NUL and is 5, while the character count stops before 0x80 at 2.
    // Searches, GetWide and ToLower go by characters, so "cd" is out of their reach.
    EXPECT_EQ(s.LengthBytes(), 5u);
    EXPECT_EQ(s.LengthChars(), 2u);
    EXPECT_EQ(Wide(s), L"ab");
    EXPECT_EQ(s.GetWChar(1), L'b');
    EXPECT_EQ(s.GetWChar(2), 0);
    EXPECT_EQ(s.GetWChar(3), 0);
    EXPECT_EQ(s.Find("cd"), -1);
    EXPECT_EQ(s.Find('c'), -1);
    EXPECT_EQ(s.Find(L'd'), -1);
    EXPECT_EQ(s.FindNoCase("CD"), -1);
    EXPECT_EQ(s.FindOneOf("dc"), -1);
    EXPECT_EQ(s.ReverseFind('c'), -1);
    EXPECT_EQ(s.ReverseFind("cd"), -1);
    EXPECT_EQ(s.Find("b"), 1);
    EXPECT_EQ(Text(s.ToLower()), "ab");

    // A sequence cut short by the NUL counts the same way.
    QvStringEx cut("a\xE2\x82");
    // 0xE2 announces three bytes, but the NUL comes after two. The incomplete sequence ends the
    // characters after "a" while its two bytes still count in the byte length.
    EXPECT_EQ(cut.LengthBytes(), 3u);
    EXPECT_EQ(cut.LengthChars(), 1u);
    EXPECT_EQ(Wide(cut), L"a");
}

TEST(StringChars, LengthCharsMatchesGetWide)
{
    // Besides plain and mixed text, the list holds a stray continuation byte, bytes that are
    // invalid in UTF-8, and sequences cut short by the end or by another character. Some literals
    // are split so that a following letter is not read as part of the hex escape.
    const char* texts[] = {
        "",
        "plain ascii",
        kMixed,
        "\u00c4rger \u00fcber \u00f6de",
        "ab\x80"
        "cd",
        "\xFF",
        "x\xC3",
        "\xF0\x9F\x98",
        "\xFD\xBF\xBF\xBF\xBF\xBF"
        "z",
        "\xC3"
        "A"
        "b",
        "abc\xE2\x82\xAC\xBF",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        QvStringEx s(text);
        // GetWide serves as the reference: the character count and each GetWChar must agree with
        // it, and the index right after the last character gives 0.
        const std::wstring wide = Wide(s);
        EXPECT_EQ(s.LengthChars(), static_cast<u32>(wide.size()));
        EXPECT_EQ(s.LengthBytes(), static_cast<u32>(std::strlen(text)));
        for (u32 i = 0; i < wide.size(); ++i)
            EXPECT_EQ(s.GetWChar(i), wide[i]) << "index " << i;
        EXPECT_EQ(s.GetWChar(static_cast<u32>(wide.size())), 0);
    }
}

TEST(StringChars, IsEmpty)
{
    EXPECT_TRUE(QvStringEx().IsEmpty());
    EXPECT_TRUE(QvStringEx("").IsEmpty());
    EXPECT_FALSE(QvStringEx(" ").IsEmpty());
    QvStringEx s("abc");
    s.GetBuffer(0)[0] = '\0';
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringChars, SetWChar)
{
    struct Case {
        const char* text;
        u32 index;
        wchar_t c;
        bool result;
        const char* expected;
        u32 chars;
    };
    // Whether the change happens in place depends on the UTF-8 length of the old and the new
    // character: U+00E9 and U+00FC both take 2 bytes, while going from b to U+00E9 takes 1 byte to
    // 2, so the rest of the text has to move.
    const Case cases[] = {
        // Same encoded length: in place.
        {"abc", 1, L'X', true, "aXc", 3},
        {"a\u00e9c", 1, 0xFC, true, "a\u00fcc", 3},
        {"abc", 2, L'Z', true, "abZ", 3},
        // Different length: rebuilt.
        {"abc", 1, 0xE9, true, "a\u00e9c", 3},
        {"a\u00e9c", 1, L'e', true, "aec", 3},
        {"a\u20acc", 1, 0x1F600, true, "a\U0001F600c", 3},
        {"abc", 2, 0x20AC, true, "ab\u20ac", 3},
        {"\U0001F600", 0, L'x', true, "x", 1},
        // NUL: in place it ends the text; on a rebuild it adds nothing.
        {"abc", 1, 0, true, "a", 1},
        {"a\u00e9c", 1, 0, true, "ac", 2},
        // Out of range.
        {"abc", 3, L'x', false, "abc", 3},
        {"abc", 100, L'x', false, "abc", 3},
        {"", 0, L'x', false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.index));
        QvStringEx s(c.text);
        // False means that no character has that index, and the text and counts are then
        // unchanged; an index equal to the length does not append.
        EXPECT_EQ(s.SetWChar(c.index, c.c), c.result);
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx none;
    EXPECT_FALSE(none.SetWChar(0, L'x'));
    EXPECT_TRUE(none.IsEmpty());
}

TEST(StringChars, ClassifyingCharacters)
{
    for (wchar_t c = '0'; c <= '9'; ++c)
        EXPECT_TRUE(QvStringEx::IsDigit(c));
    for (wchar_t c : {L'a', L'/', L':', L' ', static_cast<wchar_t>(0x0660)})
        EXPECT_FALSE(QvStringEx::IsDigit(c));
    for (wchar_t c : {L' ', L'\t', L'\n', L'\r', L'\f', L'\v'})
        EXPECT_TRUE(QvStringEx::IsSpace(c)) << static_cast<int>(c);
    // U+00A0 and U+2028 are space characters in Unicode but do not count here; nor does NUL, so a
    // loop that skips spaces stops at the end of the text.
    for (wchar_t c : {L'a', L'\0', static_cast<wchar_t>(0xA0), static_cast<wchar_t>(0x2028)})
        EXPECT_FALSE(QvStringEx::IsSpace(c)) << static_cast<int>(c);
    for (wchar_t c : {L'\0', L'\n', L'\r'})
        EXPECT_TRUE(QvStringEx::IsEol(c)) << static_cast<int>(c);
    for (wchar_t c : {L' ', L'\f', L'\v', L'a'})
        EXPECT_FALSE(QvStringEx::IsEol(c)) << static_cast<int>(c);
}

// --- Appending ----------------------------------------------------------------

TEST(StringAppend, EachForm)
{
    QvStringEx s;
    s += QvStringEx("a");
    s += "b\u00e9";
    s += static_cast<const char*>(nullptr);
    s += static_cast<wchar_t>(0x20AC);
    s += L'\0';  // appends nothing
    s += L"\U0001F600x";
    s += static_cast<const wchar_t*>(nullptr);
    s += 'y';
    s += '\0';  // appends nothing
    ExpectText(s, "ab\u00e9\u20ac\U0001F600xy", 7);

    QvStringEx t;
    t << QvStringEx("1") << "2" << L'\u00e9' << L"\u20ac" << 'z';
    ExpectText(t, "12\u00e9\u20acz", 5);

    // A char from 0x80 up is appended as the raw byte.
    QvStringEx raw("x");
    raw += static_cast<char>(0xE9);
    EXPECT_EQ(Text(raw), "x\xE9");
    EXPECT_EQ(raw.LengthBytes(), 2u);
}

TEST(StringAppend, CountsFollowManyAppends)
{
    QvStringEx s;
    std::string expected;
    u32 chars = 0;
    for (int i = 0; i < 500; ++i) {
        // The pieces have different ratios of bytes to characters, 3 to 1, 2 to 2 and 1 to 1, so
        // counting bytes as characters or the reverse goes wrong at once.
        if (i % 3 == 0) {
            s += L'\u20ac';
            expected += "\u20ac";
        } else if (i % 3 == 1) {
            s += "ab";
            expected += "ab";
            // "ab" is two characters: one is counted here and one by the common increment below,
            // so 500 rounds give 667 characters and 1001 bytes.
            ++chars;
        } else {
            s += 'c';
            expected += "c";
        }
        ++chars;
        ASSERT_EQ(s.LengthChars(), chars) << "after " << i;
    }
    ExpectText(s, expected, chars);
}

TEST(StringAppend, CountsFollowPiecesThatBeginNoCharacter)
{
    QvStringEx s("ab");
    // Fills the cached count, so that the appends below must update or discard it.
    ASSERT_EQ(s.LengthChars(), 2u);
    s += static_cast<char>(0xC3);  // a sequence cut short by the NUL for now
    EXPECT_EQ(s.LengthChars(), 2u);
    // Adding the new piece's own characters to the old count would fail here: 0xA9 alone begins
    // none, yet it completes the character that 0xC3 began.
    s += static_cast<char>(0xA9);  // completed: U+00E9
    ExpectText(s, "ab\u00e9", 3);
    s += "\x80";
    EXPECT_EQ(s.LengthChars(), 3u);
    s += "cd";
    s += L'\u20ac';
    EXPECT_EQ(s.LengthChars(), 3u);
    // 2 for "ab", 2 for U+00E9, 1 for 0x80, 2 for "cd" and 3 for U+20AC. Behind 0x80 the bytes are
    // stored, but no character is counted or found.
    EXPECT_EQ(s.LengthBytes(), 10u);
    EXPECT_EQ(Wide(s), L"ab\u00e9");
    EXPECT_EQ(s.Find("cd"), -1);
}

TEST(StringAppend, Numbers)
{
    struct Case {
        const char* name;
        std::function<void(QvStringEx&)> append;
        const char* expected;
    };
    // Integers are tried at their limits, and floats come out with six decimals. Hex has
    // upper-case digits at the full width of the type, so the u16 1 gives 0001, and
    // AppendHexNibble uses the low four bits: 0xAB gives B.
    const Case cases[] = {
        {"i16", [](QvStringEx& s) { s << static_cast<i16>(-32768); }, "-32768"},
        {"u16", [](QvStringEx& s) { s << static_cast<u16>(65535); }, "65535"},
        {"i32", [](QvStringEx& s) { s << static_cast<i32>(INT_MIN); }, "-2147483648"},
        {"i32 zero", [](QvStringEx& s) { s << static_cast<i32>(0); }, "0"},
        {"u32", [](QvStringEx& s) { s << static_cast<u32>(4294967295u); }, "4294967295"},
        {"i64", [](QvStringEx& s) { s << static_cast<i64>(LLONG_MIN); }, "-9223372036854775808"},
        {"u64", [](QvStringEx& s) { s << static_cast<u64>(ULLONG_MAX); }, "18446744073709551615"},
        {"float", [](QvStringEx& s) { s << 1.5f; }, "1.500000"},
        {"float negative", [](QvStringEx& s) { s << -0.25f; }, "-0.250000"},
        {"float large", [](QvStringEx& s) { s << 3.0e38f; }, nullptr},
        {"bool", [](QvStringEx& s) { s << true << false; }, "10"},
        {"hex u8", [](QvStringEx& s) { s.AppendHex(static_cast<u8>(0x0A)).AppendHex(static_cast<u8>(0xE9)); }, "0AE9"},
        {"hex u16", [](QvStringEx& s) { s.AppendHex(static_cast<u16>(0xBEEF)).AppendHex(static_cast<u16>(1)); }, "BEEF0001"},
        {"hex u32", [](QvStringEx& s) { s.AppendHex(0xDEADBEEFu).AppendHex(0x1Fu); }, "DEADBEEF0000001F"},
        {"nibble", [](QvStringEx& s) { s.AppendHexNibble(0xAB).AppendHexNibble(0x03); }, "B3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s("=");
        c.append(s);
        if (c.expected != nullptr) {
            EXPECT_EQ(Text(s), std::string("=") + c.expected);
        } else {
            // "%f" of the largest floats: 39 digits and six decimals.
            char expected[64];
            // "=", 39 digits, the point, six decimals and the NUL make 48 bytes, so 64 are enough.
            std::snprintf(expected, sizeof expected, "=%f", static_cast<double>(3.0e38f));
            EXPECT_EQ(Text(s), expected);
        }
        EXPECT_EQ(s.LengthChars(), s.LengthBytes());
    }
}

TEST(StringAppend, AppendToItself)
{
    QvStringEx s("ab\u00e9");
    // Appending itself must use the length from before the append; copying until the NUL would run
    // on, because the copy overwrites that NUL.
    s += s;
    ExpectText(s, "ab\u00e9ab\u00e9", 6);

    // 20 bytes doubled: the block has to grow while the source is the old one.
    const std::string twenty = Bytes(20);
    QvStringEx t(twenty.c_str());
    t += t;
    ExpectText(t, twenty + twenty, 40);

    QvStringEx u(twenty.c_str());
    u += static_cast<const char*>(u);
    ExpectText(u, twenty + twenty, 40);

    // A 31-byte text fills its 32-byte block; any append moves it.
    const std::string thirtyOne = Bytes(31);
    QvStringEx v(thirtyOne.c_str());
    // The source starts one byte into the string's own block, which this append replaces: 31 + 30
    // = 61 bytes. The old block has to live until the copy is done.
    v += static_cast<const char*>(v) + 1;
    ExpectText(v, thirtyOne + thirtyOne.substr(1), 61);

    QvStringEx w(thirtyOne.c_str());
    // The two appends run one after the other, and the second sees the result of the first: 31,
    // then 62, then 124 characters, four copies and not three.
    w << w << w;
    ExpectText(w, thirtyOne + thirtyOne + thirtyOne + thirtyOne, 124);
}

// --- Conversions ----------------------------------------------------------------

TEST(StringConvert, GetWideAndFreeWide)
{
    EXPECT_EQ(Wide(QvStringEx(kMixed)), std::wstring(L"a\u00e9\u20ac\U0001F600"));
    // Without a buffer GetWide still gives an empty text and not null, which Wide relies on when
    // it builds a std::wstring.
    EXPECT_EQ(Wide(QvStringEx()), L"");
    QvStringEx::FreeWide(nullptr);
}

TEST(StringConvert, SetFromChars)
{
    QvStringEx s("old");
    // The limit counts characters and the result counts the bytes stored: three characters of 1, 2
    // and 3 bytes give 6.
    EXPECT_EQ(s.SetFromChars("a\u00e9\u20acb", 3), 6u);
    ExpectText(s, "a\u00e9\u20ac", 3);
    EXPECT_EQ(s.SetFromChars("a\u00e9", 10), 3u);
    ExpectText(s, "a\u00e9", 2);
    EXPECT_EQ(s.SetFromChars("abc", 0), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars(static_cast<const char*>(nullptr), 3), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars("", 3), 0u);
    ExpectText(s, "", 0);

    EXPECT_EQ(s.SetFromChars(L"a\u00e9\U0001F600b", 3), 7u);
    ExpectText(s, "a\u00e9\U0001F600", 3);
    EXPECT_EQ(s.SetFromChars(L"xy", 10), 2u);
    ExpectText(s, "xy", 2);
    EXPECT_EQ(s.SetFromChars(L"xy", 0), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars(static_cast<const wchar_t*>(nullptr), 3), 0u);
    ExpectText(s, "", 0);

    // From a text inside the string's own buffer.
    s = "abcdef";
    EXPECT_EQ(s.SetFromChars(static_cast<const char*>(s) + 2, 3), 3u);
    ExpectText(s, "cde", 3);
}

TEST(StringConvert, SetFromCharsUtf16)
{
    struct Case {
        const char* name;
        std::vector<u16> units;
        u32 count;
        const char* expected;
        u32 chars;
    };
    // The count is in units, not characters, and a 0 unit ends the text earlier. A pair is joined:
    // 0xD83D and 0xDE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. A half without its partner,
    // also one cut off by the count, becomes U+FFFD, and reading goes on with the next unit.
    const Case cases[] = {
        {"bmp", {0x61, 0xE9, 0x20AC, 0}, 10, "a\u00e9\u20ac", 3},
        {"count", {0x61, 0x62, 0x63, 0}, 2, "ab", 2},
        {"pair", {0x61, 0xD83D, 0xDE00, 0x62, 0}, 4, "a\U0001F600b", 3},
        {"highest pair", {0xDBFF, 0xDFFF, 0}, 2, "\U0010FFFF", 1},
        {"lone high", {0xD83D, 0x61, 0}, 2, "\uFFFDa", 2},
        {"lone high at the end", {0x61, 0xD83D, 0}, 5, "a\uFFFD", 2},
        {"pair cut by the count", {0x61, 0xD83D, 0xDE00, 0}, 2, "a\uFFFD", 2},
        {"lone low", {0xDE00, 0x61, 0}, 2, "\uFFFDa", 2},
        {"low before high", {0xDE00, 0xD83D, 0}, 2, "\uFFFD\uFFFD", 2},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00, 0}, 3, "\uFFFD\U0001F600", 2},
        {"stops at 0", {0x61, 0, 0x62}, 3, "a", 1},
        {"zero count", {0x61, 0}, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s("old");
        // The result is the number of UTF-8 bytes stored; U+FFFD takes three of them.
        EXPECT_EQ(s.SetFromChars_UTF16(c.units.data(), c.count), static_cast<u32>(std::strlen(c.expected)));
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx s("old");
    EXPECT_EQ(s.SetFromChars_UTF16(nullptr, 4), 0u);
    ExpectText(s, "", 0);
}

TEST(StringConvert, PlatformStrings)
{
    struct Case {
        QvStringEncoding encoding;
        const char* text;
        const char* expected;
    };
    // A character the encoding lacks becomes a single question mark, however many UTF-8 bytes it
    // had. U+00E9 exists in Latin-1 and Mac Roman but not in ASCII, and U+0101 is not in Mac
    // Roman.
    const Case cases[] = {
        {kQvStringEncodingUTF8, "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
        {kQvStringEncodingISOLatin1, "a\u00e9\u20ac", "a\u00e9?"},
        {kQvStringEncodingASCII, "a\u00e9\u20acb", "a??b"},
        {kQvStringEncodingMacRoman, "a\u00e9\u0101", "a\u00e9?"},
        {kQvStringEncodingASCII, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + " " + c.text);
        QvStringEx s(c.text);
        QvPlatformString* platform = s.GetCFString(c.encoding);
        ASSERT_NE(platform, nullptr);
        EXPECT_EQ(std::string(platform->Text(), platform->Length()), c.expected);
        QvStringEx back = QvStringEx::FromCFString(platform);
        ExpectText(back, c.expected, QvStringEx(c.expected).LengthChars());
        // The caller owns what GetCFString returns; FromCFString above does not take it over, so
        // it is released here, after the last use.
        QvStringEx::ReleaseCFString(platform);
    }
    EXPECT_EQ(QvStringEx("x").GetCFString(static_cast<QvStringEncoding>(0x1234)), nullptr);
}

TEST(StringConvert, PascalStrings)
{
    struct Case {
        u32 bytes;
        u8 stored;
        bool fits;
    };
    // The length is stored in one byte, so 255 is the limit: 256 bytes are cut to 255 and the call
    // answers false.
    const Case cases[] = {{0, 0, true}, {5, 5, true}, {255, 255, true}, {256, 255, false}, {300, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = Bytes(c.bytes);
        QvStringEx s(text.c_str());
        QvPASCALSTRING record;
        // Filled with another value first, so that the length and text checked below must come
        // from the call.
        std::memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(s.GetPascalString(record), c.fits);
        EXPECT_EQ(record.length, c.stored);
        EXPECT_EQ(std::string(record.text, record.length), text.substr(0, c.stored));

        char raw[256];
        std::memset(raw, 0x5A, sizeof raw);
        EXPECT_EQ(s.GetPascalString(raw), c.fits);
        EXPECT_EQ(static_cast<u8>(raw[0]), c.stored);
        EXPECT_EQ(std::string(raw + 1, c.stored), text.substr(0, c.stored));
    }
    QvStringEx none;
    QvPASCALSTRING record;
    record.length = 99;
    EXPECT_TRUE(none.GetPascalString(record));
    EXPECT_EQ(record.length, 0);
}

TEST(StringConvert, CAndPascalTexts)
{
    unsigned char p[256];
    EXPECT_FALSE(QvStringEx::CStrToPStr(nullptr, p));
    ASSERT_TRUE(QvStringEx::CStrToPStr("abc", p));
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(std::memcmp(p + 1, "abc", 3), 0);
    const std::string long300 = Bytes(300);
    QvStringEx::CStrToPStr(long300.c_str(), p);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p) + 1, 255), long300.substr(0, 255));

    char c[256];
    std::memset(c, 'Z', sizeof c);
    // The length byte says 3, so 'q' behind the text must not be copied, and the result gets a NUL
    // the source does not have.
    const unsigned char xyz[] = {3, 'x', 'y', 'z', 'q'};
    EXPECT_TRUE(QvStringEx::PStrToCStr(xyz, c));
    EXPECT_STREQ(c, "xyz");
    const unsigned char none[] = {0, 'q'};
    EXPECT_TRUE(QvStringEx::PStrToCStr(none, c));
    EXPECT_STREQ(c, "");
    EXPECT_FALSE(QvStringEx::PStrToCStr(nullptr, c));
}

TEST(StringConvert, CopyBuffer)
{
    struct Case {
        const char* src;
        u32 n;
        bool result;
        const char* expected;
    };
    // n counts text bytes without the NUL, so the target needs n + 1. False reports that the
    // source was longer and has been cut. A null source answers true, and what it leaves in the
    // target is not checked.
    const Case cases[] = {
        {"abc", 3, true, "abc"},  {"abc", 10, true, "abc"}, {"abcd", 3, false, "abc"},
        {"", 0, true, ""},        {"a", 0, false, ""},      {nullptr, 4, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src != nullptr ? c.src : "(null)");
        char dst[16];
        std::memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(QvStringEx::CopyBuffer(dst, c.src, c.n), c.result);
        if (c.expected != nullptr) {
            EXPECT_STREQ(dst, c.expected);
            // Nothing written behind the n + 1 bytes.
            EXPECT_EQ(dst[c.n + 1], 'Z');
        }
    }
    EXPECT_FALSE(QvStringEx::CopyBuffer(nullptr, "a", 4));
}

// --- Comparison ----------------------------------------------------------------

namespace {

struct CompareCase {
    const char* own;
    const char* other;
    // 0 compares the texts to their end; otherwise at most this many characters.
    u32 count;
    // Character index into the own text; the other text is compared from its beginning.
    u32 start;
    i32 exact;
    i32 noCase;
};

// Exact order goes by code point, so U+FFFF comes before U+10000. Without case U+00B5 equals
// U+03BC and U+212A equals k, but U+0130 does not equal i. For "xxABC" from 2 against "abc" the
// exact result is -1, as A lies below a, and the other is 0. A non-empty own text stays above an
// empty one even with a start past its end.
const CompareCase kCompareCases[] = {
    {"", "", 0, 0, 0, 0},
    {"", "a", 0, 0, -1, -1},
    {"a", "", 0, 0, 1, 1},
    {"abc", "abc", 0, 0, 0, 0},
    {"abc", "abd", 0, 0, -1, -1},
    {"abc", "ab", 0, 0, 1, 1},
    {"ab", "abc", 0, 0, -1, -1},
    {"a", "z", 0, 0, -1, -1},  // -1, not the difference
    {"z", "a", 0, 0, 1, 1},
    {"Z", "a", 0, 0, -1, 1},
    {"ABC", "abc", 0, 0, -1, 0},
    {"abc", "ABD", 0, 0, 1, -1},
    // Count.
    {"abX", "abY", 2, 0, 0, 0},
    {"abX", "abY", 3, 0, -1, -1},
    {"ab", "abc", 2, 0, 0, 0},
    {"abc", "ab", 3, 0, 1, 1},
    {"abc", "ABC", 3, 0, 1, 0},
    // Start.
    {"xxabc", "abc", 0, 2, 0, 0},
    {"xxabc", "abc", 0, 3, 1, 1},
    {"xxabc", "ab", 2, 2, 0, 0},
    {"xxABC", "abc", 0, 2, -1, 0},
    {"abc", "abc", 0, 3, -1, -1},
    {"abc", "abc", 0, 99, -1, -1},
    {"abc", "", 0, 99, 1, 1},
    // Non-ASCII: code points, character counts and positions.
    {"\u00e9", "f", 0, 0, 1, 1},
    {"a\u00e9b", "a\u00e9c", 0, 0, -1, -1},
    {"\u00ff", "\u0100", 0, 0, -1, -1},
    {"\uffff", "\U00010000", 0, 0, -1, -1},
    {"\u00e9\u00e9X", "\u00e9\u00e9Y", 2, 0, 0, 0},
    {"\u00e9\u20acabc", "abc", 0, 2, 0, 0},
    {"\u00e9\u20acabc", "bc", 0, 3, 0, 0},
    {"XX\u00c4bc", "\u00e4B", 2, 2, -1, 0},
    {"\u00c4BC", "\u00e4bc", 0, 0, -1, 0},
    {"\u00b5", "\u03bc", 0, 0, -1, 0},
    {"\u212a", "k", 0, 0, 1, 0},
    {"\u0130", "i", 0, 0, 1, 1},
    {"\u1e9e", "\u00df", 0, 0, 1, 1},
    {"\u0391\u03a3", "\u03b1\u03c3", 0, 0, -1, 0},
    // A byte that begins no character ends the text, whatever follows it.
    {"ab\x80x", "ab", 0, 0, 0, 0},
    {"ab\x80x", "ab\x80y", 0, 0, 0, 0},
    {"ab\x80", "abc", 0, 0, -1, -1},
    {"abc", "ab\x80", 0, 0, 1, 1},
    {"ab\xC3", "ab", 0, 0, 0, 0},
};

}  // namespace

TEST(StringCompare, Table)
{
    for (const CompareCase& c : kCompareCases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.own) << " vs " << testing::PrintToString(c.other)
                                        << " count " << c.count << " start " << c.start);
        const QvStringEx own(c.own);
        const QvStringEx other(c.other);
        EXPECT_EQ(own.Compare(other, c.count, c.start), c.exact);
        EXPECT_EQ(own.CompareNoCase(other, c.count, c.start), c.noCase);
    }
}

TEST(StringCompare, NoBufferEqualsEmpty)
{
    // One string is default-built and has no buffer, the other is built from an empty text; they
    // must compare as equal in both directions.
    const QvStringEx none;
    const QvStringEx empty("");
    EXPECT_EQ(none.Compare(empty), 0);
    EXPECT_EQ(empty.Compare(none), 0);
    EXPECT_EQ(none.CompareNoCase(empty), 0);
    EXPECT_EQ(empty.CompareNoCase(none), 0);
    EXPECT_EQ(none.Compare(QvStringEx("a")), -1);
    EXPECT_EQ(QvStringEx("a").Compare(none), 1);
    EXPECT_TRUE(QvStringEx() == "");
    EXPECT_TRUE(empty == "");
}

TEST(StringCompare, EqualityOperator)
{
    EXPECT_TRUE(QvStringEx("abc") == "abc");
    EXPECT_FALSE(QvStringEx("abc") == "ABC");
    EXPECT_FALSE(QvStringEx("abc") == "ab");
    EXPECT_FALSE(QvStringEx("ab") == "abc");
    EXPECT_TRUE(QvStringEx(kMixed) == kMixed);
    EXPECT_FALSE(QvStringEx("") == "a");
}

TEST(StringCompare, LongEqualPrefixes)
{
    // Long texts that differ only near the end, in the last character, or in length.
    const std::string base = Bytes(1000);
    const QvStringEx a(base.c_str());
    EXPECT_EQ(a.Compare(QvStringEx(base.c_str())), 0);
    // The character at index 999 of base is 'l' (999 = 38 * 26 + 11), which lies below both '~'
    // and U+00E9, so a sorts first.
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 999) + "~").c_str())), -1);
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 999) + "\u00e9").c_str())), -1);
    EXPECT_EQ(a.Compare(QvStringEx((base + "x").c_str())), -1);
    EXPECT_EQ(a.Compare(QvStringEx(base.substr(0, 999).c_str())), 1);
    // 0x80 ends the other text after 500 characters, which makes a the longer one. In the next
    // check both sides end there, so what follows 0x80 plays no part.
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 500) + "\x80" + base.substr(501)).c_str())), 1);
    EXPECT_EQ(QvStringEx((base.substr(0, 500) + "\x80" + "x").c_str()).Compare(QvStringEx(base.substr(0, 500).c_str())), 0);
}

// --- Search ----------------------------------------------------------------------

namespace {

struct FindCase {
    const char* hay;
    const char* needle;
    // Where the search begins, as a character index; expected uses the same unit, with -1 for no
    // match.
    u32 start;
    i32 expected;
};

// "aaab" has to find "aab" at 1, so after a partial match the search goes on from the next
// character and not behind the compared ones. An empty needle is not found. A needle ends at a
// byte that begins no character, so "ab" followed by 0x80 is searched as "ab".
const FindCase kFindCases[] = {
    {"hello world", "o", 0, 4},
    {"hello world", "o", 4, 4},
    {"hello world", "o", 5, 7},
    {"hello world", "o", 8, -1},
    {"hello world", "world", 0, 6},
    {"hello world", "worlds", 0, -1},
    {"hello world", "", 0, -1},
    {"hello world", "d", 10, 10},
    {"hello world", "d", 11, -1},
    {"hello world", "d", 1000, -1},
    {"hello", "lo", 3, 3},
    {"hello", "lo", 4, -1},
    {"aaab", "aab", 0, 1},
    {"abc", "abc", 0, 0},
    {"abc", "abcd", 0, -1},
    {"", "a", 0, -1},
    {"abc", "\u00e9", 0, -1},
    {"abcabc", "ca", 0, 2},
    // Non-ASCII: the result is a character index.
    {"\u00e9t\u00e9 \u00e9t\u00e9", "t", 0, 1},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "t", 2, 5},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "\u00e9", 1, 2},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "\u00e9t\u00e9", 1, 4},
    {"\u20ac\U0001F600x", "x", 0, 2},
    {"a\u00e9b", "b", 0, 2},
    {"a\u00e9b", "\u00e9b", 0, 1},
    {"\u00e9\u00e9", "\u00e9\u00e9\u00e9", 0, -1},
    {"\u00e9\u00e9\u00e9", "\u00e9\u00e9", 2, -1},
    // Bytes that begin no character.
    {"ab\x80"
     "cd",
     "cd", 0, -1},
    {"ab\x80"
     "cd",
     "b", 0, 1},
    {"abX", "ab\x80", 0, 0},
    {"ab\xC3", "b", 0, 1},
};

// The same search with one three-byte character in front of the haystack:
// every position moves by one.
std::string Prefixed(const char* text)
{
    return std::string("\u20ac") + text;
}

}  // namespace

TEST(StringFind, Table)
{
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " find "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        const QvStringEx hay(c.hay);
        EXPECT_EQ(hay.Find(c.needle, c.start), c.expected);
        // Both searches share one expectation, so a row whose needle also occurs in another case
        // at an earlier place does not belong in this table.
        EXPECT_EQ(hay.FindNoCase(c.needle, c.start), c.expected);

        // The same answers whether or not the text holds non-ASCII characters.
        const QvStringEx prefixed(Prefixed(c.hay).c_str());
        // -1 must stay -1, while a found index and the start both move by the one character in
        // front.
        const i32 moved = c.expected < 0 ? -1 : c.expected + 1;
        EXPECT_EQ(prefixed.Find(c.needle, c.start + 1), moved) << "prefixed";
        EXPECT_EQ(prefixed.FindNoCase(c.needle, c.start + 1), moved) << "prefixed";
        // And with one behind it, where that cannot make a new match: only
        // for texts made wholly of characters.
        const QvStringEx suffixed((std::string(c.hay) + "\u00e9").c_str());
        const bool wholeText = QvStringEx(Wide(QvStringEx(c.hay)).c_str()) == c.hay;
        // A needle that contains the appended character could match it: U+00E9 is absent from
        // "abc" but would be found at 3 with the suffix.
        if (wholeText && std::strstr(c.needle, "\u00e9") == nullptr) {
            EXPECT_EQ(suffixed.Find(c.needle, c.start), c.expected) << "suffixed";
            EXPECT_EQ(suffixed.FindNoCase(c.needle, c.start), c.expected) << "suffixed";
        }
    }
    EXPECT_EQ(QvStringEx().Find("a"), -1);
    EXPECT_EQ(QvStringEx().FindNoCase("a"), -1);
}

TEST(StringFind, NoCase)
{
    // Letters match one to one, so U+00DF does not match SS. The matched text may differ in byte
    // length from the needle: K and U+212A take 4 bytes, "kk" takes 2. '@' and '`' are 0x20 apart
    // like A and a but are no letters, so they must not match.
    const FindCase cases[] = {
        {"Hello World", "WORLD", 0, 6},
        {"Hello World", "world", 7, -1},
        {"\u00c4rger \u00e4RGER", "\u00e4rger", 1, 6},
        {"\u00c4rger \u00e4RGER", "\u00c4RGER", 0, 0},
        {"stra\u00dfe", "STRASSE", 0, -1},
        {"K\u212a", "kk", 0, 0},
        {"x\u212a", "K", 0, 1},
        {"\u00b5s", "\u03bcS", 0, 0},
        {"a\u0130b", "ib", 0, -1},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "xyz", 0, 23},
        {"abcdefghijklmnopqrstuvwxyz", "XYZ", 0, 23},
        {"[\\]^_`", "`", 0, 5},
        {"@", "`", 0, -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hay << " find " << c.needle << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).FindNoCase(c.needle, c.start), c.expected);
        EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).FindNoCase(c.needle, c.start + 1),
                  c.expected < 0 ? -1 : c.expected + 1);
    }
}

TEST(StringFind, LongHaystack)
{
    // The needle near the end of a long text, and absent.
    std::string hay = Bytes(100000);
    // Replacing six bytes keeps the length at 100000, so the needle sits at 99990 with four bytes
    // behind it.
    hay.replace(99990, 6, "needle");
    const QvStringEx s(hay.c_str());
    EXPECT_EQ(s.Find("needle"), 99990);
    EXPECT_EQ(s.Find("needlf"), -1);
    EXPECT_EQ(s.Find("needle", 99990), 99990);
    EXPECT_EQ(s.Find("needle", 99991), -1);
    EXPECT_EQ(s.ReverseFind("needle"), 99990);
    const QvStringEx wide((std::string("\u00e9") + hay).c_str());
    EXPECT_EQ(wide.Find("needle"), 99991);
    EXPECT_EQ(wide.FindNoCase("NEEDLE"), 99991);
    EXPECT_EQ(wide.ReverseFind("needle"), 99991);
}

TEST(StringFind, ReverseFind)
{
    struct Case {
        const char* hay;
        const char* needle;
        // The last index at which a match may begin, or -1 for the end of the text. With "abcabc",
        // 3 finds the second "abc" and 2 falls back to the first; for "bc", 6, the length, finds
        // nothing.
        i32 start;
        i32 expected;
    };
    const Case cases[] = {
        {"abcabc", "abc", -1, 3},
        {"abcabc", "abc", 3, 3},
        {"abcabc", "abc", 2, 0},
        {"abcabc", "abc", 0, 0},
        {"abcabc", "bc", 4, 4},
        {"abcabc", "bc", 5, 4},
        {"abcabc", "bc", 6, -1},
        {"abcabc", "bc", 0, -1},
        {"abcabc", "x", -1, -1},
        {"abc", "abc", -1, 0},
        {"x", "xy", -1, -1},
        {"abc", "", -1, -1},
        {"", "a", -1, -1},
        {"\u00e9a\u00e9a", "\u00e9", -1, 2},
        {"\u00e9a\u00e9a", "a", -1, 3},
        {"\u00e9a\u00e9a", "a", 2, 1},
        {"a\u20acb\u20acb", "\u20acb", -1, 3},
        {"a\u20acb\u20acb", "\u20acb", 2, 1},
        {"\U0001F600\U0001F600", "\U0001F600", -1, 1},
        {"ab\x80"
         "ab",
         "ab", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " rfind "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).ReverseFind(c.needle, c.start), c.expected);
        // -1 is left out because adding 1 would turn it into index 0 instead of moving it.
        if (c.start >= 0) {
            const i32 moved = c.expected < 0 ? -1 : c.expected + 1;
            EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).ReverseFind(c.needle, c.start + 1), moved) << "prefixed";
        }
    }
    EXPECT_EQ(QvStringEx().ReverseFind("a"), -1);
}

TEST(StringFind, Characters)
{
    const QvStringEx s("a\u00e9b\u00e9a");
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9)), 1);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 2), 3);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 4), -1);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 100), -1);
    EXPECT_EQ(s.Find('b'), 2);
    EXPECT_EQ(s.Find('a', 1), 4);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9)), 3);
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9), 2), 1);
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9), 0), -1);
    EXPECT_EQ(s.ReverseFind('a'), 4);
    EXPECT_EQ(s.ReverseFind('a', 3), 0);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    // A char from 0x80 up matches nothing, not even the same raw byte.
    EXPECT_EQ(s.Find(static_cast<char>(0xE9)), -1);
    // 0xC3 is the first UTF-8 byte of U+00E9 in this text, so a plain byte search would find it
    // where no such character exists.
    EXPECT_EQ(s.Find(static_cast<char>(0xC3)), -1);
    EXPECT_EQ(s.ReverseFind(static_cast<char>(0xA9)), -1);

    const QvStringEx ascii("path/to/file");
    EXPECT_EQ(ascii.Find('/'), 4);
    EXPECT_EQ(ascii.Find('/', 5), 7);
    EXPECT_EQ(ascii.ReverseFind('/'), 7);
    EXPECT_EQ(ascii.ReverseFind('/', 6), 4);
    EXPECT_EQ(ascii.Find(L'/'), 4);
    EXPECT_EQ(ascii.Find(static_cast<wchar_t>(0x20AC)), -1);

    const QvStringEx emoji("\U0001F600x\U0001F600");
    EXPECT_EQ(emoji.Find(static_cast<wchar_t>(0x1F600), 1), 2);
    EXPECT_EQ(emoji.ReverseFind(static_cast<wchar_t>(0x1F600), 1), 0);
    EXPECT_EQ(QvStringEx().Find('a'), -1);
    EXPECT_EQ(QvStringEx().ReverseFind('a'), -1);
}

TEST(StringFind, FindOneOf)
{
    // The result is the earliest position in the text, not that of the first entry of the set:
    // with "dw" the 'w' at 7 wins over the 'd' at 11.
    const FindCase cases[] = {
        {"hello, world", ",;", 0, 5},
        {"hello, world", ",;", 6, -1},
        {"hello, world", "dw", 0, 7},
        {"hello, world", "", 0, -1},
        {"hello", "o", 5, -1},
        {"ab\u00e9c\u20ac", "\u20ac\u00e9", 0, 2},
        {"ab\u00e9c\u20ac", "\u20ac\u00e9", 3, 4},
        {"ab\u00e9c\u20ac", "c", 0, 3},
        {"ab\x80"
         "c",
         "c", 0, -1},
        {"", "a", 0, -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " one of "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).FindOneOf(c.needle, c.start), c.expected);
        EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).FindOneOf(c.needle, c.start + 1),
                  c.expected < 0 ? -1 : c.expected + 1);
    }
}

// --- Substrings and edits -----------------------------------------------------

TEST(StringEdit, Substrings)
{
    struct Case {
        const char* op;
        u32 a;
        u32 b;
        const char* ascii;
        const char* mixed;
    };
    // On "abcdef" and on a text of the same six characters in one to four bytes.
    const char* mixed = "a\u00e9c\u20ace\U0001F600";
    // Right skips a characters and returns the rest, so Right(2) gives "cdef", while FromRight(2)
    // gives the last two, "ef". Right(0) is therefore the whole text and FromRight(0) is empty.
    // Numbers past the end are cut to it and are no error.
    const Case cases[] = {
        {"Left", 2, 0, "ab", "a\u00e9"},
        {"Left", 0, 0, "", ""},
        {"Left", 6, 0, "abcdef", mixed},
        {"Left", 99, 0, "abcdef", mixed},
        {"Right", 2, 0, "cdef", "c\u20ace\U0001F600"},
        {"Right", 0, 0, "abcdef", mixed},
        {"Right", 5, 0, "f", "\U0001F600"},
        {"Right", 6, 0, "", ""},
        {"Right", 99, 0, "", ""},
        {"FromRight", 2, 0, "ef", "e\U0001F600"},
        {"FromRight", 0, 0, "", ""},
        {"FromRight", 6, 0, "abcdef", mixed},
        {"FromRight", 99, 0, "abcdef", mixed},
        {"Sub", 2, 3, "cde", "c\u20ace"},
        {"Sub", 0, 1, "a", "a"},
        {"Sub", 4, 100, "ef", "e\U0001F600"},
        {"Sub", 1, 0, "", ""},
        {"Sub", 6, 1, "", ""},
        {"Sub", 99, 1, "", ""},
    };
    for (const Case& c : cases) {
        for (bool useMixed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.op << "(" << c.a << ", " << c.b << ") on "
                                            << (useMixed ? "mixed" : "ascii"));
            const QvStringEx s(useMixed ? mixed : "abcdef");
            QvStringEx result;
            // Converted because == on two const char* would compare addresses and not the names.
            const std::string op = c.op;
            if (op == "Left")
                result = s.Left(c.a);
            else if (op == "Right")
                result = s.Right(c.a);
            else if (op == "FromRight")
                result = s.FromRight(c.a);
            else
                result = s.Sub(c.a, c.b);
            const char* expected = useMixed ? c.mixed : c.ascii;
            ExpectText(result, expected, QvStringEx(expected).LengthChars());
            EXPECT_EQ(Text(s), useMixed ? mixed : "abcdef");
        }
    }
    EXPECT_TRUE(QvStringEx().Left(3).IsEmpty());
    EXPECT_TRUE(QvStringEx().Right(0).IsEmpty());
    EXPECT_TRUE(QvStringEx().FromRight(3).IsEmpty());
    EXPECT_TRUE(QvStringEx().Sub(0, 3).IsEmpty());
}

TEST(StringEdit, Trunc)
{
    struct Case {
        const char* text;
        u32 n;
        bool result;
        const char* expected;
        u32 chars;
    };
    // True means that something was cut: n equal to the length answers false. n counts characters,
    // so 2 keeps the three bytes of "a" and U+00E9.
    const Case cases[] = {
        {"abcdef", 3, true, "abc", 3},
        {"abcdef", 0, true, "", 0},
        {"abcdef", 6, false, "abcdef", 6},
        {"abcdef", 10, false, "abcdef", 6},
        {"a\u00e9\u20ac\U0001F600", 2, true, "a\u00e9", 2},
        {"a\u00e9\u20ac\U0001F600", 3, true, "a\u00e9\u20ac", 3},
        {"", 0, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " Trunc(" << c.n << ")");
        QvStringEx s(c.text);
        EXPECT_EQ(s.Trunc(c.n), c.result);
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx none;
    EXPECT_FALSE(none.Trunc(0));
}

TEST(StringEdit, TruncEllipse)
{
    struct Case {
        const char* text;
        u32 n;
        bool result;
        const char* expected;
    };
    // n is the length of the result including the three dots, so 6 keeps three characters. At
    // least one character must remain, so 3 is refused. A text of exactly n characters is
    // shortened too: 8 of 8 gives "abcde...", and 9 leaves it alone.
    const Case cases[] = {
        {"abcdefgh", 6, true, "abc..."},
        {"abcdefgh", 8, true, "abcde..."},
        {"abcdefgh", 9, false, "abcdefgh"},
        {"abcdefgh", 4, true, "a..."},
        {"abcdefgh", 3, false, "abcdefgh"},
        {"abcdefgh", 0, false, "abcdefgh"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 4, true, "\u00e9..."},
        {"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", 5, true, "\u20ac\u20ac..."},
        {"abc", 4, false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " TruncEllipse(" << c.n << ")");
        QvStringEx s(c.text);
        EXPECT_EQ(s.TruncEllipse(c.n), c.result);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, TruncAtCharacter)
{
    struct Case {
        bool last;
        const char* text;
        char c;
        bool keep;
        // The length in characters after the cut, or -1 when c does not occur and the text stays.
        // Keeping the character adds one: "a/b/c" cut at the last slash gives 3 without it and 4
        // with it.
        i32 result;
        const char* expected;
    };
    const Case cases[] = {
        {false, "a/b/c", '/', false, 1, "a"},
        {false, "a/b/c", '/', true, 2, "a/"},
        {true, "a/b/c", '/', false, 3, "a/b"},
        {true, "a/b/c", '/', true, 4, "a/b/"},
        {false, "abc", '/', false, -1, "abc"},
        {true, "abc", '/', true, -1, "abc"},
        {false, "/abc", '/', false, 0, ""},
        {true, "abc/", '/', true, 4, "abc/"},
        {true, "abc/", '/', false, 3, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.last ? "TruncFromLastChar " : "TruncAtFirstChar ") << c.text
                                        << " keep " << c.keep);
        QvStringEx s(c.text);
        EXPECT_EQ(c.last ? s.TruncFromLastChar(c.c, c.keep) : s.TruncAtFirstChar(c.c, c.keep), c.result);
        ExpectText(s, c.expected, static_cast<u32>(std::strlen(c.expected)));
    }
    // Cutting a text with non-ASCII characters before the cut.
    QvStringEx s("\u00e9t\u00e9/\u20ac/x");
    // The last slash is character 5 but byte 9, so the cut must translate the index before it
    // shortens the text.
    s.TruncFromLastChar('/', false);
    ExpectText(s, "\u00e9t\u00e9/\u20ac", 5);
    s.TruncAtFirstChar('/', true);
    ExpectText(s, "\u00e9t\u00e9/", 4);
}

TEST(StringEdit, TrimWhitespace)
{
    struct Case {
        const char* text;
        u32 result;
        const char* expected;
    };
    // Space, tab, CR and LF are removed at both ends, but form feed and vertical tab stay,
    // although IsSpace accepts them. White space inside the text stays as well, and the result is
    // the remaining number of characters.
    const Case cases[] = {
        {" \ta b\r\n", 3, "a b"},
        {"\fa ", 2, "\fa"},
        {"\va\v", 3, "\va\v"},
        {"   ", 0, ""},
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"\n\u00e9 \u20ac\t", 3, "\u00e9 \u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        QvStringEx s(c.text);
        EXPECT_EQ(s.TrimWhitespace(), c.result);
        ExpectText(s, c.expected, c.result);
    }
}

TEST(StringEdit, TrimSets)
{
    struct Case {
        const char* text;
        const char* set;
        const char* left;
        const char* right;
    };
    // The set is a list of characters in any order and not a prefix to match: "yx" removes "xy" in
    // front. Non-ASCII members are matched as whole characters, and an empty set removes nothing.
    const Case cases[] = {
        {"xxabcxx", "x", "abcxx", "xxabc"},
        {"xyabcyx", "yx", "abcyx", "xyabc"},
        {"abc", "", "abc", "abc"},
        {"xxx", "x", "", ""},
        {"\u00e9\u00e9a\u00e9", "\u00e9", "a\u00e9", "\u00e9\u00e9a"},
        {"\u20ac a \u20ac", "\u20ac ", "a \u20ac", "\u20ac a"},
        {"", "x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " trim " << c.set);
        QvStringEx left(c.text);
        const u32 leftChars = QvStringEx(c.left).LengthChars();
        EXPECT_EQ(left.TrimLeft(c.set), leftChars);
        ExpectText(left, c.left, leftChars);
        QvStringEx right(c.text);
        const u32 rightChars = QvStringEx(c.right).LengthChars();
        EXPECT_EQ(right.TrimRight(c.set), rightChars);
        ExpectText(right, c.right, rightChars);
    }
}

TEST(StringEdit, Filter)
{
    struct Case {
        const char* text;
        const wchar_t* set;
        wchar_t replacement;
        bool result;
        const char* expected;
    };
    // A replacement of 0 deletes the matches, another one takes their place even if its encoding
    // is longer or shorter. The result tells whether anything matched; a null set matches nothing.
    const Case cases[] = {
        {"a-b_c", L"-_", L' ', true, "a b c"},
        {"a-b_c", L"-_", 0, true, "abc"},
        {"abc", L"-_", L' ', false, "abc"},
        {"a-b", L"-", 0x20AC, true, "a\u20acb"},
        {"\u00e9x\u00e9", L"\u00e9", 0, true, "x"},
        {"\u00e9x\u00e9", L"\u00e9", L'e', true, "exe"},
        {"a\U0001F600b", L"\U0001F600", L'?', true, "a?b"},
        {"abc", nullptr, L'x', false, "abc"},
        {"", L"a", L'x', false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QvStringEx s(c.text);
        EXPECT_EQ(s.Filter(c.set, c.replacement), c.result);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
    QvStringEx none;
    EXPECT_FALSE(none.Filter(L"a", L'b'));
}

TEST(StringEdit, FilterEscChars)
{
    struct Case {
        const char* text;
        bool escape;
        const wchar_t* set;
        const char* expected;
    };
    // Unescaping reads up to four hex digits after %, so "%0041F" gives A and then F, and a %
    // without a digit stays; a code of 0 adds nothing. Escaping writes at least four lower-case
    // digits and treats % itself as part of the set. With a null set the text is unescaped even if
    // escape is true.
    const Case cases[] = {
        // Unescaping.
        {"a%0041b", false, nullptr, "aAb"},
        {"50%", false, nullptr, "50%"},
        {"%zz", false, nullptr, "%zz"},
        {"%41", false, nullptr, "A"},
        {"%4a%4A", false, nullptr, "JJ"},
        {"%e9", false, nullptr, "\u00e9"},
        {"%00E9t%00e9", false, nullptr, "\u00e9t\u00e9"},
        {"%20ACx", false, nullptr, "\u20acx"},
        {"%0041F", false, nullptr, "AF"},
        {"%%41", false, nullptr, "%A"},
        {"a%g1", false, nullptr, "a%g1"},
        {"\u00e9%2f\u20ac", false, nullptr, "\u00e9/\u20ac"},
        {"%0000x", false, nullptr, "x"},
        {"", false, nullptr, ""},
        {"a%0041b", false, L"A", "aAb"},
        {"a%0041b", true, nullptr, "aAb"},
        // Escaping.
        {"a b/c%", true, L"/ ", "a%0020b%002fc%0025"},
        {"%", true, L"", "%0025"},
        {"\u00e9t\u00e9", true, L"\u00e9", "%00e9t%00e9"},
        {"x\u20acy", true, L"\u20ac", "x%20acy"},
        {"\U0001F600", true, L"\U0001F600", "%1f600"},
        {"plain", true, L"#", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << (c.escape ? " escape" : " unescape"));
        QvStringEx s(c.text);
        s.FilterEscChars(c.escape, c.set);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, FixCRLF)
{
    struct Case {
        const char* text;
        int mode;
        const char* expected;
    };
    const char* sample = "a\rb\nc\r\nd";
    // Modes 0, 1 and 2 write CR, LF and CRLF, and the other values tried remove the breaks. CR
    // directly followed by LF is one break, while LF followed by CR is two, so that input becomes
    // two CRLF pairs in mode 2.
    const Case cases[] = {
        {sample, 0, "a\rb\rc\rd"},
        {sample, 1, "a\nb\nc\nd"},
        {sample, 2, "a\r\nb\r\nc\r\nd"},
        {sample, 3, "abcd"},
        {sample, 7, "abcd"},
        {sample, -1, "abcd"},
        {"\n\r", 2, "\r\n\r\n"},
        {"\r\r\n", 1, "\n\n"},
        {"\r\n\r\n", 0, "\r\r"},
        {"end\r", 2, "end\r\n"},
        {"\u00e9\n\u20ac", 2, "\u00e9\r\n\u20ac"},
        {"none", 2, "none"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " mode " << c.mode);
        QvStringEx s(c.text);
        s.FixCRLF(c.mode);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, ToLower)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The mapping is character by character and can change the byte length: U+212A takes three
    // bytes and k one. U+0130 and U+10400 are left as they are, and a byte that begins no
    // character cuts the result.
    const Case cases[] = {
        {"", ""},
        {"\u00c0B", "\u00e0b"},
        {"ABC xyz 123", "abc xyz 123"},
        {"\u00b5", "\u03bc"},
        {"\u212a", "k"},
        {"\u0130", "\u0130"},
        {"\u0391\u03a3\u0416", "\u03b1\u03c3\u0436"},
        {"\U0001F600A", "\U0001F600a"},
        {"\U00010400", "\U00010400"},
        {"AB\x80"
         "CD",
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx s(c.text);
        const QvStringEx lower = s.ToLower();
        ExpectText(lower, c.expected, QvStringEx(c.expected).LengthChars());
        EXPECT_EQ(Text(s), c.text);
    }
}

TEST(StringEdit, XMLEscape)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Five characters get named entities; '-', tab, LF and CR become numeric ones. The other
    // control characters tried below 0x20 are dropped (form feed, 0x01 and 0x1F), while 0x7F and
    // non-ASCII characters pass unchanged.
    const Case cases[] = {
        {"a<b&c-d\t", "a&lt;b&amp;c&#x2D;d&#x09;"},
        {"\"'", "&quot;&apos;"},
        {">", "&gt;"},
        {"\n\r", "&#x0A;&#x0D;"},
        {"a\fb\x01\x1f", "ab"},
        {"\x7f", "\x7f"},
        {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx escaped = QvStringEx(c.text).XMLEscape();
        ExpectText(escaped, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, ToBase64)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The UTF-8 bytes are encoded, three to each group of four, with = filling the last group:
    // U+00E9 is C3 A9 and gives "w6k=". The literal with two question marks and > is split because
    // the three signs together form a trigraph in older C++ standards.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\u00e9", "w6k="},
        {"a\u20ac", "YeKCrA=="},
        {"Quorvel", "UXVvcnZlbA=="},
        {"?" "?>", "Pz8+"},
        {"???", "Pz8/"},
        // Every byte of the text counts, whether or not it begins a character.
        {"\xff\xff\xff", "////"},
        {"\x80", "gA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ExpectText(QvStringEx(c.text).ToBase64(), c.expected, static_cast<u32>(std::strlen(c.expected)));
    }
    // No line breaks in long output.
    const QvStringEx encoded = QvStringEx(Bytes(300).c_str()).ToBase64();
    EXPECT_EQ(encoded.LengthBytes(), 400u);
    EXPECT_EQ(Text(encoded).find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(QvStringEx().ToBase64().IsEmpty());
}

// --- Numbers and truth values -----------------------------------------------------

TEST(StringNumber, GetHexNum)
{
    struct Case {
        const char* text;
        u32 expected;
    };
    // The prefixes 0x and # and the suffix h are optional, and the rest must be one to eight hex
    // digits: "1A" is 1 * 16 + 10 = 26. Nine digits give 0 even with leading zeros, and so does a
    // stray character. Thus 0 can mean the number 0 or an unusable text.
    const Case cases[] = {
        {"0x1A", 26},
        {"0X1a", 26},
        {"#1A", 26},
        {"1Ah", 26},
        {"1ah", 26},
        {"1AH", 26},
        {"ff", 255},
        {"A", 10},
        {"0", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"12345678h", 0x12345678u},
        {"0x0000001A", 26},
        {"123456789", 0},
        {"0x123456789", 0},
        {"00000000F", 0},
        {"1Ag", 0},
        {"1h2", 0},
        {"1hh", 0},
        {"xA", 0},
        {"", 0},
        {"0x", 0},
        {"1A ", 0},
        {" 1A", 0},
        {"-1", 0},
        {"#", 0},
        {"#g", 0},
        {"g", 0},
        {"h", 0},
        {"\u00e9", 0},
        {"1A\u00e9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(QvStringEx(c.text).GetHexNum(), c.expected);
    }
    EXPECT_EQ(QvStringEx().GetHexNum(), 0u);
}

TEST(StringNumber, IntegerConversions)
{
    struct Case {
        const char* text;
        i32 asSigned;
        u32 asUnsigned;
    };
    // Base 16 applies if the text begins with 0x right away; otherwise decimal digits are read up
    // to the first other character, so " 0x10" gives 0 and "010" gives 10. Values out of range
    // stop at the limit. A minus sign in the unsigned result counts down from 2^32, so -5 gives
    // 4294967291, unless the digits alone exceed 32 bits.
    const Case cases[] = {
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"010", 10, 10},
        {"-5", -5, 4294967291u},
        {"-1", -1, 4294967295u},
        {"+7", 7, 7},
        {"  42abc", 42, 42},
        {"\t-12", -12, 4294967284u},
        {"1e3", 1, 1},
        {"", 0, 0},
        {"abc", 0, 0},
        {"0x", 0, 0},
        {"-0x10", 0, 0},
        {" 0x10", 0, 0},
        {"0xFFFFFFFF", INT_MAX, 0xFFFFFFFFu},
        {"0x7FFFFFFF", INT_MAX, 0x7FFFFFFFu},
        {"0x80000000", INT_MAX, 0x80000000u},
        {"0x1FFFFFFFF", INT_MAX, 0xFFFFFFFFu},
        {"2147483647", INT_MAX, 2147483647u},
        {"2147483648", INT_MAX, 2147483648u},
        {"-2147483648", INT_MIN, 2147483648u},
        {"-2147483649", INT_MIN, 2147483647u},
        {"4294967295", INT_MAX, 4294967295u},
        {"4294967296", INT_MAX, 4294967295u},
        {"99999999999999999999999", INT_MAX, 4294967295u},
        {"-99999999999", INT_MIN, 4294967295u},
        // Far beyond 64 bits too: no wrap-around back into range.
        {"18446744073709551616", INT_MAX, 4294967295u},
        {"-18446744073709551617", INT_MIN, 4294967295u},
        {"0x10000000000000001", INT_MAX, 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx s(c.text);
        EXPECT_EQ(static_cast<i32>(s), c.asSigned);
        // GetDecNum reads the 0x form too, despite its name, and must agree with the i32
        // conversion.
        EXPECT_EQ(s.GetDecNum(), c.asSigned);
        EXPECT_EQ(static_cast<u32>(s), c.asUnsigned);
    }
    EXPECT_EQ(QvStringEx().GetDecNum(), 0);
    EXPECT_EQ(static_cast<u32>(QvStringEx()), 0u);
}

TEST(StringNumber, Float)
{
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"1.5", 1.5f},
        {"-2.25e2", -225.0f},
        {"  3.25xyz", 3.25f},
        {"", 0.0f},
        {"abc", 0.0f},
        {"0.1", 0.1f},
        // Just above the midpoint between 1 and the next float: as a double it
        // is the midpoint itself, which then narrows to the even neighbour, 1.
        {"1.0000000596046447753906250001", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QvStringEx s(c.text);
        // Compared exactly and not with a tolerance: in the midpoint row a direct rounding to
        // float would give the next float above 1, which differs in the last bit.
        EXPECT_EQ(s.GetFloat(), c.expected);
        EXPECT_EQ(static_cast<float>(s), c.expected);
    }
    EXPECT_FLOAT_EQ(QvStringEx().GetFloat(), 0.0f);
}

TEST(StringNumber, TruthValue)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Five spellings count as true and must match the whole text with their case, so "true", "1 "
    // and "11" are false. Unlike in the integer conversions, leading space is not skipped.
    const Case cases[] = {
        {"True", true},   {"Yes", true},   {"Y", true},     {"T", true},    {"1", true},
        {"true", false},  {"yes", false},  {"1 ", false},   {" 1", false},  {"", false},
        {"TRUE", false},  {"Y ", false},   {"0", false},    {"Tr", false},  {"Yess", false},
        {"No", false},    {"y", false},    {"t", false},    {"11", false},  {"Truex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(static_cast<bool>(QvStringEx(c.text)), c.expected);
    }
    EXPECT_FALSE(static_cast<bool>(QvStringEx()));
}

// --- Formatting ---------------------------------------------------------------------

TEST(StringFormat, FormatSPrint)
{
    QvStringEx s("previous text");
    // The result counts bytes, 1 + 1 + 3 + 1 + 4 = 10, and U+00E9 makes the character count one
    // less. The old text is replaced, not extended.
    EXPECT_EQ(s.FormatSPrint("%d-%s-%04x", 5, "x\u00e9", 0xBEEFu), 10);
    ExpectText(s, "5-x\u00e9-beef", 9);
    EXPECT_EQ(s.FormatSPrint("%s", ""), 0);
    ExpectText(s, "", 0);

    QvStringEx none;
    EXPECT_EQ(none.FormatSPrint("%u", 42u), 2);
    ExpectText(none, "42", 2);
}

TEST(StringFormat, OutputIsBoundedByTheFormatLength)
{
    struct Case {
        const char* fmt;
        u32 kept;
    };
    // The text kept is at most 1023 bytes plus the length of the format string: 2 for "%s" gives
    // 1025, 5 gives 1028, 7 gives 1030.
    const Case cases[] = {{"%s", 1025}, {"abc%s", 1028}, {"%.4000s", 1030}};
    const std::string arg(5000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        QvStringEx s;
        const int result = s.FormatSPrint(c.fmt, arg.c_str());
        EXPECT_EQ(s.LengthBytes(), c.kept);
        EXPECT_EQ(s.LengthChars(), c.kept);
        char expected[6000];
        const int full = std::snprintf(expected, sizeof expected, c.fmt, arg.c_str());
        // As with snprintf, the result is the length the whole output would have had, so a value
        // above LengthBytes tells the caller that the text was cut.
        EXPECT_EQ(result, full);
        EXPECT_EQ(Text(s), std::string(expected, c.kept));
    }
}

TEST(StringFormat, ArgumentInsideOwnText)
{
    QvStringEx path("/usr/lib");
    // The argument points into the string being replaced, so the output must be built elsewhere
    // before the old text goes.
    path.FormatSPrint("%s/%s", static_cast<const char*>(path), "x");
    ExpectText(path, "/usr/lib/x", 10);

    // Formatting in place would overwrite the argument while it is read: the
    // block is made large enough that nothing has to grow.
    const std::string long900 = Bytes(900);
    QvStringEx big;
    std::strcpy(big.GetBuffer(4000), long900.c_str());
    EXPECT_EQ(big.FormatSPrint("<%s>", static_cast<const char*>(big)), 902);
    ExpectText(big, "<" + long900 + ">", 902);

    QvStringEx tail("0123456789");
    tail.FormatSPrint("%s|%s", static_cast<const char*>(tail) + 5, static_cast<const char*>(tail));
    ExpectText(tail, "56789|0123456789", 16);
}

TEST(StringFormat, FormatSPrintExAcceptsOneTextConversion)
{
    struct Case {
        const char* fmt;
        const char* arg;
        const char* expected;
    };
    // Exactly one %s is needed; flags, width and precision are allowed. %% is a literal percent
    // sign, so in "%%d %s %%n" the d and n are plain letters and take no argument.
    const Case cases[] = {
        {"x%sy%%", "ab", "xaby%"},
        {"%-10.3s", "abcdef", "abc       "},
        {"%5s", "ab", "   ab"},
        {"%.0s", "ab", ""},
        {"%%%s%%", "ab", "%ab%"},
        {"%s", "", ""},
        {"%s", "\u00e9\u20ac", "\u00e9\u20ac"},
        {"Name: %s.", "Quorvel", "Name: Quorvel."},
        {"%%d %s %%n", "x", "%d x %n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        QvStringEx s("keep");
        EXPECT_EQ(s.FormatSPrintEx(c.fmt, c.arg), static_cast<int>(std::strlen(c.expected)));
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }

    // The bound applies as for FormatSPrint.
    QvStringEx s;
    const std::string arg(5000, 'r');
    EXPECT_EQ(s.FormatSPrintEx("%s", arg.c_str()), 5000);
    EXPECT_EQ(s.LengthBytes(), 1025u);

    // The argument may be the string itself.
    QvStringEx self("me");
    // The text is read and replaced in one call, so "me" must survive until the output is
    // complete.
    self.FormatSPrintEx("<%s>", self);
    ExpectText(self, "<me>", 4);
}

TEST(StringFormat, FormatSPrintExRefusesOtherPatterns)
{
    // Refused are other conversions, a second argument, a width or precision taken from an
    // argument, length modifiers, a % at the end, very large widths and precisions, and formats
    // without any %s. In "100% %s" the space after % is a flag, so "% %" is not a literal percent
    // sign.
    const char* refused[] = {
        "%d", "%n", "%s%s", "%*s", "%", "abc", "", "%.*s", "%ls", "%x%s", "%s%", "%S", "%hs", "%s %d", "%p%s",
        "%s%n", "100% %s", "%2000000000s", "%.99999s",
    };
    for (const char* fmt : refused) {
        SCOPED_TRACE(fmt);
        QvStringEx s("keep");
        // -1 is distinct from a valid result of 0, which an empty output gives, and the text must
        // be kept.
        EXPECT_EQ(s.FormatSPrintEx(fmt, "arg"), -1);
        ExpectText(s, "keep", 4);
    }
    QvStringEx none;
    EXPECT_EQ(none.FormatSPrintEx("%d", "1"), -1);
    EXPECT_TRUE(none.IsEmpty());
}
