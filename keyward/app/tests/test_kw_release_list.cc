// The elements of a parsed release list: their tags, their derived
// attributes as every reader of the tree sees them, and changes made to
// those attributes afterwards.
#include "QvMemoryFile.h"
#include "QvReleaseListElement.h"
#include "QvXMLParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using AttributeSet = std::map<std::string, std::string>;

// The caller owns the tree through its root. The downcast relies on the factory creating the root
// as a QvReleaseListElement. A failed parse is reported here without ending the test, and the root
// may then be null, so callers check the pointer before using it.
std::unique_ptr<QvReleaseListElement> Parse(const std::string& text)
{
    QvReleaseListFactory factory;
    QvXMLObject* root = nullptr;
    EXPECT_EQ(QvXMLParser::ParseMemory(text.data(), long(text.size()), &factory, root, true, true), kQvOK) << text;
    return std::unique_ptr<QvReleaseListElement>(static_cast<QvReleaseListElement*>(root));
}

// Every attribute as the listing gives it.
AttributeSet Attributes(QvXMLObject& element)
{
    // The map sorts by key, so comparisons do not depend on the order in which the element lists
    // its attributes.
    AttributeSet found;
    for (int i = 0; i < element.GetNumAttributes(); ++i) {
        const QvStringEx key = element.GetAttributeKeyByIndex(i);
        found[std::string(key)] = std::string(element.GetAttribute(key));
    }
    return found;
}

std::string Written(QvXMLObject& root)
{
    QvMemoryFile stream;
    EXPECT_EQ(stream.Open(false, 0, true, true), kQvOK);
    EXPECT_EQ(QvXMLParser::Write(&stream, &root), kQvOK);
    const void* data = nullptr;
    u64 size = 0;
    EXPECT_EQ(stream.GetData(data, size), kQvOK);
    // Copied by size while the stream still exists, since the pointer refers to the stream's data.
    return std::string(static_cast<const char*>(data), size);
}

TEST(KwReleaseListElement, TagsComeFromExactNames)
{
    // Near misses matter as much as hits: "releases" is longer than a known name and "o" is the
    // beginning of one, so a match on a prefix in either direction would fail. The root name
    // "tandrel" has no tag of its own.
    const struct {
        const char* name;
        QvReleaseTag tag;
    } cases[] = {
        {"hardwaredef_list", QvReleaseTag::kHardwareDefList},
        {"hardwaredef", QvReleaseTag::kHardwareDef},
        {"hw_os_list", QvReleaseTag::kHwOsList},
        {"hw_os", QvReleaseTag::kHwOs},
        {"softwaredef_list", QvReleaseTag::kSoftwareDefList},
        {"softwaredef", QvReleaseTag::kSoftwareDef},
        {"release_list", QvReleaseTag::kReleaseList},
        {"release", QvReleaseTag::kRelease},
        {"version", QvReleaseTag::kVersion},
        {"release_date", QvReleaseTag::kReleaseDate},
        {"filename", QvReleaseTag::kFilename},
        {"build_string", QvReleaseTag::kBuildString},
        {"notes", QvReleaseTag::kNotes},
        {"hardware_list", QvReleaseTag::kHardwareList},
        {"hardware", QvReleaseTag::kHardware},
        {"os_list", QvReleaseTag::kOsList},
        {"os", QvReleaseTag::kOs},
        {"Release", QvReleaseTag::kOther},  // names are compared exactly
        {"releases", QvReleaseTag::kOther},
        {"o", QvReleaseTag::kOther},
        {"tandrel", QvReleaseTag::kOther},
        {"", QvReleaseTag::kOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QvReleaseListElement(c.name).GetTag(), c.tag) << c.name;
}

TEST(KwReleaseListElement, DerivedAttributesReadLikeTheListsOwn)
{
    // The root's children are the full softwaredef at 0, the two hw_os at 1 and 2, and the empty
    // softwaredef at 3. Below the release are version at 0, release_date at 1 and os at 2. The
    // indexes used below depend on this order.
    const auto root =
        Parse("<tandrel><softwaredef name=\"s\" type=\"Flash\"><release id=\"1\"><version> 1.2 </version>"
              "<release_date>2018-11-01 10:00:00</release_date><os name=\"MACOS MOJAVE\"/></release></softwaredef>"
              "<hw_os name=\"Mac OS X\"/><hw_os name=\"BeOS\"/><softwaredef/></tandrel>");
    ASSERT_NE(root, nullptr);
    QvReleaseListElement* software = root->GetListChild(0);
    QvReleaseListElement* release = software->GetListChild(0);
    // Number and text are the same value, the text as 0x and eight uppercase hex digits: 24 is
    // 0x00000018. Version 1.2 gives 0x01200000, with the 1 in the top byte and the 2 in the next
    // hex digit. Unknown or missing source values still yield the attribute, with a value of zero.
    const struct {
        QvReleaseListElement* element;
        const char* key;
        u32 number;
        const char* text;
    } cases[] = {
        {software, "int_type", 3, "0x00000003"},
        {release->GetListChild(0), "int_version", 0x01200000, "0x01200000"},  // the data is trimmed first
        {release->GetListChild(1), "int_date", 1541066400, "0x5BDACEA0"},     // local time, UTC here
        {release->GetListChild(2), "int_name", 24, "0x00000018"},
        {root->GetListChild(1), "int_name", 11, "0x0000000B"},
        {root->GetListChild(2), "int_name", 0, "0x00000000"},  // not in the table
        {root->GetListChild(3), "int_type", 0, "0x00000000"},  // no type at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.element->GetDerived(), c.number) << c.text;
        EXPECT_STREQ(c.element->FindAttribute(c.key), c.text);
        EXPECT_STREQ(c.element->GetAttribute(c.key), c.text);
    }
    // Elements of other tags derive nothing.
    EXPECT_EQ(release->GetDerived(), 0u);
    // A tag that derives nothing has no derived attribute at all, which differs from one that is
    // present and zero. The release keeps just the id from its text.
    EXPECT_EQ(release->FindAttribute("int_name"), nullptr);
    EXPECT_EQ(Attributes(*release), (AttributeSet{{"id", "1"}}));
}

TEST(KwReleaseListElement, EveryWayOfReadingSeesTheSameAttributes)
{
    // Both lists must end in the same set and the same text. The attributes are written in key
    // order, so int_name comes first although the first list does not contain it and the second
    // has it in the middle.
    const struct {
        const char* list;
        AttributeSet attributes;
        const char* written;
    } lists[] = {
        {"<tandrel><os name=\"Mac OS X\" z=\"last\"/></tandrel>",
         {{"int_name", "0x0000000B"}, {"name", "Mac OS X"}, {"z", "last"}},
         "   <os int_name=\"0x0000000B\" name=\"Mac OS X\" z=\"last\"/>\n"},
        // The list's own "int_name" is replaced by the derived one.
        {"<tandrel><os name=\"Mac OS X\" int_name=\"7\" z=\"last\"/></tandrel>",
         {{"int_name", "0x0000000B"}, {"name", "Mac OS X"}, {"z", "last"}},
         "   <os int_name=\"0x0000000B\" name=\"Mac OS X\" z=\"last\"/>\n"},
    };
    // Each reading first, on a fresh tree; then the whole set and the text.
    const std::pair<const char*, std::function<void(QvReleaseListElement&)>> firstReadings[] = {
        {"nothing", [](QvReleaseListElement&) {}},
        {"another key", [](QvReleaseListElement& os) { EXPECT_STREQ(os.FindAttribute("name"), "Mac OS X"); }},
        {"another key copied", [](QvReleaseListElement& os) { EXPECT_STREQ(os.GetAttribute("z"), "last"); }},
        {"the count", [](QvReleaseListElement& os) { EXPECT_EQ(os.GetNumAttributes(), 3); }},
        {"the first key", [](QvReleaseListElement& os) { EXPECT_STREQ(os.GetAttributeKeyByIndex(0), "int_name"); }},
        {"the derived key", [](QvReleaseListElement& os) { EXPECT_STREQ(os.FindAttribute("int_name"), "0x0000000B"); }},
        {"the derived key copied",
         [](QvReleaseListElement& os) { EXPECT_STREQ(os.GetAttribute("int_name"), "0x0000000B"); }},
    };
    for (const auto& list : lists) {
        // The writer adds the XML declaration and indents the child by three spaces, and the
        // comparison covers the whole document.
        const std::string written =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tandrel>\n") + list.written + "</tandrel>\n";
        for (const auto& [name, reading] : firstReadings) {
            // Parsed anew for each reading, because an earlier reading could already have brought
            // in the derived attribute and hidden a difference. The reference taken below is valid
            // only while this root lives.
            const auto root = Parse(list.list);
            ASSERT_NE(root, nullptr);
            QvReleaseListElement& os = *root->GetListChild(0);
            // Whichever call touches the element first, the listing and the written text that
            // follow must come out the same. The count is 3 in both lists: two attributes from the
            // text plus the derived one, or three of which one is replaced.
            reading(os);
            EXPECT_EQ(Attributes(os), list.attributes) << list.list << ", " << name;
            EXPECT_EQ(Written(*root), written) << list.list << ", " << name;
        }
        // Written before anything else is read.
        const auto root = Parse(list.list);
        // In the loop above the listing has always run before the writer. Here the writer meets an
        // untouched tree and must produce the derived attribute without that help.
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Written(*root), written) << list.list;
    }
}

TEST(KwReleaseListElement, ChangesAfterTheParseTakeTheDerivedAttributeAlong)
{
    const std::string list = "<tandrel><os name=\"Mac OS X\"/></tandrel>";
    // A replaced derived value stays as set and is not computed again. Adding another key keeps
    // the derived one beside it. A new map, or none, replaces the whole set, so int_name goes with
    // the old attributes although the element is still an os.
    const struct {
        const char* change;
        std::function<void(QvReleaseListElement&)> make;
        AttributeSet after;
    } cases[] = {
        {"the derived key replaced",
         [](QvReleaseListElement& os) { EXPECT_EQ(os.AddAttribute("int_name", "mine"), kQvOK); },
         {{"int_name", "mine"}, {"name", "Mac OS X"}}},
        {"another key added",
         [](QvReleaseListElement& os) { EXPECT_EQ(os.AddAttribute("a", "b"), kQvOK); },
         {{"a", "b"}, {"int_name", "0x0000000B"}, {"name", "Mac OS X"}}},
        {"a new map",
         [](QvReleaseListElement& os) {
             // Built in a unique_ptr and released into the call, which hands the map over to the
             // element.
             auto map = std::make_unique<QvXMLAttributes>();
             (*map)["a"] = "b";
             EXPECT_EQ(os.SetAttributes(map.release()), kQvOK);
         },
         {{"a", "b"}}},
        {"no map", [](QvReleaseListElement& os) { EXPECT_EQ(os.SetAttributes(nullptr), kQvOK); }, {}},
    };
    for (const auto& c : cases) {
        const auto root = Parse(list);
        ASSERT_NE(root, nullptr);
        QvReleaseListElement& os = *root->GetListChild(0);
        // Nothing has been read from the element yet, so the change itself has to cope with a
        // derived attribute that no one has asked for.
        c.make(os);
        EXPECT_EQ(Attributes(os), c.after) << c.change;
        // Looking the key up directly must agree with the listing. After the map is replaced or
        // removed, this lookup must not bring the derived attribute back.
        EXPECT_EQ(os.FindAttribute("int_name") != nullptr, c.after.contains("int_name")) << c.change;
    }
}

}  // namespace
