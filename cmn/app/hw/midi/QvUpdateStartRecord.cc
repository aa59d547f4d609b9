/*
 * Keeps one version number per device id as eleven bytes of text, such as 0x00000120 and a
 * newline. The constructor works out the path, Write replaces the file, Read accepts the fixed
 * layout and Remove deletes it. Without a folder the path stays empty, and all three leave the
 * disk alone.
 */
#include "QvUpdateStartRecord.h"

#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvScopeExit.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// "0x" and eight hex digits, then a newline.
constexpr size_t kRecordBytes = 11;

}  // namespace

QvUpdateStartRecord::QvUpdateStartRecord(const QvStringEx& folder, u32 deviceID)
{
    std::string text = static_cast<const char*>(folder);
    if (text.empty())
        return;
    if (text.back() != '/')
        text += '/';
    this->folder = text.c_str();
    char name[48];
    std::snprintf(name, sizeof name, "Update started %06X.txt", unsigned(deviceID));
    path = (text + name).c_str();
}

QvResult QvUpdateStartRecord::Write(u32 version) const
{
    if (!IsKept())
        return kQvOK;
    const QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx temporary;
    // Made in the record's own folder, so that the later replacement stays within one file system.
    if (const QvResult made = files->GetTempFilePath(folder, ".update-start-", temporary); QvFailed(made))
        return made;
    // Covers each early return below. It is dismissed only after the replacement, when the
    // temporary has become the record.
    QvScopeExit removeTemporary([&] { static_cast<void>(files->DelFile(temporary)); });
    char text[kRecordBytes + 1];
    std::snprintf(text, sizeof text, "0x%08X\n", unsigned(version));
    QvFile file(temporary);
    if (const QvResult opened = file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/true); QvFailed(opened))
        return opened;
    const bool written = file.Write(text, kRecordBytes) == kRecordBytes;
    // Closed before the write is judged, so the file is shut on both outcomes and before it is
    // moved; a failed close also keeps the old record.
    const QvResult closed = file.Close();
    if (!written)
        return kQvFileErrWrite;
    if (QvFailed(closed))
        return closed;
    if (const QvResult replaced = files->ReplaceFile(temporary, path); QvFailed(replaced))
        return replaced;
    removeTemporary.Dismiss();
    return kQvOK;
}

std::optional<u32> QvUpdateStartRecord::Read() const
{
    if (!IsKept())
        return std::nullopt;
    QvFile file(path);
    if (QvFailed(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        return std::nullopt;
    char text[kRecordBytes + 1] = {};
    const size_t got = file.Read(text, kRecordBytes);
    static_cast<void>(file.Close());
    if (got != kRecordBytes || text[0] != '0' || text[1] != 'x' || text[kRecordBytes - 1] != '\n')
        return std::nullopt;
    u32 version = 0;
    for (size_t i = 2; i < kRecordBytes - 1; ++i) {
        const char digit = text[i];
        if (std::isxdigit(static_cast<unsigned char>(digit)) == 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits: 1 then A gives 0x1A. Eight digits fill
        // the 32 bits exactly, so none is lost.
        version = version << 4 | u32(std::isdigit(static_cast<unsigned char>(digit)) != 0
                                         ? digit - '0'
                                         : std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10);
    }
    return version;
}

void QvUpdateStartRecord::Remove() const
{
    if (IsKept())
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
}
