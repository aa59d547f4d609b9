// The two memory streams. QvMemoryFile is a growable stream whose bytes live
// in a QvExpandingBuffer (minimum 1024, 1024-byte steps) and stay there across
// Close; QvMemoryFileStatic reads a caller's fixed bytes, which must outlive
// it. Opening, reading, seeking and windows are QvMemoryStream's.
#pragma once

#include "QvExpandingBuffer.h"
#include "QvMemoryStream.h"

class QvMemoryFile : public QvMemoryStream {
public:
    // Open with truncate empties the data; start and create are not used. A
    // read cut at the end answers kQvFileErrEndOfFile.
    QvMemoryFile();

    // Overwrites in place and appends what goes past the end; a position past
    // the end answers kQvFileErrEndOfFile, memory that cannot be had
    // kQvErrOutOfMemory, and nothing is written then.
    size_t Write(const void* data, size_t count) override;
    // Cuts the data at the position or pads it with zero bytes up to it; a
    // position beyond 32 bits answers kQvFileErrOverflow.
    [[nodiscard]] QvResult SetEOF() override;

    // Reads a whole file into the stream and opens it at position 0. On a
    // failure the stream stays closed and empty.
    [[nodiscard]] QvResult OpenFromFile(const char* path, bool readOnly);

private:
    const u8* Bytes() override { return bytes.GetBufferPtr(); }
    i64 ByteCount() const override { return static_cast<i64>(bytes.GetDataSize()); }
    [[nodiscard]] QvResult PrepareOpen(bool readOnly, i64 start, bool truncate, i64& startPosition) override;
    // A copy of the window's bytes.
    std::unique_ptr<IQvFile> MakeWindow(i64 offset, i64 count) override;

    QvExpandingBuffer bytes;
    bool readOnly = false;
};

class QvMemoryFileStatic final : public QvMemoryStream {
public:
    // Reads size bytes at data (null data reads as empty); not opened here.
    // Open is only for reading without truncation (else
    // kQvFileErrAccessDenied), at position start. A read cut at the end moves
    // what there is and answers 0.
    QvMemoryFileStatic(const void* data, size_t size);

    // Writes nothing: kQvErrNotImplemented (kQvFileErrNotOpen when closed).
    size_t Write(const void* data, size_t count) override;
    // kQvFileErrAccessDenied (kQvFileErrNotOpen when closed).
    [[nodiscard]] QvResult SetEOF() override;

    // As QvMemoryStream's, also setting the last result.
    [[nodiscard]] QvResult GetData(const void*& data, u64& size);

private:
    const u8* Bytes() override { return data; }
    i64 ByteCount() const override { return size; }
    [[nodiscard]] QvResult PrepareOpen(bool readOnly, i64 start, bool truncate, i64& startPosition) override;
    // A window over the same bytes.
    std::unique_ptr<IQvFile> MakeWindow(i64 offset, i64 count) override;

    i64 size;
    const u8* data;
};
