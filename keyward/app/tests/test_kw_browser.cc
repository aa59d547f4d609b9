// The browser window on the display against the origin stand-in's pages on
// loopback: every case records the callbacks it receives, in order. The pure
// rules (field cuts, the length protocol, origins, keys, menu items) run as
// tables without a page.
#include "AQvBrowserWindowImpl.h"
#include "PzBrowser.h"
#include "QvBrowserRules.h"
#include "QvTestDisplay.h"
#include "QvTlsOrigin.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- rules without a page ----

TEST(BrowserRulesTest, TextsAreCutAtCharacterBoundaries)
{
    struct Case {
        const char* text;
        size_t maxBytes;
        size_t kept;
    };
    // The cut backs up from maxBytes to the start of a character. With 3 bytes allowed, "a" plus
    // the three-byte euro sign would end inside the sign, so 1 byte is kept; a four-byte character
    // with 2 allowed leaves 0.
    const Case cases[] = {
        {"abcdef", 4, 4},
        {"abc", 8, 3},
        {"ab\xC3\xA9", 3, 2},           // é would be split: left out
        {"ab\xC3\xA9", 4, 4},           // fits whole
        {"a\xE2\x82\xAC", 3, 1},        // € cut after its second byte
        {"\xF0\x9F\x8E\xB8xyz", 2, 0},  // a four-byte character at the start
        {"\xF0\x9F\x8E\xB8xyz", 4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvBrowserCutBytes(c.text, std::strlen(c.text), c.maxBytes), c.kept) << c.text << " " << c.maxBytes;
}

TEST(BrowserRulesTest, CopyOutFollowsTheLengthProtocol)
{
    char buffer[8];
    // The fill makes a stray write visible: a refused call has to leave the first '#' in place.
    std::memset(buffer, '#', sizeof(buffer));
    // The length goes in as the room and comes back as the need, counted with the closing NUL: 4
    // is too little for "abcdef", which needs 6 + 1 = 7. The second call passes that 7 back and
    // fits the 8-byte buffer.
    u32 length = 4;
    EXPECT_FALSE(QvBrowserCopyOut("abcdef", buffer, &length));
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(buffer[0], '#');  // untouched when too short
    EXPECT_TRUE(QvBrowserCopyOut("abcdef", buffer, &length));
    EXPECT_STREQ(buffer, "abcdef");
    // Even an empty text needs one byte for its NUL, so no room and no buffer is a plain size
    // query that answers 1.
    length = 0;
    EXPECT_FALSE(QvBrowserCopyOut("", nullptr, &length));
    EXPECT_EQ(length, 1u);
    // Without a length the room is unknown, so the call refuses although the buffer could hold the
    // text.
    EXPECT_FALSE(QvBrowserCopyOut("x", buffer, nullptr));
}

TEST(BrowserRulesTest, OriginsKeepSchemeHostAndPort)
{
    struct Case {
        const char* address;
        const char* origin;
    };
    // Scheme and host are lowered, path and query dropped. A port goes when it is the default of
    // its own scheme: 443 disappears from https but stays on http. An address without a host, or
    // one that cannot be parsed, gives an empty origin.
    const Case cases[] = {
        {"http://127.0.0.1:8080/page/home?x=1", "http://127.0.0.1:8080"},
        {"HTTP://Example.COM/a", "http://example.com"},
        {"https://example.com:443/", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"http://example.com:443/", "http://example.com:443"},
        {"about:blank", ""},
        {"not an address", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvBrowserOrigin(c.address), c.origin) << c.address;
    // Null is treated like an address without an origin.
    EXPECT_EQ(QvBrowserOrigin(nullptr), "");
}

TEST(BrowserRulesTest, KeysMapToTheirCodes)
{
    struct Case {
        guint keyval;
        bool control;
        bool press;
        bool repeat;
        QvBrowserKey::Action action;
        i32 key;
        i32 kind;
    };
    // Function keys count up from 0x70 for F1, so F24 is 0x70 + 23 = 0x87. They are reported on
    // press, repeat and release with a kind for each, while the release of Delete passes. A letter
    // is a keystroke with Control held and is given as its capital.
    const Case cases[] = {
        {GDK_KEY_F1, false, true, false, QvBrowserKey::kKeystroke, 0x70, kQvBrwsFnPress},
        {GDK_KEY_F24, false, true, true, QvBrowserKey::kKeystroke, 0x87, kQvBrwsFnRepeat},
        {GDK_KEY_F5, false, false, false, QvBrowserKey::kKeystroke, 0x74, kQvBrwsFnRelease},
        {GDK_KEY_Insert, false, true, false, QvBrowserKey::kKeystroke, 45, kQvBrwsInsert},
        {GDK_KEY_Delete, false, true, false, QvBrowserKey::kKeystroke, 46, kQvBrwsDelete},
        {GDK_KEY_Tab, false, true, false, QvBrowserKey::kKeystroke, 9, kQvBrwsTab},
        {GDK_KEY_c, true, true, false, QvBrowserKey::kKeystroke, 'C', kQvBrwsControlChar},
        {GDK_KEY_space, false, true, false, QvBrowserKey::kSpacebar, 0, 0},
        {GDK_KEY_Delete, false, false, false, QvBrowserKey::kPass, 0, 0},  // releases pass
        {GDK_KEY_c, false, true, false, QvBrowserKey::kPass, 0, 0},
        {GDK_KEY_Left, true, true, false, QvBrowserKey::kPass, 0, 0},
    };
    for (const Case& c : cases) {
        const QvBrowserKey key = QvBrowserMapKey(c.keyval, c.control, c.press, c.repeat);
        EXPECT_EQ(key.action, c.action) << c.keyval;
        // Code and kind mean something for a keystroke alone; the zeros in the spacebar and pass
        // rows are fillers and stay unchecked.
        if (c.action == QvBrowserKey::kKeystroke) {
            EXPECT_EQ(key.key, c.key) << c.keyval;
            EXPECT_EQ(key.kind, c.kind) << c.keyval;
        }
    }
}

TEST(BrowserRulesTest, MenuItemsFollowThePermissionBits)
{
    struct Case {
        WebKitContextMenuAction action;
        bool withNone;
        bool withCopy;
        bool withNewWindows;
    };
    // The three flags are the expected answers for no permission, for copying alone and for new
    // windows alone. Either bit opens its own group and not the other's; navigation stays without
    // any bit, and the last four actions stay out under all three masks.
    const Case cases[] = {
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, false, true, false},
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, false, true, false},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, false, true, false},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, false, true, false},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, false, true, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, false, false, true},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, false, false, true},
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, true, true, true},
        {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, true, true, true},
        {WEBKIT_CONTEXT_MENU_ACTION_STOP, true, true, true},
        {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, false, false, false},
        {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, false, false, false},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, false, false, false},
        {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QvBrowserKeepMenuItem(c.action, 0), c.withNone) << c.action;
        EXPECT_EQ(QvBrowserKeepMenuItem(c.action, AQvBrowserWindow::kPermitCopy), c.withCopy) << c.action;
        EXPECT_EQ(QvBrowserKeepMenuItem(c.action, AQvBrowserWindow::kPermitNewWindows), c.withNewWindows) << c.action;
    }
}

TEST(BrowserUnitTest, NoWindowBeforeInit)
{
    // Nothing is initialised at this point, whatever order the tests run in, because the window
    // fixture terminates in its TearDown. Terminate must succeed even so.
    ASSERT_EQ(PzBrowser::Terminate(), kQvOK);
    EXPECT_EQ(PzBrowser::CreateBrowserInstance(), nullptr);
    EXPECT_STREQ(PzBrowser::GetVersion(), "3.90");
}

// ---- the window against the stand-in ----

// What the callbacks received, one line each.
struct Recording {
    // In order of arrival, in the exact texts Record builds. The tests compare these texts, so a
    // changed wording there has to be changed in the tests as well.
    std::vector<std::string> events;
    // Kept apart from the events, as the intermediate values depend on how the load proceeds; just
    // the final step also enters events.
    std::vector<i32> progress;
    // Answers the callbacks give.
    std::function<bool(const char*)> approve;
    // Answers by the number of the question since events was last cleared; questions past the end
    // are answered yes.
    std::vector<bool> internetAnswers;
    bool alertAnswer = true;
    std::string promptAnswer;
    std::function<bool(ExternalFunction*)> external;
    // Run from inside the panel callback, after the panel has been recorded.
    std::function<void()> onAlert;

    bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    // Matches by prefix, so "error" counts an error of whatever code. An event shorter than the
    // prefix compares unequal.
    size_t Count(const std::string& prefix) const
    {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& event) {
            return event.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

class BrowserTest : public ::testing::Test {
protected:
    // Builds display, server, driver, window and browser in that order, each needing the ones
    // before it. TearDown runs after a skip or a failed assertion here too, which is why it tests
    // the pointers for null.
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        origin.reset(QvStartTlsOrigin(QV_TEST_CERTS_DIR));
        ASSERT_NE(origin, nullptr);
        // Made here and not with the fixture, because the display has to be up first.
        driver.emplace();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        overlay = gtk_overlay_new();
        // Gives the overlay its size and an ordinary child; the browser's view is laid over it. It
        // is the one child left once the browser is destroyed.
        GtkWidget* area = gtk_drawing_area_new();
        gtk_widget_set_size_request(area, 640, 400);
        gtk_container_add(GTK_CONTAINER(overlay), area);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(window);
        // Has to precede CreateBrowserInstance, which answers null before it.
        ASSERT_EQ(PzBrowser::Init("test"), kQvOK);
        browser = PzBrowser::CreateBrowserInstance();
        ASSERT_NE(browser, nullptr);
        ASSERT_TRUE(browser->Create(overlay, {20, 10, 620, 390}, AQvBrowserWindow::kPermitCopy));
        // Connected before the first load, so that a load's opening events are recorded as well.
        Record();
        // Clicks and keyboard focus need a view that is on the screen.
        ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(View()); }));
    }

    void TearDown() override
    {
        // The browser goes before the window, since destroying the window would take the overlay
        // and the view in it along while the instance still refers to them. The library is
        // terminated after its last instance has gone, and the driver is dropped last.
        if (browser != nullptr)
            PzBrowser::DestroyBrowserInstance(browser);
        if (window != nullptr)
            gtk_widget_destroy(window);
        static_cast<void>(PzBrowser::Terminate());
        driver.reset();
    }

    static Recording& Of(void* user) { return *static_cast<Recording*>(user); }

    // The lambdas capture nothing: each finds the recording through the user pointer. That pointer
    // is the address of a fixture member, so it stays good until the fixture itself goes.
    void Record()
    {
        using W = AQvBrowserWindow;
        void* user = &recording;
        browser->SetDownloadBeginCallback([](W*, void* u) { Of(u).events.push_back("begin"); }, user);
        browser->SetDownloadCompleteCallback(
            [](W* w, void* u) {
                // The address is read from the window at the moment of completion. One that does
                // not fit is recorded as "complete ?", which Load would wait for in vain.
                char url[2048];
                u32 length = sizeof(url);
                Of(u).events.push_back(std::string("complete ") + (w->GetUrl(url, &length) ? url : "?"));
            },
            user);
        browser->SetProgressCallback(
            [](W*, i32 progress, i32 maximum, void* u) {
                // Reaching the maximum is recorded as "progress 100" whatever the maximum is; that
                // the value itself is 100 is checked by the home load test.
                Of(u).progress.push_back(progress);
                if (progress == maximum)
                    Of(u).events.push_back("progress 100");
            },
            user);
        browser->SetHistoryCallback(
            [](W*, i32 direction, void* u) { Of(u).events.push_back("history " + std::to_string(direction)); }, user);
        browser->SetErrorCallback(
            [](W*, i32 code, void* u) { Of(u).events.push_back("error " + std::to_string(code)); }, user);
        browser->SetSecurityCallback(
            [](W*, bool secure, void* u) { Of(u).events.push_back(secure ? "secure 1" : "secure 0"); }, user);
        browser->SetUrlApproveCallback(
            [](W*, const char* url, void* u) {
                // Recorded before the answer is given, so a refused address shows up in the events
                // too.
                Of(u).events.push_back(std::string("approve ") + url);
                return !Of(u).approve || Of(u).approve(url);
            },
            user);
        browser->SetInternetConnectionCallback(
            [](W*, i32 attempt, void* u) {
                Recording& r = Of(u);
                r.events.push_back("internet " + std::to_string(attempt));
                // The question just recorded is part of the count, hence the minus one. With
                // answers {false, true} the first question finds a count of 1 and takes entry 0,
                // the second takes entry 1, and a third lies past the end and gets yes. Clearing
                // events starts again at entry 0.
                const size_t asked = r.Count("internet ") - 1;
                return asked < r.internetAnswers.size() ? static_cast<bool>(r.internetAnswers[asked]) : true;
            },
            user);
        browser->SetJSAlertCallback(
            [](W*, JSAlertType type, void*, const char* message, char* answer, u32 answerBytes, void* u) {
                Recording& r = Of(u);
                r.events.push_back("panel " + std::to_string(type) + " " + message);
                if (r.onAlert)
                    r.onAlert();
                // Only a prompt takes a text back; snprintf cuts it to the room given and closes
                // it with a NUL.
                if (type == kJSPrompt && answer != nullptr)
                    std::snprintf(answer, answerBytes, "%s", r.promptAnswer.c_str());
                return r.alertAnswer;
            },
            user);
        browser->SetExternalFunctionCallback(
            [](W*, ExternalFunction* function, void* u) {
                Recording& r = Of(u);
                r.events.push_back(std::string("external ") + function->name);
                // Without a handler the call is answered false.
                return r.external ? r.external(function) : false;
            },
            user);
        browser->SetKeystrokeCallback(
            [](W*, i32 key, i32 kind, void* u) {
                Of(u).events.push_back("key " + std::to_string(key) + " " + std::to_string(kind));
                return true;
            },
            user);
    }

    // Null once the window has been destroyed, so take the pointer beforehand when it is needed
    // later.
    GtkWidget* View() const { return GTK_WIDGET(browser->GetPlatformHandle()); }
    std::string Url(const std::string& path, const char* host = "127.0.0.1") const
    {
        return std::string("http://") + host + ":" + std::to_string(origin->Port()) + path;
    }
    // An event already in the list satisfies the wait at once, so callers clear the list before
    // the action whose event they expect.
    bool WaitFor(const std::string& event)
    {
        return driver->WaitUntil([&] { return recording.Has(event); });
    }
    // Loads and waits for the completion of that address.
    bool Load(const std::string& url, bool home = false)
    {
        // An earlier completion of the same address would otherwise end the wait at once. It also
        // means that after Load the events tell of this load and not of what came before.
        recording.events.clear();
        recording.progress.clear();
        return browser->Go(url.c_str(), home, false) && WaitFor("complete " + url);
    }
    // The page's answer to an expression, as text ("" when none came).
    std::string Evaluate(const std::string& expression)
    {
        struct Wait {
            bool done = false;
            std::string text;
        };
        // The answer may come after the bound: the callback owns a share.
        auto wait = std::make_shared<Wait>();
        // The script runs asynchronously, and -1 says that the expression ends at its NUL.
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(View()), expression.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes over the heap-allocated share, so it is freed when the callback returns.
                // Should Evaluate have given up by then, this was the last share and the state
                // goes with it.
                std::unique_ptr<std::shared_ptr<Wait>> state(static_cast<std::shared_ptr<Wait>*>(data));
                // A script that throws gives null here. The text then stays empty but done is
                // still set, so Evaluate returns without waiting out its bound.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value != nullptr) {
                    gchar* text = jsc_value_to_string(value);
                    (*state)->text = text != nullptr ? text : "";
                    g_free(text);
                    g_object_unref(value);
                }
                (*state)->done = true;
            },
            new std::shared_ptr<Wait>(wait));
        driver->WaitUntil([&] { return wait->done; });
        return wait->text;
    }
    // The expression is evaluated again on each round until it matches, so it should read the page
    // and not change it.
    bool PageSays(const std::string& expression, const std::string& expected)
    {
        return driver->WaitUntil([&] { return Evaluate(expression) == expected; });
    }

    // Lets the system choose a free port by binding to port 0, then reads the number back. The
    // socket is not set to listen and is closed before the return, so connections are refused.
    // Answers 0 when no socket could be bound.
    static u16 ClosedPort()
    {
        GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
        u16 port = 0;
        if (socket != nullptr && g_socket_bind(socket, any, TRUE, nullptr)) {
            GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
            port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
            g_object_unref(bound);
        }
        // The socket address holds its own reference to the loopback address, so both are released
        // here.
        g_object_unref(any);
        g_object_unref(loopback);
        if (socket != nullptr)
            g_object_unref(socket);  // closes it: the port is free and refuses
        return port;
    }

    // Members are destroyed in reverse order, so this one, declared first, goes last.
    Recording recording;  // outlives the window that calls it
    std::unique_ptr<QvStandInServer> origin;
    std::optional<QvWindowTestDriver> driver;
    // A top-level window belongs to GTK and not to this pointer, so TearDown has to destroy it
    // explicitly.
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    AQvBrowserWindow* browser = nullptr;
};

TEST_F(BrowserTest, HomeLoadReportsProgressThenCompletion)
{
    const std::string home = Url("/page/home");
    ASSERT_TRUE(Load(home, true));
    EXPECT_EQ(static_cast<AQvBrowserWindowImpl*>(browser)->GetHomeUrl(), home);
    ASSERT_FALSE(recording.progress.empty());
    // Equal neighbours are allowed; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(recording.progress.begin(), recording.progress.end()));
    EXPECT_EQ(recording.progress.back(), 100);
    const auto begin = std::find(recording.events.begin(), recording.events.end(), "begin");
    const auto full = std::find(recording.events.begin(), recording.events.end(), "progress 100");
    const auto complete = std::find(recording.events.begin(), recording.events.end(), "complete " + home);
    // A missing event fails here as well: find then gives the end, and the end is not before
    // anything. The completion is certain to be found, as Load waited for it.
    EXPECT_TRUE(begin < full && full < complete) << ::testing::PrintToString(recording.events);
    EXPECT_FALSE(browser->IsSecure());
    EXPECT_EQ(recording.Count("error"), 0u);

    // Eight bytes cannot hold the address, so the call refuses and answers the need with the NUL,
    // as in the length protocol above.
    char small[8];
    u32 length = sizeof(small);
    EXPECT_FALSE(browser->GetUrl(small, &length));
    EXPECT_EQ(length, home.size() + 1);

    // Moves away without the home flag, so that GoHome has to come back to the first address and
    // not to the current one.
    ASSERT_TRUE(Load(Url("/page/second")));
    recording.events.clear();
    ASSERT_TRUE(browser->GoHome());
    EXPECT_TRUE(WaitFor("complete " + home));
    driver->SaveScreenshot(GTK_WINDOW(window), "Browser-page");
}

TEST_F(BrowserTest, HistoryDirectionsAndTheClearedFloor)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    recording.events.clear();
    // The link covers the page's top left corner.
    browser->DoClick(1, {30, 20});
    ASSERT_TRUE(WaitFor("complete " + Url("/page/second")));
    // Direction 2 stands for a followed link; the steps below expect 0 for going back and 1 for
    // going forward.
    EXPECT_TRUE(recording.Has("history 2")) << ::testing::PrintToString(recording.events);

    // Neither expected value is -1, so an output the call leaves untouched fails the check.
    i32 back = -1;
    i32 forward = -1;
    browser->GetHistoryLength(&back, &forward);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(forward, 0);

    recording.events.clear();
    ASSERT_TRUE(browser->GoBack());
    ASSERT_TRUE(WaitFor("complete " + Url("/page/home")));
    EXPECT_TRUE(recording.Has("history 0")) << ::testing::PrintToString(recording.events);
    recording.events.clear();
    ASSERT_TRUE(browser->GoForward());
    ASSERT_TRUE(WaitFor("complete " + Url("/page/second")));
    EXPECT_TRUE(recording.Has("history 1")) << ::testing::PrintToString(recording.events);

    // The second page is current here and becomes the floor: the home page behind it is no longer
    // counted, and GoBack refuses to go there. Loading the third page then gives a length of 1,
    // the step back to the second.
    browser->ClearHistory();
    browser->GetHistoryLength(&back, &forward);
    EXPECT_EQ(back, 0);
    EXPECT_FALSE(browser->GoBack());
    ASSERT_TRUE(Load(Url("/page/third")));
    browser->GetHistoryLength(&back, &forward);
    EXPECT_EQ(back, 1);  // only what lies after the floor

    // Go with the clear flag puts the floor under the new page.
    recording.events.clear();
    ASSERT_TRUE(browser->Go(Url("/page/home").c_str(), false, true));
    ASSERT_TRUE(WaitFor("complete " + Url("/page/home")));
    browser->GetHistoryLength(&back, &forward);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(forward, 0);
}

TEST_F(BrowserTest, LinkInAFrameGivesFour)
{
    ASSERT_TRUE(Load(Url("/page/frames"), true));
    recording.events.clear();
    // The link sits in the main page, but its target opens in the frame. Direction 4 is expected
    // in place of the 2 of an ordinary link, and the title check confirms that the frame is what
    // changed.
    ASSERT_TRUE(browser->JavaExecScript("document.getElementById('link').click()"));
    EXPECT_TRUE(WaitFor("history 4")) << ::testing::PrintToString(recording.events);
    EXPECT_TRUE(PageSays("frames[0].document.title", "third"));
}

TEST_F(BrowserTest, ApprovalRefusesAPage)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    // Refuses by a part of the address, so the home and third pages remain allowed.
    recording.approve = [](const char* url) { return std::strstr(url, "second") == nullptr; };
    recording.events.clear();
    // Go and not Load, because Load would wait for a completion that a refused page does not give.
    // Go itself still answers true.
    ASSERT_TRUE(browser->Go(Url("/page/second").c_str(), false, false));
    ASSERT_TRUE(WaitFor("approve " + Url("/page/second")));
    // The next page loads; the refused one never did.
    ASSERT_TRUE(Load(Url("/page/third")));
    EXPECT_EQ(recording.Count("complete " + Url("/page/second")), 0u);
    EXPECT_EQ(recording.Count("error"), 0u);
}

TEST_F(BrowserTest, InternetConnectionIsAskedTwiceForPlainHttp)
{
    struct Case {
        std::vector<bool> answers;
        std::vector<std::string> asked;
        bool loads;
    };
    // A yes ends the asking. After a no the question comes once more with attempt number 1, and a
    // second no gives the page up.
    const Case cases[] = {
        {{true}, {"internet 0"}, true},
        {{false, true}, {"internet 0", "internet 1"}, true},
        {{false, false}, {"internet 0", "internet 1"}, false},
    };
    for (const Case& c : cases) {
        // The previous case's answers still apply to this load. Before the third case they are
        // {false, true}: the home page is refused once, allowed on the second question, and loads.
        ASSERT_TRUE(Load(Url("/page/home"), true));
        // Restarts the count of questions, so that the first one for the second page takes the
        // first of the new answers.
        recording.events.clear();
        recording.internetAnswers = c.answers;
        ASSERT_TRUE(browser->Go(Url("/page/second").c_str(), false, false));
        if (c.loads) {
            ASSERT_TRUE(WaitFor("complete " + Url("/page/second")));
        } else {
            // Both questions must have been answered before the answers are cleared below: an
            // empty list says yes and would let the refused page through.
            ASSERT_TRUE(driver->WaitUntil([&] { return recording.Count("internet ") >= c.asked.size(); }));
            // A later page, allowed, settles that this one never loaded.
            recording.internetAnswers.clear();
            const std::string next = Url("/page/third");
            ASSERT_TRUE(browser->Go(next.c_str(), false, false));
            ASSERT_TRUE(WaitFor("complete " + next));
        }
        std::vector<std::string> asked;
        bool loaded = false;
        for (const std::string& event : recording.events) {
            if (event == "complete " + Url("/page/second"))
                loaded = true;
            // The later page asks questions of its own, so no more are taken than the case
            // expects. In the third case "internet 0" and "internet 1" are kept and the third
            // page's "internet 0" is left out.
            if (event.rfind("internet ", 0) == 0 && asked.size() < c.asked.size())
                asked.push_back(event);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(loaded, c.loads) << c.answers.size();
    }
}

TEST_F(BrowserTest, SecureFlagFollowsTheScheme)
{
    recording.events.clear();
    // Renders the given text under an https address without fetching it; names under .invalid do
    // not resolve. The flag therefore has to come from the scheme of that address.
    ASSERT_TRUE(browser->HtmlRender("https://example.invalid/", "<p>secure</p>"));
    ASSERT_TRUE(WaitFor("secure 1"));
    EXPECT_TRUE(browser->IsSecure());
    ASSERT_TRUE(Load(Url("/page/home")));
    EXPECT_TRUE(recording.Has("secure 0"));
    EXPECT_FALSE(browser->IsSecure());
}

TEST_F(BrowserTest, ErrorsReachTheErrorCallbackButInterruptionsDoNot)
{
    recording.events.clear();
    // Go answers true because the load could be started; the server's 404 arrives later through
    // the callback.
    ASSERT_TRUE(browser->Go(Url("/status/404").c_str(), false, false));
    EXPECT_TRUE(WaitFor("error 404"));

    // A port nothing listens on any more.
    recording.events.clear();
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    ASSERT_TRUE(browser->Go(refused.c_str(), false, false));
    // Any error will do, since the code for a refused connection is not pinned down here.
    EXPECT_TRUE(driver->WaitUntil([&] { return recording.Count("error ") > 0; }));

    recording.events.clear();
    ASSERT_TRUE(browser->Go(Url("/page/slow").c_str(), false, false));
    // Waiting for the beginning makes sure a load is really under way; otherwise Stop would have
    // nothing to interrupt.
    ASSERT_TRUE(WaitFor("begin"));
    browser->Stop();
    ASSERT_TRUE(Load(Url("/page/home")));
    recording.events.clear();
    ASSERT_TRUE(browser->Go(Url("/page/slow").c_str(), false, false));
    ASSERT_TRUE(WaitFor("begin"));
    ASSERT_TRUE(Load(Url("/page/second")));  // a new load interrupts the slow one
    EXPECT_EQ(recording.Count("error"), 0u) << ::testing::PrintToString(recording.events);
}

TEST_F(BrowserTest, ExternalFunctionGetsArgumentsLastFirstAndAnswersThePage)
{
    ASSERT_TRUE(browser->AddExternalFunction("Foo", 7, ExternalFunction::kText));
    std::vector<std::string> seen;
    recording.external = [&](ExternalFunction* function) {
        EXPECT_EQ(function->id, 7u);
        // The page's arguments arrive in reverse: the expected list is the boolean, then "a", then
        // the number 1 that the page passed first.
        for (u32 index = 0; index < function->paramCount; ++index) {
            const ExternalFunction::Param& p = function->params[index];
            seen.push_back(p.type == ExternalFunction::kText   ? std::string("text ") + p.text
                           : p.type == ExternalFunction::kBool ? std::string("bool ") + (p.boolValue ? "1" : "0")
                                                               : "long " + std::to_string(p.longValue));
        }
        std::snprintf(function->resultText, sizeof(function->resultText), "ok");
        return true;
    };
    // The home flag matters: it makes this page's origin the home origin, and outside that origin
    // the function is not offered.
    ASSERT_TRUE(Load(Url("/page/external"), true));
    ASSERT_TRUE(PageSays("window.result", "ok"));
    EXPECT_EQ(seen, (std::vector<std::string>{"bool 1", "text a", "long 1"}));
}

// The bridge answers in the main frame of pages of the home address's
// scheme, host and port only.
TEST_F(BrowserTest, ExternalIsDefinedOnlyForTheHomeOriginsMainFrame)
{
    ASSERT_TRUE(browser->AddExternalFunction("Foo", 1, ExternalFunction::kBool));
    recording.external = [](ExternalFunction* function) {
        // The function was registered with a boolean result, so the number 1 reaches the page as
        // true.
        function->resultNumber = 1;
        return true;
    };
    // Sets the home address without loading it. The loads below leave the home flag off, so this
    // address stays the measure for all three cases, even the one on the other host.
    browser->SetHomeUrl(Url("/page/home").c_str());
    struct Case {
        std::string page;
        std::string expression;
        std::string expected;
    };
    const Case cases[] = {
        {Url("/page/external"), "window.result", "true"},
        {Url("/page/external", "127.0.0.2"), "window.result", "none"},  // another host
        {Url("/page/external-frame"), "frames[0].result", "none"},      // a frame of the home origin
    };
    for (const Case& c : cases) {
        recording.events.clear();
        ASSERT_TRUE(Load(c.page));
        EXPECT_TRUE(PageSays(c.expression, c.expected)) << c.page << ": " << Evaluate(c.expression);
    }
    // A frame posting to the handler itself lacks the bridge's token.
    recording.events.clear();
    ASSERT_TRUE(Load(Url("/page/external-frame")));
    // The main page posts through the frame's own handler, going round the function object.
    // Starting at 'pending' lets the check tell a refusal from a promise that has not settled, and
    // the callback must not have been reached.
    ASSERT_TRUE(browser->JavaExecScript(
        "window.direct = 'pending';"
        "frames[0].webkit.messageHandlers.qvExternal.postMessage(['x', 'Foo', 1]).then("
        "  function () { window.direct = 'answered'; }, function () { window.direct = 'refused'; });"));
    EXPECT_TRUE(PageSays("window.direct", "refused"));
    EXPECT_EQ(recording.Count("external"), 0u);
}

TEST_F(BrowserTest, ScriptArgumentsAndResultsAreBounded)
{
    ASSERT_TRUE(browser->AddExternalFunction("Many", 2, ExternalFunction::kText));
    u32 count = 0;
    std::vector<i64> values;
    std::string text;
    // Copies what it is given into the locals, since the checks run after the page's call has been
    // answered.
    recording.external = [&](ExternalFunction* function) {
        count = function->paramCount;
        values.clear();
        for (u32 index = 0; index < function->paramCount; ++index) {
            if (function->params[index].type == ExternalFunction::kLong)
                values.push_back(function->params[index].longValue);
            if (function->params[index].type == ExternalFunction::kText)
                text = function->params[index].text;
        }
        // The whole field of two-byte characters, no NUL.
        for (u32 index = 0; index + 1 < sizeof(function->resultText); index += 2) {
            function->resultText[index] = '\xC3';
            function->resultText[index + 1] = '\xA9';
        }
        return true;
    };
    ASSERT_TRUE(Load(Url("/page/external"), true));
    // 40 numbers with objects and null among them, and a long text.
    ASSERT_TRUE(
        browser->JavaExecScript("var args = ['\\u00e9'.repeat(300)];"
                                "for (var i = 1; i <= 40; ++i) { args.push(i); args.push({}); args.push(null); }"
                                "window.external.Many.apply(null, args).then(function (r) { window.many = r; });"));
    // Gives an empty text until the promise has settled, so the check goes on polling. The
    // expected 255 characters take two bytes each, 510 bytes in all; script counts each as one
    // unit of length.
    ASSERT_TRUE(PageSays("window.many === undefined ? '' : String(window.many.length)", "255"));
    // The page passes 1 + 40 * 3 = 121 arguments, taken from the last one backwards. Objects and
    // nulls are passed over without using up a place, so the 32 places hold the numbers 40 down to
    // 9. The numbers 8 to 1 and the long text, which was the first argument, are not reached.
    EXPECT_EQ(count, 32u);
    ASSERT_EQ(values.size(), 32u);
    EXPECT_EQ(values.front(), 40);  // the last argument first
    EXPECT_EQ(values.back(), 9);
    EXPECT_TRUE(text.empty());  // past the 32 taken
}

TEST_F(BrowserTest, ScriptPanelsReachTheCallback)
{
    ASSERT_TRUE(Load(Url("/page/panels"), true));
    // Runs inside the first panel's callback, so the picture is taken while the script waits for
    // its answer. It then clears itself, and the confirm and the prompt take no picture.
    recording.onAlert = [this] {
        if (!recording.Has("shot"))
            recording.events.push_back("shot");
        driver->SaveScreenshot(GTK_WINDOW(window), "Browser-alert");
        recording.onAlert = nullptr;
    };
    recording.promptAnswer = "answer \xC3\xA9";
    ASSERT_TRUE(
        browser->JavaExecScript("alert('hello'); window.c = confirm('sure?'); window.p = prompt('name?', 'd');"));
    // The prompt is the last of the three panels, so its answer on the page proves that the alert
    // and the confirm have been answered too. That is why window.c can be read with a single
    // Evaluate further down.
    ASSERT_TRUE(PageSays("String(window.p)", "answer \xC3\xA9"));
    EXPECT_TRUE(recording.Has("panel 0 hello"));
    EXPECT_TRUE(recording.Has("panel 1 sure?"));
    EXPECT_TRUE(recording.Has("panel 2 name?"));
    EXPECT_EQ(Evaluate("String(window.c)"), "true");

    // A refusal gives the script false for confirm and null for prompt, although the callback
    // still fills in a text. The values left from the first round differ from both, so the check
    // cannot pass on old ones.
    recording.alertAnswer = false;
    ASSERT_TRUE(browser->JavaExecScript("window.c = confirm('again?'); window.p = prompt('again?', 'd');"));
    EXPECT_TRUE(PageSays("String(window.c) + ' ' + String(window.p)", "false null"));
}

TEST_F(BrowserTest, NewWindowsNeverOpen)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    // The list has to be freed, but the windows in it are not owned by the caller.
    GList* before = gtk_window_list_toplevels();
    const guint toplevels = g_list_length(before);
    g_list_free(before);
    ASSERT_TRUE(browser->JavaExecScript("window.opened = String(window.open('/page/second'));"));
    // Waits for the script's result before counting again, so that window.open has already run by
    // then.
    EXPECT_TRUE(PageSays("window.opened", "null"));
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), toplevels);
    g_list_free(after);
}

TEST_F(BrowserTest, CookiesAreSetAndReadForAnAddress)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    const std::string address = Url("/page/home");
    ASSERT_TRUE(browser->SetCookie(address.c_str(), "flavour", "vanilla"));
    // Four bytes are too few for "vanilla", which needs 7 and a NUL: the refused call sets the
    // length to 8.
    char value[4];
    u32 length = sizeof(value);
    EXPECT_FALSE(browser->GetCookie(address.c_str(), "flavour", value, &length));
    EXPECT_EQ(length, 8u);
    char whole[16];
    length = sizeof(whole);
    ASSERT_TRUE(browser->GetCookie(address.c_str(), "flavour", whole, &length));
    EXPECT_STREQ(whole, "vanilla");
    // The length is both input and output, so the room is set anew before the next call.
    length = sizeof(whole);
    EXPECT_FALSE(browser->GetCookie(address.c_str(), "missing", whole, &length));
    // A cookie needs an address it can belong to, so a text that is none is refused.
    EXPECT_FALSE(browser->SetCookie("not an address", "a", "b"));
}

TEST_F(BrowserTest, FunctionKeysReachTheKeystrokeCallback)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    // Keys go to the focused widget, so the view takes the focus first.
    gtk_widget_grab_focus(View());
    ASSERT_TRUE(driver->PressKey(View(), GDK_KEY_F5));
    // 116 is 0x74, the code the key table gives for F5. One stroke has to produce two events, told
    // apart by their kinds, 7 and 8.
    EXPECT_TRUE(WaitFor("key 116 7"));
    EXPECT_TRUE(WaitFor("key 116 8"));
}

TEST_F(BrowserTest, DestroyLeavesNoViewAndNoCallbacks)
{
    ASSERT_TRUE(Load(Url("/page/home"), true));
    // Taken before Destroy, because the handle is null afterwards.
    GtkWidget* view = View();
    EXPECT_EQ(gtk_widget_get_parent(view), overlay);
    browser->Destroy();
    EXPECT_EQ(browser->GetPlatformHandle(), nullptr);
    // The instance outlives its view: calls on it are still allowed and a load is simply refused.
    // The instance itself is released in TearDown.
    EXPECT_FALSE(browser->Go(Url("/page/second").c_str(), false, false));
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    EXPECT_EQ(g_list_length(children), 1u);  // only the drawing area
    g_list_free(children);
    // The table of external functions works without a view. Its key is the id and not the name, so
    // "Bar" under id 1 is refused while "Foo" holds it, and a second removal of the same id finds
    // nothing.
    EXPECT_TRUE(browser->AddExternalFunction("Foo", 1, ExternalFunction::kNone));
    EXPECT_FALSE(browser->AddExternalFunction("Bar", 1, ExternalFunction::kNone));  // the id is taken
    EXPECT_TRUE(browser->RemoveExternalFunction(1));
    EXPECT_FALSE(browser->RemoveExternalFunction(1));
}

}  // namespace
