// The network object's downloads. Each running download has a record that
// its client's events reach on the read thread; the owner's thread starts,
// cancels and releases it. The network's download lock decides who frees a
// record: the read thread at the end of the download, after the final
// notice, or, for a download released while it runs, the later of the
// releasing thread and the client's final event: a read thread that the
// release gave up on still runs its callback and raises that event.
#include "QvNetwork.h"

#include "QvClock.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace {

bool IsHttpStatusEvent(i32 event)
{
    return event >= kQvNetEvtHttpContinue && event <= kQvNetEvtHttpTemporaryRedirect;
}

bool IsSuccessStatus(i32 event)
{
    return event >= kQvNetEvtHttpOk && event <= kQvNetEvtHttpPartialContent;
}

bool IsRedirectStatus(i32 event)
{
    return event >= kQvNetEvtHttpMultipleChoices && event <= kQvNetEvtHttpTemporaryRedirect;
}


}  // namespace

struct QvNetwork::DOWNLOADSTRUCT {
    enum class Ownership : u8 {
        kRunning,        // the download frees itself when it ends
        kEnding,         // the read thread delivers the final notice, then frees it
        kReleased,       // a releasing thread stops the client and frees it
        kReleasedAtEnd,  // freed when it ends, without a final notice
    };

    // The client's events other than the final one; the answer goes back to
    // the client (kQvErrCancelled to a data or idle event ends it).
    i32 OnEvent(i32 event, IQvNetClient* eventClient, u8* data, u32 length);
    i32 OnBlock(u8* data, u32 length);
    // Records the first failure and asks the client to end the connection.
    i32 EndWith(i32 failure);
    // The disconnect, or a file client's last event.
    bool IsFinalEvent(i32 event) const
    {
        return event == kQvNetErrDisconnected || (fileClient && event != kQvNetEvtData);
    }
    i32 FinalStatus(i32 event);
    // The final event: the notice, then the client and the record go.
    void End(i32 event);
    // The releasing thread or the client's final event is done with a
    // released record; true for the later of the two, which frees it.
    bool LetGo() { return releasedHolders.fetch_sub(1) == 1; }

    // Set before the client opens, then only read.
    QvStringEx url;
    QvStringEx path;
    DownloadFileCallback callback = nullptr;
    void* context = nullptr;
    QvNetwork* network = nullptr;
    bool fileClient = false;
    // Set while StartDownloadFile holds the download lock; the read thread
    // takes that lock before it uses the client.
    IQvNetClient* client = nullptr;

    // Read thread only.
    std::unique_ptr<QvFile> file;
    u32 done = 0;
    u32 total = 0;          // 0 until the server announces a length
    i32 httpStatus = 0;     // the last HTTP status event
    bool complete = false;  // a 2xx answer reached its end, or the local file was read to its end

    std::atomic<i32> status{1};  // written by the read thread
    std::atomic<bool> cancelled{false};
    std::atomic<Ownership> ownership{Ownership::kRunning};  // changed under the download lock
    // Once released: the releasing thread and the client's final event.
    std::atomic<u8> releasedHolders{2};
    // The thread that delivers the final notice; set with kEnding, under the
    // download lock. A release from inside that notice cannot wait for it.
    std::thread::id endingThread;
};

using Ownership = QvNetwork::DOWNLOADSTRUCT::Ownership;

i32 QvNetwork::DOWNLOADSTRUCT::EndWith(i32 failure)
{
    if (status.load() >= 0)
        status.store(failure);
    return kQvErrCancelled;
}

i32 QvNetwork::DOWNLOADSTRUCT::OnBlock(u8* data, u32 length)
{
    if (cancelled.load())
        return EndWith(kQvErrCancelled);
    if (status.load() < 0)
        return kQvErrCancelled;
    if (length > std::numeric_limits<u32>::max() - done)
        return EndWith(kQvNetErrBadResponse);  // past 4 GiB: the counters cannot tell it
    if (length != 0 && file->Write(data, length) != length)
        return EndWith(kQvFileErrWrite);
    done += length;
    status.store(2);
    if (callback != nullptr && !callback(2, url, path, done, total, context))
        return EndWith(kQvErrCancelled);
    return kQvOK;
}

i32 QvNetwork::DOWNLOADSTRUCT::OnEvent(i32 event, IQvNetClient* eventClient, u8* data, u32 length)
{
    switch (event) {
    case kQvNetEvtData:
        return OnBlock(data, length);
    case kQvNetEvtIdle:
        return cancelled.load() ? EndWith(kQvErrCancelled) : status.load() < 0 ? kQvErrCancelled : kQvOK;
    case kQvNetEvtHttpLength:
        if (data != nullptr && length == sizeof total)
            std::memcpy(&total, data, sizeof total);
        return kQvOK;
    case kQvNetEvtHttpComplete:
        if (cancelled.load())
            return EndWith(kQvErrCancelled);
        if (status.load() >= 0 && IsSuccessStatus(httpStatus)) {
            complete = true;
            status.store(kQvOK);
        }
        return kQvErrCancelled;  // the answer is whole: the connection ends now
    case kQvNetErrChainNotVerified:
    case kQvNetErrHostMismatch:
        return kQvOK;  // the failed handshake that follows ends the download
    default:
        break;
    }
    if (cancelled.load())
        return EndWith(kQvErrCancelled);  // ends the connection when a received byte raised it
    if (IsHttpStatusEvent(event)) {
        httpStatus = event;
        total = 0;  // a length belongs to its own response
    }
    // The HTTP client reports an answer cut short by the end of the
    // connection; that end is reported as such.
    if (event == kQvNetErrBadResponse && eventClient != nullptr &&
        eventClient->GetState() != IQvNetClient::kStateConnected)
        return kQvOK;
    if (status.load() >= 0)
        status.store(event);
    return kQvOK;
}

i32 QvNetwork::DOWNLOADSTRUCT::FinalStatus(i32 event)
{
    if (fileClient) {
        // Read to the end, but whole only when no block was refused.
        if (event == kQvNetEvtFileDone && !cancelled.load() && status.load() >= 0)
            complete = true;
        else if (event < 0)
            static_cast<void>(EndWith(event));
    }
    if (complete)
        return kQvOK;
    const i32 last = status.load();
    if (last < 0)
        return last;
    if (cancelled.load())
        return kQvErrCancelled;
    if (IsRedirectStatus(httpStatus))
        return kQvNetErrRedirectLimit;
    if (httpStatus != 0 && !IsSuccessStatus(httpStatus))
        return kQvNetErrBadResponse;
    return kQvNetErrDisconnected;  // the connection ended before the answer did
}

void QvNetwork::DOWNLOADSTRUCT::End(i32 event)
{
    if (ownership.load() == Ownership::kReleased) {
        // Released for good: nothing of the client or the network object,
        // which the release may have freed.
        if (LetGo())
            delete this;
        return;
    }
    QvNetwork& owner = *network;
    bool notify = false;
    {
        // Also waits for StartDownloadFile to finish with the record.
        std::lock_guard<std::mutex> lock(owner.downloadsMutex);
        const Ownership now = ownership.load();
        if (now == Ownership::kEnding)
            return;  // the thread delivering the final notice frees it
        if (now == Ownership::kReleased) {
            if (LetGo())
                delete this;
            return;
        }
        notify = now == Ownership::kRunning;
        ownership.store(Ownership::kEnding);
        endingThread = std::this_thread::get_id();
    }
    i32 result = FinalStatus(event);
    if (QvFailed(file->Close()) && result == kQvOK)
        result = kQvFileErrWrite;
    status.store(result);
    if (notify && callback != nullptr)
        static_cast<void>(callback(result, url, path, done, total, context));
    // This runs inside the client's final event, which the clients allow to
    // close and delete them.
    static_cast<void>(client->Close(true));
    delete client;
    {
        std::lock_guard<std::mutex> lock(owner.downloadsMutex);
        owner.downloads.erase(std::find(owner.downloads.begin(), owner.downloads.end(), this));
        owner.downloadEnded.notify_all();
    }
    delete this;
}

i32 QvNetwork::DownloadCallback(i32 event, IQvNetClient* client, void* context, u8* data, u32 length)
{
    if (context == nullptr)
        return kQvErrInvalidParameter;
    auto* download = static_cast<DOWNLOADSTRUCT*>(context);
    if (download->IsFinalEvent(event)) {
        download->End(event);
        return kQvOK;
    }
    if (download->ownership.load() == Ownership::kReleased)
        return kQvErrCancelled;
    return download->OnEvent(event, client, data, length);
}

QvResult QvNetwork::StartDownloadFile(const QvStringEx& url, const QvStringEx& path, DownloadFileCallback callback,
                                      void* context, DOWNLOADSTRUCT*& download)
{
    download = nullptr;
    if (url.IsEmpty() || path.IsEmpty())
        return kQvErrInvalidParameter;
    auto file = std::make_unique<QvFile>(path);
    if (const QvResult opened = file->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true); QvFailed(opened))
        return opened;
    std::unique_ptr<DOWNLOADSTRUCT> record(new (std::nothrow) DOWNLOADSTRUCT);
    if (record == nullptr) {
        file.reset();
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
        return kQvErrOutOfMemory;
    }
    const QvStringEx scheme = GetUrlField(url, kFieldScheme);
    record->url = url;
    record->path = path;
    record->callback = callback;
    record->context = context;
    record->network = this;
    record->fileClient = scheme.CompareNoCase("file") == 0;
    record->file = std::move(file);

    std::unique_lock<std::mutex> lock(downloadsMutex);
    IQvNetClient* client = OpenNetworkClient(url, DownloadCallback, record.get(), true);
    if (client == nullptr) {
        lock.unlock();
        _Trace("Couldn't create download client! Is the URL valid?\n", 2);
        record.reset();
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
        return kQvErrInvalidParameter;
    }
    record->client = client;
    // Letter case matters here: only these two send a request.
    if (scheme == "http" || scheme == "https") {
        const QvResult written = client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0);
        if (QvFailed(written)) {
            record->ownership.store(Ownership::kReleased);
            lock.unlock();
            _Trace("Couldn't send a write down the HTTP client\n", 2);
            static_cast<void>(client->Shutdown());
            // Nothing was received, so no callback holds the record: the
            // client's end was waited for.
            FreeNetworkClient(client);
            record.reset();
            static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
            return written;
        }
    }
    downloads.push_back(record.get());
    download = record.release();
    return kQvOK;
}

QvNetwork::DOWNLOADSTRUCT* QvNetwork::FindDownload(DOWNLOADSTRUCT* download, void* context)
{
    if (download == nullptr || std::find(downloads.begin(), downloads.end(), download) == downloads.end())
        return nullptr;
    return context == nullptr || download->context == context ? download : nullptr;
}

i32 QvNetwork::GetDownloadStatus(DOWNLOADSTRUCT* download)
{
    std::lock_guard<std::mutex> lock(downloadsMutex);
    if (FindDownload(download, nullptr) == nullptr)
        return kQvErrInvalidParameter;
    return download->status.load();
}

QvResult QvNetwork::CancelDownload(DOWNLOADSTRUCT* download)
{
    return CancelDownloadOf(download, nullptr);
}

QvResult QvNetwork::CancelDownloadOf(DOWNLOADSTRUCT* download, void* context)
{
    std::lock_guard<std::mutex> lock(downloadsMutex);
    if (FindDownload(download, context) == nullptr || download->ownership.load() != Ownership::kRunning)
        return kQvErrInvalidParameter;
    download->cancelled.store(true);
    // A connection ends at its next data or idle event; a file client stops
    // reading at its next block.
    if (download->fileClient)
        static_cast<void>(download->client->Shutdown());
    return kQvOK;
}

QvResult QvNetwork::FreeDownload(DOWNLOADSTRUCT* download, bool deferThread)
{
    const QvResult released = ReleaseDownloadOf(download, nullptr, deferThread);
    return QvSucceeded(released) ? kQvOK : released;
}

QvResult QvNetwork::ReleaseDownloadOf(DOWNLOADSTRUCT* download, void* context, bool deferThread)
{
    std::unique_lock<std::mutex> lock(downloadsMutex);
    if (FindDownload(download, context) == nullptr)
        return kQvErrInvalidParameter;
    switch (download->ownership.load()) {
    case Ownership::kRunning:
        break;
    case Ownership::kEnding:
        // Its final notice is on its way: wait for it, so that none runs
        // after the call, unless this call comes from inside that notice.
        if (!deferThread && download->endingThread != std::this_thread::get_id())
            static_cast<void>(downloadEnded.wait_until(lock, QvClock::After(QvClock::GiveUpMs(kDownloadEndWaitMs)),
                                                       [&] { return FindDownload(download, nullptr) == nullptr; }));
        return kEndedWithNotice;
    default:
        return kQvErrInvalidParameter;
    }
    download->cancelled.store(true);
    if (deferThread) {
        download->ownership.store(Ownership::kReleasedAtEnd);
        if (download->fileClient)
            static_cast<void>(download->client->Shutdown());
        return kQvOK;
    }
    download->ownership.store(Ownership::kReleased);
    lock.unlock();
    // A read thread that does not end in time is given up here, possibly
    // inside a callback; the record stays for it until its final event.
    FreeNetworkClient(download->client);
    lock.lock();
    downloads.erase(std::find(downloads.begin(), downloads.end(), download));
    downloadEnded.notify_all();
    lock.unlock();
    if (download->LetGo())
        delete download;
    return kQvOK;
}

void QvNetwork::EndDownloads()
{
    std::vector<DOWNLOADSTRUCT*> running;
    {
        std::unique_lock<std::mutex> lock(downloadsMutex);
        if (downloads.empty())
            return;
        for (DOWNLOADSTRUCT* download : downloads) {
            if (download->ownership.load() != Ownership::kRunning)
                continue;
            download->cancelled.store(true);
            if (download->fileClient)
                static_cast<void>(download->client->Shutdown());
        }
        if (downloadEnded.wait_until(lock, QvClock::After(QvClock::GiveUpMs(kDownloadEndWaitMs)),
                                     [&] { return downloads.empty(); }))
            return;
        running = downloads;
    }
    _Trace("Downloads did not end in time; released\n", 2);
    for (DOWNLOADSTRUCT* download : running)
        static_cast<void>(FreeDownload(download, false));
}
