// The hold on system sleep while busy, the logind backend without a system
// bus, and the sleep-timer check over compiled test schemas in memory.
#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvMessageBox.h"
#include "QvScopeExit.h"
#include "QvScopedVariables.h"
#include "QvTndrPower.h"
#include "QvTndrSleepTimer.h"
#include "QvWaitUntil.h"
#include "TandrelApp.h"

#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Keeps the balance of Inhibit and Release calls in the test's own integer, which can still be
// read after the app has destroyed the backend. A second hold would show as 2 and a release too
// many as -1.
class FakePower : public IQvTndrPowerBackend {
public:
    explicit FakePower(int& held) : held(held) {}
    bool Inhibit() override
    {
        ++held;
        return true;
    }
    void Release() override { --held; }

private:
    int& held;
};

TEST(TandrelPowerTest, BusyHoldsOneInhibitorUntilIdle)
{
    TandrelApp app;
    int held = 0;
    app.SetPowerBackend(std::make_unique<FakePower>(held));
    app.SetBusy(true);
    // Busy while already busy must not reach the backend again, or one release would leave a hold
    // behind.
    app.SetBusy(true);
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(app.GetOptions().busy);
    app.SetBusy(false);
    EXPECT_EQ(held, 0);
    EXPECT_FALSE(app.GetOptions().busy);
    // Idle while already idle must not release again; the count would drop to -1.
    app.SetBusy(false);
    EXPECT_EQ(held, 0);
    // Replacing the backend gives back what the old one holds.
    app.SetBusy(true);
    // FakePower has no destructor that lowers the count, so 0 here means the app called Release
    // before letting the old backend go.
    app.SetPowerBackend(nullptr);
    EXPECT_EQ(held, 0);
}

TEST(TandrelPowerTest, WithoutSystemBusThereIsNoSleepControlSaidOnce)
{
    // No socket exists at this path, so connecting to the system bus fails. The address has to be
    // in place before the backend first asks for the bus.
    QvScopedVariables bus("DBUS_SYSTEM_BUS_ADDRESS", std::string("unix:path=/nonexistent/quorvel-test-bus"));
    QvCaptureSink capture;
    TandrelApp app;
    app.SetPowerBackend(std::make_unique<QvTndrLogindPower>());
    app.SetBusy(true);
    app.SetBusy(false);
    // A second busy period gives the note a second chance to appear; the single line expected
    // below shows it is not repeated.
    app.SetBusy(true);
    app.SetPowerBackend(nullptr);
    // Said once, in plain words, and not as an error.
    EXPECT_TRUE(capture.LinesAtLevel(2).empty());
    const auto notes = capture.LinesAtLevel(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "The computer's sleep cannot be held off during updates here (no system message bus).\n");
}

// A private message bus standing in for the system bus, with a logind of the
// test on its own thread: Inhibit answers the read end's partner of a pipe,
// so the test sees the inhibitor go when that end is closed everywhere.
class FakeLogind {
public:
    static constexpr int kBoundMs = 10000;  // real time

    FakeLogind()
    {
        // The session configuration lets an ordinary client own logind's name. The daemon stays in
        // the foreground as the child process and prints its address on standard output, where the
        // next step reads it.
        if (!daemon.Start("dbus-daemon", {"--session", "--nofork", "--print-address=1"}))
            return;
        address = daemon.ReadLine(kBoundMs).value_or("");
        if (address.empty())
            return;
        // Inhibit is answered on this thread, so the test's thread may block in a call to logind
        // without the two waiting for each other.
        thread = std::thread([this] { Serve(); });
        // The wait ends on success (1) as well as on failure (-1), so a failed set-up does not use
        // up the whole bound; only 1 makes the fake ready.
        ready = QvWaitUntil([this] { return serving.load() != 0; }, kBoundMs) && serving.load() > 0;
    }
    ~FakeLogind()
    {
        if (thread.joinable()) {
            g_main_context_invoke(context, [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop);
            thread.join();
        }
        // Closed after the join, when no OnCall can store another descriptor any more.
        if (heldEnd >= 0)
            ::close(heldEnd);
    }

    // Emits PrepareForSleep(sleeping), then Marker, from logind's name.
    void Emit(bool sleeping)
    {
        // The null destination makes it a broadcast. Both signals leave on one connection, and the
        // bus keeps the order of one sender's messages, so Marker cannot overtake PrepareForSleep.
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "Marker", nullptr, nullptr);
        // Returns once both signals are written out, so the caller's wait does not depend on the
        // service thread's loop.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    // Whether the inhibitor handed out is still held by someone: its pipe's
    // read end sees no end of file yet.
    bool InhibitorHeld() const
    {
        char byte = 0;
        // Nobody writes to the pipe. While a write end is open the non-blocking read fails with
        // EAGAIN; once all are closed it returns 0, the end of file. Before the first Inhibit
        // there is no pipe and the answer is false.
        return heldEnd >= 0 && ::read(heldEnd, &byte, 1) < 0 && errno == EAGAIN;
    }

    bool ready = false;
    std::string address;
    // The method's name and its four strings from the latest Inhibit call, filled in before the
    // reply is sent, so a caller that has its reply finds them complete.
    std::vector<std::string> inhibitArguments;

private:
    void Serve()
    {
        context = g_main_context_new();
        // Has to come before the object is registered: GDBus delivers method calls to the context
        // that is the thread's default at registration, and this is the one the loop below runs.
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        // The message bus flag makes GDBus say Hello to the daemon and get a unique name, which a
        // bus demands before it passes on other messages.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection == nullptr || !Register()) {
            serving = -1;
        } else {
            // Set before the loop runs, which is early enough: the object and the name exist by
            // now, and a call arriving in between waits in the context until the loop picks it up.
            serving = 1;
            g_main_loop_run(loop);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Puts the object on the connection first and asks for the name second, so nobody can find
    // logind's name without its object behind it.
    bool Register()
    {
        static const char* kInterface = "<node><interface name='org.freedesktop.login1.Manager'>"
                                        "<method name='Inhibit'><arg type='s' direction='in'/>"
                                        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                        "<arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
                                        "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
        const guint id = g_dbus_connection_register_object(connection, "/org/freedesktop/login1",
                                                           node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The connection holds its own reference to the interface description, so the parsed node
        // can go.
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        // Stays 0 when the request fails without a reply, which makes the result false.
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        return id != 0 && answer == 1;
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        FakeLogind& logind = *static_cast<FakeLogind*>(self);
        const gchar *what, *who, *why, *mode;
        // The "&s" format lends pointers into parameters instead of copying; the vector of strings
        // below makes the copies that outlast the call.
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        logind.inhibitArguments = {method, what, who, why, mode};
        int ends[2];
        // The flags apply to both ends. Without O_NONBLOCK the read in InhibitorHeld would hang
        // while the inhibitor is held, and without O_CLOEXEC a program started meanwhile could
        // inherit the write end and keep it open.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.quorvel.Test.Failed", "no pipe");
            return;
        }
        logind.heldEnd = ends[0];
        GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
        // The 0 is an index into the descriptor list, not a descriptor number.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), descriptors);
        // The list closes its write end when its last reference goes. This process must not keep
        // one, or the pipe would never reach its end after the caller lets go.
        g_object_unref(descriptors);
    }

    QvChildProcess daemon;
    std::thread thread;
    // 0 while the thread is setting up, 1 once logind can be called, -1 when the set-up failed. It
    // is atomic because the constructor polls it from the test's thread.
    std::atomic<int> serving{0};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    int heldEnd = -1;
};

// Runs after the test without a system bus: the process keeps the first
// system bus it connects to.
TEST(TandrelPowerTest, LogindInhibitorIsHeldWhileBusyAndSleepIsSaid)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.ready) << "no private message bus";
    // Set before the connection below is made, since GLib reads the address only when it opens the
    // shared system bus connection.
    QvScopedVariables bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address);
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(system, nullptr);
    // The private bus goes with the test; the process stays.
    g_dbus_connection_set_exit_on_close(system, FALSE);
    bool marked = false;
    const guint marker = g_dbus_connection_signal_subscribe(
        system, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "Marker", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flag) {
            *static_cast<bool*>(flag) = true;
        },
        &marked, nullptr);
    // Every signal before the marker has been handled once it came.
    auto emitAndWait = [&](bool sleeping) {
        // Cleared before emitting, so a marker from the previous round cannot end this wait.
        marked = false;
        logind.Emit(sleeping);
        const QvDeadline giveUp = QvClock::After(FakeLogind::kBoundMs);
        // Signals subscribed on this thread are delivered through the default context, so it has
        // to be iterated here. The iteration does not block, which lets the loop notice the
        // deadline even when nothing arrives.
        while (!marked && std::chrono::steady_clock::now() < giveUp)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_TRUE(marked);
    };
    {
        // The app and its backend live in this inner block, so they are gone before the marker's
        // subscription and the bus.
        TandrelApp app;
        app.SetPowerBackend(std::make_unique<QvTndrLogindPower>());
        app.SetBusy(true);
        // After the method's name come what is held off, who asks, why, and the mode, in the order
        // of Inhibit's parameters.
        EXPECT_EQ(logind.inhibitArguments, (std::vector<std::string>{"Inhibit", "sleep", "Quorvel Tandrel",
                                                                     "Firmware update in progress", "block"}));
        EXPECT_TRUE(logind.InhibitorHeld());
        app.SetBusy(false);
        // The bus's own copies of the descriptor go on its worker threads.
        EXPECT_TRUE(QvWaitUntil([&logind] { return !logind.InhibitorHeld(); }, FakeLogind::kBoundMs));

        testing::internal::CaptureStdout();
        // The signal with false comes first and must print nothing: the captured output is exactly
        // the one line for true. The app is idle by now, so the line does not depend on being
        // busy.
        emitAndWait(false);
        emitAndWait(true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!! Got system sleep\n");
    }
    g_dbus_connection_signal_unsubscribe(system, marker);
    g_object_unref(system);
}

// Opens one directory of compiled schemas; the caller releases the result. The null parent keeps
// the machine's installed schemas out of lookups, so a schema missing from the directory is really
// missing. On failure the error text is reported and null returned, which callers have to check.
GSettingsSchemaSource* CompiledSource(const char* name)
{
    GError* error = nullptr;
    GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(
        (std::string(QV_TANDREL_SCHEMA_DIR "/") + name).c_str(), nullptr, TRUE, &error);
    EXPECT_NE(source, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return source;
}

// One power source's timer as the desktop keeps it.
struct PowerTimer {
    const char* type;
    int timeout;
};

// Sets the memory backend's values of one power source's timer ("ac" or
// "battery") in source.
void SetPower(GSettingsSchemaSource* source, const char* power, const PowerTimer& timer)
{
    // A failed assertion here leaves only SetPower, not the test that called it.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, QvTndrSleepTimer::kSchema, FALSE);
    ASSERT_NE(schema, nullptr);
    // The null backend selects the process's default one, which later GSettings objects share.
    // That is how the sleep-timer check sees these values after settings is released.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // For "ac" the keys become "sleep-inactive-ac-type" and "sleep-inactive-ac-timeout".
    const std::string prefix = std::string("sleep-inactive-") + power;
    g_settings_set_string(settings, (prefix + "-type").c_str(), timer.type);
    g_settings_set_int(settings, (prefix + "-timeout").c_str(), timer.timeout);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

TEST(TandrelSleepTimerTest, ShortTimersOnMainsOrBatteryPowerAreWarnedAbout)
{
    struct Case {
        const char* name;
        const char* schemas;
        std::optional<PowerTimer> mains;  // none: the schema's values stay
        std::optional<PowerTimer> battery;
        // What ReadSeconds answers, with 0 when no timer counts.
        u32 seconds;
        bool warned;
    };
    // A timer counts unless its type is "nothing" or its timeout is 0, and the shorter one that
    // counts is the answer. Mains at 1800 with battery at "nothing", 60 gives 1800, not 60. The
    // warning needs an answer above 0 and below 1200: 1140 warns, 1200 does not.
    const Case cases[] = {
        {"schema missing", "other", std::nullopt, std::nullopt, 0, false},
        {"timeouts of another type", "wrongtype", std::nullopt, std::nullopt, 0, false},
        {"never sleeps", "power", PowerTimer{"nothing", 600}, PowerTimer{"nothing", 600}, 0, false},
        {"timeouts 0", "power", PowerTimer{"suspend", 0}, PowerTimer{"suspend", 0}, 0, false},
        {"19 minutes on mains", "power", PowerTimer{"suspend", 1140}, PowerTimer{"suspend", 1200}, 1140, true},
        {"20 minutes on both", "power", PowerTimer{"suspend", 1200}, PowerTimer{"suspend", 1200}, 1200, false},
        {"hibernates after 5 minutes", "power", PowerTimer{"hibernate", 300}, PowerTimer{"nothing", 0}, 300, true},
        {"45 seconds on mains", "power", PowerTimer{"suspend", 45}, PowerTimer{"nothing", 0}, 45, true},
        {"10 minutes on battery only", "power", PowerTimer{"nothing", 0}, PowerTimer{"suspend", 600}, 600, true},
        {"the shorter of the two", "power", PowerTimer{"suspend", 1500}, PowerTimer{"suspend", 900}, 900, true},
        {"30 minutes on mains, never on battery", "power", PowerTimer{"suspend", 1800}, PowerTimer{"nothing", 60}, 1800,
         false},
    };
    EXPECT_EQ(QvTndrSleepTimer::ReadSeconds(nullptr), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GSettingsSchemaSource* source = CompiledSource(c.schemas);
        ASSERT_NE(source, nullptr);
        if (c.mains)
            SetPower(source, "ac", *c.mains);
        if (c.battery)
            SetPower(source, "battery", *c.battery);
        EXPECT_EQ(QvTndrSleepTimer::ReadSeconds(source), c.seconds);
        std::vector<std::string> shown;
        // Answers with button 0, which is "OK", so these cases go no further than the warning
        // itself.
        QvTndrSleepTimer::Check(source, "Quorvel Tandrel", [&shown](const QvPlatformAlert& alert) {
            shown.push_back(alert.message);
            return 0;
        });
        EXPECT_EQ(shown.size(), c.warned ? 1u : 0u);
        g_settings_schema_source_unref(source);
    }
}

// The message boxes shown instead of on the display.
std::vector<QvPlatformAlert> gMessageBoxes;

// A plain function cannot capture a local vector as the lambdas do, so it records into the global
// one, which the test clears first. It answers 0 for each box.
std::optional<int> RecordMessageBox(const QvPlatformAlert& alert, GtkWindow*)
{
    gMessageBoxes.push_back(alert);
    return 0;
}

TEST(TandrelSleepTimerTest, WarningOffersThePowerSettingsAndSaysWhenTheyCannotOpen)
{
    gMessageBoxes.clear();
    // The recorder is installed while the lambda's capture is initialised, and the runner it
    // replaced is kept there to be put back at the end of the test.
    const QvScopeExit restoreRunner([previous = QvSetAlertRunner(RecordMessageBox)] {
        static_cast<void>(QvSetAlertRunner(previous));
    });
    QvCaptureSink trace;
    GSettingsSchemaSource* source = CompiledSource("power");
    ASSERT_NE(source, nullptr);
    // One minute on mains is enough for the warning whatever the battery's values are, since only
    // a still shorter timer could take its place.
    SetPower(source, "ac", {"suspend", 60});
    // No program can be found on this path, so opening the power settings fails and the second
    // message has to appear.
    QvScopedVariables path("PATH", std::string("/nonexistent"));
    std::vector<QvPlatformAlert> shown;
    QvTndrSleepTimer::Check(source, "Quorvel Tandrel", [&shown](const QvPlatformAlert& alert) {
        shown.push_back(alert);
        return 1;  // "Energy Saver Preferences..."
    });
    g_settings_schema_source_unref(source);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, QvAlertStyle::kCaution);
    EXPECT_EQ(shown[0].message,
              "Quorvel Tandrel has determined that your system is set to sleep after a short period of inactivity.");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Energy Saver Preferences..."}));
    EXPECT_EQ(shown[0].defaultButton, 0);
    const char* failure = "Failed to launch Energy Saver Preferences.\n\nPlease go to your System Preferences in your "
                          "main Apple menu to launch manually.";
    // The warning went through the function handed to Check, while the failure goes through the
    // alert runner, so each list holds exactly one alert.
    ASSERT_EQ(gMessageBoxes.size(), 1u);
    EXPECT_EQ(gMessageBoxes[0].style, QvAlertStyle::kCaution);
    EXPECT_EQ(gMessageBoxes[0].message, failure);
    EXPECT_EQ(gMessageBoxes[0].explanation, "");
    // The failure box also leaves one line at the error level, with its title and text.
    EXPECT_EQ(trace.LinesAtLevel(2),
              std::vector<std::string>{std::string("MesssageBox: Title=Quorvel Tandrel Msg=") + failure + "\n"});
}

}  // namespace
