// QvMemoryStream: what the memory streams share: the open state, a checked
// position over bytes held in memory, reads, seeks and sub-stream windows. A
// stream keeps its bytes as it likes and says where they are; it decides
// what opening means, how it writes and how it cuts. Positions are checked:
// a negative target answers kQvFileErrSeek, while a position past the end is
// allowed (a later read or write reports it). Owned by its creator and used
// by one thread at a time.
#pragma once

#include "IQvFile.h"

class QvMemoryStream : public IQvFile {
public:
    int RequestStreamType() const override { return 2; }

    // An open stream answers kQvFileErrAlreadyOpen; the rest is the stream's.
    [[nodiscard]] QvResult Open(bool readOnly, i64 start, bool create, bool truncate) final;
    // The bytes stay.
    [[nodiscard]] QvResult Close() final;
    // A read cut at the end moves what there is and answers the stream's
    // short-read result.
    size_t Read(void* buffer, size_t count) override;
    [[nodiscard]] QvResult GetLastRWError() const final { return lastResult; }
    [[nodiscard]] QvResult SetPosition(i64 offset, QvFILE_SEEK_TYPE type) final;
    [[nodiscard]] QvResult GetPosition(i64& position) final;
    [[nodiscard]] QvResult GetSize(i64& size) override;
    // Null for a refused window, else the stream's own window of the bytes.
    std::unique_ptr<IQvFile> AcquireSubStream(i64 offset, i64 length) final;
    // Memory streams have no name: "" and false.
    bool RequestName(QvStringEx& name) final;

    // The bytes and their count while open; null, 0 and kQvFileErrNotOpen
    // when closed.
    [[nodiscard]] QvResult GetData(const void*& data, u64& size);

protected:
    // shortReadResult: what a read cut at the end answers.
    explicit QvMemoryStream(QvResult shortReadResult) : shortReadResult(shortReadResult) {}

    // Where the bytes are and how many there are, open or not.
    virtual const u8* Bytes() = 0;
    virtual i64 ByteCount() const = 0;
    // Checks and prepares an open; startPosition is where the stream starts.
    [[nodiscard]] virtual QvResult PrepareOpen(bool readOnly, i64 start, bool truncate, i64& startPosition) = 0;
    // A closed stream over count bytes from offset, all of them present.
    virtual std::unique_ptr<IQvFile> MakeWindow(i64 offset, i64 count) = 0;

    bool IsOpen() const { return open; }
    i64 Position() const { return position; }
    void SetLastRWError(QvResult result) { lastResult = result; }
    void MoveBy(size_t count) { position += static_cast<i64>(count); }

private:
    const QvResult shortReadResult;
    QvResult lastResult = kQvOK;
    bool open = false;
    i64 position = 0;
};
