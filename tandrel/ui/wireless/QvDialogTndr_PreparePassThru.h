// QvDialogTndr_PreparePassThru: gets the WL-R63 receiver ready to pass a
// unit's traffic through ("PreparePassThru", signature 7TPW). A chain of
// posted events, one step each: sever the remote unit when the controller
// does not answer, settle the controller's restore file (the data folder's
// when it is recent enough, else a download for a logged-in user, the
// application's copy, or a file the user picks; every file is checked before
// it is installed), load the pass-thru personality, then wait for the unit
// with the pass-thru prompt. Closing is refused while the engine runs; during
// a download it cancels the download and the dialog ends after its final
// report. Created, run modally and destroyed by its creator on the UI thread;
// the engine stays the creator's.
#pragma once

#include "QvDialogTndr_EngineRun.h"

#include <memory>

class QvFileDownload;

class QvDialogTndr_PreparePassThru : public QvDialogTndr_EngineRun {
public:
    enum : u32 {
        kEventSever = 0x80010001,
        kEventSettle = 0x80010002,
        kEventDownload = 0x80010003,
        kEventBuiltIn = 0x80010004,
        kEventUserFile = 0x80010005,
        kEventPrepare = 0x80010006,
        kEventProgress = 0x80010007,
        kEventDownloadProgress = 0x80010008,
    };

    QvDialogTndr_PreparePassThru(const QvTndrWirelessHost& host, QvHWUpdateEngineWLR63& engine, u32 deviceId,
                                 GtkWindow* parent);
    ~QvDialogTndr_PreparePassThru() override;

    // The release to download for the controller: the first at or above
    // required (ascending, unsigned), the highest when required is 0; 0 when
    // the release list has none. Leaves the release database set to the
    // controller.
    static u32 PickRelease(QvTndrReleaseDB& releases, u32 required);

    u32 GetRequiredVersion() const { return requiredVersion; }
    bool IsDownloading() const { return download != nullptr; }

    bool OnInit() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

private:
    static void OnDownload(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                           void* context);
    void Post(u32 event, i32 word = 0);
    void RunEngine(u32 options);
    void Settle();
    void StartDownload(u32 releaseId);
    void DownloadProgress(i32 status, i32 percent);
    void TakeBuiltIn();
    void AskUserFile();
    void EngineProgress(const QvEVENT& event);

    u32 deviceId;
    std::unique_ptr<QvFileDownload> download;
    u32 requiredVersion = 0;
    u32 options = 0;
    bool closing = false;  // closed during a download: ends after its final report
};
