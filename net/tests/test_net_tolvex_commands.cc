// The server commands of the Tolvex session, run through ProcessHump by
// answers over a fake server connection: what each handler stores in the
// request or tells the listener, how numbers and texts are read from the
// server's bytes, the result each leaves, the table's rows and the helpers
// that read lists of names.
#include "QvTolvexCommands.h"
#include "support/QvTolvexAnswerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// Exchange, session, listener and traces come from the base fixture; this class only gives the
// tests a suite name of their own.
class TolvexCommandsTest : public QvTolvexAnswerTest {};

TEST_F(TolvexCommandsTest, HandlersStoreWhatTheAnswerCarriesInTheRequest)
{
    // The humps of a case form one answer and are handled in order, and check sees only the
    // request's final state. Cases with two humps therefore show whether the later one overwrites,
    // appends to or keeps what the earlier stored.
    const struct {
        const char* name;
        std::vector<AnswerHump> humps;
        std::function<void(const QvTolvexAnswer&)> check;
    } cases[] = {
        {"login",
         {{"TNDR", "LOGN", {{"USID", "7781"}, {"MGCK", "0123456789ABCDEF"}, {"GRPS", "Beta\0Dealer\0\0"s}}}},
         [](const QvTolvexAnswer& a) {
             EXPECT_EQ(a.string1, "7781");
             EXPECT_EQ(a.string2, "0123456789ABCDEF");
             // GRPS is a list, so its bytes are kept whole, inner NULs included. The s suffix is
             // needed on such literals, since a plain string literal would be cut at its first NUL
             // on conversion.
             EXPECT_EQ(a.buffer1, "Beta\0Dealer\0\0"s);
         }},
        {"login texts end at a NUL", {{"TNDR", "LOGN", {{"USID", "77\0 81"s}}}},
         [](const QvTolvexAnswer& a) {
             // Single texts stop at the first NUL, unlike lists. Attributes missing from the
             // answer leave their fields empty here.
             EXPECT_EQ(a.string1, "77");
             EXPECT_EQ(a.string2, "");
             EXPECT_EQ(a.buffer1, "");
         }},
        {"purchase order signed", {{"TSTR", "SRNG", {{"STRT", " -12"}, {"QNTY", "+40x7"}}}},
         [](const QvTolvexAnswer& a) {
             // Numbers are read from text: leading blanks are skipped, a sign is taken, and
             // reading stops at the first character that is no digit. " -12" becomes -12, held
             // unsigned as 0xFFFFFFF4, and "+40x7" becomes 40.
             EXPECT_EQ(a.value1, 0xFFFFFFF4u);
             EXPECT_EQ(a.value2, 40u);
         }},
        {"purchase order without digits or empty",
         {{"TSTR", "SRNG", {{"STRT", "5"}, {"QNTY", "6"}}}, {"TSTR", "SRNG", {{"STRT", "abc"}, {"QNTY", ""}}}},
         [](const QvTolvexAnswer& a) {
             // An attribute that is present but has no digits stores 0, replacing the 5 and 6 of
             // the first hump.
             EXPECT_EQ(a.value1, 0u);
             EXPECT_EQ(a.value2, 0u);
         }},
        {"purchase order absent keeps", {{"TSTR", "SRNG", {{"STRT", "\t5"}, {"QNTY", "6"}}}, {"TSTR", "SRNG", {}}},
         [](const QvTolvexAnswer& a) {
             // An absent attribute, by contrast, leaves the earlier value alone.
             EXPECT_EQ(a.value1, 5u);
             EXPECT_EQ(a.value2, 6u);
         }},
        {"purchase order held at the limits",
         {{"TSTR", "SRNG", {{"STRT", "99999999999"}, {"QNTY", "-2147483649"}}}},
         [](const QvTolvexAnswer& a) {
             // Values outside the signed 32-bit range are held at its ends. 99999999999 gives
             // 0x7FFFFFFF, and -2147483649, one below the minimum, gives 0x80000000.
             EXPECT_EQ(a.value1, 0x7FFFFFFFu);
             EXPECT_EQ(a.value2, 0x80000000u);
         }},
        {"locker list", {{"LCKR", "LIST", {{"TEXT", "a.tone\0"s}, {"ATTR", "3"}}}, {"LCKR", "LIST", {{"TEXT", "b\0"s}}}},
         [](const QvTolvexAnswer& a) {
             // Each hump appends its text to the buffer but sets the number anew, so the 3 of the
             // first hump does not survive.
             EXPECT_EQ(a.buffer1, "a.tone\0b\0"s);
             EXPECT_EQ(a.value1, 0u);  // the second has no ATTR
         }},
        {"locker list count", {{"LCKR", "LIST", {{"ATTR", " 12"}}}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(a.value1, 12u); }},
        {"tone count needs four bytes", {{"LCKR", "GETC", {{"TOTL", Le32(17)}}}, {"LCKR", "GETC", {{"TOTL", "\x09\0\0"s}}}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(a.value1, 17u); }},
        {"album",
         {{"CDFO", "AMCH",
           {{"QvID", "q1"}, {"ALBM", "Album"}, {"ARTS", "Artist"}, {"HURL", "https://q/a"}, {"TEXT", "t"},
            {"DATA", "d\0d"s}, {"TCKS", "k"}}}},
         [](const QvTolvexAnswer& a) {
             EXPECT_EQ(a.string1, "q1");
             EXPECT_EQ(a.string2, "Album");
             EXPECT_EQ(a.string3, "Artist");
             EXPECT_EQ(a.string4, "https://q/a");
             EXPECT_EQ(a.buffer1, "t");
             // DATA is copied by its length, so the NUL in its middle stays.
             EXPECT_EQ(a.buffer2, "d\0d"s);
             EXPECT_EQ(a.buffer3, "k");
         }},
        {"album by metadata, absent texts empty", {{"CDFO", "AMCH", {{"QvID", "q1"}}}, {"CDFO", "GTMD", {{"ALBM", "B"}}}},
         [](const QvTolvexAnswer& a) {
             // The second album replaces the first entirely, and its missing id empties the field
             // instead of leaving "q1" there.
             EXPECT_EQ(a.string1, "");
             EXPECT_EQ(a.string2, "B");
         }},
        {"two albums make a list",
         {{"CDFO", "MMCH", {{"ALBM", "A"}, {"QvID", "1"}, {"ARTS", "X"}}}, {"CDFO", "MMCH", {{"ALBM", "B"}, {"QvID", "2"}}}},
         [](const QvTolvexAnswer& a) {
             EXPECT_EQ(a.buffer1, "A\0B\0\0"s);
             // The literal is split because "\02" would be read as one octal escape, not as a NUL
             // followed by the digit 2.
             EXPECT_EQ(a.buffer2, "1\0" "2\0\0"s);
             // An album without an artist adds no entry, so the lists can differ in length and
             // equal positions need not belong to the same album.
             EXPECT_EQ(a.buffer3, "X\0\0"s);
         }},
        {"track", {{"CDFO", "TMCH", {{"DATA", "Track"}}}}, [](const QvTolvexAnswer& a) { EXPECT_EQ(a.string1, "Track"); }},
        {"track by id", {{"CDFO", "GTTK", {{"DATA", "Other"}}}}, [](const QvTolvexAnswer& a) { EXPECT_EQ(a.string1, "Other"); }},
        {"log count empty", {{"TSTR", "LGCT", {{"DATA", ""}}}}, [](const QvTolvexAnswer& a) {
             // Empty data counts as zero and succeeds. Data that is missing altogether is an
             // error, as the cases after the next one show.
             EXPECT_EQ(a.result, kQvOK);
             EXPECT_EQ(a.string1, "0");
         }},
        {"log count", {{"TSTR", "LGCT", {{"DATA", "12"}}}}, [](const QvTolvexAnswer& a) { EXPECT_EQ(a.string1, "12"); }},
        {"log count without data", {{"TSTR", "LGCT", {}}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(a.result, kQvTolvexErrBadHump); }},
        {"log count without data, refused", {{"TSTR", "LGCT", {}, 3}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(static_cast<u32>(a.result), 0x80003017u); }},
        {"tester software", {{"TSTR", "SOFT", {{"HURL", "https://q/soft"}}}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(a.string1, "https://q/soft"); }},
        {"data families append",
         {{"TSTR", "FIRM", {{"DATA", "a"}}}, {"TSTR", "LGGT", {{"DATA", "b"}}}, {"TSTR", "STAT", {{"DATA", "c"}}},
          {"TSTR", "UTGT", {{"DATA", "d\0"s}}}, {"LCKR", "XFER", {{"DATA", "e"}}}, {"DLOG", "RPRT", {{"DATA", "f"}}},
          {"TSTR", "FIRM", {}}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(a.buffer1, "abcd\0ef"s); }},
        {"an unknown pair keeps what was stored", {{"TNDR", "LOGN", {{"USID", "9"}}}, {"ZZZZ", "YYYY", {{"USID", "8"}}}},
         [](const QvTolvexAnswer& a) {
             // A pair without a handler is passed over: it neither fails the answer nor touches
             // the fields, although it carries a USID too.
             EXPECT_EQ(a.result, kQvOK);
             EXPECT_EQ(a.string1, "9");
         }},
        {"an unknown pair's result byte counts", {{"ZZZZ", "YYYY", {}, 3}},
         [](const QvTolvexAnswer& a) { EXPECT_EQ(static_cast<u32>(a.result), 0x80003017u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QvTolvexAnswer answer = Exchange(c.humps);
        c.check(answer);
    }
}

TEST_F(TolvexCommandsTest, CommandsThatOnlyReportAnswerTheirResultByte)
{
    // These pairs store nothing that is checked here; what matters is that a result byte reaches
    // the caller. Byte 5 becomes 0x80003019, following the mapping where 1 gives 0x80003015.
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"TSTR", "LGAD"}, {"TSTR", "UTST"}, {"TSTR", "VRFY"}, {"LCKR", "MKDR"}, {"LCKR", "DELE"},
        {"LCKR", "RENM"}, {"SLOG", "CRSH"}, {"SLOG", "RIAA"}, {"TNDR", "LOGN"}, {"TNDR", "PING"},
    };
    for (const auto& [system, command] : pairs) {
        SCOPED_TRACE(std::string(system) + " " + command);
        EXPECT_EQ(Exchange({{system, command, {}}}).result, kQvOK);
        EXPECT_EQ(static_cast<u32>(Exchange({{system, command, {}, 5}}).result), 0x80003019u);
    }
}

TEST_F(TolvexCommandsTest, MessagesCommandsAndPingWaitsReachTheListenerOnTheReadThread)
{
    // For TNDR DODO a source wins over a URL and is reported as kind 0, a URL alone is kind 1 with
    // its label and text, and GETR is kind 2 with the flags. A FLAG or WAIT needs four bytes: the
    // short FLAG is reported as 0, while a short or empty WAIT causes no call.
    const struct {
        const char* name;
        AnswerHump hump;
        // The result and the call are independent. The NOOP with byte 3 fails with 0x80003017, yet
        // its wait of 7 still reaches the listener.
        u32 result;
        std::vector<QvTolvexListenerCall> calls;  // name, numbers, texts
    } cases[] = {
        {"message", {"APPL", "MGBX", {{"TEXT", "Hello\0junk"s}}}, 0, {{"MessageBox", 0, 0, {"Hello"}, {}}}},
        {"message without text", {"APPL", "MGBX", {}}, 0xFFFFFFFFu, {}},
        {"source and url", {"TNDR", "DODO", {{"HURL", "https://u"}, {"SRCT", "src"}}}, 0,
         {{"CommandRequest", 0, 0, {"src", "", ""}, {}}}},
        {"url", {"TNDR", "DODO", {{"HURL", "https://u"}, {"BTNL", "Open"}, {"TEXT", "Look"}}}, 0,
         {{"CommandRequest", 1, 0, {"https://u", "Open", "Look"}, {}}}},
        {"get", {"TNDR", "DODO", {{"GETR", "ignored"}, {"FLAG", Le32(0x81)}}}, 0,
         {{"CommandRequest", 2, 0x81, {"", "", ""}, {}}}},
        {"nothing", {"TNDR", "DODO", {{"FLAG", "\x05\x00"s}}}, 0, {{"CommandRequest", 0, 0, {"", "", ""}, {}}}},
        {"ping wait", {"TNDR", "PING", {{"WAIT", Le32(60)}}}, 0, {{"SetPingWait", 60, 0, {}, {}}}},
        {"noop wait", {"TNDR", "NOOP", {{"WAIT", Le32(7)}}, 3}, 0x80003017u, {{"SetPingWait", 7, 0, {}, {}}}},
        {"short wait", {"TNDR", "PING", {{"WAIT", "\x3c\x00"s}}}, 0, {}},
        {"empty wait", {"TNDR", "NOOP", {{"WAIT", ""}}}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener's log grows over all the cases, so only calls made after this point belong
        // to the current one.
        const std::size_t before = listener.All().size();
        EXPECT_EQ(static_cast<u32>(Exchange({c.hump}).result), c.result);
        const auto calls = listener.Since(before);
        EXPECT_EQ(calls, c.calls);
        // The fake server delivers on the test's thread.
        for (const QvTolvexListenerCall& call : calls)
            EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(TolvexCommandsTest, AnswersWithoutAListenerStillEnd)
{
    // Each of the three commands would otherwise call the listener. Without one the calls are left
    // out, and the answer must still succeed.
    session.SetClientApp(nullptr);
    EXPECT_EQ(Exchange({{"APPL", "MGBX", {{"TEXT", "t"}}}, {"TNDR", "DODO", {}}, {"TNDR", "PING", {{"WAIT", Le32(1)}}}})
                  .result,
              kQvOK);
}

TEST_F(TolvexCommandsTest, AHandlerWithoutHeadStillAnswersItsResult)
{
    // These humps go straight to ProcessHump with no request waiting, so the handlers have no
    // place to store what they carry. They must still work out a result: byte 177 gives
    // 0x80003029.
    QvTolvexHump login(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG("TNDR"), QvTOLVEXTAG("LOGN"), 4);
    ASSERT_TRUE(login.AddAttribute(QvTOLVEXTAG("GRPS"), reinterpret_cast<const u8*>("A\0"), 2));
    login.SetResultCode(177);
    EXPECT_EQ(session.ProcessHump(&login), QvFailureCode(0x80003029u));
    QvTolvexHump count(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG("TSTR"), QvTOLVEXTAG("LGCT"), 4);
    // Missing data is reported even when there is no request to fill.
    EXPECT_EQ(session.ProcessHump(&count), kQvTolvexErrBadHump);
    EXPECT_EQ(session.ProcessHump(nullptr), kQvTolvexErrBadHump);
}

TEST_F(TolvexCommandsTest, NoopTracesThePairAndAnswersTheResultByte)
{
    QvTolvexHump hump(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG("TSTR"), QvTOLVEXTAG("LINK"), 4);
    EXPECT_EQ(session.NoopTolvexFunc(hump), kQvOK);
    // The handler does nothing for the command, but it still maps the result byte, so a refusal by
    // the server is not lost.
    hump.SetResultCode(176);
    EXPECT_EQ(session.NoopTolvexFunc(hump), QvFailureCode(0x80003028u));
    const auto lines = traces.LinesAtLevel(0);
    // One line is expected for each of the two calls, whether the result was a success or a
    // failure.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unimplemented Tolvex Function: TSTR:LINK"), 2);
}

TEST(TolvexCommandTable, HoldsTheServersCommandsInOrderEachWithItsHandler)
{
    // The order is part of the check, since the complete lists are compared. A new command has to
    // be added here at the same position as in the table.
    const char* const expected[] = {
        "APPL MGBX", "AUTH BEGN", "AUTH FNSH", "AUTH RRSP", "AUTH WRTE", "AUTH WRTV", "AUTH READ", "AUTH WAIT",
        "FIRM WRTE", "FIRM WRTV", "FIRM READ", "FIRM WAIT", "FIRM GETL", "FIRM GETV", "FIRM SKRU", "FIRM SKRD",
        "TSTR FIRM", "TSTR SOFT", "TSTR LGCT", "TSTR LGAD", "TSTR LGGT", "TSTR STAT", "TSTR UTGT", "TSTR UTST",
        "TSTR SRNG", "TSTR VRFY", "LCKR LIST", "LCKR MKDR", "LCKR DELE", "LCKR RENM", "LCKR XFER", "LCKR GETC",
        "CDFO AMCH", "CDFO TMCH", "CDFO MMCH", "CDFO GTMD", "CDFO GTTK", "DLOG RPRT", "SLOG CRSH", "SLOG RIAA",
        "TNDR GTFW", "TNDR DODO", "TNDR NOOP", "TNDR LOGN", "TNDR PING",
    };
    const auto rows = QvTolvexSystem::CommandTable();
    // Names are held as 32-bit words with the first character in the highest byte, so 0x4150504C
    // reads as "APPL".
    const auto text = [](u32 word) {
        return std::string{char(word >> 24), char(word >> 16), char(word >> 8), char(word)};
    };
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(text(row.system) + " " + text(row.command));
        EXPECT_NE(row.handler, nullptr) << names.back();
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
    // Rows the server reaches by two names share one handler.
    const auto handler = [&](const char* name) {
        // A position in names is also a position in rows, because the loop above adds exactly one
        // name per row.
        const auto at = std::find(names.begin(), names.end(), name);
        return at != names.end() ? rows[static_cast<std::size_t>(at - names.begin())].handler : nullptr;
    };
    // Two names that are both missing would compare equal as null, so this check relies on the
    // comparison of the full list before it.
    for (const auto& [first, second] : std::vector<std::pair<const char*, const char*>>{
             {"AUTH WRTE", "FIRM WRTE"}, {"AUTH READ", "FIRM READ"}, {"FIRM GETL", "FIRM GETV"},
             {"CDFO AMCH", "CDFO GTMD"}, {"CDFO TMCH", "CDFO GTTK"}})
        EXPECT_TRUE(handler(first) == handler(second)) << first << " and " << second;
}

TEST(TolvexNameLists, CountAndReadEntriesUpToTheListOrBufferEnd)
{
    // An entry counts only if its NUL lies inside the buffer, so "Beta\0Deal" holds one. An empty
    // entry ends the list, which hides "More" after "Solo", but a list that simply stops at the
    // buffer's end is accepted too.
    const struct {
        std::string bytes;
        u32 count;
        std::vector<std::string> entries;  // 0, 1, 2, ...
    } cases[] = {
        {"Beta\0Dealer\0\0"s, 2, {"Beta", "Dealer", ""}},
        {"Beta\0Dealer\0"s, 2, {"Beta", "Dealer", ""}},
        {"Beta\0Deal"s, 1, {"Beta", ""}},
        {"\0Beta\0\0"s, 0, {""}},
        {"Solo\0\0More\0\0"s, 1, {"Solo", ""}},
        {"", 0, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        QvExpandingBuffer buffer(16, QvExpandingBuffer::kExpandDouble);
        // The empty case skips AddData, so the helpers are given a buffer that has never held
        // data.
        ASSERT_TRUE(c.bytes.empty() || buffer.AddData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(QvTolvexSystem::GetNumberASCIIZEntries(&buffer), c.count);
        // The last expected text of each case sits at the index equal to the count, so reading one
        // past the end must give an empty string.
        for (u32 i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(std::string(QvTolvexSystem::GetEntry(&buffer, i)), c.entries[i]) << i;
    }
    // A null buffer counts as an empty list. GetEntry must return an empty text and not null,
    // since building a std::string from a null pointer is undefined.
    EXPECT_EQ(QvTolvexSystem::GetNumberASCIIZEntries(nullptr), 0u);
    EXPECT_EQ(std::string(QvTolvexSystem::GetEntry(nullptr, 0)), "");
}

}  // namespace
