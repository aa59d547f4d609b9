/*
 * Runs XML documents through the parser and the writer and compares the trees and texts that
 * result. A parse asks a factory for each element, hands over a root that the caller then owns,
 * and must leave that root null on failure; the helpers at the top wrap this and start from a
 * marker pointer to prove that the root was written. Many tests write a tree to a memory stream,
 * parse the result and compare both trees. Elements that count themselves show that failed parses
 * free what they built, and a fake stream produces short reads and writes. Console tracing is
 * switched off around several parses that are meant to fail.
 */
#include "QvXML.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Owns the tree, so a test that stops early still frees it.
struct Parsed {
    QvResult result;
    std::unique_ptr<QvXMLObject> root;
};

// A root pointer that a parse must overwrite.
QvXMLObject* const kUnset = reinterpret_cast<QvXMLObject*>(alignof(QvXMLObject));

Parsed Parse(const std::string& text, bool keepData = true, bool keepAttributes = true)
{
    // The factory ends with this call while the tree lives on, so elements must not depend on the
    // factory that made them.
    QvXMLFactoryFull factory;
    QvXMLObject* root = kUnset;
    const QvResult result = QvXMLParser::ParseMemory(text.data(), long(text.size()), &factory, root, keepData,
                                                     keepAttributes);
    // The marker is no object; replacing it by null keeps the unique_ptr from deleting it.
    if (root == kUnset) {
        ADD_FAILURE() << "the root pointer was not set";
        root = nullptr;
    }
    return {result, std::unique_ptr<QvXMLObject>(root)};
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns the tree.
std::unique_ptr<QvXMLObject> ParseOrFail(const std::string& text)
{
    Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.result, kQvOK) << text;
    EXPECT_NE(parsed.root, nullptr);
    return std::move(parsed.root);
}

// The whole text QvXMLParser::Write produces for the tree.
std::string Written(QvXMLObject* root, QvResult expected = kQvOK)
{
    // The data is copied into a string while the stream still exists. When a failure is expected,
    // the result is what was written before it.
    QvMemoryFile stream;
    EXPECT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    EXPECT_EQ(QvXMLParser::Write(&stream, root), expected);
    const void* data = nullptr;
    u64 size = 0;
    EXPECT_EQ(stream.GetData(data, size), kQvOK);
    return std::string(static_cast<const char*>(data), size);
}

std::string Text(const QvStringEx& text)
{
    // Makes comparisons go by content and gives gtest a type it can print.
    return static_cast<const char*>(text);
}

// Names, attributes, data and children agree all the way down.
void ExpectSameTree(QvXMLObject* expected, QvXMLObject* actual, const std::string& path = "")
{
    ASSERT_NE(actual, nullptr) << path;
    // Names the place in a failure message, such as "/r/a" for a child a of the root r.
    const std::string here = path + "/" + expected->GetType();
    EXPECT_STREQ(actual->GetType(), expected->GetType()) << here;
    EXPECT_EQ(Text(actual->GetData()), Text(expected->GetData())) << here;
    // A differing count ends only this call, since ASSERT returns from the current function; the
    // caller goes on with the next child. Keys are sorted, so equal sets agree index by index.
    ASSERT_EQ(actual->GetNumAttributes(), expected->GetNumAttributes()) << here;
    for (int i = 0; i < expected->GetNumAttributes(); ++i) {
        const QvStringEx key = expected->GetAttributeKeyByIndex(i);
        EXPECT_EQ(Text(actual->GetAttributeKeyByIndex(i)), Text(key)) << here;
        EXPECT_EQ(Text(actual->GetAttribute(key)), Text(expected->GetAttribute(key))) << here << " @" << Text(key);
    }
    ASSERT_EQ(actual->GetNumChildren(), expected->GetNumChildren()) << here;
    for (u32 i = 0; i < expected->GetNumChildren(); ++i)
        ExpectSameTree(expected->GetChild(i), actual->GetChild(i), here);
}

// The outermost element counts as level 1: Nested(2) is "<e><e></e></e>".
std::string Nested(u32 depth)
{
    std::string text;
    for (u32 i = 0; i < depth; ++i)
        text += "<e>";
    for (u32 i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// --- Parsing -------------------------------------------------------------------------------

TEST(XMLParse, AttributesAreSortedByKeyAndWrittenInThatOrder)
{
    auto root = ParseOrFail("<r b=\"1\" a=\"2\"/>");
    ASSERT_EQ(root->GetNumAttributes(), 2);
    EXPECT_EQ(Text(root->GetAttributeKeyByIndex(0)), "a");
    EXPECT_EQ(Text(root->GetAttributeKeyByIndex(1)), "b");
    // An index outside the range gives an empty key rather than an error.
    EXPECT_EQ(Text(root->GetAttributeKeyByIndex(2)), "");
    EXPECT_EQ(Text(root->GetAttributeKeyByIndex(-1)), "");
    EXPECT_EQ(Text(root->GetAttribute("b")), "1");
    EXPECT_EQ(Written(root.get()), std::string(kDeclaration) + "<r a=\"2\" b=\"1\"/>\n");
}

TEST(XMLParse, DataIsTrimmedAndJoinedAroundChildren)
{
    auto spaced = ParseOrFail("<r>  x  </r>");
    EXPECT_EQ(Text(spaced->GetData()), "x");
    // The pieces on both sides of the child are joined without a separator, and their position
    // relative to the child is lost.
    auto split = ParseOrFail("<r>a<b/>c</r>");
    EXPECT_EQ(Text(split->GetData()), "ac");
    EXPECT_EQ(Text(split->GetChild(0)->GetData()), "");
    // Character references, entities and CDATA join the surrounding text. Trimming affects just
    // the two ends, so the line break inside stays.
    auto pieces = ParseOrFail("<r>\n one &amp;\n two &#x2D; <![CDATA[<three>]]>\n</r>");
    EXPECT_EQ(Text(pieces->GetData()), "one &\n two - <three>");
}

// Text of white space alone reads as no data, whether it stands between
// children or alone; white space around text is trimmed, not the text dropped.
TEST(XMLParse, WhiteSpaceAloneIsNoData)
{
    // A space counts as white space however it is written: as the reference &#x20; or inside CDATA
    // it is trimmed like a plain one.
    const std::pair<const char*, const char*> cases[] = {
        {"<r>\n  <a/>\n  <b/>\n</r>", ""},
        {"<r> \t\r\n </r>", ""},
        {"<r>\n  <a/> x\n</r>", "x"},
        {"<r>&#x20;<a/></r>", ""},
        {"<r>\n<![CDATA[ ]]>y</r>", "y"},
    };
    for (const auto& [text, data] : cases) {
        SCOPED_TRACE(text);
        auto root = ParseOrFail(text);
        EXPECT_EQ(Text(root->GetData()), data);
        // Data consisting of a blank would show up between two tags of the written text.
        EXPECT_EQ(Written(root.get()).find("> <"), std::string::npos);
    }
}

TEST(XMLParse, DataAndAttributesAreKeptOnlyWhenAsked)
{
    const std::string text = "<r a=\"1\">x<c b=\"2\">y</c></r>";
    Parsed withoutData = Parse(text, /*keepData=*/false, /*keepAttributes=*/true);
    ASSERT_EQ(withoutData.result, kQvOK);
    // The flags hold for the whole tree, so the child is checked as well as the root.
    EXPECT_EQ(Text(withoutData.root->GetData()), "");
    EXPECT_EQ(Text(withoutData.root->GetChild(0)->GetData()), "");
    EXPECT_EQ(Text(withoutData.root->GetChild(0)->GetAttribute("b")), "2");

    Parsed withoutAttributes = Parse(text, /*keepData=*/true, /*keepAttributes=*/false);
    ASSERT_EQ(withoutAttributes.result, kQvOK);
    EXPECT_EQ(withoutAttributes.root->GetNumAttributes(), 0);
    EXPECT_EQ(withoutAttributes.root->GetChild(0)->GetNumAttributes(), 0);
    EXPECT_EQ(Text(withoutAttributes.root->GetChild(0)->GetData()), "y");
}

TEST(XMLParse, DeclaredEncodingIsReadAsUtf8)
{
    // In ISO-8859-1 the byte E9 is é, which the element holds as the UTF-8 bytes C3 A9.
    auto root = ParseOrFail("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xFC</r>");
    EXPECT_EQ(Text(root->GetAttribute("a")), "\xC3\xA9");
    EXPECT_EQ(Text(root->GetData()), "\xC3\xBC");
}

TEST(XMLParse, NestingUpToTheLimit)
{
    auto deepest = ParseOrFail(Nested(QvXMLParser::kMaxDepth));
    // The root is level 1, so an element without children leaves the count at 1.
    u32 depth = 1;
    for (QvXMLObject* at = deepest.get(); at->GetNumChildren() > 0; at = at->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, QvXMLParser::kMaxDepth);

    // One level more is refused with the code for malformed text, although each tag is closed.
    Parsed tooDeep = Parse(Nested(QvXMLParser::kMaxDepth + 1));
    EXPECT_EQ(tooDeep.result, kQvErrXMLNotWellFormed);
    EXPECT_EQ(tooDeep.root, nullptr);
}

TEST(XMLParse, ExternalEntitiesAreSkippedNotFetched)
{
    auto root = ParseOrFail("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>a&e;b</r>");
    EXPECT_EQ(Text(root->GetData()), "ab");
    // With an external DTD that is not read, an undeclared entity may have been declared there, so
    // XML does not make it an error. Without a DTD the same reference fails, as the failure cases
    // below show.
    auto withDtd = ParseOrFail("<!DOCTYPE r SYSTEM \"file:///etc/hostname\"><r>a&undeclared;b</r>");
    EXPECT_EQ(Text(withDtd->GetData()), "ab");
}

// --- Parse failures: every one answers its code with the root null; the
// sanitizer build's leak check shows that nothing of the partial tree is left.

struct FailureCase {
    const char* name;
    std::string text;
    QvResult expected;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class XMLParseFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A parse error writes a trace line, so the console is kept quiet just for the parse and switched
// on again before the checks.
TEST_P(XMLParseFailureTest, AnswersItsCodeWithRootNull)
{
    QvSetConsoleTrace(false);
    Parsed parsed = Parse(GetParam().text);
    QvSetConsoleTrace(true);
    EXPECT_EQ(parsed.result, GetParam().expected);
    EXPECT_EQ(parsed.root, nullptr);
}

// Each entity repeats the one before it many times, so expanding the last one multiplies the short
// first text over five levels. The child before the reference means that part of a tree exists
// when the parse is stopped.
const std::string kLaughs =
    "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
    "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
    "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
    "<r><c/>&f;</r>";

// Several documents place an element before the error, so there is something to free. In the last
// case the root adds one level to a nesting that is already at the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, XMLParseFailureTest,
    ::testing::Values(FailureCase{"Empty", "", kQvErrXMLNotWellFormed},
                      FailureCase{"EndsInsideAnElement", "<r><a x=\"1\">text</a><b>", kQvErrXMLNotWellFormed},
                      FailureCase{"MismatchedTag", "<r><a></b></r>", kQvErrXMLNotWellFormed},
                      FailureCase{"SecondRoot", "<r/><s/>", kQvErrXMLNotWellFormed},
                      FailureCase{"DuplicateAttribute", "<r a=\"1\" a=\"2\"/>", kQvErrXMLNotWellFormed},
                      FailureCase{"UndefinedEntity", "<r><c/>&nope;</r>", kQvErrXMLNotWellFormed},
                      FailureCase{"UnknownEncoding", "<?xml version=\"1.0\" encoding=\"x-qv\"?><r/>",
                                  kQvErrXMLNotWellFormed},
                      FailureCase{"InvalidUtf8", "<r><c/>\xFF</r>", kQvErrXMLNotWellFormed},
                      FailureCase{"ControlCharacterReference", "<r><c/>&#1;</r>", kQvErrXMLNotWellFormed},
                      FailureCase{"EntityAmplification", kLaughs, kQvErrXMLNotWellFormed},
                      FailureCase{"TooDeepAfterSiblings", "<r><a/>" + Nested(QvXMLParser::kMaxDepth) + "</r>",
                                  kQvErrXMLNotWellFormed}));

TEST(XMLParseFailures, ParseErrorIsTracedWithCodeAndLineOnly)
{
    QvSetConsoleTrace(false);
    // Must exist before the parse in order to receive its trace line.
    QvCaptureSink sink;
    Parsed parsed = Parse("<r>\nsecret</s>");
    QvSetConsoleTrace(true);
    EXPECT_EQ(parsed.result, kQvErrXMLNotWellFormed);
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Error 0x00000007 on line 2.\n");  // expat's tag mismatch
    EXPECT_EQ(lines[0].level, 2u);
}

TEST(XMLParseFailures, BadArgumentsAreRefusedBeforeParsing)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = kUnset;
    const char text[] = "<r/>";
    EXPECT_EQ(QvXMLParser::ParseMemory(text, -1, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvErrInvalidParameter);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(QvXMLParser::ParseMemory(nullptr, 4, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvErrInvalidParameter);
    EXPECT_EQ(QvXMLParser::ParseMemory(text, 4, nullptr, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvErrInvalidParameter);
    // The text is far shorter than the length passed, so the call must be refused before a byte is
    // read. The sum needs a long wider than int.
    EXPECT_EQ(
        QvXMLParser::ParseMemory(text, long(INT_MAX) + 1, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
        kQvErrOutOfMemory);
    EXPECT_EQ(root, nullptr);
}

// --- Factories --------------------------------------------------------------------------------

// Elements that count themselves and record the data they are handed and
// when their end tag was parsed.
struct Census {
    // Goes up in each constructor and down in each destructor; 0 after a parse means that none of
    // the elements is left.
    int live = 0;
    std::vector<std::string> events;
};

// Each override leaves the work to QvXMLObjectFull and adds a record or a forced failure, so the
// elements otherwise behave like the normal ones.
class CountedElement : public QvXMLObjectFull {
public:
    CountedElement(const char* name, Census& censusIn, QvResult attributesResultIn)
        : QvXMLObjectFull(name), census(censusIn), attributesResult(attributesResultIn)
    {
        ++census.live;
    }
    ~CountedElement() override { --census.live; }

    QvResult SetAttributes(QvXMLAttributes* attributes) override
    {
        // The base takes the attributes first, so a refusal comes from an element that already
        // holds them and must still be freed.
        const QvResult taken = QvXMLObjectFull::SetAttributes(attributes);
        return QvFailed(attributesResult) ? attributesResult : taken;
    }
    void AppendData(const char* text, long length) override
    {
        // The text is taken by its length, without relying on a NUL behind it.
        census.events.push_back(std::string(GetType()) + " data \"" + std::string(text, size_t(length)) + "\"");
        QvXMLObjectFull::AppendData(text, length);
    }
    void ObjectAndChildrenCreated() override { census.events.push_back(std::string(GetType()) + " ended"); }
    QvResult ParseAttributes() override
    {
        // The base's own call runs first; its result counts unless the element is named
        // "unparsable".
        const QvResult children = QvXMLObjectFull::ParseAttributes();
        return std::strcmp(GetType(), "unparsable") == 0 ? kQvErrNotImplemented : children;
    }

private:
    // A reference, so the census must outlive the elements: the destructor still writes to it.
    Census& census;
    QvResult attributesResult;
};

// Makes no element for "none", one whose SetAttributes fails for "refuse" and
// one whose ParseAttributes fails for "unparsable".
class CountingFactory : public QvXMLFactory {
public:
    explicit CountingFactory(Census& censusIn) : census(censusIn) {}

    QvXMLObject* CreateObject(const char* name) override
    {
        if (std::strcmp(name, "none") == 0)
            return nullptr;
        return new CountedElement(name, census, std::strcmp(name, "refuse") == 0 ? kQvErrNotImplemented : kQvOK);
    }

private:
    Census& census;
};

// The factory ends here, but the census belongs to the caller and can be read after the parse.
QvResult ParseCounted(const std::string& text, Census& census, QvXMLObject*& root)
{
    CountingFactory factory(census);
    return QvXMLParser::ParseMemory(text.data(), long(text.size()), &factory, root, /*keepData=*/true,
                                    /*keepAttributes=*/true);
}

TEST(XMLFactory, DataComesWholeBeforeTheEndTagIsReported)
{
    Census census;
    QvXMLObject* root = nullptr;
    ASSERT_EQ(ParseCounted("<r>a<b>x<c/>y&amp;</b> <d/>z</r>", census, root), kQvOK);
    // The text of r arrives as "a", a blank and "z" around its children, yet is reported once as
    // "a z", just before r ends. Children end before their parents, and c, which has no text, gets
    // no data call.
    EXPECT_EQ(census.events, (std::vector<std::string>{"c ended", "b data \"xy&\"", "b ended", "d ended",
                                                       "r data \"a z\"", "r ended"}));
    // The elements r, b, c and d; deleting the root must free them all.
    EXPECT_EQ(census.live, 4);
    delete root;
    EXPECT_EQ(census.live, 0);
}

TEST(XMLFactory, AnElementOfItsOwnClassGetsWhiteSpaceToo)
{
    Census census;
    QvXMLObject* root = nullptr;
    ASSERT_EQ(ParseCounted("<r>\n <b/>\n</r>", census, root), kQvOK);
    // The blanks around the child reach the element untrimmed, as "\n " and "\n" joined. Trimming
    // happens in the element, which is why GetData below is empty.
    EXPECT_EQ(census.events, (std::vector<std::string>{"b ended", "r data \"\n \n\"", "r ended"}));
    EXPECT_EQ(Text(root->GetData()), "");
    delete root;
}

TEST(XMLFactory, FailuresStopTheParseAndFreeEverything)
{
    struct Case {
        const char* text;
        QvResult expected;
    };
    // A factory that returns null gives kQvErrFailure, while an element's own error comes back
    // unchanged. "<refuse/>" has no attributes and still fails, so SetAttributes is called even
    // then. "unparsable" sits two levels down, so its error has to travel up to the root.
    for (const Case& c : {Case{"<r><a/><none k=\"v\"/></r>", kQvErrFailure},
                          Case{"<r><a><refuse k=\"v\"/></a></r>", kQvErrNotImplemented},
                          Case{"<none/>", kQvErrFailure}, Case{"<refuse/>", kQvErrNotImplemented},
                          Case{"<r><a><unparsable/></a><b/></r>", kQvErrNotImplemented}}) {
        Census census;
        QvXMLObject* root = kUnset;
        EXPECT_EQ(ParseCounted(c.text, census, root), c.expected) << c.text;
        EXPECT_EQ(root, nullptr) << c.text;
        // Covers the refused element itself as well as the parents and siblings made before it.
        EXPECT_EQ(census.live, 0) << c.text;
    }
}

// Records the line the parser gives for each element it asks for.
class LineRecordingFactory : public QvXMLFactoryFull {
public:
    QvXMLObject* CreateObject(const char* name) override
    {
        // The line is asked for during CreateObject, while the parser stands at this element's
        // start tag.
        lines.push_back(std::string(name) + "@" + std::to_string(GetSourceLine()));
        return QvXMLFactoryFull::CreateObject(name);
    }
    std::vector<std::string> lines;
};

TEST(XMLFactory, KnowsTheLineOfEachStartTagAndOfAParseFailure)
{
    LineRecordingFactory factory;
    EXPECT_EQ(factory.GetSourceLine(), 0u);
    const std::string good = "<?xml version=\"1.0\"?>\n<r>\n  <a\n   k=\"v\"/>\n\n  <b/></r>";
    QvXMLObject* root = nullptr;
    ASSERT_EQ(QvXMLParser::ParseMemory(good.data(), long(good.size()), &factory, root, true, true), kQvOK);
    delete root;
    EXPECT_EQ(factory.lines, (std::vector<std::string>{"r@2", "a@3", "b@6"}));
    // Read after the parse's own parser is gone.
    EXPECT_EQ(factory.GetSourceLine(), 0u);

    const std::string bad = "<r>\n<a>\n</b>\n</r>";
    EXPECT_EQ(QvXMLParser::ParseMemory(bad.data(), long(bad.size()), &factory, root, true, true),
              kQvErrXMLNotWellFormed);
    EXPECT_EQ(factory.GetSourceLine(), 3u);
}

TEST(XMLFactory, BaseFactoryBuildsPlainElements)
{
    // The base factory ignores names, attributes and text, but the elements are still linked as
    // parents and children.
    QvXMLFactory factory;
    QvXMLObject* root = nullptr;
    const std::string text = "<r a=\"1\">x<c/><d/></r>";
    ASSERT_EQ(QvXMLParser::ParseMemory(text.data(), long(text.size()), &factory, root, /*keepData=*/true,
                                       /*keepAttributes=*/true),
              kQvOK);
    // Takes over the tree, so it is freed at the end or when an assertion stops the test.
    std::unique_ptr<QvXMLObject> owned(root);
    EXPECT_EQ(root->GetType(), nullptr);
    EXPECT_EQ(root->GetNumAttributes(), 0);
    EXPECT_EQ(Text(root->GetData()), "");
    EXPECT_EQ(root->GetNumChildren(), 2u);
    EXPECT_EQ(root->GetChild(1)->GetParent(), root);
    EXPECT_EQ(Written(root), kDeclaration) << "plain elements write only their children";
}

// --- Elements ---------------------------------------------------------------------------------

TEST(XMLElement, AttributesAndData)
{
    QvXMLObjectFull element("e");
    // A null key or value is refused, while adding a key a second time replaces its value and
    // leaves the count at 1.
    EXPECT_EQ(element.AddAttribute(nullptr, "v"), kQvErrFailure);
    EXPECT_EQ(element.AddAttribute("k", nullptr), kQvErrFailure);
    EXPECT_EQ(element.AddAttribute("k", "1"), kQvOK);
    EXPECT_EQ(element.AddAttribute("k", "2"), kQvOK);
    EXPECT_EQ(element.GetNumAttributes(), 1);
    EXPECT_EQ(Text(element.GetAttribute("k")), "2");
    EXPECT_EQ(Text(element.GetAttribute("absent")), "");
    EXPECT_EQ(Text(element.GetAttribute(nullptr)), "");
    // Null attributes remove those already held.
    EXPECT_EQ(element.SetAttributes(nullptr), kQvOK);
    EXPECT_EQ(element.GetNumAttributes(), 0);

    // Lengths are in bytes: 3 takes "abc" from the first text, and in the second a space plus the
    // two bytes of é.
    element.AppendData("abcdef", 3);
    element.AppendData(" \xC3\xA9", 3);
    EXPECT_EQ(Text(element.GetData()), "abc \xC3\xA9");
    // Replaces the appended text instead of adding to it; blanks inside it are kept.
    element.SetData("\t x y \r\n");
    EXPECT_EQ(Text(element.GetData()), "x y");
    element.SetData(nullptr);
    EXPECT_EQ(Text(element.GetData()), "");

    QvXMLObjectFull unnamed(nullptr);
    EXPECT_STREQ(unnamed.GetType(), "");
}

TEST(XMLElement, FindAttributeReadsTheHeldValueInPlace)
{
    auto root = ParseOrFail("<r a=\"1\" ab=\"2\" b=\"\" \xC3\xA9t\xC3\xA9=\"\xC3\xA9\" z=\"last\"/>");
    struct Case {
        const char* key;
        const char* value;  // null: absent
    };
    // The keys check for exact matches: "ab" and "abc" extend stored keys, é is the beginning of
    // one, and "A" differs from "a" by case. "b" is present with an empty value, which
    // FindAttribute tells from an absent key by a pointer that is not null; GetAttribute answers
    // both with empty text.
    const Case cases[] = {
        {"a", "1"},
        {"ab", "2"},
        {"b", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9"},
        {"z", "last"},
        {"", nullptr},
        {"A", nullptr},
        {"abc", nullptr},
        {"\xC3\xA9", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key != nullptr ? c.key : "(null)");
        const char* found = root->FindAttribute(c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(Text(root->GetAttribute(c.key)), "");
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, c.value);
        EXPECT_EQ(Text(root->GetAttribute(c.key)), c.value);
    }
    // The answer is the element's own text, not a copy that the next lookup
    // overwrites; a changed value is seen by the next lookup.
    const char* first = root->FindAttribute("a");
    // Two lookups must give the same address, which a fresh copy per call would not guarantee.
    EXPECT_EQ(root->FindAttribute("z"), root->FindAttribute("z"));
    EXPECT_STREQ(first, "1");
    ASSERT_EQ(root->AddAttribute("a", "changed"), kQvOK);
    EXPECT_STREQ(root->FindAttribute("a"), "changed");
    // The changed value took the place of the old one, so the count is still five.
    EXPECT_EQ(root->GetNumAttributes(), 5);

    QvXMLObjectFull bare("e");
    EXPECT_EQ(bare.FindAttribute("a"), nullptr);
    QvXMLObject plain;
    EXPECT_EQ(plain.FindAttribute("a"), nullptr);
}

// Lookups read the key in place; they must follow the order the map keeps
// its keys in, also for keys beyond ASCII and bytes that begin no character,
// where the byte order is not that order. A map filled through its own key
// type is the reference.
TEST(XMLElement, LookupsInPlaceFollowTheMapsKeyOrder)
{
    const std::vector<const char*> keys = {// ASCII
                                           "a", "ab", "b", "id", "midi_id", "name", "z", "~", "A", "",
                                           // characters beyond it
                                           "\xC3\xA9", "a\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC",
                                           "\xF0\x9F\x8E\xB8",
                                           // bytes that begin no character
                                           "\x80", "a\x80", "\xC3", "b\xFF", "\xFF", "\xC3(", "\xE2\x82"};
    QvXMLObjectFull element("e");
    QvXMLAttributes reference;
    int number = 0;
    for (const char* key : keys) {
        // Each key gets a number of its own, so a lookup that lands on a neighbouring key shows a
        // wrong value.
        const QvStringEx value = QvStringEx() << number++;
        ASSERT_EQ(element.AddAttribute(key, value), kQvOK);
        reference[QvStringEx(key)] = value;
    }
    // Shows that both maps treat the same keys as distinct before single lookups are compared.
    ASSERT_EQ(element.GetNumAttributes(), int(reference.size()));
    // Absent keys close to stored ones, such as "a" followed by a lone C3 byte, so a search with
    // the wrong order could stop at a neighbour.
    const char* const probes[] = {"c", "a\xC3", "\xC3\xA8", "\xF0", "zz", "\x7F"};
    // An assertion inside the lambda ends the check of this one key, and the loops go on with the
    // next.
    auto check = [&](const char* key) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        const auto expected = reference.find(QvStringEx(key));
        const char* found = element.FindAttribute(key);
        if (expected == reference.end()) {
            EXPECT_EQ(found, nullptr);
            return;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, expected->value);
        EXPECT_EQ(Text(element.GetAttribute(key)), Text(expected->value));
    };
    for (const char* key : keys)
        check(key);
    for (const char* key : probes)
        check(key);
}

// A thread's first attribute call may name the empty key: it is an absent
// key like any other, and a stored one is found again.
TEST(XMLElement, EmptyKeyIsAnOrdinaryKeyOnAFreshThread)
{
    QvXMLObjectFull element("e");
    ASSERT_EQ(element.AddAttribute("a", "1"), kQvOK);
    struct Outcome {
        // Preset to answers that the calls must not give, so a thread that never ran would be
        // noticed.
        const char* foundBefore = "unset";
        QvStringEx readBefore = "unset";
        QvResult added = kQvErrFailure;
        QvStringEx readAfter;
    } outcome;
    {
        // Each block uses a new thread, so the empty key is the first one that thread asks for:
        // once in a lookup, once when adding. The block ends before the outcome is read.
        QvBoundedThread fresh([&] {
            outcome.foundBefore = element.FindAttribute("");
            outcome.readBefore = element.GetAttribute("");
        });
    }
    {
        QvBoundedThread fresh([&] {
            outcome.added = element.AddAttribute("", "empty");
            outcome.readAfter = element.GetAttribute("");
        });
    }
    EXPECT_EQ(outcome.foundBefore, nullptr);
    EXPECT_EQ(Text(outcome.readBefore), "");
    EXPECT_EQ(outcome.added, kQvOK);
    EXPECT_EQ(Text(outcome.readAfter), "empty");
    EXPECT_EQ(element.GetNumAttributes(), 2);
}

TEST(XMLElement, ChildrenAreOwnedUntilRemoved)
{
    QvXMLObjectFull parent("p");
    // The new element belongs to the parent, which frees it unless it is removed first.
    QvXMLObject* first = CreateXMLChild(&parent, "a");
    QvXMLObject* second = CreateXMLChild(&parent, "b");
    ASSERT_EQ(parent.GetNumChildren(), 2u);
    EXPECT_EQ(second->GetParent(), &parent);
    // An index past the end throws an int instead of returning null.
    EXPECT_THROW(parent.GetChild(2), int);

    QvXMLObjectFull stranger("s");
    // Removing looks for the element among the direct children, so a stranger and a child of
    // another parent are refused and nothing changes.
    EXPECT_EQ(parent.RemoveChild(&stranger), kQvErrXMLNotAChild);
    EXPECT_EQ(stranger.RemoveChild(first), kQvErrXMLNotAChild);
    EXPECT_THROW(stranger.GetChild(0), int);
    // Removal hands the element back without deleting it, and the later children move up one
    // index. The caller has to delete it.
    EXPECT_EQ(parent.RemoveChild(first), kQvOK);
    EXPECT_EQ(first->GetParent(), nullptr);
    EXPECT_EQ(parent.GetNumChildren(), 1u);
    EXPECT_EQ(parent.GetChild(0), second);
    EXPECT_EQ(parent.RemoveChild(first), kQvErrXMLNotAChild);
    delete first;
}

// --- Tree helpers -------------------------------------------------------------------------------

TEST(XMLTree, FindXMLChildLooksOnlyAtDirectChildren)
{
    auto root = ParseOrFail("<r><a><b/></a><B/><b/></r>");
    // The b inside a is not a direct child, and B differs by case, so the answer is the last
    // element. A null parent gives null.
    EXPECT_EQ(FindXMLChild(root.get(), "b"), root->GetChild(2));
    EXPECT_EQ(FindXMLChild(root.get(), "B"), root->GetChild(1));
    EXPECT_EQ(FindXMLChild(root->GetChild(0), "b"), root->GetChild(0)->GetChild(0));
    EXPECT_EQ(FindXMLChild(root.get(), "c"), nullptr);
    EXPECT_EQ(FindXMLChild(nullptr, "b"), nullptr);
}

struct Walk {
    std::vector<std::string> visited;
};

bool VisitAndGrow(QvXMLObject* child, void* context)
{
    auto* walk = static_cast<Walk*>(context);
    walk->visited.push_back(child->GetType());
    // Adds a sibling while its parent's children are being walked, so the walk must cope with a
    // child list that grows under it.
    if (walk->visited.back() == "grow") {
        EXPECT_NE(CreateXMLChild(child->GetParent(), "added"), nullptr);
    }
    // False keeps the walk out of this element's children and does not end it: "hidden" is
    // skipped, but "grow" is still visited.
    return walk->visited.back() != "closed";
}

TEST(XMLTree, WalkDescendsWhereTheVisitorSaysAndSeesAddedChildren)
{
    auto root = ParseOrFail("<r><a><a1/><a2/></a><closed><hidden/></closed><grow/></r>");
    Walk walk;
    WalkXMLTree(root.get(), VisitAndGrow, &walk);
    // The root itself is not handed to the visitor, and "added" comes last because it was appended
    // behind "grow".
    EXPECT_EQ(walk.visited, (std::vector<std::string>{"a", "a1", "a2", "closed", "grow", "added"}));
}

TEST(XMLTree, CreateXMLChildWithoutParentMakesARoot)
{
    std::unique_ptr<QvXMLObject> root(CreateXMLChild(nullptr, "tandrel"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_NE(CreateXMLChild(root.get(), "main"), nullptr);
    // Each level is indented by three blanks, and an element without content is written as one
    // closed tag.
    EXPECT_EQ(Written(root.get()), std::string(kDeclaration) + "<tandrel>\n   <main/>\n</tandrel>\n");
}

// --- Writing ------------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    const char* document;
    const char* expected;  // after the declaration
};

void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << c.name;
}

class XMLWriteTest : public ::testing::TestWithParam<WriteCase> {};

// The exact text is checked first, then its meaning: parsing it again must give the tree it was
// written from, so escaping must lose nothing.
TEST_P(XMLWriteTest, WritesIndentedAndReadsBackTheSameTree)
{
    auto root = ParseOrFail(GetParam().document);
    const std::string written = Written(root.get());
    EXPECT_EQ(written, std::string(kDeclaration) + GetParam().expected);
    auto again = ParseOrFail(written);
    ExpectSameTree(root.get(), again.get());
}

// Data is written after the children even if it stood before them, as the element keeps a single
// text. Tabs, returns, line breaks and hyphens become character references. In the names, 'e' is
// spelled \x65 because a plain e would be read as another digit of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, XMLWriteTest,
    ::testing::Values(
        WriteCase{"Empty", "<r/>", "<r/>\n"},
        WriteCase{"EmptyValueFirst", "<r a=\"\" b=\"x\"><c d=\"\"/></r>", "<r a=\"\" b=\"x\">\n   <c d=\"\"/>\n</r>\n"},
        WriteCase{"DataOnly", "<r> x </r>", "<r>x</r>\n"},
        WriteCase{"ChildrenThenData", "<r>d<c/></r>", "<r>\n   <c/>\nd</r>\n"},
        WriteCase{"Levels", "<a><b><c>t</c></b><d k=\"v\"/></a>",
                  "<a>\n   <b>\n      <c>t</c>\n   </b>\n   <d k=\"v\"/>\n</a>\n"},
        WriteCase{"HyphenInValue", "<r a=\"x-y\"/>", "<r a=\"x&#x2D;y\"/>\n"},
        WriteCase{"Escapes", "<r q='\"&apos;&lt;&gt;&amp;'>a&#9;b&#13;c\nd</r>",
                  "<r q=\"&quot;&apos;&lt;&gt;&amp;\">a&#x09;b&#x0D;c&#x0A;d</r>\n"},
        WriteCase{"LongNames", "<a_name_longer_than_most_names_are x.attribute.key.longer.than.most=\"1\"/>",
                  "<a_name_longer_than_most_names_are x.attribute.key.longer.than.most=\"1\"/>\n"},
        WriteCase{"NamesWithHyphenAndDot", "<plug-in.x a-b.c=\"1\"><x.y-z/></plug-in.x>",
                  "<plug-in.x a-b.c=\"1\">\n   <x.y-z/>\n</plug-in.x>\n"},
        WriteCase{"NonAsciiNamesAndText", "<gr\xC3\xBC\xC3\x9F\x65 \xC3\xA9t\xC3\xA9=\"\xE2\x82\xAC\">\xE6\x97\xA5</gr\xC3\xBC\xC3\x9F\x65>",
                  "<gr\xC3\xBC\xC3\x9F\x65 \xC3\xA9t\xC3\xA9=\"\xE2\x82\xAC\">\xE6\x97\xA5</gr\xC3\xBC\xC3\x9F\x65>\n"}));

TEST(XMLWrite, NameThatIsNotAnXMLNameFailsBeforeItsElement)
{
    struct Case {
        const char* name;
        const char* key;
    };
    // Either the name or the key is bad. Adding such a key succeeds, and only writing checks it.
    // U+200B in the last key is no name character.
    for (const Case& c : {Case{"a b", "k"}, Case{"1a", "k"}, Case{"", "k"}, Case{"a>", "k"}, Case{"x", "k=\"1\""},
                          Case{"x", "-k"}, Case{"\xC3\xA9 x", "k"}, Case{"x\xFF", "k"}, Case{"\xC3\xA9", "a\xE2\x80\x8B"}}) {
        std::unique_ptr<QvXMLObject> root(CreateXMLChild(nullptr, "root"));
        QvXMLObject* child = CreateXMLChild(root.get(), c.name);
        ASSERT_EQ(child->AddAttribute(c.key, "v"), kQvOK);
        // The parent's start tag is already out, but nothing of the child is, so the names are
        // checked before its tag is begun.
        EXPECT_EQ(Written(root.get(), kQvErrInvalidParameter), std::string(kDeclaration) + "<root>\n")
            << c.name << " " << c.key;
    }
}

// A stream for the failures the memory streams cannot show: a size beyond 32
// bits, short reads and writes.
class FakeStream : public IQvFile {
public:
    // Size and position are set freely and have no tie to the text delivered, so a size no real
    // buffer could hold can be claimed.
    i64 size = 0;
    i64 position = 0;
    size_t readable = 0;     // bytes a Read delivers at most
    size_t writable = 0;     // bytes still accepted by Write
    std::string read = "";   // what Read delivers
    std::string written;

    int RequestStreamType() const override { return 2; }
    QvResult Open(bool, i64, bool, bool) override { return kQvOK; }
    QvResult Close() override { return kQvOK; }
    size_t Read(void* buffer, size_t count) override
    {
        // Delivers at most what was asked for, allowed and present. The position does not move, so
        // each call starts again at the beginning.
        const size_t moved = std::min({count, readable, read.size()});
        std::memcpy(buffer, read.data(), moved);
        return moved;
    }
    size_t Write(const void* data, size_t count) override
    {
        // The allowance shrinks across calls: with 10 left, a write of 12 bytes stores 10, and a
        // later one stores none.
        const size_t moved = std::min(count, writable);
        written.append(static_cast<const char*>(data), moved);
        writable -= moved;
        return moved;
    }
    // Reports no error even after a short transfer, so callers must notice the failure from the
    // byte count.
    QvResult GetLastRWError() const override { return kQvOK; }
    QvResult SetPosition(i64, QvFILE_SEEK_TYPE) override { return kQvOK; }
    QvResult GetPosition(i64& at) override
    {
        at = position;
        return kQvOK;
    }
    QvResult GetSize(i64& bytes) override
    {
        bytes = size;
        return kQvOK;
    }
    QvResult SetEOF() override { return kQvOK; }
    std::unique_ptr<IQvFile> AcquireSubStream(i64, i64) override { return nullptr; }
    bool RequestName(QvStringEx&) override { return false; }
};

TEST(XMLWrite, ShortWritesAndNullArguments)
{
    auto root = ParseOrFail("<r><c>text</c></r>");
    const std::string full = Written(root.get());
    // The limits stop the writer at the first byte, inside the declaration, just behind the root's
    // start line "<r>\n", and one byte before the end.
    for (size_t limit : {size_t(0), size_t(10), std::strlen(kDeclaration) + 4, full.size() - 1}) {
        FakeStream stream;
        stream.writable = limit;
        EXPECT_EQ(QvXMLParser::Write(&stream, root.get()), kQvFileErrWrite) << limit;
        // What was accepted must be a clean prefix: after a short write nothing else may follow.
        EXPECT_EQ(stream.written, full.substr(0, limit));
    }
    FakeStream stream;
    EXPECT_EQ(QvXMLParser::Write(nullptr, root.get()), kQvErrInvalidParameter);
    EXPECT_EQ(QvXMLParser::Write(&stream, nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(root->WriteToStream(nullptr, 0), kQvErrInvalidParameter);
}

// --- Streams ------------------------------------------------------------------------------------

TEST(XMLStream, ParsesFromTheCurrentPositionToTheEnd)
{
    const std::string bytes = "junk<r>x</r>";
    QvMemoryFileStatic stream(bytes.data(), bytes.size());
    ASSERT_EQ(stream.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Skips the four bytes of "junk"; had they been parsed, text before the root would have failed
    // the document.
    ASSERT_EQ(stream.SetPosition(4, IQvFile::QvFILE_SEEK_START), kQvOK);
    QvXMLFactoryFull factory;
    QvXMLObject* root = nullptr;
    ASSERT_EQ(QvXMLParser::ParseStream(&stream, &factory, root, /*keepData=*/true, /*keepAttributes=*/true), kQvOK);
    std::unique_ptr<QvXMLObject> owned(root);
    EXPECT_EQ(Text(root->GetData()), "x");
}

TEST(XMLStream, StreamFailures)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = kUnset;
    EXPECT_EQ(QvXMLParser::ParseStream(nullptr, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvFileErrBadPath);
    EXPECT_EQ(root, nullptr);

    FakeStream huge;
    // 2 to the power of 32 does not fit the parser's length. The stream has nothing to read, so
    // the refusal comes from the size alone.
    huge.size = i64(1) << 32;
    EXPECT_EQ(QvXMLParser::ParseStream(&huge, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvErrOutOfMemory);

    FakeStream shortRead;
    shortRead.read = "<r>text</r>";
    shortRead.size = i64(shortRead.read.size());
    // 5 of the 11 bytes arrive, which must count as a read error and not be parsed as a cut
    // document.
    shortRead.readable = 5;
    EXPECT_EQ(QvXMLParser::ParseStream(&shortRead, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvFileErrRead);
    EXPECT_EQ(root, nullptr);

    FakeStream pastTheEnd;
    pastTheEnd.size = 4;
    // Behind the end nothing is left to parse, so the answer is the same as for an empty document,
    // not an error of the stream.
    pastTheEnd.position = 9;
    QvSetConsoleTrace(false);
    EXPECT_EQ(QvXMLParser::ParseStream(&pastTheEnd, &factory, root, /*keepData=*/true, /*keepAttributes=*/true),
              kQvErrXMLNotWellFormed);
    QvSetConsoleTrace(true);
}

// --- A preferences file: parsed, changed, written, read back -------------------------------------

constexpr const char* kPreferences = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by an earlier run -->
<tandrel>
  <main>
    <last_run_path>/opt/Quorvel Tandrel.app</last_run_path>
    <inet_timeout> 60 </inet_timeout>
    <previous_run/>
    <last_device>
      <connection>usb</connection>
      <id>00030005</id>
      <midi_in>Port A &amp; B - "Main"</midi_in>
    </last_device>
  </main>
  <registration>
    <account_list>
      <account userid="a-1&amp;2" user="J&#xF6;rg M&#252;ller"/>
      <account user='O&apos;Brien "OB"' userid="7"/>
    </account_list>
    <last_user name="Jörg Müller"/>
  </registration>
  <plug-in.settings x.y-z="&lt;&gt;" version="1.0-beta">text &lt;with&gt; markup</plug-in.settings>
</tandrel>
)";

// Differs from the input by more than the edits: the comment is gone, attributes are sorted by
// key, blanks around text are trimmed, the indentation is three blanks, and hyphens in values and
// text are written as &#x2D;.
constexpr const char* kPreferencesWritten = R"(<?xml version="1.0" encoding="UTF-8"?>
<tandrel>
   <main>
      <last_run_path>/opt/Quorvel Tandrel.app</last_run_path>
      <inet_timeout>90</inet_timeout>
      <last_device>
         <connection>usb</connection>
         <id>00030005</id>
         <midi_in>Port A &amp; B &#x2D; &quot;Main&quot;&#x09;2</midi_in>
      </last_device>
   </main>
   <registration>
      <account_list>
         <account user="Jörg Müller" userid="a&#x2D;1&amp;2"/>
         <account user="O&apos;Brien &quot;OB&quot;" userid="7"/>
         <account user="Zoë&#x2D;Ann" userid=""/>
      </account_list>
      <last_user name="Jörg Müller"/>
   </registration>
   <plug-in.settings version="1.0&#x2D;beta" x.y-z="&lt;&gt;">text &lt;with&gt; markup</plug-in.settings>
</tandrel>
)";

TEST(XMLPreferences, ChangedTreeIsWrittenAsExpectedAndReadsBackTheSame)
{
    auto root = ParseOrFail(kPreferences);
    QvXMLObject* main = FindXMLChild(root.get(), "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Text(FindXMLChild(main, "inet_timeout")->GetData()), "60");
    QvXMLObject* accounts = FindXMLChild(FindXMLChild(root.get(), "registration"), "account_list");
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(Text(accounts->GetChild(0)->GetAttribute("user")), "J\xC3\xB6rg M\xC3\xBCller");
    EXPECT_EQ(Text(accounts->GetChild(1)->GetAttribute("user")), "O'Brien \"OB\"");

    FindXMLChild(main, "inet_timeout")->SetData("90");
    QvXMLObject* previousRun = FindXMLChild(main, "previous_run");
    // Removed before it is deleted, since the parent would otherwise keep a pointer to a freed
    // element.
    ASSERT_EQ(main->RemoveChild(previousRun), kQvOK);
    delete previousRun;
    QvXMLObject* midiIn = FindXMLChild(FindXMLChild(main, "last_device"), "midi_in");
    // Text makes a separate copy that lasts until the call ends, so SetData is not given the very
    // text it replaces. The tab is kept, as it stands inside the text.
    midiIn->SetData(Text(midiIn->GetData() += "\t2").c_str());
    QvXMLObject* account = CreateXMLChild(accounts, "account");
    // Added before "user" but written after it, because attributes are ordered by key and not by
    // when they were added.
    ASSERT_EQ(account->AddAttribute("userid", ""), kQvOK);
    ASSERT_EQ(account->AddAttribute("user", "Zo\xC3\xAB-Ann"), kQvOK);

    const std::string written = Written(root.get());
    EXPECT_EQ(written, kPreferencesWritten);
    auto again = ParseOrFail(written);
    ExpectSameTree(root.get(), again.get());
    // A second round must change nothing, so saving an unchanged file again gives the same bytes.
    EXPECT_EQ(Written(again.get()), written);
}

// --- The unit -----------------------------------------------------------------------------------

TEST(XMLUnit, CountsUsersAndHasItsVersion)
{
    EXPECT_EQ(PzXML::Init(), kQvOK);
    EXPECT_EQ(PzXML::Terminate(), kQvOK);
    // One Terminate more than there were Init calls still answers OK.
    EXPECT_EQ(PzXML::Terminate(), kQvOK);
    // 3.90 in packed form: major number 3 in the top byte, then the digits 9 and 0.
    EXPECT_EQ(PzXML::GetVersion().GetVersion(), 0x03900000u);
}

}  // namespace
