// QvDialogTndr_UpdateTandrel: the download of a new release of the updater
// itself ("TandrelUpdate", signature 7TTU) with a progress bar, and the
// launch of its installer image, after which the updater quits.
// CheckTandrelUpdate offers the release and runs the dialog. UI thread,
// except the download's callback.
//
// The download reports through the dialog's link: progress replaces a
// waiting progress event, the final event is offered again until the queue
// takes it. A cancelled download is let go (it deletes itself when it has
// ended) and posts nothing more. The downloaded image is deleted when the
// dialog is done with it.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

#include <atomic>
#include <memory>

class QvFileDownload;
class TandrelApp;

// Offers the updater release (required: the user may only update or quit)
// and runs the download on Yes; true when the installer was launched.
bool CheckTandrelUpdate(TandrelApp& application, u32 releaseId, bool required);

class QvDialogTndr_UpdateTandrel : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TTU");
    static constexpr u32 kProgressBar = 1;
    // The download's event: a1 its status (2 progress, else the final
    // result), a2 the percentage.
    static constexpr u32 kEventDownload = 1;
    static constexpr i32 kStatusProgress = 2;

    QvDialogTndr_UpdateTandrel(TandrelApp& application, u32 releaseId, GtkWindow* parent);
    // A download still running is cancelled and let go.
    ~QvDialogTndr_UpdateTandrel() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

    // The download's notices (network thread); context is the dialog's
    // relay, which the final notice releases.
    static void DownloadCallback(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                                 void* context);

    // What the dialog shares with its download's thread.
    struct Relay {
        std::shared_ptr<QvDialogLink> link;
        std::atomic<bool> released{false};  // the dialog let the download go
        std::atomic<i32> shownPercent{0};   // of the last progress event posted
    };

private:
    // Launches the installer of the finished image; on failure the download
    // page opens in the browser. True when the installer started.
    bool LaunchInstaller(const QvStringEx& image);
    // Cancels a running download and lets it go.
    void ReleaseDownload();
    void DeleteImage();

    TandrelApp& application;
    QvDlgCtrl_Progress progressBar;
    QvFileDownload* download = nullptr;  // owned; null when none
    u32 releaseId;
    std::shared_ptr<Relay> relay;
    QvStringEx image;  // the finished download, deleted when done with
};
