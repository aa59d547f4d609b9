// QvDialogTndr_PassThruPrompt: asks the user to reconnect, power-cycle or
// bring a wireless unit near the receiver (the "HWPowerCycle" window,
// signature XHWP) and ends by itself when the unit answers. The wait runs on
// a thread of its own; Cancel asks the engine to stop waiting and the dialog
// ends when that thread has reported, so the engine is never left in the
// middle of an exchange. Created, run modally and destroyed by its creator
// on the UI thread; the engine stays the creator's and is not used by the UI
// thread while the wait runs.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"
#include "QvThreadManager.h"

#include <atomic>

class QvHWUpdateEngineWLR63;

class QvDialogTndr_PassThruPrompt : public QvOstrapDialog, public QvThreadManager::IThreadEntry {
public:
    static constexpr u32 kSignature = QvFourCC("XHWP");
    static constexpr u32 kEventWaitEnded = 0x80010001;
    static constexpr u32 kWaitMs = 30000;
    enum : u32 { kInstruction = 1, kHint = 2, kCancelButton = 3 };

    QvDialogTndr_PassThruPrompt(const QvStringEx& productName, QvHWUpdateEngineWLR63& engine, u32 deviceId,
                                GtkWindow* parent);
    ~QvDialogTndr_PassThruPrompt() override;

    // The title and instruction of id, "%s" not yet filled.
    static const char* TitleFor(u32 id);
    static const char* InstructionFor(u32 id);
    // The message of a wait in vain for id.
    static const char* NotFoundFor(u32 id);

    bool OnInit() override;
    bool OnCancel() override;
    void OnDestroy() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;
    [[nodiscard]] i32 ThreadStart(void* context) override;

private:
    QvStringEx productName;
    QvHWUpdateEngineWLR63& engine;
    u32 deviceId;
    std::atomic<u32> waitThread{0};  // 0 when none
    bool cancelled = false;
    QvDlgCtrl_StaticText instruction;
    QvDlgCtrl_StaticText hint;
};
