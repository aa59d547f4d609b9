/*
 * Checks that an event owns its strings and buffer through copying, assignment and
 * self-assignment, and that event equality looks at the id alone. A table of cases then checks how
 * a command line is split into arguments.
 */
#include "QvApp.h"
#include "QvEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Text(const QvStringEx* s)
{
    return s == nullptr ? "<none>" : std::string(static_cast<const char*>(*s));
}

TEST(QvEventTest, CopiesOwnIndependentStringsAndBuffer)
{
    QvEVENT original(0x80010005, 1, -2, 3, 1.5f, 2.5f, 3.5f, nullptr, "alpha", nullptr, "gamma");
    const u8 bytes[] = {1, 2, 3, 4};
    original.SetBuffer(bytes, sizeof bytes);

    // The original is altered only after this copy, so a shared string or buffer would show
    // "changed" or 99 in the copy.
    QvEVENT copy(original);
    *original.s1 = "changed";
    original.buffer[0] = 99;

    EXPECT_EQ(Text(copy.s1), "alpha");
    EXPECT_EQ(copy.s2, nullptr);
    EXPECT_EQ(Text(copy.s3), "gamma");
    // ASSERT ends the test here on a wrong size, before the buffer is indexed.
    ASSERT_EQ(copy.bufferSize, 4u);
    EXPECT_EQ(copy.buffer[0], 1);
    EXPECT_EQ(copy.a2, -2);
    EXPECT_EQ(copy.f3, 3.5f);
}

TEST(QvEventTest, AssigningAnEventWithoutStringsDeletesTheTargets)
{
    QvEVENT target(1, 0, 0, 0, 0, 0, 0, nullptr, "one", "two", "three");
    const u8 bytes[] = {7};
    target.SetBuffer(bytes, 1);
    const QvEVENT plain(2);
    // The source has no strings and no buffer, so the target must drop its own rather than keep
    // what the source lacks.
    target = plain;
    EXPECT_EQ(target.s1, nullptr);
    EXPECT_EQ(target.s2, nullptr);
    EXPECT_EQ(target.s3, nullptr);
    EXPECT_EQ(target.buffer, nullptr);
    EXPECT_EQ(target.bufferSize, 0u);
    EXPECT_EQ(target.id, 2u);
}

TEST(QvEventTest, SelfAssignmentKeepsTheEventWhole)
{
    QvEVENT event(3, 0, 0, 0, 0, 0, 0, nullptr, "kept");
    const u8 bytes[] = {5, 6};
    event.SetBuffer(bytes, 2);
    QvEVENT& alias = event;
    // Source and target are one object here, so an assignment that freed the target's strings
    // first would lose the text it is about to copy.
    event = alias;
    EXPECT_EQ(Text(event.s1), "kept");
    ASSERT_EQ(event.bufferSize, 2u);
    EXPECT_EQ(event.buffer[1], 6);
}

TEST(QvEventTest, EqualityComparesIdsOnly)
{
    EXPECT_EQ(QvEVENT(9, 1, 2, 3, 0, 0, 0, nullptr, "a"), QvEVENT(9));
    EXPECT_FALSE(QvEVENT(9) == QvEVENT(10));
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

TEST(QvAppCommandLineTest, SplitsAsTheProgramsExpect)
{
    const std::string longArgument(1500, 'x');
    // Quotes group spaces and are removed, even inside a word; an unclosed quote runs to the end
    // of the text, and empty arguments, quoted or not, are dropped.
    const SplitCase cases[] = {
        {"quoted middle", "a \"b c\" d", {"a", "b c", "d"}},
        {"empty arguments", "  a  \"\"  b ", {"a", "b"}},
        {"unbalanced quote", "a \"b c", {"a", "b c"}},
        {"quote inside a word", "pre\"fix suf\"fix", {"prefix suffix"}},
        {"over 1023 bytes", "a " + longArgument, {"a", longArgument}},
        {"empty text", "", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvArray<QvStringEx> args(8, 8);
        // The array starts with an old entry that no case expects, so the split must replace the
        // contents; the empty text must leave no entries at all.
        args.Append(QvStringEx("stale"));
        QvApp::ParseCommandLine(c.text.c_str(), args);
        std::vector<std::string> got;
        for (u32 i = 0; i < args.GetCount(); ++i)
            got.emplace_back(static_cast<const char*>(*args.Get(i)));
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
