// The value tip on the display: where it shows, whose it is, that it follows
// its owner's text and never takes the focus.
#include "QvTestDisplay.h"
#include "QvToolTip.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An owner whose text a test can change without the tip hearing of it. Only a call of UpdateText
// makes the tip read it again, which lets the tests keep the two steps apart.
class FakeOwner : public QvToolTipOwner {
public:
    // Inside the parentheses the name means the parameter, so the argument is moved into the
    // member of the same name.
    explicit FakeOwner(std::string text) : text(std::move(text)) {}
    void SetToolTipString(const std::string& value) override { text = value; }
    std::string ToolTipString() const override { return text; }
    void SetToolTipEnabled(bool enable) override { enabled = enable; }
    bool IsToolTipEnabled() const override { return enabled; }
    bool WillShowToolTipAt(double, double) const override { return enabled; }

private:
    std::string text;
    bool enabled = true;
};

class ToolTipTest : public ::testing::Test {
protected:
    // Builds a dialog with an entry above a slider. The entry gets the focus, so a tip that took
    // it away from there would be noticed.
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
        dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Away from the screen's corner, window and screen coordinates differ, so a tip placed
        // with the wrong ones would miss the expected point.
        gtk_window_move(GTK_WINDOW(dialog), 100, 120);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        entry = gtk_entry_new();
        slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_widget_set_size_request(slider, 300, 40);
        gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), slider, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(dialog), box);
        gtk_widget_show_all(dialog);
        gtk_widget_grab_focus(entry);
        // The position helper needs the slider's window and allocation, which are there once it is
        // mapped.
        ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(slider); }));
    }

    void TearDown() override
    {
        // The tip is reached through static calls and does not belong to the fixture, so it is
        // hidden here lest it stay up for the next test.
        QvToolTip::Hide();
        if (dialog != nullptr)
            gtk_widget_destroy(dialog);
    }

    // Where the tip's top left corner should be for (x, y) of the slider.
    void ExpectedOrigin(int x, int y, int* rootX, int* rootY) const
    {
        // A scale has no window of its own, so gtk_widget_get_window gives its parent's, and the
        // allocation's offset has to be added. The cursor size is then added to y: with a cursor
        // of 24, the tip starts 24 pixels below the pointer.
        GtkAllocation place;
        gtk_widget_get_allocation(slider, &place);
        gdk_window_get_root_coords(gtk_widget_get_window(slider), place.x + x, place.y + y, rootX, rootY);
        *rootY += static_cast<int>(gdk_display_get_default_cursor_size(gtk_widget_get_display(slider)));
    }

    bool TipAt(int rootX, int rootY)
    {
        // Showing and moving a window take effect only as events are handled, so the place is
        // polled and not read once.
        return driver->WaitUntil([&] {
            GtkWindow* tip = QvToolTip::Window();
            int x = -1;
            int y = -1;
            // Checked before the position is asked for, since an unmapped tip may have no GDK
            // window yet.
            if (tip == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(tip)))
                return false;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(tip)), &x, &y);
            return x == rootX && y == rootY;
        });
    }

    std::string TipText() const
    {
        // Needs a tip window that exists already, so call it only after a show. The label is the
        // window's direct child.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(QvToolTip::Window()));
        return gtk_label_get_text(GTK_LABEL(label));
    }

    std::optional<QvWindowTestDriver> driver;
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* slider = nullptr;
};

TEST_F(ToolTipTest, ShowsBelowThePointerWithItsOwnersTextAndMovesWithIt)
{
    // The "%d" and "<b>" must come out unchanged, so the text may pass neither through a format
    // nor through markup.
    FakeOwner owner("42 %d <b>");
    QvToolTip::ShowForView(slider, 30, 10, &owner);
    int x = 0;
    int y = 0;
    ExpectedOrigin(30, 10, &x, &y);
    EXPECT_TRUE(TipAt(x, y));
    EXPECT_TRUE(QvToolTip::IsVisible(&owner));
    EXPECT_EQ(TipText(), "42 %d <b>");
    static_cast<void>(driver->SaveScreenshot(QvToolTip::Window(), "ToolTip-shown"));

    QvToolTip::UpdatePosition(slider, 120, 20, &owner);
    ExpectedOrigin(120, 20, &x, &y);
    EXPECT_TRUE(TipAt(x, y));

    // A tip already visible only moves when shown again.
    QvToolTip::ShowForView(slider, 60, 5, &owner);
    ExpectedOrigin(60, 5, &x, &y);
    EXPECT_TRUE(TipAt(x, y));

    QvToolTip::Hide();
    EXPECT_FALSE(QvToolTip::IsVisible(&owner));
    // Hiding keeps the window: it still exists and is merely not visible.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(QvToolTip::Window())));
}

TEST_F(ToolTipTest, OnlyTheCurrentOwnerChangesTheTip)
{
    FakeOwner owner("10");
    FakeOwner other("other");
    QvToolTip::ShowForView(slider, 30, 10, &owner);
    int x = 0;
    int y = 0;
    ExpectedOrigin(30, 10, &x, &y);
    ASSERT_TRUE(TipAt(x, y));

    EXPECT_FALSE(QvToolTip::IsVisible(&other));
    other.SetToolTipString("changed by another");
    QvToolTip::UpdateText(&other);
    // The other owner's calls must change neither text nor place, though its text differs and its
    // point lies far from the current one.
    QvToolTip::UpdatePosition(slider, 200, 20, &other);
    EXPECT_EQ(TipText(), "10");
    EXPECT_TRUE(TipAt(x, y));

    owner.SetToolTipString("a much longer value text");
    QvToolTip::UpdateText(&owner);
    EXPECT_EQ(TipText(), "a much longer value text");
    const int longWidth = gtk_widget_get_allocated_width(GTK_WIDGET(QvToolTip::Window()));
    owner.SetToolTipString("9");
    QvToolTip::UpdateText(&owner);
    // The tip must also shrink with a shorter text. GTK allocates the new size in a later layout
    // pass, hence the wait.
    EXPECT_TRUE(driver->WaitUntil([&] {
        return gtk_widget_get_allocated_width(GTK_WIDGET(QvToolTip::Window())) < longWidth;
    }));

    // Text updates while hidden wait for the next show.
    QvToolTip::Hide();
    owner.SetToolTipString("hidden");
    QvToolTip::UpdateText(&owner);
    // The label still holds the last text set while the tip was visible.
    EXPECT_EQ(TipText(), "9");
}

TEST_F(ToolTipTest, NeverTakesTheFocusAndFloatsAboveTheDialog)
{
    FakeOwner owner("50");
    QvToolTip::ShowForView(slider, 10, 10, &owner);
    GtkWindow* tip = QvToolTip::Window();
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(tip)); }));
    EXPECT_EQ(gtk_window_get_window_type(tip), GTK_WINDOW_POPUP);
    EXPECT_FALSE(gtk_window_get_accept_focus(tip));
    EXPECT_FALSE(gtk_window_has_toplevel_focus(tip));
    // The dialog's focus widget is still the entry that SetUp chose.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), entry);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(tip)), GTK_STYLE_CLASS_TOOLTIP));
    // An override-redirect window: no window manager stacks it below the dialog.
    EXPECT_TRUE(gdk_window_get_type_hint(gtk_widget_get_window(GTK_WIDGET(tip))) == GDK_WINDOW_TYPE_HINT_TOOLTIP);
}

}  // namespace
