// The view's edit box lent to text-edit widgets in a window: engaged by a
// double click over the widget in its cell's look, every change reported,
// Return or a focus change committing, Escape cancelling, one engagement at
// a time, the character limit, and the keyboard back with the view after.
#include "ZVTestWindow.h"
#include "ZVTextEditWidget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};
const ZVFont kCourierBold{"Courier", ZVFont::kFixedSerif, ZVFont::kBold};

// Writes down what the port calls back, in a log that outlives it.
class SpyEdit : public ZVTextEditWidget {
public:
    SpyEdit(const ZVRect& rect, const char* text, const ZVFont& font, bool keepActive, Lines& log)
        : ZVTextEditWidget(7, rect, text, font, 16, {10, 20, 200, 255}, {255, 255, 200, 255}, nullptr, keepActive),
          log(log)
    {
        RegisterNotificationCallback(
            [](eNotify notify, ZVWidget*, void*, void* context) {
                if (notify == kNotifyValueByUser)
                    static_cast<Lines*>(context)->push_back("signal 3");
            },
            &log);
    }
    void OnTextUpdate(const char* text) override
    {
        log.push_back(std::string("update ") + text);
        ZVTextEditWidget::OnTextUpdate(text);
    }
    void OnTextEntered(const char* text) override
    {
        log.push_back(std::string("entered ") + text);
        ZVTextEditWidget::OnTextEntered(text);
    }
    void OnEditSessionEnded() override
    {
        log.push_back("ended");
        ZVTextEditWidget::OnEditSessionEnded();
    }

private:
    Lines& log;
};

class ZVViewEditBoxTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(400, 240);
    }

    SpyEdit* AddEdit(const ZVRect& rect, const char* text, bool keepActive = false, const ZVFont& font = kHelvetica)
    {
        auto* edit = new SpyEdit(rect, text, font, keepActive, log);
        window->Root()->AddChild(edit, false);
        return edit;
    }

    GtkWidget* Entry() const { return GTK_WIDGET(window->View()->GetEditBox()->GetEntry()); }

    // A double click inside the widget (after a click far off, so it counts
    // from one), and the entry laid out over it with the focus.
    void Engage(const ZVRect& rect)
    {
        window->Show();
        ASSERT_TRUE(driver.ClickAt(window->Area(), 399, 239));
        ASSERT_TRUE(driver.ClickAt(window->Area(), rect.left + 3, rect.top + 3));
        ASSERT_TRUE(driver.ClickAt(window->Area(), rect.left + 3, rect.top + 3));
        GtkWidget* entry = Entry();
        const int width = rect.Width();
        ASSERT_TRUE(driver.WaitUntil([entry, width] {
            return gtk_widget_get_mapped(entry) && gtk_widget_is_focus(entry) &&
                   gtk_widget_get_allocated_width(entry) == width;
        }));
        log.clear();
    }

    // The session's end as the user sees it: the entry gone, the view
    // holding the keyboard again.
    bool WaitForViewFocus()
    {
        GtkWidget* entry = Entry();
        GtkWidget* area = window->Area();
        return driver.WaitUntil([entry, area] { return !gtk_widget_get_visible(entry) && gtk_widget_is_focus(area); });
    }

    Lines log;  // before the window, which may still report as it closes
    std::unique_ptr<ZVTestWindow> window;
};

TEST_F(ZVViewEditBoxTest, DoubleClickEngagesOverTheWidgetInItsLook)
{
    struct Case {
        u8 alignment;
        gfloat xalign;
    };
    const Case cases[] = {{ZVTextCell::kLeft, 0.0f}, {ZVTextCell::kCentre, 0.5f}, {ZVTextCell::kRight, 1.0f}};
    for (const Case& c : cases) {
        const ZVRect rect{30, 50, 230, 76};
        SpyEdit* edit = AddEdit(rect, "Bold words", false, kCourierBold);
        edit->GetCell().SetAlignment(c.alignment, false);
        Engage(rect);

        int x = -1;
        int y = -1;
        ASSERT_TRUE(gtk_widget_translate_coordinates(Entry(), window->Area(), 0, 0, &x, &y));
        EXPECT_EQ(x, 30);
        EXPECT_EQ(y, 50);
        EXPECT_EQ(gtk_widget_get_allocated_width(Entry()), 200);
        EXPECT_EQ(gtk_widget_get_allocated_height(Entry()), 26);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Entry())), "Bold words");
        EXPECT_EQ(gtk_entry_get_alignment(GTK_ENTRY(Entry())), c.xalign);

        GtkStyleContext* style = gtk_widget_get_style_context(Entry());
        PangoFontDescription* font = nullptr;
        GdkRGBA colour{};
        gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(std::string(pango_font_description_get_family(font)).rfind("Courier,", 0), 0u);
        EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);
        // 16 pixels, as the widget draws them: 12 points in CSS's units.
        EXPECT_EQ(pango_font_description_get_size(font), 12 * PANGO_SCALE);
        pango_font_description_free(font);
        EXPECT_NEAR(colour.blue, 200.0 / 255.0, 0.01);
        EXPECT_NEAR(colour.red, 10.0 / 255.0, 0.01);

        ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Escape));
        ASSERT_TRUE(WaitForViewFocus());
        delete edit;
    }
}

TEST_F(ZVViewEditBoxTest, ReturnCommitsAfterEveryChangeWasReported)
{
    const ZVRect rect{20, 20, 220, 44};
    SpyEdit* edit = AddEdit(rect, "old");
    Engage(rect);
    ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_End));
    ASSERT_TRUE(driver.TypeText(Entry(), "er"));
    ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Return));
    ASSERT_TRUE(WaitForViewFocus());
    EXPECT_EQ(log, (Lines{"update olde", "update older", "entered older", "signal 3", "ended"}));
    EXPECT_STREQ(edit->GetText(), "older");
    EXPECT_EQ(window->Port()->GetEngagedEditWidget(), nullptr);
}

TEST_F(ZVViewEditBoxTest, MovingTheFocusAwayCommits)
{
    const ZVRect rect{20, 20, 220, 44};
    SpyEdit* edit = AddEdit(rect, "");
    Engage(rect);
    ASSERT_TRUE(driver.TypeText(Entry(), "kept"));
    // A click elsewhere on the view takes the keyboard from the box.
    ASSERT_TRUE(driver.ClickAt(window->Area(), 300, 200));
    ASSERT_TRUE(WaitForViewFocus());
    EXPECT_STREQ(edit->GetText(), "kept");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ((Lines{log.end() - 3, log.end()}), (Lines{"entered kept", "signal 3", "ended"}));
}

TEST_F(ZVViewEditBoxTest, FocusMovedToAnotherWidgetStaysThere)
{
    const ZVRect rect{20, 20, 220, 44};
    SpyEdit* edit = AddEdit(rect, "");
    GtkWidget* button = gtk_button_new_with_label("Other");
    gtk_widget_set_halign(button, GTK_ALIGN_END);
    gtk_widget_set_valign(button, GTK_ALIGN_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(gtk_widget_get_parent(Entry())), button);
    gtk_widget_show(button);
    Engage(rect);
    ASSERT_TRUE(driver.TypeText(Entry(), "kept"));
    // As a Tab to the button would: the session commits, the button keeps the keyboard.
    gtk_widget_grab_focus(button);
    GtkWidget* entry = Entry();
    ASSERT_TRUE(driver.WaitUntil([entry] { return !gtk_widget_get_visible(entry); }));
    EXPECT_TRUE(gtk_widget_is_focus(button));
    EXPECT_STREQ(edit->GetText(), "kept");
}

TEST_F(ZVViewEditBoxTest, EscapeEndsWithoutEnteringFromTheBox)
{
    struct Case {
        bool keepActive;
        Lines expected;
        const char* textAfter;
    };
    // Only the keep-active rule enters the text typed so far.
    const Case cases[] = {
        {false, {"update x", "ended"}, "start"},
        {true, {"update x", "entered x", "signal 3", "ended"}, "x"},
    };
    for (const Case& c : cases) {
        const ZVRect rect{20, 20, 220, 44};
        SpyEdit* edit = AddEdit(rect, "start", c.keepActive);
        Engage(rect);
        ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Delete));  // the engaged text is selected
        log.clear();
        ASSERT_TRUE(driver.TypeText(Entry(), "x"));
        ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Escape));
        ASSERT_TRUE(WaitForViewFocus());
        EXPECT_EQ(log, c.expected) << (c.keepActive ? "keep-active" : "plain");
        EXPECT_STREQ(edit->GetCell().GetText(), c.textAfter);
        delete edit;
    }
}

TEST_F(ZVViewEditBoxTest, ASecondEngagementMeanwhileIsIgnored)
{
    const ZVRect first{20, 20, 220, 44};
    SpyEdit* one = AddEdit(first, "one");
    SpyEdit* two = AddEdit(ZVRect{20, 100, 220, 124}, "two");
    Engage(first);
    two->EngageEditBox();
    EXPECT_EQ(window->Port()->GetEngagedEditWidget(), one);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Entry())), "one");
    ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Return));
    ASSERT_TRUE(WaitForViewFocus());
    EXPECT_EQ(log, (Lines{"entered one", "signal 3", "ended"}));

    // Once it ended the box is free again.
    two->EngageEditBox();
    EXPECT_EQ(window->Port()->GetEngagedEditWidget(), two);
}

TEST_F(ZVViewEditBoxTest, TheLimitCountsCharacters)
{
    struct Case {
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {{"123456789", "12345678"}, {"ééééééééé", "éééééééé"}};
    for (const Case& c : cases) {
        const ZVRect rect{20, 20, 220, 44};
        SpyEdit* edit = AddEdit(rect, "");
        edit->SetTextLimit(8);
        Engage(rect);
        ASSERT_TRUE(driver.TypeText(Entry(), c.typed));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Entry())), c.kept);
        ASSERT_TRUE(driver.PressKey(Entry(), GDK_KEY_Return));
        ASSERT_TRUE(WaitForViewFocus());
        EXPECT_STREQ(edit->GetText(), c.kept);
        delete edit;
    }
}

TEST_F(ZVViewEditBoxTest, RemovingTheEngagedWidgetEndsTheSessionSilently)
{
    const ZVRect rect{20, 20, 220, 44};
    SpyEdit* edit = AddEdit(rect, "gone");
    Engage(rect);
    delete edit;
    ASSERT_TRUE(WaitForViewFocus());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(window->Port()->GetEngagedEditWidget(), nullptr);
}

TEST_F(ZVViewEditBoxTest, ClosingTheWindowWhileEditingCommitsFirst)
{
    const ZVRect rect{20, 20, 220, 44};
    AddEdit(rect, "open");
    Engage(rect);
    ASSERT_TRUE(driver.TypeText(Entry(), "abc"));
    // The focus leaves the box before the tree goes.
    window->Destroy();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ((Lines{log.end() - 3, log.end()}), (Lines{"entered abc", "signal 3", "ended"}));
}

}  // namespace
