// Test support: an archive read through the reading glue over a memory file
// holding the given bytes, as the engine reads it; and a big-endian writer.
#pragma once

#include "ImageArchive.h"

#include "QvMemoryFile.h"

#include <gtest/gtest.h>

#include <vector>

// Calls read with the reading glue over a memory file holding the bytes.
template <class Read>
void SIWithArchiveFile(const std::vector<u8>& bytes, Read read)
{
    QvMemoryFile file;
    ASSERT_EQ(file.Open(false, 0, true, true), kQvOK);
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
    ASSERT_EQ(file.SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvOK);
    InStreamGlue glue(file);
    read(glue);
}

inline void SILoadArchive(const std::vector<u8>& bytes, QvUUE::ImageArchive& archive)
{
    SIWithArchiveFile(bytes, [&](InStreamGlue& glue) { archive.Read(glue); });
}

// Collects elements big-endian, as the archive file holds them.
class SIBigEndianOut : public OutStream {
public:
    int Write(const void* source, u32 elementSize, u32 count) override
    {
        const u8* in = static_cast<const u8*>(source);
        for (u32 i = 0; i < count; ++i, in += elementSize) {
            for (u32 b = elementSize; b-- > 0;)
                bytes.push_back(in[b]);
        }
        return int(count);
    }
    std::vector<u8> bytes;
};
