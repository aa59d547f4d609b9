#include "QvDlgImplTest.h"

#include "QvClock.h"
#include "QvDialogCodes.h"
#include "QvLockHold.h"

#include <algorithm>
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

// The dialog while its platform side lives; the sources queued for it share it.
struct QvDlgImplTest::Link {
    QvLock lock;
    QvDialog* dialog;
};

struct QvDlgImplTest::Delivery {
    std::shared_ptr<Link> link;
    u32 message;
    void* data;
};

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
      link(std::make_shared<Link>()),
      windowName(windowName != nullptr ? windowName : "")
{
    // g_main_context_ref_thread_default already gave a reference.
    if (window.context == nullptr)
        g_main_context_unref(context);
    link->dialog = &dialog;
}

QvDlgImplTest::~QvDlgImplTest()
{
    {
        const QvLockHold hold(link->lock);
        link->dialog = nullptr;
    }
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

// Queued with the link's lock held and run after taking it: GLib's own
// locking is invisible to the thread sanitizer, so this lock is what orders
// the posting thread's writes before the UI thread reads them.
i32 QvDlgImplTest::PostQvDlgMsg(u32 message, void* data)
{
    const QvLockHold hold(link->lock);
    if (link->dialog == nullptr)
        return 0;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, Deliver, new Delivery{link, message, data}, ReleaseDelivery);
    g_source_attach(source, context);
    g_source_unref(source);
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

gboolean QvDlgImplTest::Deliver(gpointer data)
{
    const auto* delivery = static_cast<Delivery*>(data);
    QvDialog* target;
    {
        const QvLockHold hold(delivery->link->lock);
        target = delivery->link->dialog;
    }
    // Only the UI thread destroys dialogs, so the dialog stays valid here.
    if (target != nullptr)
        target->OnQvDlgMessage(delivery->message, delivery->data);
    return G_SOURCE_REMOVE;
}

void QvDlgImplTest::ReleaseDelivery(gpointer delivery)
{
    delete static_cast<Delivery*>(delivery);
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
