// QvFile: a byte stream over one regular file through a POSIX descriptor,
// read and written at a cached position. A stream may cover a window of its
// file; reads and writes never leave the window. Owned by its creator and used
// by one thread at a time; the destructor closes it.
#pragma once

#include "IQvFile.h"

#include <memory>

class QvFile final : public IQvFile {
public:
    // A stream over path. windowOffset and windowLength select a window of the
    // file (a length of 0 runs to the end of the file); callers pass 0, 0 for
    // the whole file, windows come from AcquireSubStream. Not opened here.
    explicit QvFile(const QvStringEx& path, i64 windowOffset = 0, i64 windowLength = 0);
    ~QvFile() override;
    QvFile(const QvFile&) = delete;
    QvFile& operator=(const QvFile&) = delete;

    int RequestStreamType() const override { return 1; }

    // Opens a regular file only: a folder, FIFO, socket or device answers
    // kQvFileErrOpen without blocking. A created file gets mode 0666 less the
    // umask. start moves the stream's origin that far into the window. A
    // window cannot be opened with truncate for writing (kQvErrInvalidParameter,
    // the file keeps its length).
    [[nodiscard]] QvResult Open(bool readOnly, i64 start, bool create, bool truncate) override;
    [[nodiscard]] QvResult Close() override;

    // A read or write cut at the end of the file or window answers
    // kQvFileErrEndOfFile; a write to a stream opened read-only answers
    // kQvFileErrAccessDenied.
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* data, size_t count) override;
    [[nodiscard]] QvResult GetLastRWError() const override { return lastResult; }

    // A position past the end of the file is allowed outside a bounded window.
    [[nodiscard]] QvResult SetPosition(i64 offset, QvFILE_SEEK_TYPE type) override;
    [[nodiscard]] QvResult GetPosition(i64& position) override;
    // The file's size beyond the stream's origin, at most the window length.
    [[nodiscard]] QvResult GetSize(i64& size) override;
    // What GetSize answered as the stream was opened, taken from the look at
    // the file that Open makes anyway, so a reader can size its reads by it
    // without a further system call; later writes do not change it. -1 when
    // the stream is not open, and for a window opened on its parent's open
    // file (that open looked at nothing).
    i64 SizeAtOpen() const;
    // On a bounded window, a cut that would remove bytes behind the window's
    // end answers kQvErrInvalidParameter.
    [[nodiscard]] QvResult SetEOF() override;

    // A stream on the same path: a length within this stream's window is kept,
    // 0, -1 or a longer one ends where this window ends (or, for a whole
    // file, runs to the end of the file). Taken while this stream is open for
    // reading, the window shares its open file: opened read-only, it reads
    // that file without opening the path again, even after this stream is
    // closed or the path names another file.
    std::unique_ptr<IQvFile> AcquireSubStream(i64 offset, i64 length) override;
    bool RequestName(QvStringEx& name) override;

private:
    struct SharedDescriptor;

    QvFile(const QvStringEx& path, i64 windowOffset, i64 windowLength, bool bounded,
           std::shared_ptr<SharedDescriptor> parentFile);

    bool IsWindow() const { return windowOffset != 0 || bounded; }
    // Offset in the file of the stream's position 0.
    i64 Origin() const { return openOrigin + windowOffset; }
    // Bytes a transfer of count at the position may move within the window.
    size_t RoomFor(size_t count) const;
    [[nodiscard]] QvResult FileSize(i64& size) const;
    // The stream's share of a file of fileSize bytes.
    i64 LengthIn(i64 fileSize) const;

    QvStringEx path;
    i64 windowOffset = 0;
    i64 windowLength = 0;
    bool bounded = false;  // windowLength is enforced; otherwise the window runs to the end of the file
    int descriptor = -1;
    // Set while the open descriptor is shared with windows; it closes with
    // its last holder.
    std::shared_ptr<SharedDescriptor> shared;
    // The open file of the stream this window was taken on, if any.
    std::shared_ptr<SharedDescriptor> parentFile;
    bool readOnly = true;
    i64 openOrigin = 0;    // the start given to Open
    i64 position = 0;      // from the stream's origin
    i64 fileSizeAtOpen = -1;  // -1 when Open did not look
    QvResult lastResult = kQvOK;
};
