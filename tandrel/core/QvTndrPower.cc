/*
 * Holds off system sleep through logind on the system bus. The constructor connects and subscribes
 * to the sleep signal; Inhibit asks logind for a lock, which arrives as a file descriptor, and
 * Release closes it. Without a bus the object still works, but Inhibit returns false.
 */
#include "QvTndrPower.h"

#include "QvStringEx.h"
#include "QvTrace.h"

#include <gio/gunixfdlist.h>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

void TraceFailure(const char* what, GError* error)
{
    QvStringEx line;
    line.FormatSPrint("%s: %s\n", what, error != nullptr ? error->message : "unknown error");
    _Trace(line, 2);
}

}  // namespace

QvTndrLogindPower::QvTndrLogindPower()
{
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        // Not an error of the program's: nothing here can hold sleep off.
        _Trace("The computer's sleep cannot be held off during updates here (no system message bus).\n", 1);
        g_clear_error(&error);
        return;
    }
    sleepSubscription = g_dbus_connection_signal_subscribe(bus, kLogind, kLogindManager, "PrepareForSleep",
                                                           kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           OnPrepareForSleep, this, nullptr);
}

QvTndrLogindPower::~QvTndrLogindPower()
{
    Release();
    if (bus != nullptr) {
        // The subscription holds a bare pointer to this object, so it has to end before the object
        // goes, and while the connection reference is still held.
        g_dbus_connection_signal_unsubscribe(bus, sleepSubscription);
        g_object_unref(bus);
    }
}

bool QvTndrLogindPower::Inhibit()
{
    if (bus == nullptr)
        return false;
    // Holds are not counted: a second Inhibit keeps the same lock, and one Release ends it.
    if (inhibitor >= 0)
        return true;
    GUnixFDList* descriptors = nullptr;
    GError* error = nullptr;
    // The call blocks until logind answers. "block" asks for sleep to be refused while the lock is
    // held, not merely delayed.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kLogind, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Quorvel Tandrel", "Firmware update in progress", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &descriptors, nullptr, &error);
    if (reply == nullptr) {
        TraceFailure("No sleep inhibitor", error);
        g_clear_error(&error);
        return false;
    }
    // The reply carries an index into the descriptor list, not the descriptor itself.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (descriptors != nullptr) {
        // The list hands out a duplicate that this object must close; dropping the list closes
        // only its own copy. A failure gives -1, which reads as not held.
        inhibitor = g_unix_fd_list_get(descriptors, index, nullptr);
        g_object_unref(descriptors);
    }
    return inhibitor >= 0;
}

void QvTndrLogindPower::Release()
{
    if (inhibitor >= 0) {
        ::close(inhibitor);
        // Marks the lock as gone, so a repeated Release cannot close a descriptor number since
        // reused elsewhere.
        inhibitor = -1;
    }
}

void QvTndrLogindPower::OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GVariant* parameters, gpointer)
{
    gboolean sleeping = FALSE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        g_variant_get(parameters, "(b)", &sleeping);
    // logind sends true before sleep and false after waking; only the first is reported.
    if (sleeping) {
        std::fputs("!!! Got system sleep\n", stdout);
        // Pushes the line out before the system suspends, even when standard output is buffered.
        std::fflush(stdout);
    }
}
