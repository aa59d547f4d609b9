// QvScriptedFile: a memory stream for tests that fails on cue: writes past a
// byte budget are cut short with "disk full", reads past a budget are cut
// short with a chosen code (0 for a stream that reports no error), and the
// reported size can be made to lie. Everything else is QvMemoryFile's. Used
// on the test's thread.
#pragma once

#include "QvMemoryFile.h"

#include <optional>
#include <vector>

class QvScriptedFile final : public QvMemoryFile {
public:
    QvScriptedFile() = default;
    // A stream holding bytes, closed.
    explicit QvScriptedFile(const std::vector<u8>& bytes);

    // Writes succeed for this many more bytes in all; nothing: no limit.
    void LimitWrites(std::optional<size_t> bytes) { writeBudget = bytes; }
    // Reads deliver this many more bytes in all, then stop short with error.
    void LimitReads(size_t bytes, QvResult error)
    {
        readBudget = bytes;
        readError = error;
    }
    // GetSize answers size instead of the real one.
    void PretendSize(i64 size) { pretendedSize = size; }

    // The bytes written so far (the stream may be closed).
    std::vector<u8> Contents();

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* data, size_t count) override;
    [[nodiscard]] QvResult GetSize(i64& size) override;

private:
    std::optional<size_t> writeBudget;
    std::optional<size_t> readBudget;
    QvResult readError = kQvOK;
    std::optional<i64> pretendedSize;
};
