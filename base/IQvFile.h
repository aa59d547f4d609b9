// IQvFile: the one byte-stream interface through which both programs read and
// write files and buffers (QvFile, QvMemoryFile, QvMemoryFileStatic). A stream
// is owned by whoever made it and used by one thread at a time; it survives
// every failure and can then be closed, reopened or destroyed. Read and Write
// report through GetLastRWError, every other operation through its result.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <cstddef>
#include <memory>

// Facility 1: byte streams.
constexpr QvResult kQvFileErrNotFound = QvFailureCode(0x80001000u);
constexpr QvResult kQvFileErrFolderNotFound = QvFailureCode(0x80001002u);
constexpr QvResult kQvFileErrAccessDenied = QvFailureCode(0x80001003u);
constexpr QvResult kQvFileErrExists = QvFailureCode(0x80001004u);
constexpr QvResult kQvFileErrDiskFull = QvFailureCode(0x80001005u);
constexpr QvResult kQvFileErrRead = QvFailureCode(0x80001008u);
constexpr QvResult kQvFileErrWrite = QvFailureCode(0x80001009u);
constexpr QvResult kQvFileErrEndOfFile = QvFailureCode(0x8000100Au);
constexpr QvResult kQvFileErrOpen = QvFailureCode(0x8000100Bu);  // not a regular file, or it could not be opened
constexpr QvResult kQvFileErrNotOpen = QvFailureCode(0x8000100Cu);
constexpr QvResult kQvFileErrAlreadyOpen = QvFailureCode(0x8000100Du);
constexpr QvResult kQvFileErrSeek = QvFailureCode(0x80001010u);  // a target before the stream or past its window
constexpr QvResult kQvFileErrBadPath = QvFailureCode(0x80001017u);
// A memory stream position that does not fit in 32 bits.
constexpr QvResult kQvFileErrOverflow = QvFailureCode(0x80000007u);

class IQvFile {
public:
    // Where SetPosition counts from.
    enum QvFILE_SEEK_TYPE : int {
        QvFILE_SEEK_CURRENT = 0,
        QvFILE_SEEK_START = 1,
        QvFILE_SEEK_END = 2,  // the end of the stream (of the window for a sub-stream)
    };

    virtual ~IQvFile() = default;

    // 1 for QvFile, 2 for the memory streams.
    virtual int RequestStreamType() const = 0;

    // readOnly opens for reading; otherwise for writing, creating a missing
    // file when create is set and either cutting the stream at start
    // (truncate) or placing the position at its end.
    [[nodiscard]] virtual QvResult Open(bool readOnly, i64 start, bool create, bool truncate) = 0;
    [[nodiscard]] virtual QvResult Close() = 0;

    // Bytes moved; fewer than count only at the end of the stream or on an
    // error, whose code GetLastRWError then gives.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* data, size_t count) = 0;
    [[nodiscard]] virtual QvResult GetLastRWError() const = 0;

    // A target before the stream's start or past its window answers
    // kQvFileErrSeek, an unknown type kQvErrInvalidParameter; neither moves.
    [[nodiscard]] virtual QvResult SetPosition(i64 offset, QvFILE_SEEK_TYPE type) = 0;
    [[nodiscard]] virtual QvResult GetPosition(i64& position) = 0;
    [[nodiscard]] virtual QvResult GetSize(i64& size) = 0;
    // The stream ends at the current position.
    [[nodiscard]] virtual QvResult SetEOF() = 0;

    // A new, closed stream over the window [offset, offset + length) of this
    // one; a length of 0 or -1 runs to the end. Null for a negative offset, a
    // length below -1 or an offset past this stream's window.
    virtual std::unique_ptr<IQvFile> AcquireSubStream(i64 offset, i64 length) = 0;

    // The stream's file path; false when it has none.
    virtual bool RequestName(QvStringEx& name) = 0;
};
