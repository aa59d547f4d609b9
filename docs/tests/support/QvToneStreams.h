// Loading a tone from bytes and saving it to bytes through memory streams,
// for the tone suites. Used on the test's thread.
#pragma once

#include "QvDocPatch.h"
#include "QvMemoryFile.h"

#include <vector>

// Loads bytes into tone through a read-only memory stream.
inline QvResult QvLoadToneBytes(QvDocPatch& tone, const std::vector<u8>& bytes)
{
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    if (const QvResult result = file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false); QvFailed(result))
        return result;
    return tone.LoadFromStream(&file);
}

// Writes tone's file into bytes.
inline QvResult QvSaveToneBytes(QvDocPatch& tone, std::vector<u8>& bytes)
{
    QvMemoryFile file;
    if (const QvResult result = file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true); QvFailed(result))
        return result;
    if (const QvResult result = tone.SaveToStream(&file); QvFailed(result))
        return result;
    const void* data = nullptr;
    u64 size = 0;
    if (const QvResult result = file.GetData(data, size); QvFailed(result))
        return result;
    const u8* begin = static_cast<const u8*>(data);
    bytes.assign(begin, begin + size);
    return kQvOK;
}
