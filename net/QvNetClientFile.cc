#include "QvNetClientFile.h"

#include "QvClock.h"
#include "QvNetwork.h"
#include "QvSyncEvent.h"
#include "QvThread.h"

#include <atomic>
#include <cstdio>
#include <new>

struct QvNetClientFileBase::FileState {
    ~FileState()
    {
        if (file != nullptr)
            std::fclose(file);
    }

    std::FILE* file = nullptr;
    std::unique_ptr<u8[]> buffer;
    std::atomic<bool> stop{false};
    // Set once the starting thread holds the thread object, so that a
    // callback may hand it over (Close(true)).
    QvSyncEvent owned;
    // Where the read thread raises its events, for the client given: a
    // thread given up by Close keeps raising them after the client is gone.
    QvNetClientOwner owner;
    IQvNetClient* client = nullptr;
};

QvNetClientFileBase::~QvNetClientFileBase() = default;

QvResult QvNetClientFileBase::Init(QvNetwork& network, QvNetClientCallback callback, void* context)
{
    const QvResult based = QvNetClientBase::Init(network, callback, context);
    if (QvSucceeded(based))
        owner = {&network, callback, context};
    return based;
}

QvResult QvNetClientFileBase::BeginConnect(const QvStringEx& url)
{
    auto state = std::make_shared<FileState>();
    const bool gated = state->owned.InitManualReset();
    state->owner = owner;
    state->client = this;
    state->buffer.reset(new (std::nothrow) u8[kBlockSize]);
    const QvStringEx path = FileFromUrl(url);
    state->file = path.IsEmpty() ? nullptr : std::fopen(static_cast<const char*>(path), "rb");
    fileState = state;
    if (state->file == nullptr) {
        SetState(kStateIdle);
        return kQvNetErrFileRead;
    }
    const QvResult started = gated ? OnStartReadThread() : kQvErrOutOfMemory;
    if (QvFailed(started)) {
        fileState.reset();
        SetState(kStateIdle);
    }
    return started;
}

QvStringEx QvNetClientFileBase::FileFromUrl(const QvStringEx& url)
{
    static const QvStringEx kPrefix("file://");
    if (url.LengthBytes() < kPrefix.LengthBytes() || url.CompareNoCase(kPrefix, kPrefix.LengthChars()) != 0)
        return QvStringEx();
    return QvStringEx(static_cast<const char*>(url) + kPrefix.LengthBytes());
}

QvResult QvNetClientFileBase::ReadThread()
{
    const std::shared_ptr<FileState> state = fileState;
    if (state == nullptr) {
        static_cast<void>(ClientCallback(kQvNetErrFileRead, nullptr, 0));
        return kQvNetErrFileRead;
    }
    static_cast<void>(state->owned.Wait(QvClock::GiveUpMs(kStartWaitMs)));
    QvResult result = kQvNetEvtFileDone;
    if (state->file == nullptr) {
        result = kQvNetErrFileRead;
    } else if (state->buffer == nullptr) {
        result = kQvErrOutOfMemory;
    } else {
        for (;;) {
            if (state->stop.load()) {
                result = kQvErrCancelled;
                break;
            }
            const size_t count = std::fread(state->buffer.get(), 1, kBlockSize, state->file);
            if (std::ferror(state->file)) {
                result = kQvNetErrFileRead;
                break;
            }
            // Like a connection, the read ends when a block is refused.
            if (state->owner.Raise(state->client, kQvNetEvtData, state->buffer.get(), static_cast<u32>(count)) ==
                kQvErrCancelled) {
                result = kQvErrCancelled;
                break;
            }
            if (count < kBlockSize)
                break;
        }
    }
    // From here on nothing of this client is touched: the owner may delete
    // it from inside the final event, and a Close that gave this thread up
    // may have deleted it already.
    static_cast<void>(state->owner.Raise(state->client, result, nullptr, 0));
    return result;
}

QvResult QvNetClientFileBase::Shutdown()
{
    if (fileState != nullptr)
        fileState->stop.store(true);
    return kQvOK;
}

QvResult QvNetClientFileBase::Close(bool)
{
    fileState.reset();
    return kQvOK;
}

QvResult QvNetClientFileBase::Write(CMD, const u8*, u32)
{
    return kQvOK;
}

QvNetClientFile::~QvNetClientFile()
{
    if (readThread != nullptr)
        static_cast<void>(Close(false));
}

QvResult QvNetClientFile::Close(bool deferThread)
{
    if (readThread != nullptr) {
        static_cast<void>(Shutdown());
        if (deferThread) {
            QvThread* thread = readThread.release();
            QvNetwork* network = GetNetwork();
            if (network == nullptr || !network->DisposeClientThread(thread)) {
                // This is the read thread itself: it cannot wait for its own end.
                static_cast<void>(thread->TimedTerminate(0));
                delete thread;
            }
        } else {
            readThread.reset();
        }
    }
    return QvNetClientFileBase::Close(deferThread);
}

QvResult QvNetClientFile::OnStartReadThread()
{
    if (readThread != nullptr)
        return kQvErrFailure;
    readThread.reset(new (std::nothrow) QvThread(ReadThreadFunc, this));
    if (readThread == nullptr)
        return kQvErrOutOfMemory;
    const QvResult started = readThread->Start();
    if (QvFailed(started))
        readThread.reset();
    else if (fileState != nullptr)
        static_cast<void>(fileState->owned.Fire());
    return started;
}

i32 QvNetClientFile::ReadThreadFunc(void* client)
{
    if (client == nullptr)
        return kQvErrInvalidParameter;
    return static_cast<QvNetClientFile*>(client)->ReadThread();
}
