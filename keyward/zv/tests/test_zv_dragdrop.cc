// Drag data between the toolkit and the platform's pasteboard, and the drop
// phases on the headless port: action and type names both ways, file names
// in and out with their NUL, the bytes that carry a type between programs
// (bad URIs and lengths included), and entered, updated, exited and perform
// as the platform reports them.
#include "ZVDragDropPort.h"
#include "ZVPasteboard.h"
#include "ZVWindowPortTest.h"
#include "ZVDropWidget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Kind = ZVPasteboard::Kind;
using Element = ZVPasteboard::Element;
using Elements = std::vector<Element>;

Element Text(const std::string& text)
{
    return Element{Kind::kText, text};
}

Element Bytes(const std::string& bytes)
{
    return Element{Kind::kData, bytes};
}

// The items of one type, newest first, as strings of their whole length.
std::vector<std::string> Items(const ZVDragDropData& data, u32 type)
{
    // Each string is built from pointer and length, not from the pointer alone, so a closing NUL
    // and NULs among the bytes stay visible to the comparisons. A type without items gives an
    // empty vector.
    std::vector<std::string> items;
    for (auto* item = data.GetItem(type); item != nullptr; item = item->next)
        items.emplace_back(static_cast<const char*>(item->data), item->length);
    return items;
}

// The toolkit's byte has 1 for move and 2 for copy, so both together are 3. Bits outside these two
// are dropped in either direction, so a value made only of other bits converts to 0.
TEST(ZVDragBridge, ActionBitsBothWays)
{
    struct Case {
        u32 platform;
        u8 toolkit;
    };
    const Case toToolkit[] = {
        {0, 0},
        {kZVPlatformDragCopy, 2},
        {kZVPlatformDragMove, 1},
        {kZVPlatformDragCopy | kZVPlatformDragMove, 3},
        {1 | 8 | 16 | 32, 0},  // GDK's default, link, private and ask drop
    };
    for (const Case& c : toToolkit)
        EXPECT_EQ(NSDragOpToZV(c.platform), c.toolkit) << c.platform;
    // The toolkit column is the input here and the platform column the expected result, the
    // reverse of the table above.
    const Case toPlatform[] = {
        {0, 0},
        {kZVPlatformDragCopy, 2},
        {kZVPlatformDragMove, 1},
        {kZVPlatformDragCopy | kZVPlatformDragMove, 3},
        {0, 4 | 8 | 0x80},
    };
    for (const Case& c : toPlatform)
        EXPECT_EQ(ZVDragOpToNS(c.toolkit), c.platform) << int(c.toolkit);
}

TEST(ZVDragBridge, TypeNamesReadTheCodeBackwards)
{
    struct Case {
        u32 type;
        std::string name;
    };
    // A code is written out lowest byte first: 0x00616263 gives 0x63, 0x62, 0x61 and 0, which is
    // "cba" and a NUL, so that name needs its explicit length of 4. The file item code leaves this
    // rule and has a MIME type as its name.
    const Case cases[] = {
        {QvFourCC("abcd"), "dcba"},
        {QvFourCC("ZVFI"), "text/uri-list"},
        {QvFourCC("TONE"), "ENOT"},
        {0x00616263, std::string("cba\0", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZVTypeToPBoardType(c.type), c.name);
        EXPECT_EQ(PBoardTypeToZVType(c.name), c.type) << c.name;
    }
    // Other names give their first four bytes; missing bytes count 0.
    EXPECT_EQ(PBoardTypeToZVType("dcbaXYZ"), QvFourCC("abcd"));
    // The first character is the lowest byte: 'b' (0x62) and then 'a' (0x61) make 0x6162, with the
    // two upper bytes 0.
    EXPECT_EQ(PBoardTypeToZVType("ba"), 0x6162u);
    EXPECT_EQ(PBoardTypeToZVType(""), 0u);
}

TEST(ZVDragBridge, TypesAreListedNewestFirst)
{
    ZVDragDropData data;
    char a = 'a';
    data.AddItem(QvFourCC("AAAA"), &a, 1, nullptr);
    data.AddItem(QvFourCC("BBBB"), &a, 1, nullptr);
    const u32* types = data.GetDataTypes();
    // The list ends with a 0 behind the last code, so three entries are compared for two types.
    EXPECT_EQ(std::vector<u32>(types, types + 3), (std::vector<u32>{QvFourCC("BBBB"), QvFourCC("AAAA"), 0}));
}

TEST(ZVDragBridge, PasteboardIntoDataCopiesEachUsableElement)
{
    ZVPasteboard board;
    // Only text counts under this name, so the byte element is passed over although it looks like
    // a path. The two usable names must keep this order when the data lists its items newest
    // first.
    board.SetPropertyList("text/uri-list", {Text("/tmp/one"), Text(""), Bytes("/tmp/bytes"), Text("/tmp/two")});
    // The rule turns round for a four-character name: byte elements count and text does not. The
    // explicit length of 2 keeps the leading NUL, which would otherwise leave an empty string.
    board.SetPropertyList("dcba", {Bytes("x1"), Text("a text"), Bytes(""), Bytes(std::string("\0y", 2))});
    board.Declare("ZVCustom");
    ZVDragDropData data;
    SetZVDataFromPBoard(board, data);

    // File names keep their NUL in the length; texts of other types, empty
    // elements and declared-only types give nothing.
    EXPECT_EQ(Items(data, kZVFileItemType),
              (std::vector<std::string>{std::string("/tmp/one\0", 9), std::string("/tmp/two\0", 9)}));
    EXPECT_EQ(Items(data, QvFourCC("abcd")), (std::vector<std::string>{"x1", std::string("\0y", 2)}));
    EXPECT_EQ(data.GetNumDataTypes(), 2u);

    // A second fill replaces the first.
    ZVPasteboard other;
    other.SetPropertyList("text/uri-list", {Text("/only")});
    SetZVDataFromPBoard(other, data);
    EXPECT_EQ(Items(data, kZVFileItemType), (std::vector<std::string>{std::string("/only\0", 6)}));
    // The second board has no such type, so an item left here would mean that the fill had added
    // to the old data instead of clearing it first.
    EXPECT_FALSE(data.HasItemOfType(QvFourCC("abcd")));
    ClearPBoardZVData(data);
    EXPECT_TRUE(data.IsEmpty());
}

// Fills items on demand and counts what it was asked.
class LateBytes : public IZVDragDropGetItemData {
public:
    // The context decides the answer: with one, the item gets four bytes; with null, it stays
    // without data, as from a provider that cannot deliver. The bytes are a string literal, so
    // they must never be written to or freed.
    void GetItemData(ZVDragDropData::DRAGDROPITEM* item) override
    {
        ++gets;
        if (item->context != nullptr) {
            item->data = const_cast<char*>("late");
            item->length = 4;
        }
    }
    // Nothing was allocated, so giving the bytes back only clears the pointer and counts the call.
    void FreeItemData(ZVDragDropData::DRAGDROPITEM* item) override
    {
        ++frees;
        item->data = nullptr;
    }
    int gets = 0;
    int frees = 0;
};

TEST(ZVDragBridge, DataOntoPasteboardDropsTheNulAndAsksProviders)
{
    // The provider is declared outside the block because the data calls it once more when it is
    // destroyed at the block's end. Only the item that really got bytes is given back, hence one
    // free for two gets.
    LateBytes provider;
    {
        ZVDragDropData data;
        char path[] = "/home/u/a.txt";
        // sizeof counts the closing NUL, so the item is 14 bytes long for a path of 13 characters.
        // The pasteboard's text is expected without that NUL.
        data.AddItem(kZVFileItemType, path, sizeof path, nullptr);
        data.AddItem(kZVFileItemType, nullptr, 0, nullptr);  // no bytes: skipped
        char raw[] = {1, 0, 2};
        data.AddItem(QvFourCC("abcd"), raw, sizeof raw, nullptr);
        // This form takes a provider and a context instead of bytes and a length. The context only
        // has to be non-null for the provider to deliver.
        data.AddItem(QvFourCC("abcd"), &provider, &provider);
        data.AddItem(QvFourCC("none"), &provider, nullptr);  // the provider has nothing
        ZVPasteboard board;
        SetPBoardFromZVData(board, data);

        const Elements* files = board.GetPropertyList("text/uri-list");
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(*files, (Elements{Text("/home/u/a.txt")}));
        const Elements* own = board.GetPropertyList("dcba");
        ASSERT_NE(own, nullptr);
        // The provider's item was added after the raw bytes and so comes first. The NUL in the
        // middle of the raw bytes is kept, because only file names lose theirs.
        EXPECT_EQ(*own, (Elements{Bytes("late"), Bytes(std::string("\1\0\2", 3))}));
        // An item that yields no bytes must not leave an empty entry behind: the type is absent
        // from the board, which a null list shows.
        EXPECT_EQ(board.GetPropertyList("enon"), nullptr);
        EXPECT_EQ(provider.gets, 2);
    }
    // Clearing the data hands the provider's bytes back to it.
    EXPECT_EQ(provider.frees, 1);
}

TEST(ZVDragBridge, TypesTravelAsBytesAndComeBackWhole)
{
    ZVDragDropData out;
    char first[] = "/tmp/with space/é.txt";
    char second[] = "/tmp/b";
    out.AddItem(kZVFileItemType, first, sizeof first, nullptr);
    out.AddItem(kZVFileItemType, second, sizeof second, nullptr);
    char raw[] = {0, 1, 2, 3, 4};
    out.AddItem(QvFourCC("abcd"), raw, sizeof raw, nullptr);
    ZVPasteboard sent;
    // A type that is only declared has no elements, so it encodes to an empty string and must pass
    // through the loop below without creating an item.
    sent.Declare(kZVCustomPBoardType);
    SetPBoardFromZVData(sent, out);

    // The newer file comes first, each URI ends with a carriage return and line feed, the space
    // becomes %20, and é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(sent.EncodeType("text/uri-list"), "file:///tmp/b\r\nfile:///tmp/with%20space/%C3%A9.txt\r\n");
    EXPECT_EQ(sent.EncodeType(kZVCustomPBoardType), "");
    ZVPasteboard received;
    // This loop plays the part of the transfer between two programs: just the type's name and its
    // encoded bytes get across, never the elements themselves.
    for (const ZVPasteboard::Entry& entry : sent.GetEntries()) {
        const std::string bytes = sent.EncodeType(entry.name);
        received.AddTypeFromBytes(entry.name, bytes.data(), bytes.size());
    }
    ZVDragDropData in;
    SetZVDataFromPBoard(received, in);
    // Items include the NUL in each length, so equality shows that the NUL dropped on the way out
    // was put back on the way in, and that the order survived both conversions.
    EXPECT_EQ(Items(in, kZVFileItemType), Items(out, kZVFileItemType));
    EXPECT_EQ(Items(in, QvFourCC("abcd")), Items(out, QvFourCC("abcd")));
    ClearPBoardZVData(in);
}

TEST(ZVDragBridge, UriListsKeepOnlyLocalFiles)
{
    struct Case {
        const char* name;
        std::string list;
        Elements paths;
    };
    // A line that cannot be used is skipped by itself and the lines after it still count, as the
    // NUL row shows. An escaped slash is refused rather than decoded, since it would otherwise
    // turn into a path separator. The NUL row needs an explicit length, or the string would end at
    // the NUL.
    const Case cases[] = {
        {"plain", "file:///tmp/a\r\nfile:///tmp/b\r\n", {Text("/tmp/a"), Text("/tmp/b")}},
        {"line feeds, no last end", "file:///tmp/a\nfile:///tmp/b", {Text("/tmp/a"), Text("/tmp/b")}},
        {"escapes", "file:///tmp/a%20b/c\r\n", {Text("/tmp/a b/c")}},
        {"an escaped slash", "file:///tmp/a%2Fb\r\n", {}},
        {"localhost", "file://localhost/etc/x\r\n", {Text("/etc/x")}},
        {"another host", "file://far.example/etc/x\r\n", {}},
        {"not a file", "http://www.quorvel.invalid/a\r\nsmb://h/s\r\n", {}},
        {"comments and blanks", "# a comment\r\n\r\nfile:///x\r\n", {Text("/x")}},
        {"a NUL inside", std::string("file:///tmp/a\0b\r\nfile:///c\r\n", 27), {Text("/c")}},
        {"not a URI", "/tmp/plain path\r\nfile:\r\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVDecodeUriList(c.list.data(), c.list.size()), c.paths) << c.name;
    // Only absolute paths go out.
    EXPECT_EQ(ZVEncodeUriList({Text("relative"), Bytes("/bytes"), Text("/ok")}), "file:///ok\r\n");
}

TEST(ZVDragBridge, FramesAreBoundedByWhatArrived)
{
    struct Case {
        const char* name;
        std::string bytes;
        Elements elements;
    };
    // A frame is a four-byte length, lowest byte first, followed by that many bytes: 2, 0, 0, 0,
    // 'a', 'b' is the element "ab". Decoding stops at the first frame that does not fit and keeps
    // those before it. A length of 0xffffffff must be compared with the bytes that remain, because
    // adding it to a 32-bit position would wrap round.
    const Case cases[] = {
        {"two", std::string("\2\0\0\0ab\1\0\0\0c", 11), {Bytes("ab"), Bytes("c")}},
        {"empty frame", std::string("\0\0\0\0", 4), {Bytes("")}},
        {"length past the end", std::string("\1\0\0\0a\5\0\0\0abc", 12), {Bytes("a")}},
        {"huge length", std::string("\xff\xff\xff\xff", 4) + "abc", {}},
        {"short header", std::string("\1\0\0\0a\1\0", 7), {Bytes("a")}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVDecodeFrames(c.bytes.data(), c.bytes.size()), c.elements) << c.name;
    ZVPasteboard board;
    // A null pointer must not be read, whatever length comes with it. The type is still recorded,
    // with an empty list, so the name alone is not lost.
    board.AddTypeFromBytes("dcba", nullptr, 12);
    ASSERT_NE(board.GetPropertyList("dcba"), nullptr);
    EXPECT_TRUE(board.GetPropertyList("dcba")->empty());
}

TEST(ZVDragBridge, DropsAskOnlyForKnownTypes)
{
    struct Case {
        const char* name;
        bool fromThisProgram;
        bool wanted;
    };
    // File names are wanted from any source. A four-character name is wanted only from this
    // program, and longer names other than the URI list's are refused even then.
    const Case cases[] = {
        {"text/uri-list", false, true}, {"text/uri-list", true, true}, {"dcba", true, true},
        {"dcba", false, false},         {"text/plain", true, false},   {"ZVCustom", true, false},
        {"UTF8_STRING", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVPasteboard::WantsType(c.name, c.fromThisProgram), c.wanted) << c.name << c.fromThisProgram;
}

// The window (200 x 100) with a drop widget at 50,20 - 150,80.
class DropPhaseTest : public testing::Test {
protected:
    DropPhaseTest() : port(200, 100), target(new ZVDropWidget(7, ZVRect{50, 20, 150, 80}))
    {
        port.GetRootWidget()->AddChild(target, false);
        files.SetPropertyList("text/uri-list", {Text("/tmp/a"), Text("/tmp/b")});
    }

    // Only the entered phase needs a board, because the port keeps the data it read for the phases
    // after it. By default both actions are offered, which the widget's log shows as "allowed 3".
    u32 Phase(i32 phase, const ZVPoint& at, const ZVPasteboard* board = nullptr,
              u32 operations = kZVPlatformDragCopy | kZVPlatformDragMove)
    {
        return port.HandleDropTracking(phase, board, operations, at, 0);
    }

    ZVWindowPortTest port;
    ZVDropWidget* target;
    ZVPasteboard files;
};

TEST_F(DropPhaseTest, EnteredFillsTheDataAndAnswersNoOperation)
{
    EXPECT_EQ(Phase(ZVDragDropPort::kDropEntered, {60, 30}, &files), 0u);
    // The widget hears nothing until the first update, which is why the answer so far is no
    // operation.
    EXPECT_TRUE(target->log.empty());
    EXPECT_EQ(port.GetIncomingData().GetNumItems(kZVFileItemType), 2u);
}

TEST_F(DropPhaseTest, UpdatedFollowsTheRootsChoice)
{
    struct Case {
        const char* name;
        ZVPoint at;
        u8 answer;
        u32 operations;
        u32 expected;
    };
    // The rows run as steps of one drag, so their order matters: the point outside the widget has
    // to come last for the log to end with "leave". An answer the source did not offer becomes 0,
    // as with a move when only copy is allowed.
    const Case cases[] = {
        {"copy", {60, 30}, ZVDragAction::kCopy, kZVPlatformDragCopy | kZVPlatformDragMove, kZVPlatformDragCopy},
        {"move", {60, 30}, ZVDragAction::kMove, kZVPlatformDragCopy | kZVPlatformDragMove, kZVPlatformDragMove},
        {"move not offered", {60, 30}, ZVDragAction::kMove, kZVPlatformDragCopy, 0},
        {"outside the widget", {10, 10}, ZVDragAction::kCopy, kZVPlatformDragCopy, 0},
    };
    Phase(ZVDragDropPort::kDropEntered, {60, 30}, &files);
    for (const Case& c : cases) {
        target->answer = c.answer;
        EXPECT_EQ(Phase(ZVDragDropPort::kDropUpdated, c.at, nullptr, c.operations), c.expected) << c.name;
    }
    // The widget gets its own coordinates: window point 60,30 less its corner at 50,20 is 10,10.
    EXPECT_EQ(target->log.front(), "entered 10,10 allowed 3");
    EXPECT_EQ(target->log.back(), "leave");
}

TEST_F(DropPhaseTest, ALeaveInsideTheEdgeIsIgnored)
{
    struct Case {
        const char* name;
        ZVPoint at;
        bool left;
    };
    // In the 200 x 100 window, columns 1 to 198 and rows 1 to 98 count as inside. Column 0 and row
    // 99 still belong to the window, yet a leave reported there is believed.
    const Case cases[] = {
        {"one pixel inside, top left", {1, 1}, false},
        {"one pixel inside, bottom right", {198, 98}, false},
        {"on the left edge", {0, 50}, true},
        {"on the bottom edge", {100, 99}, true},
        {"outside", {-5, 50}, true},
    };
    for (const Case& c : cases) {
        target->log.clear();
        Phase(ZVDragDropPort::kDropEntered, {60, 30}, &files);
        Phase(ZVDragDropPort::kDropUpdated, {60, 30});
        Phase(ZVDragDropPort::kDropExited, c.at);
        EXPECT_EQ(target->log.back() == "leave", c.left) << c.name;
        // An ignored leave must keep the data and the action, or a drop that follows it would find
        // nothing to deliver.
        EXPECT_EQ(port.GetIncomingData().IsEmpty(), c.left) << c.name;
        EXPECT_EQ(port.GetDragAction().action, c.left ? ZVDragAction::kNone : ZVDragAction::kCopy) << c.name;
    }
}

TEST_F(DropPhaseTest, PerformNeedsAnItemOfThePreferredType)
{
    // File names: dropped, succeeds with the converted action, data freed.
    Phase(ZVDragDropPort::kDropEntered, {60, 30}, &files);
    Phase(ZVDragDropPort::kDropUpdated, {60, 30});
    EXPECT_EQ(Phase(ZVDragDropPort::kDropPerform, {60, 30}), kZVPlatformDragCopy);
    EXPECT_EQ(target->log.back(), "drop 10,10 action 2");
    EXPECT_EQ(target->dropped, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    // Each path has six characters and its NUL, so the length handed to the widget is 7.
    EXPECT_EQ(target->droppedLengths, (std::vector<u32>{7, 7}));
    EXPECT_TRUE(port.GetIncomingData().IsEmpty());

    // Only another type: the widget prefers "ZVFI", so the drop is refused.
    ZVPasteboard other;
    other.SetPropertyList("dcba", {Bytes("x")});
    target->log.clear();
    Phase(ZVDragDropPort::kDropEntered, {60, 30}, &other);
    // The update still answers copy, because the widget's choice does not look at the type. The
    // check comes with the perform phase.
    EXPECT_EQ(Phase(ZVDragDropPort::kDropUpdated, {60, 30}), kZVPlatformDragCopy);
    EXPECT_EQ(Phase(ZVDragDropPort::kDropPerform, {60, 30}), 0u);
    // There is no "entered" line, since the pointer never left the widget after the first drop,
    // and no "drop" line, since the refusal happens before the widget is asked.
    EXPECT_EQ(target->log, (std::vector<std::string>{"track 10,10 allowed 3"}));
    EXPECT_EQ(port.GetDragAction().action, ZVDragAction::kNone);
    EXPECT_TRUE(port.GetIncomingData().IsEmpty());
}

TEST_F(DropPhaseTest, ADragInsideTheWindowDropsItsLocalData)
{
    ZVDragDropData local;
    char path[] = "/local/file";
    local.AddItem(kZVFileItemType, path, sizeof path, nullptr);
    local.SetPreferredType(kZVFileItemType);
    ZVDragDropData pasteboardData;
    // No phase answers 99, so the value would remain if the steps inside the drag never ran.
    u32 answered = 99;
    // The port runs these steps while DoDragDrop is in progress, the only time the local data is
    // available. With a null board, the entered phase has nothing else to deliver.
    port.SetDuringDrag([&] {
        Phase(ZVDragDropPort::kDropEntered, {60, 30}, nullptr);
        Phase(ZVDragDropPort::kDropUpdated, {60, 30});
        answered = Phase(ZVDragDropPort::kDropPerform, {60, 30});
    });
    port.SetDragOutcome(true, ZVDragAction{ZVDragAction::kCopy, 0, 0});
    ZVDragAction result;
    EXPECT_TRUE(port.GetRootWidget()->DoDragDrop(local, pasteboardData, ZVDragAction::kCopy, nullptr, {0, 0}, &result,
                                                 nullptr, nullptr));
    EXPECT_EQ(answered, kZVPlatformDragCopy);
    EXPECT_EQ(target->dropped, (std::vector<std::string>{"/local/file"}));
    // After the drag the local data is forgotten: a drop without data is refused.
    Phase(ZVDragDropPort::kDropEntered, {60, 30}, nullptr);
    EXPECT_EQ(Phase(ZVDragDropPort::kDropPerform, {60, 30}), 0u);
}

TEST_F(DropPhaseTest, CursorsFollowTheActionTheCallbackAndThePasteboard)
{
    using Cursor = ZVWindowPortTest::DragCursor;
    using Picture = ZVDragDropPort::eDragCursor;
    struct Case {
        const char* name;
        u8 answer;
        u8 cursor;
        Cursor shown;
    };
    // The copy and no-drop pictures stand for their actions, while a move shows the plain type
    // picture. A cursor chosen by the widget beats the copy picture, as the last row shows.
    const Case cases[] = {
        {"copy", ZVDragAction::kCopy, 0, {Picture::kCopy, kZVCursorArrow}},
        {"move", ZVDragAction::kMove, 0, {Picture::kType, kZVCursorArrow}},
        {"none", ZVDragAction::kNone, 0, {Picture::kNoDrop, kZVCursorArrow}},
        {"the widget's own cursor", ZVDragAction::kCopy, kZVCursorOpenHand, {Picture::kType, kZVCursorOpenHand}},
    };
    Phase(ZVDragDropPort::kDropEntered, {60, 30}, &files);
    for (const Case& c : cases) {
        // Each row starts with an empty record, so exactly one cursor must come from its single
        // update.
        port.ClearRecord();
        target->answer = c.answer;
        target->answerCursor = c.cursor;
        Phase(ZVDragDropPort::kDropUpdated, {60, 30});
        EXPECT_EQ(port.GetDragCursors(), (std::vector<Cursor>{c.shown})) << c.name;
    }

    // During a drag from this window the callback decides; the source's
    // moves change nothing while the drag carries pasteboard data.
    ZVDragDropData local;
    ZVDragDropData withData;
    char byte = 1;
    withData.AddItem(QvFourCC("abcd"), &byte, 1, nullptr);
    const auto iBeam = [](const ZVDragAction&, void*) { return kZVCursorIBeam; };
    // The widget still answers with the open hand from the last row, so the I-beam shows that the
    // callback wins over it. One entry for two calls shows that SetDragDropCursor added nothing.
    port.SetDuringDrag([&] {
        port.ClearRecord();
        Phase(ZVDragDropPort::kDropUpdated, {60, 30});
        port.SetDragDropCursor(false);
        EXPECT_EQ(port.GetDragCursors(), (std::vector<Cursor>{{Picture::kType, kZVCursorIBeam}}));
    });
    port.GetRootWidget()->DoDragDrop(local, withData, ZVDragAction::kCopy, nullptr, {0, 0}, nullptr, iBeam, nullptr);
    port.SetDuringDrag([&] {
        port.ClearRecord();
        port.SetDragDropCursor(false);
        // Neither data object holds an item in this second drag, so the source's own move does set
        // the cursor.
        EXPECT_EQ(port.GetDragCursors().size(), 1u);
    });
    port.GetRootWidget()->DoDragDrop(local, local, ZVDragAction::kCopy, nullptr, {0, 0}, nullptr, iBeam, nullptr);
    // The drag's end sets the arrow.
    EXPECT_EQ(port.GetCursors().back(), kZVCursorArrow);
}

}  // namespace
