// The dialog layer's plain rules, without a display: control ids, command
// codes, the keys of a field, centring on a floating parent, run numbering
// with its finish requests, the window-handle table and text for GTK.
#include "QvCentring.h"
#include "QvCommandCode.h"
#include "QvControlId.h"
#include "QvFieldKeys.h"
#include "QvRunTracker.h"
#include "QvUtf8ForGtk.h"
#include "QvWindowHandles.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

// Four characters, with capitals and a digit, so the rows below can vary the case and the length.
const u32 kSignature = QvFourCC("7TDR");

// --- Control ids ------------------------------------------------------------------------------------

struct ControlIdCase {
    const char* id;
    // An empty optional marks a refused text. Zero cannot do that, because "7TDR.0" is a valid id.
    std::optional<u32> number;
};

class ControlIdTest : public ::testing::TestWithParam<ControlIdCase> {};

TEST_P(ControlIdTest, ParsesOnlyTheWindowsSignatureADotAndACanonicalNumber)
{
    EXPECT_EQ(QvControlId::Parse(GetParam().id, kSignature), GetParam().number);
}

// The highest number is 2147483647, and one more is refused. The twenty-digit row is too large
// even for 64 bits and must not wrap into range. Leading zeroes and signs are refused, so each
// number has one spelling. The signature must match in case, and the dot must follow its four
// characters directly.
INSTANTIATE_TEST_SUITE_P(Ids, ControlIdTest,
                         ::testing::Values(ControlIdCase{"7TDR.14", 14u}, ControlIdCase{"7TDR.0", 0u},
                                           ControlIdCase{"7TDR.2147483647", 2147483647u},
                                           ControlIdCase{"7TDR.2147483648", std::nullopt},
                                           ControlIdCase{"7TDR.99999999999999999999", std::nullopt},
                                           ControlIdCase{"7TDR.014", std::nullopt},
                                           ControlIdCase{"7TDR.", std::nullopt},
                                           ControlIdCase{"7TDR.1a", std::nullopt},
                                           ControlIdCase{"7TDR.-1", std::nullopt},
                                           ControlIdCase{"7TDR.+1", std::nullopt},
                                           ControlIdCase{"7TDR14", std::nullopt},
                                           ControlIdCase{"XDMO.14", std::nullopt},
                                           ControlIdCase{"7tdr.14", std::nullopt},
                                           ControlIdCase{"7TD.14", std::nullopt},
                                           ControlIdCase{"", std::nullopt}, ControlIdCase{nullptr, std::nullopt}));

TEST(ControlIdFormat, FormatsWhatParseReads)
{
    EXPECT_EQ(QvControlId::Format(kSignature, 14), "7TDR.14");
    // Zero checks that the ban on leading zeroes still lets a lone 0 through on the way back.
    EXPECT_EQ(QvControlId::Parse(QvControlId::Format(kSignature, 0).c_str(), kSignature), 0u);
}

// --- Command codes ----------------------------------------------------------------------------------

struct CommandCase {
    const char* text;
    std::optional<u32> code;
};

class CommandCodeTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCodeTest, TakesExactlyFourPrintableCharacters)
{
    EXPECT_EQ(QvCommandCode::Parse(GetParam().text), GetParam().code);
}

// The bytes are packed with the first on top: "ok" and two spaces give 6F 6B 20 20. Space (20) and
// tilde (7E) are the ends of the accepted range, so tab and 7F fail. A short text is refused, not
// padded as StringToOSType does. The row with é is exactly four bytes long and fails because of
// its non-ASCII bytes, not its length.
INSTANTIATE_TEST_SUITE_P(Texts, CommandCodeTest,
                         ::testing::Values(CommandCase{"ok  ", 0x6F6B2020u}, CommandCase{"7DNO", 0x37444E4Fu},
                                           CommandCase{"~ ~ ", 0x7E207E20u}, CommandCase{"ok", std::nullopt},
                                           CommandCase{"ok   ", std::nullopt}, CommandCase{"", std::nullopt},
                                           CommandCase{nullptr, std::nullopt},
                                           CommandCase{"o\tk ", std::nullopt},
                                           CommandCase{"\xC3\xA9ok", std::nullopt},
                                           CommandCase{"ok\x7F ", std::nullopt}));

// --- Keys of a field --------------------------------------------------------------------------------

struct KeyCase {
    // A GDK key value, not a hardware code, so Shift has already been applied: a and A are
    // different values.
    guint keyval;
    QvFieldKey meaning;
};

class FieldKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FieldKeyTest, TellsTypingFromEnterFromTheRest)
{
    // The key's name is added to a failure, since the number alone tells little.
    EXPECT_EQ(QvClassifyFieldKey(GetParam().keyval), GetParam().meaning) << gdk_keyval_name(GetParam().keyval);
}

// Backspace and both Delete keys count as typing because they change the text. The keypad is split
// by meaning: KP_5 types, KP_Enter is Enter, KP_Up only moves. Shift with Tab arrives as
// ISO_Left_Tab, so it needs its own row next to Tab.
INSTANTIATE_TEST_SUITE_P(
    Keys, FieldKeyTest,
    ::testing::Values(KeyCase{GDK_KEY_a, QvFieldKey::kTyping}, KeyCase{GDK_KEY_A, QvFieldKey::kTyping},
                      KeyCase{GDK_KEY_eacute, QvFieldKey::kTyping}, KeyCase{GDK_KEY_space, QvFieldKey::kTyping},
                      KeyCase{GDK_KEY_KP_5, QvFieldKey::kTyping}, KeyCase{GDK_KEY_BackSpace, QvFieldKey::kTyping},
                      KeyCase{GDK_KEY_Delete, QvFieldKey::kTyping}, KeyCase{GDK_KEY_KP_Delete, QvFieldKey::kTyping},
                      KeyCase{GDK_KEY_Return, QvFieldKey::kEnter}, KeyCase{GDK_KEY_KP_Enter, QvFieldKey::kEnter},
                      KeyCase{GDK_KEY_ISO_Enter, QvFieldKey::kEnter}, KeyCase{GDK_KEY_Linefeed, QvFieldKey::kEnter},
                      KeyCase{GDK_KEY_Tab, QvFieldKey::kOther}, KeyCase{GDK_KEY_ISO_Left_Tab, QvFieldKey::kOther},
                      KeyCase{GDK_KEY_KP_Tab, QvFieldKey::kOther}, KeyCase{GDK_KEY_Left, QvFieldKey::kOther},
                      KeyCase{GDK_KEY_Up, QvFieldKey::kOther}, KeyCase{GDK_KEY_Right, QvFieldKey::kOther},
                      KeyCase{GDK_KEY_Down, QvFieldKey::kOther}, KeyCase{GDK_KEY_KP_Up, QvFieldKey::kOther},
                      KeyCase{GDK_KEY_Shift_L, QvFieldKey::kOther}, KeyCase{GDK_KEY_F5, QvFieldKey::kOther},
                      KeyCase{GDK_KEY_Home, QvFieldKey::kOther}));

// --- Centring on a floating parent ----------------------------------------------------------------------

struct CentreCase {
    const char* name;
    QvScreenRect parent;
    // Width and height are the size of the content, without the border and title bar.
    int width;
    int height;
    // How far the content lies to the right of and below the frame's corner.
    QvScreenPoint offset;
    // The expected corner of the frame, not of the content.
    QvScreenPoint frame;
};

class CentringTest : public ::testing::TestWithParam<CentreCase> {};

// Given as x, y, width and height, so the right edge is at 1280 and the bottom edge at 30 + 994 =
// 1024.
const QvScreenRect kWorkArea{0, 30, 1280, 994};

TEST_P(CentringTest, CentresTheFrameAndKeepsTheContentOnTheWorkArea)
{
    const CentreCase& row = GetParam();
    EXPECT_EQ(QvCenterOnFloatingParent(row.parent, row.width, row.height, row.offset, kWorkArea), row.frame);
}

// Centring takes the parent's corner plus half the difference in size: 100 + (400 - 200) / 2 =
// 200. The content is then held on the work area. In PastTheRightWithFrame the frame would be at
// 1050 and the content at 1053; the content may start at 1280 - 300 = 980 at most, so the frame
// moves to 977. When the content is larger than the work area, the left and top limits win over
// the right and bottom ones, giving {0, 30}.
INSTANTIATE_TEST_SUITE_P(
    Rows, CentringTest,
    ::testing::Values(
        CentreCase{"Centred", {100, 200, 400, 300}, 200, 100, {0, 0}, {200, 300}},
        // The frame's corner goes where the content would, so the title bar
        // shifts the content down by its height.
        CentreCase{"FrameOffset", {100, 200, 400, 300}, 200, 100, {2, 24}, {200, 300}},
        CentreCase{"OddHalvesRoundDown", {100, 200, 401, 301}, 200, 100, {0, 0}, {200, 300}},
        // A dialog larger than its parent: negative halves round towards zero.
        CentreCase{"LargerThanParent", {500, 500, 100, 100}, 301, 201, {0, 0}, {400, 450}},
        CentreCase{"PastTheRightAndBottom", {1100, 900, 200, 100}, 300, 200, {0, 0}, {980, 824}},
        CentreCase{"PastTheRightWithFrame", {1100, 400, 200, 100}, 300, 200, {3, 20}, {977, 350}},
        CentreCase{"PastTheLeftAndTop", {-50, 10, 100, 40}, 300, 200, {0, 0}, {0, 30}},
        // Only the content is kept on the work area; the title bar may stand above it.
        CentreCase{"TitleBarAboveTheTop", {0, 30, 400, 100}, 400, 200, {0, 24}, {0, 6}},
        CentreCase{"LargerThanTheWorkArea", {0, 30, 1280, 994}, 2000, 1200, {0, 0}, {0, 30}}),
    [](const ::testing::TestParamInfo<CentreCase>& info) { return info.param.name; });

// --- Runs and finish requests ----------------------------------------------------------------------------

TEST(RunTracker, ARequestDuringARunEndsThatRunOnly)
{
    QvRunTracker runs;
    const u32 first = runs.Begin(QvRunTracker::Mode::kModal);
    // While a run is on, a request is aimed at that run's number.
    const u32 target = runs.FinishTarget();
    EXPECT_EQ(target, first);
    EXPECT_EQ(runs.Classify(target, 0x5001), QvRunTracker::Verdict::kEndsCurrentRun);
}

TEST(RunTracker, ARequestArrivingAfterItsRunEndedIsDroppedAndDoesNotEndTheNext)
{
    QvRunTracker runs;
    runs.Begin(QvRunTracker::Mode::kModal);
    // The target is fixed when the request is made, not when it arrives. That is how the request
    // can be told apart from one meant for the second run.
    const u32 target = runs.FinishTarget();
    runs.End();  // the user cancelled first
    const u32 second = runs.Begin(QvRunTracker::Mode::kModal);
    EXPECT_EQ(runs.Classify(target, 0x5001), QvRunTracker::Verdict::kDropped);
    // A dropped request must not be kept either, or the second run would end with a result meant
    // for the first.
    EXPECT_FALSE(runs.TakeHeld(second));
    EXPECT_TRUE(runs.IsRunning());
}

TEST(RunTracker, ARequestBeforeAnyRunIsHeldForTheNextRun)
{
    QvRunTracker runs;
    // With no run yet, the target is the number the next Begin will give out, as the comparison
    // with run confirms.
    const u32 target = runs.FinishTarget();
    EXPECT_EQ(runs.Classify(target, 0x5003), QvRunTracker::Verdict::kHeldForLaterRun);
    const u32 run = runs.Begin(QvRunTracker::Mode::kModal);
    EXPECT_EQ(run, target);
    // TakeHeld hands over the result that Classify stored, and only once: the second call finds
    // nothing.
    EXPECT_EQ(runs.TakeHeld(run), 0x5003);
    EXPECT_FALSE(runs.TakeHeld(run));
}

TEST(RunTracker, AHeldRequestWhoseRunPassedIsDropped)
{
    QvRunTracker runs;
    runs.Begin(QvRunTracker::Mode::kModal);
    runs.End();
    const u32 target = runs.FinishTarget();  // the second run
    EXPECT_EQ(runs.Classify(target, 0x5001), QvRunTracker::Verdict::kHeldForLaterRun);
    runs.Begin(QvRunTracker::Mode::kModal);  // a second run that OnInit refused
    runs.End();
    // The order of these two calls matters. Asking for a later run discards the outdated request,
    // and the second call shows that it is really gone and was not merely passed over.
    EXPECT_FALSE(runs.TakeHeld(target + 1));
    EXPECT_FALSE(runs.TakeHeld(target));
}

TEST(RunTracker, AnEndedModelessRunIsNotEndedAgain)
{
    QvRunTracker runs;
    runs.Begin(QvRunTracker::Mode::kModeless);
    EXPECT_TRUE(runs.IsModelessRunning());
    runs.End();
    EXPECT_FALSE(runs.IsModelessRunning());
    // Zero means there is nothing to finish. After a modal run the target would be the coming run,
    // but an ended modeless run gives none, so no request is held for later.
    EXPECT_EQ(runs.FinishTarget(), 0u);
}

// --- Window handles ----------------------------------------------------------------------------------------

TEST(WindowHandles, AreNonZeroUniqueAndNeverGivenOutAgain)
{
    // The table never looks into a window, so any distinct addresses serve.
    int windows[3];
    auto* first = reinterpret_cast<GtkWindow*>(&windows[0]);
    auto* second = reinterpret_cast<GtkWindow*>(&windows[1]);
    const u32 a = QvWindowHandles::Add(first);
    const u32 b = QvWindowHandles::Add(second);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(QvWindowHandles::Find(a), first);
    EXPECT_EQ(QvWindowHandles::Find(b), second);

    QvWindowHandles::Remove(a);
    EXPECT_EQ(QvWindowHandles::Find(a), nullptr);
    // The same window gets a new handle, so an old handle kept somewhere cannot reach it again.
    const u32 c = QvWindowHandles::Add(first);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // Zero is never given out, so it can stand for no window, and looking it up is allowed.
    EXPECT_EQ(QvWindowHandles::Find(0), nullptr);
    // The table is shared by the whole process, so the addresses of these local variables must be
    // taken out before they go out of scope.
    QvWindowHandles::Remove(b);
    QvWindowHandles::Remove(c);
}

// --- Text for GTK ----------------------------------------------------------------------------------------

TEST(Utf8ForGtk, KeepsValidTextAndReplacesBrokenSequences)
{
    EXPECT_EQ(QvUtf8ForGtk("Gr\xC3\xBC\xC3\x9F Gott \xE2\x82\xAC"), "Gr\xC3\xBC\xC3\x9F Gott \xE2\x82\xAC");
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape. The bytes EF BF BD are the replacement character U+FFFD.
    EXPECT_EQ(QvUtf8ForGtk("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A cut sequence: each of its bytes is replaced.
    EXPECT_EQ(QvUtf8ForGtk("cut \xE2\x82"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
    // Null is accepted and gives an empty string.
    EXPECT_EQ(QvUtf8ForGtk(nullptr), "");
}

}  // namespace
