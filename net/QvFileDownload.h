// QvFileDownload: one download of a URL into a fresh temporary file of the
// private temporary folder, moved to the destination when the whole answer
// arrived (or, with an empty destination, handed over as the destination
// itself), kept for the owner to take when an existing destination may not
// be replaced, and deleted on failure or cancellation. Its promise: progress
// notices, then exactly one final status (0 done, kQvErrCancelled, another
// failure), and a file at the destination only after a complete answer.
// The owner makes, starts, cancels and deletes it on its own thread; the
// notices and the owner's callback run on the client's read thread. A
// derived class that overrides the notices must not let its own destructor
// run while a download runs.
#pragma once

#include "QvNetwork.h"
#include "QvStringEx.h"

#include <atomic>

class QvFileDownload {
public:
    // (download, status, done, total, context): status 2 for a block, then
    // the final status. After the final call the download touches nothing of
    // itself (unless it deletes itself, SetSelfDelete). The callback may
    // delete the download, but must not block on the owner's thread or
    // delete the network object.
    using DOWNLOADCALLBACK = void (*)(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                                      void* context);

    static constexpr const char* kTempPrefix = "QvDL";

    // The network object is not owned. With an empty destination the
    // temporary file itself is the result.
    QvFileDownload(QvNetwork* network, const QvStringEx& url, const QvStringEx& destination, bool overwrite);
    // A running download is released first: no callback follows.
    virtual ~QvFileDownload();
    QvFileDownload(const QvFileDownload&) = delete;
    QvFileDownload& operator=(const QvFileDownload&) = delete;

    // 1 when started; kQvErrBusy while a download runs (nothing changes),
    // kQvErrInvalidParameter without a network object, else the failure to
    // make the temporary file or to start (the temporary file is removed).
    // flags has no effect.
    [[nodiscard]] QvResult Start(DOWNLOADCALLBACK callback, void* context, unsigned long flags);
    // The download ends with kQvErrCancelled soon; nothing once it has ended.
    void CancelDownload();
    // The owner gives the object up: it deletes itself when its download
    // ends, or at once when none runs. The owner must not touch it after.
    void SetSelfDelete();
    // The destination; after a successful download with an empty
    // destination, the temporary file. Read it after the final status.
    QvStringEx GetDestination() const { return destination; }
    // After a final kQvFsErrExists: hands the downloaded file, left in the
    // private temporary folder beside the existing destination, to the
    // owner, who moves or deletes it; "" otherwise. A file not taken is
    // deleted when the download starts again or is deleted. From the final
    // callback or later, on the owner's side.
    QvStringEx TakeDownloadedFile();

    static constexpr QvResult kQvErrBusy = QvFailureCode(0x80000006u);

protected:
    // The notices, on the read thread; path is the temporary file.
    virtual void OnDownloadProgress(const QvStringEx& path, unsigned long done, unsigned long total);
    // Places the file; its result becomes the final status.
    [[nodiscard]] virtual QvResult OnDownloadSuccess(const QvStringEx& path, unsigned long done, unsigned long total);
    virtual void OnDownloadFailed(long status, const QvStringEx& path, unsigned long done, unsigned long total);
    virtual void OnDownloadCancelled(const QvStringEx& path, unsigned long done, unsigned long total);

private:
    enum Phase : u8 { kIdle, kRunning, kSelfDeleting };

    static bool FileDownloadCallback(long status, const QvStringEx& url, const QvStringEx& path, unsigned long done,
                                     unsigned long total, void* context);
    // The final notice: the outcome, then the owner's callback.
    void Finish(long status, const QvStringEx& path, unsigned long done, unsigned long total);
    [[nodiscard]] QvResult MoveToDestination(const QvStringEx& path);
    void DeleteUntakenFile();

    QvNetwork* network;
    QvStringEx url;
    QvStringEx destination;
    bool overwrite;
    // The last download started; the network object tells whether it
    // still runs. Owner's thread only.
    QvNetwork::DOWNLOADSTRUCT* started = nullptr;
    QvStringEx temporary;  // of the last start; owner's thread only
    // The downloaded file an existing destination left in the temporary
    // folder, until the owner takes it; set with the final status.
    QvStringEx untaken;
    DOWNLOADCALLBACK callback = nullptr;
    void* context = nullptr;
    std::atomic<bool> cancelRequested{false};
    std::atomic<Phase> phase{kIdle};
    std::atomic<bool> releasing{false};  // the destructor runs: no callback any more
};
