// The file client: reads a "file://" URL in 1024-byte blocks on a thread of
// its own and raises each block as a data event, then a final event: 0 when
// the file was read to its end, kQvErrCancelled when Shutdown or Close
// stopped it or a data event was answered kQvErrCancelled, kQvNetErrFileRead
// on a read error. The owner calls it from any thread; events arrive on the
// read thread, which works on its own reference to the open file and the
// owner's callback, so Close(true) from a callback frees nothing under it and
// a read thread that Close gave up touches nothing of the deleted client.
#pragma once

#include "QvNetClientBase.h"
#include "QvThread.h"

#include <memory>

class QvNetClientFileBase : public QvNetClientBase {
public:
    static constexpr u32 kBlockSize = 1024;
    // Bound of the read thread's wait for its starter to finish starting it.
    static constexpr u32 kStartWaitMs = 5000;

    QvNetClientFileBase() = default;
    ~QvNetClientFileBase() override;

    [[nodiscard]] QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) override;
    // Opens FileFromUrl(url) for reading and starts the read thread;
    // kQvNetErrFileRead with state 1 when it cannot be opened, else the
    // failure to set up the start gate or to start the thread (no event
    // follows a failure).
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    // Asks the read thread to stop after its current block; 0.
    [[nodiscard]] QvResult Shutdown() override;
    // Closes the file and frees the buffer (the read thread keeps them until
    // it returns); 0.
    [[nodiscard]] QvResult Close(bool deferThread) override;
    using QvNetClientBase::Write;
    // Writes do nothing: 0.
    [[nodiscard]] QvResult Write(CMD command, const u8* data, u32 length) override;

    // The path after "file://" (any letter case); "" for another scheme.
    virtual QvStringEx FileFromUrl(const QvStringEx& url);
    // The body of the read thread; answers its final event.
    [[nodiscard]] virtual QvResult ReadThread();
    [[nodiscard]] virtual QvResult OnStartReadThread() = 0;

protected:
    struct FileState;
    std::shared_ptr<FileState> fileState;

private:
    QvNetClientOwner owner;  // set by Init
};

class QvNetClientFile : public QvNetClientFileBase {
public:
    QvNetClientFile() = default;
    // Close(false) when a read thread exists.
    ~QvNetClientFile() override;

    [[nodiscard]] QvResult Close(bool deferThread) override;
    // kQvErrFailure when a read thread exists; else the thread's start result.
    [[nodiscard]] QvResult OnStartReadThread() override;

private:
    [[nodiscard]] static i32 ReadThreadFunc(void* client);

    std::unique_ptr<QvThread> readThread;
};
