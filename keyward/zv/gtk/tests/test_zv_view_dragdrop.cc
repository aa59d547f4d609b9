// Drag and drop between a view and plain GTK widgets in another window,
// driven by the X server's pointer: files from a GTK drag source reach a
// widget that accepts drops as "ZVFI" items (URIs of other hosts and
// schemes skipped), and a drag started in the tree delivers file URIs to a
// GTK drop target, DoDragDrop returning once the drop is done; within one
// view the program's own types travel too.
#include "ZVStripImage.h"
#include "ZVTestWindow.h"
#include "ZVDropWidget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A plain GTK window beside the view's, holding one event box that is a
// drag source or a drop target for text/uri-list.
class OtherWindow {
public:
    OtherWindow() : window(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), box(gtk_event_box_new())
    {
        gtk_window_set_title(window, "Other");
        gtk_window_set_default_size(window, 200, 200);
        gtk_window_move(window, 420, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_widget_show(box);
    }
    ~OtherWindow() { gtk_widget_destroy(GTK_WIDGET(window)); }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    void OfferUris(std::vector<std::string> list)
    {
        uris = std::move(list);
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(OnDataGet), this);
        g_signal_connect(box, "drag-failed", G_CALLBACK(OnFailed), this);
        g_signal_connect(box, "drag-end", G_CALLBACK(OnEnd), this);
    }
    void TakeUris()
    {
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-received", G_CALLBACK(OnDataReceived), this);
    }
    void Show() { gtk_widget_show(GTK_WIDGET(window)); }
    GtkWidget* Box() const { return box; }

    std::vector<std::string> uris;  // offered, or received
    bool sourceFailed = false;
    bool sourceEnded = false;

private:
    static void OnDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer self)
    {
        std::vector<gchar*> list;
        for (std::string& uri : static_cast<OtherWindow*>(self)->uris)
            list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(selection, list.data());
    }
    static gboolean OnFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self)
    {
        static_cast<OtherWindow*>(self)->sourceFailed = true;
        return TRUE;
    }
    static void OnEnd(GtkWidget*, GdkDragContext*, gpointer self)
    {
        static_cast<OtherWindow*>(self)->sourceEnded = true;
    }
    static void OnDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                               gpointer self)
    {
        gchar** list = gtk_selection_data_get_uris(selection);
        for (gchar** uri = list; uri != nullptr && *uri != nullptr; ++uri)
            static_cast<OtherWindow*>(self)->uris.emplace_back(*uri);
        g_strfreev(list);
    }

    GtkWindow* window;
    GtkWidget* box;
};

// The view's window (320 x 200) at the screen's top left with a drop
// widget at 20,20 - 220,160, and the other window to its right.
class ZVViewDragDropTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(320, 200);
        gtk_window_move(window->Window(), 0, 0);
        target = new ZVDropWidget(5, ZVRect{20, 20, 220, 160});
        window->Root()->AddChild(target, false);
        window->Root()->AcceptDrops(true);
        other = std::make_unique<OtherWindow>();
    }

    void TearDown() override
    {
        other.reset();
        window.reset();
    }

    std::unique_ptr<ZVTestWindow> window;
    ZVDropWidget* target = nullptr;
    std::unique_ptr<OtherWindow> other;
};

TEST_F(ZVViewDragDropTest, FilesFromAGtkSourceArriveAsFileItems)
{
    other->OfferUris({"file:///tmp/dropped%20one.txt", "http://www.quorvel.invalid/page", "file://far.example/etc/x",
                      "file:///tmp/two"});
    std::string shot;
    target->onTracking = [&] {
        if (shot.empty() && target->log.back().rfind("entered", 0) == 0)
            shot = driver.SaveScreenshot(window->Window(), "Drop-hover", false);
    };
    window->Show();
    other->Show();
    ASSERT_TRUE(driver.DragAt(other->Box(), 100, 100, window->Area(), 120, 90));
    ASSERT_TRUE(driver.WaitUntil([&] { return other->sourceEnded; }));

    EXPECT_EQ(target->dropped, (Lines{"/tmp/dropped one.txt", "/tmp/two"}));
    EXPECT_EQ(target->droppedLengths, (std::vector<u32>{21, 9}));
    // Entered where the pointer first reached the widget, with the source's copy.
    ASSERT_FALSE(target->log.empty());
    EXPECT_EQ(target->log.front().rfind("entered ", 0), 0u) << target->log.front();
    EXPECT_NE(target->log.front().find(" allowed 2"), std::string::npos) << target->log.front();
    EXPECT_EQ(target->log.back(), "drop 100,70 action 2");
    EXPECT_FALSE(other->sourceFailed);
    EXPECT_FALSE(shot.empty());
}

TEST_F(ZVViewDragDropTest, AWidgetThatRefusesFailsTheGtkDrag)
{
    other->OfferUris({"file:///tmp/refused"});
    target->answer = ZVDragAction::kNone;
    window->Show();
    other->Show();
    ASSERT_TRUE(driver.DragAt(other->Box(), 100, 100, window->Area(), 120, 90));
    ASSERT_TRUE(driver.WaitUntil([&] { return other->sourceEnded; }));
    EXPECT_TRUE(other->sourceFailed);
    EXPECT_TRUE(target->dropped.empty());
    // The drag went over the widget, and left it when the source gave up.
    ASSERT_FALSE(target->log.empty());
    EXPECT_EQ(target->log.front().rfind("entered ", 0), 0u) << target->log.front();
    EXPECT_EQ(target->log.back(), "leave");
}

TEST_F(ZVViewDragDropTest, ADragFromTheTreeDeliversFileUris)
{
    ZVDragDropData payload;
    char first[] = "/tmp/out a.txt";
    char second[] = "/tmp/out-b";
    payload.AddItem(kZVFileItemType, second, sizeof second, nullptr);
    payload.AddItem(kZVFileItemType, first, sizeof first, nullptr);
    char own[] = {1, 2, 3};
    payload.AddItem(QvFourCC("abcd"), own, sizeof own, nullptr);
    const zvtest::ImagePtr image = zvtest::StripImage(16, 16, 1, {0x3060c0});
    target->sourceData = &payload;
    target->dragImage = image.get();
    size_t receivedAtReturn = 99;
    target->onDragReturned = [&] { receivedAtReturn = other->uris.size(); };
    other->TakeUris();
    window->Show();
    other->Show();

    ASSERT_TRUE(driver.DragAt(window->Area(), 60, 60, other->Box(), 100, 100));
    ASSERT_TRUE(driver.WaitUntil([&] { return target->dragsEnded == 1; }));
    EXPECT_EQ(other->uris, (Lines{"file:///tmp/out%20a.txt", "file:///tmp/out-b"}));
    EXPECT_TRUE(target->dragResult);
    EXPECT_EQ(target->dragAction.action, ZVDragAction::kCopy);
    // DoDragDrop returned only once the target had the data.
    EXPECT_EQ(receivedAtReturn, 2u);
}

TEST_F(ZVViewDragDropTest, ADragWithinTheViewCarriesEveryType)
{
    ZVDragDropData payload;
    char path[] = "/tmp/inside";
    payload.AddItem(kZVFileItemType, path, sizeof path, nullptr);
    char own[] = {0, 7, 0, 9};
    payload.AddItem(QvFourCC("abcd"), own, sizeof own, nullptr);
    auto* source = new ZVDropWidget(6, ZVRect{240, 20, 310, 160});
    source->sourceData = &payload;
    window->Root()->AddChild(source, false);
    window->Show();

    ASSERT_TRUE(driver.DragAt(window->Area(), 270, 60, window->Area(), 120, 90));
    ASSERT_TRUE(driver.WaitUntil([&] { return source->dragsEnded == 1; }));
    EXPECT_TRUE(source->dragResult);
    EXPECT_EQ(source->dragAction.action, ZVDragAction::kCopy);
    // The root tells its drop target the drag is over once DoDragDrop returns.
    ASSERT_GE(target->log.size(), 2u);
    EXPECT_EQ(target->log[target->log.size() - 2], "drop 100,70 action 2");
    EXPECT_EQ(target->log.back(), "leave");
    EXPECT_EQ(target->dropped, (Lines{"/tmp/inside"}));
    EXPECT_EQ(target->droppedOwn, (Lines{std::string(own, sizeof own)}));
}

}  // namespace
