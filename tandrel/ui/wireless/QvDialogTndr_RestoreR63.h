// QvDialogTndr_RestoreR63: restores the WL-R63 receiver controller's own
// firmware from the data folder's restore file through an open engine (the
// program's own copy is installed there first when that file is missing or
// unusable), in
// the "PreparePassThru" window titled "Restoring WL-R63 Receiver". A start
// that fails ends the run before the window shows. Created, run modally and
// destroyed by its creator on the UI thread; the engine stays the creator's.
#pragma once

#include "QvDialogTndr_EngineRun.h"

class QvDialogTndr_RestoreR63 : public QvDialogTndr_EngineRun {
public:
    static constexpr u32 kEventProgress = 0x80010001;

    QvDialogTndr_RestoreR63(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine, GtkWindow* parent);

    bool OnInit() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

private:
    void TakeBuiltInWhenNeeded();
};
