// Tests of QvStringEx: construction and assignment, and control of its
// buffer (allocation, growth tiers, handing the buffer out).
#include "QvStringEx.h"

#include "support/QvStringChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

// --- Construction and assignment ---------------------------------------------

TEST(StringConstruct, DefaultIsEmptyAndStillGivesText)
{
    QvStringEx s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.LengthChars(), 0u);
    EXPECT_EQ(s.GetBuffer(0), nullptr);  // no buffer yet
    // The conversion gives an empty text, not null, even while no buffer exists, so a fresh string
    // can go straight to functions that read C strings.
    const char* text = s;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    const unsigned char* utext = s;
    EXPECT_EQ(static_cast<const void*>(utext), static_cast<const void*>(static_cast<const char*>(s)));
    EXPECT_TRUE(s == "");
}

TEST(StringConstruct, NullTextsGiveEmpty)
{
    // The casts choose the overload: a bare nullptr would fit both the narrow and the wide
    // constructor and not compile.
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
        std::function<QvStringEx()> make;
        std::string bytes;
        u32 chars;
    };
    // Counts are in characters, so three euro signs give nine bytes but a count of 3. A NUL
    // repeated five times adds nothing, because the text ends at its first NUL; the fill rows
    // start from "old" to show that the former text is gone even then.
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
    // Same-width characters are written in place, so if a copy shared the block of a, the X or Y
    // would turn up in a as well.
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
    s = static_cast<const char*>(s);
    ExpectText(s, kMixed, 4);
}

TEST(StringConstruct, AssignTextFromInsideOwnBuffer)
{
    QvStringEx s("/usr/local/lib");
    // Skipping the five bytes of "/usr/" puts the source inside the block being assigned to, so
    // the copy must cope with the overlap or use a second block.
    s = static_cast<const char*>(s) + 5;
    ExpectText(s, "local/lib", 9);

    // A text long enough that the new block differs in size from the old.
    QvStringEx big(std::string(3000, 'a').append("tail").c_str());
    // The text has 3000 + 4 bytes; starting at 2996 leaves four letters a and "tail", eight bytes.
    // The old block has to stay alive until they are copied.
    big = static_cast<const char*>(big) + 2996;
    ExpectText(big, "aaaatail", 8);
}

TEST(StringConstruct, MoveLeavesUsableSource)
{
    QvStringEx a(kMixed);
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
        // The override compiles only while the base destructor is virtual; without that, deleting
        // through the base pointer would be undefined behaviour.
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
    // A second call is refused even for the same size: AllocBuffer serves a string without a block
    // and leaves an existing one, with its text, as it is.
    EXPECT_FALSE(s.AllocBuffer(10));
    QvStringEx t("abc");
    EXPECT_FALSE(t.AllocBuffer(100));
    ExpectText(t, "abc", 3);
}

TEST(StringBuffer, NewBlocksAreZeroFilled)
{
    QvStringEx s;
    ASSERT_TRUE(s.AllocBuffer(200));
    char* block = s.GetBuffer(200);
    ASSERT_NE(block, nullptr);
    for (u32 i = 0; i < 200; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;

    QvStringEx t("abc");
    ASSERT_TRUE(t.ExpandBuffer(500));
    block = t.GetBuffer(500);
    EXPECT_STREQ(block, "abc");
    // Starts at the old NUL: growth must also clear the bytes behind the copied text, or stale
    // bytes could follow a text written there without a terminator.
    for (u32 i = 3; i < 500; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(StringBuffer, CreateReplacesText)
{
    QvStringEx s("old text");
    // Unlike AllocBuffer, Create succeeds on a string that already has a block, and the old text
    // is lost.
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
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    s += "new";
    ExpectText(s, "new", 3);
}

TEST(StringBuffer, InitForgetsWithoutReleasing)
{
    QvStringEx s("abc");
    // The address must be saved before Init, which drops it without freeing; otherwise the block
    // would leak.
    char* block = s.GetBuffer(0);
    ASSERT_NE(block, nullptr);
    s.Init();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    // The block is still alive and now ours to release.
    EXPECT_STREQ(block, "abc");
    // delete[] pairs with new[], so the class must allocate its blocks with new char[] for this
    // release to be valid.
    delete[] block;
}

TEST(StringBuffer, GetBufferKeepsTextAndRecountsAfterWriting)
{
    QvStringEx s("abc");
    char* block = s.GetBuffer(100);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    // The whole of the n bytes may be written.
    std::memset(block, 'z', 99);
    // 99 letters and this NUL use up the 100 bytes asked for. The terminator has to be there
    // before the string is used again, because the counts are then taken anew from the text.
    block[99] = '\0';
    ExpectText(s, std::string(99, 'z'), 99);

    block = s.GetBuffer(10);  // smaller than the text: still the whole text
    std::strcpy(block, "x\u00e9\u20ac");
    ExpectText(s, "x\u00e9\u20ac", 3);

    QvStringEx t;
    // With no block yet, a request above 0 allocates one, whereas GetBuffer(0) gives null. Five
    // bytes hold "1234" and its NUL.
    block = t.GetBuffer(5);
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "1234");
    ExpectText(t, "1234", 4);
}

TEST(StringBuffer, CountsAreCachedUntilTheBufferIsHandedOut)
{
    QvStringEx s("abcdef");
    EXPECT_EQ(s.LengthBytes(), 6u);
    // Changing the text behind the string's back is not seen...
    const_cast<char*>(static_cast<const char*>(s))[3] = '\0';
    EXPECT_EQ(s.LengthBytes(), 6u);
    // ...until the buffer is handed out for writing.
    static_cast<void>(s.GetBuffer(0));
    ExpectText(s, "abc", 3);
}

namespace {

// Capacity has no getter; it shows in whether the block moves. With a short
// text, ExpandBuffer(n) needs n + 1 bytes, so a block of C bytes stays for
// ExpandBuffer(C - 1) and is replaced for ExpandBuffer(C). A replacement is
// allocated while the old block is still held, so it has a new address.
bool BlockMoves(const std::function<void(QvStringEx&)>& setup, u32 n)
{
    // A fresh string for each probe keeps one expansion from affecting the next, since
    // ExpectCapacity calls this twice with the same setup.
    QvStringEx s;
    setup(s);
    const std::string before = Text(s);
    const char* block = s;
    EXPECT_TRUE(s.ExpandBuffer(n));
    EXPECT_EQ(Text(s), before);
    EXPECT_EQ(s.LengthBytes(), static_cast<u32>(before.size()));
    return static_cast<const char*>(s) != block;
}

void ExpectCapacity(const std::function<void(QvStringEx&)>& setup, u32 capacity)
{
    // The two probes bracket the size exactly. For 64, ExpandBuffer(63) needs 64 bytes and stays,
    // while ExpandBuffer(64) needs 65 and moves.
    EXPECT_FALSE(BlockMoves(setup, capacity - 1)) << "block smaller than " << capacity;
    EXPECT_TRUE(BlockMoves(setup, capacity)) << "block larger than " << capacity;
}

}  // namespace

TEST(StringBuffer, AllocationTiers)
{
    struct Case {
        u32 request;
        u32 block;
    };
    // One byte is added to the request for the NUL: 31 needs 32 and fits the smallest block, 32
    // needs 33 and takes 64. After 256 the next tier is 1024, with none of 512, and above 1024 the
    // block is exactly request + 1.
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
        ExpectCapacity(
            [&](QvStringEx& s) {
                s = thirty.c_str();
                // 30 bytes, the new one and the NUL come to 32, but the append asks for 33, one
                // more than that, so the block goes to 64.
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
    // Growth uses stricter limits than AllocBuffer: a need equal to a tier takes the next one, so
    // 64 gives 128. From 1024 on, 1024 spare bytes are added (2000 gives 3024), and from 10240 on,
    // 10240 (50000 gives 60240).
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
                // This growth makes the block under test; the probes in BlockMoves then expand it
                // once more to find its size.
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
    // 63 and the NUL fill the 64 bytes exactly, so the block stays; 64 is the first request that
    // moves it.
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
