// The archive reader on arbitrary bytes, from memory and through the reading
// glue over a memory file: it may throw, but never crash, abort or allocate
// beyond what the input holds.
#include "ImageArchive.h"

#include "QvMemoryFile.h"

#include <cstddef>
#include <exception>

namespace {

void Load(InStream& in)
{
    QvUUE::ImageArchive archive;
    try {
        archive.Read(in);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvUUE::MemoryInStream memory(data, u32(size));
    Load(memory);
    QvMemoryFile file;
    if (QvFailed(file.Open(false, 0, true, true)) || file.Write(data, size) != size ||
        QvFailed(file.SetPosition(0, IQvFile::QvFILE_SEEK_START)))
        return 0;
    InStreamGlue glue(file);
    Load(glue);
    static_cast<void>(file.Close());
    return 0;
}
