/*
 * Loads a dialog's window from its interface file, or borrows a pane's view, and runs the window
 * modally in a nested main loop or modelessly. Starting a run clears ending and raises the run
 * number; EndDlg records the result under the link's lock, and FinishRun then stops the loop or
 * hides the window on the UI thread. Messages and ends from other threads travel as small queued
 * records that share the link, so a late one finds a null impl instead of a dead object. Input
 * from the window, the adapters and the timer goes on to the dialog's own handlers.
 */
#include "QvDlgImplCocoa.h"

#include "QvClock.h"
#include "QvCocoaCodes.h"
#include "QvCocoaEvent.h"
#include "QvDialogCodes.h"
#include "QvDialogParent.h"
#include "QvDialogPrefPane.h"
#include "QvDialogWindow.h"
#include "QvLockHold.h"
#include "QvModalRuns.h"
#include "QvTrace.h"
#include "QvUiThread.h"
#include "QvUtf8ForGtk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// The shared handle of one platform side: sources queued from other threads
// hold it, and find no platform side once it has gone. Its lock is the
// ending lock: it guards ending, result and run as well.
struct QvDlgImplCocoa::Link {
    QvLock lock;
    // Null once the destructor has begun; read it only under the lock. The UI thread may go on
    // using the pointer after releasing the lock, because the object is destroyed on that same
    // thread.
    QvDlgImplCocoa* impl;
};

namespace {

QvDialogPrefPane* currentPane = nullptr;

// A slash is added only where the folder lacks one: "ui" and "Main" give "ui/Main.ui", and so does
// "ui/". An empty folder gets none, so the path stays relative instead of starting at the root.
std::string WindowFilePath(const char* folder, const char* windowName)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + windowName + ".ui";
}

void TraceLoadFailure(const std::string& path, const char* windowName, const char* why)
{
    const std::string line = "Dialog \"" + std::string(windowName) + "\" not loaded from " + path + ": " + why + "\n";
    _Trace(line.c_str(), 2);
}

// Windows belong to GTK's list of toplevels as well as to their builder, so
// every one but the dialog's is destroyed.
void DestroyBuiltWindows(GtkBuilder* builder, GObject* kept = nullptr)
{
    // The list is ours to free but holds no references; the builder's own references keep each
    // object valid while the loop destroys windows.
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* it = objects; it != nullptr; it = it->next)
        if (GTK_IS_WINDOW(it->data) && it->data != kept)
            gtk_widget_destroy(GTK_WIDGET(it->data));
    g_slist_free(objects);
}

}  // namespace

// The shared link keeps the lock alive even when the platform side goes before the message is run.
struct QvDlgImplCocoa::Posted {
    std::shared_ptr<Link> link;
    QvCocoaEvent event;
};

// The run number lets a finish that arrives late be told from one meant for the run now open.
struct QvDlgImplCocoa::Finish {
    std::shared_ptr<Link> link;
    u32 run;
};

QvDlgImpl* QvDlgImplCocoa::Make(QvDialog& dialog, void* resourceRef, const char* windowName, void* parent)
{
    if (resourceRef == nullptr || windowName == nullptr || windowName[0] == '\0')
        return nullptr;
    const std::string path = WindowFilePath(static_cast<const char*>(resourceRef), windowName);
    // Both registrations must come before the file is parsed, since the builder finds each class
    // by its type name.
    QvDialogWindowRegister();
    RegisterWidgetTypes();
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (gtk_builder_add_from_file(builder, path.c_str(), &error) == 0) {
        TraceLoadFailure(path, windowName, error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        // A file that fails partway may already have built some windows.
        DestroyBuiltWindows(builder);
        g_object_unref(builder);
        return nullptr;
    }
    GObject* object = gtk_builder_get_object(builder, windowName);
    if (object == nullptr || !QV_IS_DIALOG_WINDOW(object)) {
        TraceLoadFailure(path, windowName, object == nullptr ? "no such window" : "not a QvDialogWindow");
        DestroyBuiltWindows(builder);
        g_object_unref(builder);
        return nullptr;
    }
    DestroyBuiltWindows(builder, object);
    GtkWindow* parentWindow = parent != nullptr && GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr;
    // The new object takes over the builder's reference and the window, and releases both in its
    // destructor.
    return new QvDlgImplCocoa(dialog, builder, GTK_WIDGET(object), windowName, parentWindow);
}

QvDlgImpl* QvDlgImplCocoa::MakeForPane(QvDialog& dialog, void*, const char* windowName, void* parent)
{
    if (parent == nullptr)
        return nullptr;
    return new QvDlgImplCocoa(dialog, *static_cast<QvDialogPrefPane*>(parent), windowName != nullptr ? windowName : "");
}

QvDialogPrefPane* QvDlgImplCocoa::CurrentPane()
{
    return currentPane;
}

QvDlgImplCocoa::QvDlgImplCocoa(QvDialog& dialog, GtkBuilder* builder, GtkWidget* window, const char* windowName,
                               GtkWindow* parent)
    : dialog(dialog),
      builder(builder),
      window(window),
      parent(parent),
      windowName(windowName),
      link(std::make_shared<Link>()),
      result(kQvErrDlgNotEnded),
      loadedAtMs(QvClock::NowMs())
{
    link->impl = this;
    QvDialogWindowSetHandler(QV_DIALOG_WINDOW(window), this);
    // GObject nulls the member when the parent window goes, so Above never looks at a dead window.
    // It is named through this because the parameter hides it.
    if (parent != nullptr)
        g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&this->parent));
}

QvDlgImplCocoa::QvDlgImplCocoa(QvDialog& dialog, QvDialogPrefPane& pane, const char* windowName)
    : dialog(dialog),
      pane(&pane),
      windowName(windowName),
      link(std::make_shared<Link>()),
      result(kQvErrDlgNotEnded),
      loadedAtMs(QvClock::NowMs())
{
    link->impl = this;
    pane.SetHandler(this);
    currentPane = &pane;
}

QvDlgImplCocoa::~QvDlgImplCocoa()
{
    {
        // From here on nothing queued reaches this object.
        const QvLockHold hold(link->lock);
        link->impl = nullptr;
    }
    dialog.OnDestroy();
    // Both timer sources carry a bare pointer to this object, so they must be removed before it
    // goes.
    DestroyTimer();
    if (modalLoop != nullptr)
        g_main_loop_quit(modalLoop);
    if (pane != nullptr)
        pane->SetHandler(nullptr);
    currentPane = nullptr;
    // The registration holds the address of a member; a parent that outlived this object would
    // otherwise write into freed memory.
    if (parent != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
    if (window != nullptr) {
        // The handler is cleared first, so that nothing the destruction sets off calls back into
        // this object.
        QvDialogWindowSetHandler(QV_DIALOG_WINDOW(window), nullptr);
        gtk_widget_destroy(window);
    }
    if (builder != nullptr)
        g_object_unref(builder);
}

void* QvDlgImplCocoa::GetWndRef()
{
    if (pane != nullptr)
        return gtk_widget_get_toplevel(pane->MainView());
    return window;
}

// Kept apart from DoModal so that an EndDlg between the two still counts. DoModal does not clear
// ending, and each finished run leaves it set, so a second DoModal without this call would return
// the previous result at once.
void QvDlgImplCocoa::BeginModal()
{
    const QvLockHold hold(link->lock);
    ending = false;
    result = kQvErrDlgNotEnded;
    ++run;
}

i32 QvDlgImplCocoa::DoModal(bool center)
{
    if (window == nullptr)
        return kQvErrNoDlgImpl;
    // A quitting program asks nothing more.
    if (QvModalRuns::Quitting())
        return kQvDlgResultCancel;
    {
        // An EndDlg while OnInit ran ends the run before it shows.
        const QvLockHold hold(link->lock);
        if (ending)
            return result;
    }
    GtkWindow* above = Above();
    gtk_window_set_transient_for(GTK_WINDOW(window), above);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (center)
        Center(above);
    // Both flags are set before the window shows, because OnEscape and FinishRun do nothing for a
    // run that is not marked running.
    modal = true;
    running = true;
    // The loop serves the default context, so the dialog's timers and other sources there go on
    // firing while this call waits.
    modalLoop = g_main_loop_new(nullptr, FALSE);
    gtk_window_present(GTK_WINDOW(window));
    {
        // A quit ends the run as its close button does.
        const QvModalRuns::Open open(GTK_WINDOW(window), [this] { EndDlg(kQvDlgResultCancel); });
        g_main_loop_run(modalLoop);
    }
    g_main_loop_unref(modalLoop);
    modalLoop = nullptr;
    running = false;
    // The window is hidden, not destroyed, so a later run can show it again.
    gtk_widget_hide(window);
    gtk_window_set_modal(GTK_WINDOW(window), FALSE);
    const QvLockHold hold(link->lock);
    // Nothing more is posted into a run that has ended.
    ending = true;
    return result;
}

QvResult QvDlgImplCocoa::DoModeless(bool center)
{
    if (window == nullptr)
        return kQvErrNoDlgImpl;
    {
        // A modeless run opens here, without BeginModal, so only an EndDlg from this point on ends
        // it.
        const QvLockHold hold(link->lock);
        ending = false;
        result = kQvErrDlgNotEnded;
        ++run;
    }
    GtkWindow* above = Above();
    gtk_window_set_transient_for(GTK_WINDOW(window), above);
    if (center)
        Center(above);
    modal = false;
    running = true;
    gtk_window_present(GTK_WINDOW(window));
    return kQvOK;
}

// The first call of a run decides its result; later ones find ending set and change nothing.
// FinishRun is called with the lock released, because it may call the dialog, which can come back
// to methods that take the lock.
void QvDlgImplCocoa::EndDlg(i32 endResult)
{
    u32 endingRun = 0;
    {
        const QvLockHold hold(link->lock);
        if (ending)
            return;
        ending = true;
        result = endResult;
        endingRun = run;
        // The finish is queued with the lock still held. The destructor needs the same lock for
        // its first step, so this object cannot go before link has been copied.
        if (!QvUiThread::IsCurrent()) {
            // GTK is touched on the UI thread only.
            QvUiThread::Queue(RunFinish, new Finish{link, endingRun},
                              [](gpointer finish) { delete static_cast<Finish*>(finish); });
            return;
        }
    }
    FinishRun(endingRun);
}

QvResult QvDlgImplCocoa::SetTitle(const char* title)
{
    if (window == nullptr)
        return kQvErrNoDlgImpl;
    gtk_window_set_title(GTK_WINDOW(window), QvUtf8ForGtk(title != nullptr ? title : "").c_str());
    return kQvOK;
}

void QvDlgImplCocoa::Show(bool show)
{
    if (window == nullptr)
        return;
    if (show)
        gtk_window_present(GTK_WINDOW(window));
    else
        gtk_widget_hide(window);
}

bool QvDlgImplCocoa::IsVisible()
{
    GtkWidget* root = window != nullptr ? window : pane != nullptr ? pane->MainView() : nullptr;
    // This is the widget's own flag: a pane's view counts as visible even while something around
    // it is hidden.
    return root != nullptr && gtk_widget_get_visible(root);
}

void QvDlgImplCocoa::CreateControls(QvDlgCtrlMap& controls)
{
    if (GtkWidget* root = Root())
        EnumerateViews(controls, root);
}

i32 QvDlgImplCocoa::PostQvDlgMsg(u32 message, void* data)
{
    {
        // Not held while queuing: the UI thread, woken by the queuing, takes
        // this lock at once in RunMessage, and would otherwise sleep on it
        // until the queuing returned. RunMessage looks at ending again, so a
        // run that ends meanwhile still drops the message.
        const QvLockHold hold(link->lock);
        if (ending || (window == nullptr && pane == nullptr))
            return 0;
    }
    QvUiThread::Queue(RunMessage, new Posted{link, QvCocoaEvent{message, data}},
                      [](gpointer posted) { delete static_cast<Posted*>(posted); });
    return 1;
}

void QvDlgImplCocoa::CreateTimer(u32 intervalMs)
{
    if (window == nullptr && pane == nullptr)
        return;
    DestroyTimer();
    // The interval follows the clock's time scale but never falls below 1 ms: 50 ms at scale 0.5
    // becomes 25, while 1 ms at scale 0.25 rounds to 0 and is raised to 1. The upper bound keeps
    // the cast to guint in range.
    const double realMs = std::max(1.0, std::round(intervalMs * QvClock::GetTimeScale()));
    timerSource = g_timeout_add(static_cast<guint>(std::min(realMs, double(G_MAXUINT))), FireTimer, this);
    // A timeout first fires after a full interval; the idle source gives the dialog its first
    // pulse as soon as the loop is free.
    firstTickSource = g_idle_add(FireFirstTimer, this);
}

void QvDlgImplCocoa::DestroyTimer()
{
    if (timerSource != 0)
        g_source_remove(timerSource);
    if (firstTickSource != 0)
        g_source_remove(firstTickSource);
    // Zeroed so that a second call, such as the destructor's, does not remove an id that GLib no
    // longer knows.
    timerSource = 0;
    firstTickSource = 0;
}

IQvDlgCtrl* QvDlgImplCocoa::MakeControlAdapter(u32 id, void* platformControl)
{
    auto* widget = static_cast<GtkWidget*>(platformControl);
    // The ten ids from kQvTaggedViewBase on are those IdOf gives to "view0" to "view9"; any other
    // id is taken as a control's tag.
    if (id >= kQvTaggedViewBase && id < kQvTaggedViewBase + 10)
        return MakeNSViewAdapter(widget, id, this);
    return MakeNSControlAdapter(widget, id, this);
}

i32 QvDlgImplCocoa::RefusedInitResult(bool) const
{
    return kQvErrDlgNotEnded;
}

void QvDlgImplCocoa::OnQvDlgMsg(u32 message, void* data)
{
    dialog.OnQvDlgMessage(message, data);
}

void QvDlgImplCocoa::OnTimerPulse(u32 milliseconds)
{
    dialog.OnTimer(milliseconds);
}

void QvDlgImplCocoa::OnCommand(u32 id)
{
    static_cast<void>(dialog.DispatchCommand(id));
}

void QvDlgImplCocoa::OnControlChange(u32 id)
{
    dialog.OnControlChange(id, true);
}

void QvDlgImplCocoa::SignalPassiveControlChange(u32 id)
{
    dialog.OnControlChange(id, false);
}

void QvDlgImplCocoa::OnCloseButton()
{
    if (running)
        EndDlg(kQvDlgResultCancel);
    else if (window != nullptr)
        gtk_widget_hide(window);
}

bool QvDlgImplCocoa::OnEscape()
{
    if (!running || !modal)
        return false;
    OnCommand(kCommandCancel);
    return true;
}

void QvDlgImplCocoa::OnPaneSelected()
{
    static_cast<void>(dialog.OnInit());
}

void QvDlgImplCocoa::OnPaneDeselected()
{
    dialog.OnDestroy();
}

void QvDlgImplCocoa::EnumerateViews(QvDlgCtrlMap& controls, GtkWidget* view)
{
    if (!GTK_IS_CONTAINER(view))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(view));
    for (GList* it = children; it != nullptr; it = it->next) {
        auto* child = GTK_WIDGET(it->data);
        // A child without an id is not adopted but is still entered, so controls nested in plain
        // layout boxes are found.
        const u32 id = IdOf(child);
        if (id != 0)
            static_cast<void>(dialog.AdoptControl(id, child));
        if (!IsControl(child, id))
            EnumerateViews(controls, child);
    }
    g_list_free(children);
}

GtkWidget* QvDlgImplCocoa::Root() const
{
    if (window != nullptr)
        return window;
    return pane != nullptr ? pane->MainView() : nullptr;
}

// For a window named "Login", "Login.12" gives 12 and "Login.view3" gives kQvTaggedViewBase + 3.
// "Login.ok", "Login.12a", "Login.view10" and "Loginx.5" give 0, which the walk reads as no id; so
// does "Login.0".
u32 QvDlgImplCocoa::IdOf(GtkWidget* widget) const
{
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    if (name == nullptr || std::strncmp(name, windowName.c_str(), windowName.size()) != 0 ||
        name[windowName.size()] != '.')
        return 0;
    const char* rest = name + windowName.size() + 1;
    u32 base = 0;
    if (std::strncmp(rest, "view", 4) == 0) {
        rest += 4;
        base = kQvTaggedViewBase;
    }
    // strtoul by itself would accept leading spaces or a sign, so "Login.-1" would pass as a huge
    // number.
    if (*rest < '0' || *rest > '9')
        return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(rest, &end, 10);
    if (*end != '\0')
        return 0;
    if (base != 0)
        return number <= 9 ? base + static_cast<u32>(number) : 0;
    // Where unsigned long has 64 bits, an unchecked cast would cut 4294967298 down to 2, the id of
    // some other control.
    return number <= std::numeric_limits<u32>::max() ? static_cast<u32>(number) : 0;
}

GtkWindow* QvDlgImplCocoa::Above() const
{
    if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent)))
        return parent;
    return QvDialogParent::For(GTK_WINDOW(window));
}

void QvDlgImplCocoa::Center(GtkWindow* above)
{
    GtkWindow* own = GTK_WINDOW(window);
    if (above == nullptr) {
        gtk_window_set_position(own, GTK_WIN_POS_CENTER);
        return;
    }
    int parentX = 0;
    int parentY = 0;
    int parentWidth = 0;
    int parentHeight = 0;
    gtk_window_get_position(above, &parentX, &parentY);
    gtk_window_get_size(above, &parentWidth, &parentHeight);
    GtkRequisition size{};
    // The window may not have been shown yet, so its size is estimated as the larger of its
    // natural and default sizes. An unset default is -1 and loses to the natural size.
    gtk_widget_get_preferred_size(window, nullptr, &size);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(own, &width, &height);
    width = std::max(width, size.width);
    height = std::max(height, size.height);
    // Drops the screen-centring policy that an earlier run may have set, so that the move decides.
    // With the window above at 100,50 and 800 x 600 in size, a 300 x 200 dialog goes to 350,250.
    gtk_window_set_position(own, GTK_WIN_POS_NONE);
    gtk_window_move(own, parentX + parentWidth / 2 - width / 2, parentY + parentHeight / 2 - height / 2);
}

void QvDlgImplCocoa::FinishRun(u32 endingRun)
{
    // Passes over a finish left from an earlier run, and one that comes before the window shows;
    // in that case DoModal sees ending for itself and returns the result.
    if (endingRun != run || !running)
        return;
    // Only the loop is stopped here; DoModal hides the window and clears running once the loop has
    // returned.
    if (modal) {
        g_main_loop_quit(modalLoop);
        return;
    }
    // No caller waits for a modeless run, so its window is hidden and the dialog told from here.
    // With running cleared first, another finish for this run does nothing.
    running = false;
    if (window != nullptr)
        gtk_widget_hide(window);
    dialog.OnDestroy();
}

gboolean QvDlgImplCocoa::RunMessage(gpointer data)
{
    const auto* posted = static_cast<Posted*>(data);
    QvDlgImplCocoa* impl = nullptr;
    {
        const QvLockHold hold(posted->link->lock);
        impl = posted->link->impl;
        // A message still on its way when the dialog began to end is dropped.
        if (impl != nullptr && impl->ending)
            impl = nullptr;
    }
    // The lock is released by now, because the handler may end the dialog or post again, and both
    // take it.
    if (impl != nullptr)
        impl->OnQvDlgMsg(posted->event.msgID, posted->event.msgData);
    return G_SOURCE_REMOVE;
}

gboolean QvDlgImplCocoa::RunFinish(gpointer data)
{
    const auto* finish = static_cast<Finish*>(data);
    QvDlgImplCocoa* impl = nullptr;
    {
        const QvLockHold hold(finish->link->lock);
        impl = finish->link->impl;
    }
    // Unlike RunMessage, this does not look at ending, which EndDlg has already set for this very
    // finish; the run number does the sorting.
    if (impl != nullptr)
        impl->FinishRun(finish->run);
    return G_SOURCE_REMOVE;
}

gboolean QvDlgImplCocoa::FireTimer(gpointer data)
{
    auto* impl = static_cast<QvDlgImplCocoa*>(data);
    // The pulse carries the time since this object was made, not since the last pulse. It stops
    // growing at the largest u32, after about 49.7 days.
    const u64 elapsed = QvClock::NowMs() - impl->loadedAtMs;
    impl->OnTimerPulse(static_cast<u32>(std::min<u64>(elapsed, std::numeric_limits<u32>::max())));
    return G_SOURCE_CONTINUE;
}

gboolean QvDlgImplCocoa::FireFirstTimer(gpointer data)
{
    auto* impl = static_cast<QvDlgImplCocoa*>(data);
    // Cleared before the pulse, since the handler may start a new timer whose idle id must not be
    // overwritten. Left set, it would have a later DestroyTimer remove a source that is already
    // gone.
    impl->firstTickSource = 0;
    FireTimer(data);
    return G_SOURCE_REMOVE;
}
