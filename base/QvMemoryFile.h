// The two memory streams. QvMemoryFile is a growable stream whose bytes live
// in a QvExpandingBuffer (minimum 1024, 1024-byte steps) and stay there across
// Close; QvMemoryFileStatic reads a caller's fixed bytes, which must outlive
// it. Each is owned by its creator and used by one thread at a time.
// Positions are checked: a negative target answers kQvFileErrSeek, while a
// position past the end is allowed (a later read or write reports it).
#pragma once

#include "IQvFile.h"
#include "QvExpandingBuffer.h"

class QvMemoryFile final : public IQvFile {
public:
    QvMemoryFile();

    int RequestStreamType() const override { return 2; }

    // Truncate empties the data; start and create are not used.
    [[nodiscard]] QvResult Open(bool readOnly, i64 start, bool create, bool truncate) override;
    // The data stays.
    [[nodiscard]] QvResult Close() override;
    // A read cut at the end answers kQvFileErrEndOfFile.
    size_t Read(void* buffer, size_t count) override;
    // Overwrites in place and appends what goes past the end; a position past
    // the end answers kQvFileErrEndOfFile, memory that cannot be had
    // kQvErrOutOfMemory, and nothing is written then.
    size_t Write(const void* data, size_t count) override;
    [[nodiscard]] QvResult GetLastRWError() const override { return lastResult; }
    [[nodiscard]] QvResult SetPosition(i64 offset, QvFILE_SEEK_TYPE type) override;
    [[nodiscard]] QvResult GetPosition(i64& position) override;
    [[nodiscard]] QvResult GetSize(i64& size) override;
    // Cuts the data at the position or pads it with zero bytes up to it; a
    // position beyond 32 bits answers kQvFileErrOverflow.
    [[nodiscard]] QvResult SetEOF() override;
    // A closed stream holding a copy of the window's bytes.
    std::unique_ptr<IQvFile> AcquireSubStream(i64 offset, i64 length) override;
    // Memory streams have no name: "" and false.
    bool RequestName(QvStringEx& name) override;

    // The bytes and their count while open; null, 0 and kQvFileErrNotOpen
    // when closed.
    [[nodiscard]] QvResult GetData(const void*& data, u64& size);
    // Reads a whole file into the stream and opens it at position 0. On a
    // failure the stream stays closed and empty.
    [[nodiscard]] QvResult OpenFromFile(const char* path, bool readOnly);

private:
    QvExpandingBuffer bytes;
    QvResult lastResult = kQvOK;
    bool open = false;
    bool readOnly = false;
    i64 position = 0;
};

class QvMemoryFileStatic final : public IQvFile {
public:
    // Reads size bytes at data (null data reads as empty); not opened here.
    QvMemoryFileStatic(const void* data, size_t size);

    int RequestStreamType() const override { return 2; }

    // Only for reading without truncation (else kQvFileErrAccessDenied); the
    // position starts at start.
    [[nodiscard]] QvResult Open(bool readOnly, i64 start, bool create, bool truncate) override;
    [[nodiscard]] QvResult Close() override;
    // A read cut at the end moves what there is and answers 0.
    size_t Read(void* buffer, size_t count) override;
    // Writes nothing: kQvErrNotImplemented (kQvFileErrNotOpen when closed).
    size_t Write(const void* data, size_t count) override;
    [[nodiscard]] QvResult GetLastRWError() const override { return lastResult; }
    [[nodiscard]] QvResult SetPosition(i64 offset, QvFILE_SEEK_TYPE type) override;
    [[nodiscard]] QvResult GetPosition(i64& position) override;
    [[nodiscard]] QvResult GetSize(i64& size) override;
    // kQvFileErrAccessDenied (kQvFileErrNotOpen when closed).
    [[nodiscard]] QvResult SetEOF() override;
    // A closed stream over the same bytes.
    std::unique_ptr<IQvFile> AcquireSubStream(i64 offset, i64 length) override;
    bool RequestName(QvStringEx& name) override;

    // As QvMemoryFile's, also setting the last result.
    [[nodiscard]] QvResult GetData(const void*& data, u64& size);

private:
    QvResult lastResult = kQvOK;
    bool open = false;
    i64 position = 0;
    i64 size;
    const u8* data;
};
