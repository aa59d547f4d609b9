#include "QvDialogTndr_PassThruPrompt.h"

#include "QvClock.h"
#include "QvDialogLink.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvMessageBox.h"
#include "QvTndrWireless.h"

using namespace QvTndrWireless;

QvDialogTndr_PassThruPrompt::QvDialogTndr_PassThruPrompt(const QvStringEx& productName, QvHWUpdateEngineWLR63& engine,
                                                         u32 deviceId, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "HWPowerCycle", kSignature, parent),
      productName(productName),
      engine(engine),
      deviceId(deviceId)
{
}

QvDialogTndr_PassThruPrompt::~QvDialogTndr_PassThruPrompt()
{
    // A run always ends after the thread's report; a dialog destroyed
    // without a run that ended so still must not leave the wait behind.
    const u32 thread = waitThread.load();
    if (thread != 0) {
        engine.CancelWait();
        static_cast<void>(QvThreadManager::GetInstance()->WaitForThreadExit(thread, QvClock::kForever));
    }
}

const char* QvDialogTndr_PassThruPrompt::TitleFor(u32 id)
{
    return IsTransmitter(id) ? "Connecting RF device..." : "Connecting Pass-Thru device...";
}

const char* QvDialogTndr_PassThruPrompt::InstructionFor(u32 id)
{
    if (id == kBeltpack)
        return "Turn the %s OFF and than turn it back ON. This step might need to be done multiple times until the "
               "unit is detected.\n\nThis dialog will automatically close when a connection is established.";
    if (IsTransmitter(id))
        return "Place the %s in proximity of your R63 Receiver.\n\nThis dialog will automatically close when a "
               "connection is established.";
    return "Reconnect the power cable on your %s.\n\nThis dialog will automatically close when a connection is "
           "established.";
}

const char* QvDialogTndr_PassThruPrompt::NotFoundFor(u32 id)
{
    if (IsTransmitter(id))
        return "No transmitter device found.";
    if (id == kBeltpack)
        return "No R31 1.0 Beltpack found.";
    return "No pass thru receiver found.";
}

bool QvDialogTndr_PassThruPrompt::OnInit()
{
    static_cast<void>(SetTitle(TitleFor(deviceId)));
    instruction.Attach(GetControl(kInstruction));
    hint.Attach(GetControl(kHint));
    static_cast<void>(instruction.SetText(WithModel(InstructionFor(deviceId), deviceId)));
    static_cast<void>(hint.SetText("(If this dialog does not close, click Cancel.)"));
    cancelled = false;
    u32 thread = 0;
    if (QvFailed(QvThreadManager::GetInstance()->StartThread(this, nullptr, &thread))) {
        ShowMessageBox(productName, NotFoundFor(deviceId), kStop);
        return false;
    }
    waitThread.store(thread);  // its report is handled after OnInit, on this thread
    SetInitialised(true);
    return true;
}

i32 QvDialogTndr_PassThruPrompt::ThreadStart(void*)
{
    // The link outlives the dialog: the post after the wait is safe whenever
    // the UI thread handles it.
    const std::shared_ptr<QvDialogLink> link = GetLink();
    const QvResult result = engine.WaitForUnit(deviceId, kWaitMs, true);
    if (link != nullptr)
        static_cast<void>(link->PostEvent(QvEVENT(kEventWaitEnded, result)));
    return 0;
}

QvResult QvDialogTndr_PassThruPrompt::OnDlgEvent(const QvEVENT& event)
{
    if (event.id != kEventWaitEnded)
        return kQvOK;
    // The thread has nothing left to do with the engine; it is forgotten.
    const u32 thread = waitThread.exchange(0);
    if (thread != 0)
        static_cast<void>(QvThreadManager::GetInstance()->WaitForThreadExit(thread, QvClock::GiveUpMs(5000)));
    const QvResult result = event.a1;
    if (QvFailed(result) && !cancelled)
        ShowMessageBox(productName, NotFoundFor(deviceId), kStop);
    EndDlg(QvFailed(result) || cancelled ? kQvDlgResultCancel : kQvDlgResultOK);
    return kQvOK;
}

bool QvDialogTndr_PassThruPrompt::OnCancel()
{
    if (waitThread.load() == 0)
        return true;
    // The wait ends within one of its slices and reports; the dialog ends then.
    cancelled = true;
    engine.CancelWait();
    static_cast<void>(EnableControl(kCancelButton, false));
    return false;
}

void QvDialogTndr_PassThruPrompt::OnDestroy()
{
    instruction.Detach();
    hint.Detach();
}
