// The view's life in a window: the bitmap, the root and a broadcast follow a
// resize, the tree's SetSize shrinks the window, captures come from the
// bitmap, and the 20 ms timer ticks on the toolkit's clock, also inside a
// modal dialog's loop, and stops while the view is unmapped.
#include "ZVEventRecorder.h"
#include "ZVImage.h"
#include "ZVPlatformView.h"
#include "ZVTestWindow.h"
#include "ZVToolkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class ZVViewWindowTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(320, 200);
        recorder = new ZVEventRecorder(ZVRect{10, 10, 110, 60});
        window->Root()->AddChild(recorder, false);
        window->Show();
        // Waits for the mapping, since the timer stands still while the view is unmapped and the
        // tests start from a view that is on screen.
        ASSERT_TRUE(driver.WaitUntil([this] { return gtk_widget_get_mapped(window->Area()); }));
    }

    bool BitmapIs(i32 width, i32 height) const
    {
        // A missing bitmap counts as a mismatch, so this can be polled in a wait while the bitmap
        // is being replaced.
        const BitmapContext* bitmap = window->Port()->GetBitmap();
        return bitmap != nullptr && bitmap->GetWidth() == u32(width) && bitmap->GetHeight() == u32(height);
    }

    std::unique_ptr<ZVTestWindow> window;
    ZVEventRecorder* recorder = nullptr;
};

TEST_F(ZVViewWindowTest, ABiggerWindowGrowsTheBitmapAndTheRootAndTellsTheTree)
{
    ASSERT_TRUE(BitmapIs(320, 200));
    gtk_window_resize(window->Window(), 420, 260);
    // A resize is only a request to the window system, so the test waits for the bitmap to follow
    // before it looks at the rest.
    ASSERT_TRUE(driver.WaitUntil([this] { return BitmapIs(420, 260); }));
    EXPECT_EQ(gtk_widget_get_allocated_width(window->Area()), 420);
    EXPECT_EQ(window->Root()->GetRect(), (ZVRect{0, 0, 420, 260}));
    // The whole list is compared, so a second broadcast for the same resize would fail here.
    EXPECT_EQ(recorder->messages, (std::vector<u32>{ZVWindowPortZVView::kMsgSizeChanged}));

    // The root redrew itself over the new area, as the window shows.
    const std::string path = driver.SaveScreenshot(window->Window(), "zv_view_after_resize");
    ASSERT_FALSE(path.empty());
    cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    // The pixel at 415,255 lies outside the old 320 by 200, so it has the sheet's colour just if
    // the new area was drawn. The offset is 255 rows of stride bytes plus 415 pixels of four
    // bytes.
    const unsigned char* corner =
        cairo_image_surface_get_data(shot) + 255 * cairo_image_surface_get_stride(shot) + 415 * 4;
    EXPECT_EQ(*reinterpret_cast<const u32*>(corner) & 0xFFFFFF, 0xECECECu);
    cairo_surface_destroy(shot);
}

TEST_F(ZVViewWindowTest, SetSizeFromTheTreeShrinksTheWindowToFit)
{
    // The opposite direction to the test above: here the tree asks and the window has to follow,
    // down to a smaller size.
    window->Port()->SetSize(240, 120);
    ASSERT_TRUE(driver.WaitUntil([this] { return BitmapIs(240, 120); }));
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window->Window(), &width, &height);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(window->Root()->GetRect(), (ZVRect{0, 0, 240, 120}));
}

TEST_F(ZVViewWindowTest, CaptureCutsTheBitmapOrRefuses)
{
    recorder->SetBgColor({200, 40, 40, 255}, true);
    struct Case {
        ZVRect rect;
        bool image;
    };
    // A rectangle that reaches past the bitmap is refused and not cut to fit: 330 and 210 exceed
    // 320 and 200. One with no width is refused as well, while the full area is still allowed.
    const Case cases[] = {
        {{10, 10, 30, 20}, true}, {{0, 0, 320, 200}, true}, {{300, 190, 330, 210}, false}, {{50, 50, 50, 60}, false}};
    for (const Case& c : cases) {
        ZVImage* image = window->Port()->CaptureImage(c.rect);
        EXPECT_EQ(image != nullptr, c.image) << c.rect.left << "," << c.rect.top;
        if (image != nullptr) {
            EXPECT_EQ(image->GetWidth(), u32(c.rect.Width()));
            EXPECT_EQ(image->GetHeight(), u32(c.rect.Height()));
            // The capture hands its caller a reference, which is given up here.
            image->Release();
        }
    }
}

TEST_F(ZVViewWindowTest, TicksComeEvery20MsOnTheToolkitsClock)
{
    // Read before the recorder is registered, so that no tick can carry an earlier time.
    const u32 before = ZVGetCurrentTime();
    window->Root()->RegisterTimerWidget(recorder, true);
    ASSERT_TRUE(driver.WaitUntil([this] { return recorder->ticks.size() >= 10; }));
    const u32 after = ZVGetCurrentTime();
    EXPECT_GE(recorder->ticks.front(), before);
    EXPECT_LE(recorder->ticks.back(), after);
    // The gap may be 19, as times in whole milliseconds can round a 20 ms gap down by one. There
    // is no upper limit, so a late tick on a busy machine does not fail the test. The unsigned
    // difference stays right if the clock wraps.
    for (size_t i = 1; i < recorder->ticks.size(); ++i)
        EXPECT_GE(recorder->ticks[i] - recorder->ticks[i - 1], 19u) << i;
}

TEST_F(ZVViewWindowTest, TicksGoOnInsideAModalDialogsLoop)
{
    window->Root()->RegisterTimerWidget(recorder, true);
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons("Modal ticks", window->Window(), GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
    // Answers once five more ticks came while the dialog's loop runs.
    struct Watch {
        ZVEventRecorder* recorder;
        size_t ticksAtStart = 0;
        GtkWindow* modal = nullptr;
    } watch{recorder};
    // Set up before the dialog runs, because gtk_dialog_run does not return until there is a
    // response.
    driver.ExpectModal("Modal ticks", [&watch](GtkWindow* modal) {
        watch.ticksAtStart = watch.recorder->ticks.size();
        watch.modal = modal;
        // This timeout sits in the default main context, which the dialog's own loop serves too.
        // It looks every 5 ms and answers once ticks has grown by five; if the view's timer stood
        // still in the modal loop, no answer would come from here.
        g_timeout_add(
            5,
            +[](gpointer data) -> gboolean {
                auto* seen = static_cast<Watch*>(data);
                if (seen->recorder->ticks.size() < seen->ticksAtStart + 5)
                    return G_SOURCE_CONTINUE;
                gtk_dialog_response(GTK_DIALOG(seen->modal), GTK_RESPONSE_OK);
                // Removes the timeout as soon as it has answered, so it does not touch watch after
                // the test has returned.
                return G_SOURCE_REMOVE;
            },
            &watch);
    });
    const int response = driver.RunModal([dialog] { return gtk_dialog_run(GTK_DIALOG(dialog)); });
    // gtk_dialog_run leaves the dialog in existence, so the test destroys it.
    gtk_widget_destroy(dialog);
    EXPECT_EQ(response, GTK_RESPONSE_OK);
    EXPECT_GE(recorder->ticks.size(), watch.ticksAtStart + 5);
}

TEST_F(ZVViewWindowTest, NoTicksWhileUnmapped)
{
    window->Root()->RegisterTimerWidget(recorder, true);
    ASSERT_TRUE(driver.WaitUntil([this] { return !recorder->ticks.empty(); }));
    gtk_widget_hide(GTK_WIDGET(window->Window()));
    // No loop runs between the hide and this line, so a tick that comes after the hide counts
    // against the test.
    const size_t ticksAtHide = recorder->ticks.size();
    int probes = 0;
    // Shows that time passes and the loop runs: five probes 20 ms apart take about 100 ms, in
    // which a live timer would have ticked several times.
    const guint probe = g_timeout_add(
        20,
        +[](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &probes);
    EXPECT_TRUE(driver.WaitUntil([&probes] { return probes >= 5; }));
    // The source points at the local probes, so it must go before the test returns.
    g_source_remove(probe);
    EXPECT_EQ(recorder->ticks.size(), ticksAtHide);

    // The recorder is not registered again: the ticks must resume by themselves once the view is
    // mapped.
    window->Show();
    EXPECT_TRUE(driver.WaitUntil([&] { return recorder->ticks.size() > ticksAtHide; }));
}

TEST_F(ZVViewWindowTest, TheEditDelayIsGtksDoubleClickTime)
{
    GtkSettings* settings = gtk_settings_get_default();
    gint saved = 0;
    // The settings object is shared by the whole process, so the old value is kept and put back
    // for the tests that follow.
    g_object_get(settings, "gtk-double-click-time", &saved, nullptr);
    g_object_set(settings, "gtk-double-click-time", 321, nullptr);
    EXPECT_EQ(ZVGetDelayClickEditTime(), 321u);
    g_object_set(settings, "gtk-double-click-time", saved, nullptr);
}

TEST_F(ZVViewWindowTest, CursorsGoToTheViewsWindow)
{
    GdkWindow* area = gtk_widget_get_window(window->Area());
    window->Port()->SetCursor(kZVCursorCustom);
    GdkCursor* custom = gdk_window_get_cursor(area);
    ASSERT_NE(custom, nullptr);
    // GDK gives this type to cursors made from an image, which tells the custom cursor from the
    // named ones.
    EXPECT_EQ(gdk_cursor_get_cursor_type(custom), GDK_CURSOR_IS_PIXMAP);

    window->Port()->SetCursor(kZVCursorIBeam);
    EXPECT_NE(gdk_window_get_cursor(area), custom);
    window->Port()->SetCursor(kZVCursorCustom);
    // Compares pointers: a cursor made anew for the second call would be another object, even with
    // the same picture.
    EXPECT_EQ(gdk_window_get_cursor(area), custom) << "the custom cursor is made once";
}

// A view placed in a container of another window, not filling it.
TEST_F(ZVViewWindowTest, AViewMadeInAParentAndDestroyed)
{
    GtkWidget* host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(host), fixed);
    ZVView* view = nullptr;
    // Height before width.
    ZVRootWidget* root = ZVCreatePlatformView(GTK_CONTAINER(fixed), 10, 20, 50, 120, &view);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(view, nullptr);
    // Initializing gives back the root that creation returned, not a second tree.
    EXPECT_EQ(ZVInitPlatformView(view), root);
    auto* recorder = new ZVEventRecorder(ZVRect{0, 0, 120, 50});
    root->AddChild(recorder, false);
    root->Show(true, false);
    gtk_widget_show(fixed);
    gtk_widget_show(host);

    GtkWidget* area = view->GetDrawingArea();
    // The allocation comes once the main loop has laid out the window. A width of 120 with a
    // height of 50 also shows that the two sizes were not swapped.
    ASSERT_TRUE(driver.WaitUntil([area] { return gtk_widget_get_allocated_width(area) == 120; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(area), 50);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(area, host, 0, 0, &x, &y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // The click is given in the view's own coordinates, and 5,6 must arrive without the offset of
    // 10,20 inside the host.
    ASSERT_TRUE(driver.ClickAt(area, 5, 6));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"down 0 5,6 m0", "up 0 5,6 m0"}));

    ZVDestroyPlatformView(view);
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    // GLib's empty list is a null pointer, so this says that the view's widget has left the
    // container. The host remains and is destroyed separately.
    EXPECT_EQ(children, nullptr);
    g_list_free(children);
    gtk_widget_destroy(host);
}

// The tree closes its own window from inside an event or a message; the
// port and the tree outlive the handler (checked by the sanitizer builds)
// and then go.
TEST_F(ZVViewWindowTest, AHandlerClosingTheWindowIsSafe)
{
    struct Closer : ZVEventRecorder {
        explicit Closer(GtkWindow* window) : ZVEventRecorder(ZVRect{0, 0, 320, 200}), window(window) {}
        void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override
        {
            // Closes the window first and then goes on using this widget: the base call writes to
            // its event list and SetBgColor changes the widget. Both need the tree to outlive the
            // handler that closed it.
            gtk_widget_destroy(GTK_WIDGET(window));
            ZVEventRecorder::OnMouseDown(point, button, modifiers);
            SetBgColor({1, 2, 3, 255}, true);
        }
        GtkWindow* window;
    };
    struct Destroyed {
        static void Set(GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }
    };

    for (const bool byMessage : {false, true}) {
        // Replaces the window from SetUp, whose tree held the fixture's recorder; that pointer is
        // not used in this test.
        window = std::make_unique<ZVTestWindow>(320, 200);
        auto* closer = new Closer(window->Window());
        window->Root()->AddChild(closer, false);
        window->Show();
        bool gone = false;
        g_signal_connect(window->View()->GetWidget(), "destroy", G_CALLBACK(Destroyed::Set), &gone);
        if (byMessage) {
            window->Port()->SetMsgHandler([](u32, void*, void* toplevel) { gtk_widget_destroy(GTK_WIDGET(toplevel)); },
                                          window->Window());
            ASSERT_TRUE(window->Port()->PostMsg(7, nullptr));
            // Still in the queue when message 7 closes the window. Its delivery must be dropped,
            // or the callback would destroy the same toplevel again.
            ASSERT_TRUE(window->Port()->PostMsg(8, nullptr));
        } else {
            ASSERT_TRUE(driver.ClickAt(window->Area(), 50, 50));
        }
        EXPECT_TRUE(driver.WaitUntil([&gone] { return gone; })) << (byMessage ? "message" : "press");
        // Takes the test window down after its GTK window has already gone, which must work too.
        // It happens while gone is still in scope, as the signal handler holds its address.
        window.reset();
    }
}

}  // namespace
