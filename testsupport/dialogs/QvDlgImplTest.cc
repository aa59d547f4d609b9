#include "QvDlgImplTest.h"

#include "QvDlgMailbox.h"

#include "QvClock.h"
#include "QvDialogCodes.h"
#include "QvLockHold.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

QvResult QvDlgTestCtrl::SetVal(i32 newValue)
{
    value = newValue;
    return kQvOK;
}

QvResult QvDlgTestCtrl::SetText(const char* newText)
{
    text = newText != nullptr ? newText : "";
    return kQvOK;
}

QvResult QvDlgTestCtrl::GetText(char* buffer, u32& length)
{
    if (buffer == nullptr || length == 0)
        return kQvErrInvalidParameter;
    const size_t copied = std::min<size_t>(text.size(), length - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    length = u32(text.size());
    return kQvOK;
}

// Posted messages on their way to the UI thread, and the GLib source that
// wakes that thread for them. Any thread posts; the UI thread takes what
// waits as one batch and delivers it. The source owns the mailbox and frees
// it when GLib finalizes the source, so a dispatch still running when the
// platform side goes keeps it valid.
struct QvDlgImplTest::Mailbox {
    struct WakeSource {
        GSource source;
        Mailbox* mailbox;
    };

    explicit Mailbox(QvDialog& dialog, GMainContext* context);

    static gboolean Prepare(GSource* source, gint* timeout);
    static gboolean Check(GSource* source);
    static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);
    static void Finalize(GSource* source);
    static GSourceFuncs kFuncs;

    // Null once the platform side has gone. Written only on the UI thread;
    // posts read it to refuse.
    std::atomic<QvDialog*> dialog;
    QvDlgMailbox messages;
    GSource* wake;

    // The batch being delivered: UI thread only. It keeps its storage, so a
    // steady flow allocates nothing.
    std::vector<QvDlgMailbox::Message> delivering;
    size_t next = 0;
};

GSourceFuncs QvDlgImplTest::Mailbox::kFuncs = {Prepare, Check, Dispatch, Finalize, nullptr, nullptr};

QvDlgImplTest::Mailbox::Mailbox(QvDialog& dialog, GMainContext* context)
    : dialog(&dialog), wake(g_source_new(&kFuncs, sizeof(WakeSource)))
{
    reinterpret_cast<WakeSource*>(wake)->mailbox = this;
    g_source_set_priority(wake, G_PRIORITY_DEFAULT);
    // A handler that runs a nested loop (a modal dialog) still gets messages.
    g_source_set_can_recurse(wake, TRUE);
    g_source_attach(wake, context);
}

// Delivers one batch: the messages that waited when it was taken. Messages
// posted meanwhile wait for the next iteration, so a dialog that keeps
// posting to itself cannot hold the loop. A nested dispatch (from a
// handler's modal run) goes on with the same batch, so the order holds.
// Only the UI thread destroys dialogs, so a dialog seen here stays valid for
// its call.
gboolean QvDlgImplTest::Mailbox::Dispatch(GSource* source, GSourceFunc, gpointer)
{
    Mailbox& mailbox = *reinterpret_cast<WakeSource*>(source)->mailbox;
    if (mailbox.next == mailbox.delivering.size()) {
        mailbox.delivering.clear();
        mailbox.next = 0;
        mailbox.messages.TakeInto(mailbox.delivering);
    }
    QvDialog* dialog = mailbox.dialog.load(std::memory_order_relaxed);
    while (dialog != nullptr && mailbox.next < mailbox.delivering.size()) {
        const QvDlgMailbox::Message message = mailbox.delivering[mailbox.next++];
        dialog->OnQvDlgMessage(message.message, message.data);
        dialog = mailbox.dialog.load(std::memory_order_relaxed);
    }
    if (dialog != nullptr && mailbox.next == mailbox.delivering.size())
        mailbox.messages.SleepIfEmpty();
    return G_SOURCE_CONTINUE;
}

// The source is ready while the mailbox is. A post that makes it ready after
// prepare looked wakes the context, so the poll returns and check sees it.
gboolean QvDlgImplTest::Mailbox::Prepare(GSource* source, gint* timeout)
{
    *timeout = -1;
    return Check(source);
}

gboolean QvDlgImplTest::Mailbox::Check(GSource* source)
{
    return reinterpret_cast<WakeSource*>(source)->mailbox->messages.IsReady();
}

void QvDlgImplTest::Mailbox::Finalize(GSource* source)
{
    delete reinterpret_cast<WakeSource*>(source)->mailbox;
}

QvDlgImpl* QvDlgImplTest::Make(QvDialog& dialog, void* resourceRef, const char* windowName, void*)
{
    if (resourceRef == nullptr)
        return nullptr;
    return new QvDlgImplTest(dialog, *static_cast<const QvDlgTestWindow*>(resourceRef), windowName);
}

QvDlgImplTest::QvDlgImplTest(QvDialog& dialog, const QvDlgTestWindow& window, const char* windowName)
    : dialog(dialog),
      window(window),
      context(g_main_context_ref(window.context != nullptr ? window.context : g_main_context_ref_thread_default())),
      mailbox(new Mailbox(dialog, context)),
      windowName(windowName != nullptr ? windowName : "")
{
    // g_main_context_ref_thread_default already gave a reference.
    if (window.context == nullptr)
        g_main_context_unref(context);
}

QvDlgImplTest::~QvDlgImplTest()
{
    GSource* wake = mailbox->wake;
    // Messages still waiting are dropped with the mailbox.
    mailbox->dialog.store(nullptr, std::memory_order_relaxed);
    // Frees the mailbox now, or when a dispatch still under way returns.
    g_source_destroy(wake);
    g_source_unref(wake);
    DestroyTimer();
    g_main_context_unref(context);
}

void QvDlgImplTest::BeginModal()
{
    const QvLockHold hold(runLock);
    ending = false;
    modalEnded = false;
}

i32 QvDlgImplTest::DoModal(bool)
{
    {
        const QvLockHold hold(runLock);
        if (!ending)
            result = kQvDlgResultCancel;
    }
    visible = true;
    ++showCount;
    gaveUp = false;
    GSource* bound = g_timeout_source_new(kModalBoundMs);
    g_source_set_callback(bound, GiveUp, this, nullptr);
    g_source_attach(bound, context);
    while (!HasEnded())
        g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    visible = false;
    const QvLockHold hold(runLock);
    ending = false;
    modalEnded = true;
    return result;
}

QvResult QvDlgImplTest::DoModeless(bool)
{
    {
        const QvLockHold hold(runLock);
        modelessShown = true;
    }
    visible = true;
    ++showCount;
    return kQvOK;
}

// The first end of a run wins. An end that comes before a modal run has begun
// (from OnInit, or a worker it started) ends that run as soon as it begins;
// one that comes after the run has ended is ignored.
void QvDlgImplTest::EndDlg(i32 endResult)
{
    {
        const QvLockHold hold(runLock);
        if (!modelessShown) {
            if (ending || modalEnded)
                return;
            ending = true;
            result = endResult;
            g_main_context_wakeup(context);
            return;
        }
        modelessShown = false;
    }
    // A modeless window, on the UI thread: hidden, and the dialog ends.
    visible = false;
    dialog.OnDestroy();
}

QvResult QvDlgImplTest::SetTitle(const char* newTitle)
{
    title = newTitle != nullptr ? newTitle : "";
    return kQvOK;
}

void QvDlgImplTest::CreateControls(QvDlgCtrlMap&)
{
    for (const QvDlgTestControl& control : window.controls)
        static_cast<void>(dialog.AdoptControl(control.id, control.platformControl));
}

// Only the post that finds the UI thread asleep wakes it; the wake takes no
// lock of the context's, so a post never waits for the UI thread's own look
// at its sources.
i32 QvDlgImplTest::PostQvDlgMsg(u32 message, void* data)
{
    if (mailbox->dialog.load(std::memory_order_relaxed) == nullptr)
        return 0;
    if (mailbox->messages.Post(QvDlgMailbox::Message{message, data}))
        g_main_context_wakeup(context);
    return 1;
}

void QvDlgImplTest::CreateTimer(u32 intervalMs)
{
    DestroyTimer();
    const double realMs = std::max(1.0, std::round(intervalMs * QvClock::GetTimeScale()));
    timer = g_timeout_source_new(guint(realMs));
    g_source_set_callback(timer, Tick, this, nullptr);
    g_source_attach(timer, context);
}

void QvDlgImplTest::DestroyTimer()
{
    if (timer == nullptr)
        return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
}

IQvDlgCtrl* QvDlgImplTest::MakeControlAdapter(u32 id, void* platformControl)
{
    return new QvDlgTestCtrl(id, platformControl);
}

bool QvDlgImplTest::HasEnded()
{
    const QvLockHold hold(runLock);
    return ending;
}

gboolean QvDlgImplTest::Tick(gpointer impl)
{
    static_cast<QvDlgImplTest*>(impl)->dialog.OnTimer(QvClock::NowMs());
    return G_SOURCE_CONTINUE;
}

gboolean QvDlgImplTest::GiveUp(gpointer data)
{
    auto* impl = static_cast<QvDlgImplTest*>(data);
    impl->gaveUp = true;
    impl->EndDlg(kQvDlgResultCancel);
    return G_SOURCE_REMOVE;
}
