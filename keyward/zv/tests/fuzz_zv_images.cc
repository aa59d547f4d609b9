// Fuzz target: any bytes as PNG data, and the same bytes as an image bundle
// file registered in the image database with every entry it names asked for.
#include "ZVImage.h"
#include "ZVImageBundleFile.h"
#include "ZVImageDB.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// One in-memory file, rewritten for every input, that QvFile opens by path.
class MemoryFile {
public:
    MemoryFile() : descriptor(memfd_create("fuzz_zv_images", 0)), path("/proc/self/fd/" + std::to_string(descriptor)) {}

    bool Write(const uint8_t* data, size_t size)
    {
        if (descriptor < 0 || ftruncate(descriptor, 0) != 0)
            return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t wrote = pwrite(descriptor, data + done, size - done, static_cast<off_t>(done));
            if (wrote <= 0)
                return false;
            done += static_cast<size_t>(wrote);
        }
        return true;
    }

    const std::string& Path() const { return path; }

private:
    int descriptor;
    std::string path;
};

constexpr u32 kMaxEntriesAsked = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ZVImage* image = ZVImage::CreateFromFileData(data, size, 2, 3)) {
        static_cast<void>(image->GetIndexedImgWidth());
        image->Release();
    }

    static MemoryFile file;
    if (!file.Write(data, size))
        return 0;
    BundleTableEntry* table = nullptr;
    u32 count = 0;
    if (ZVReadImageBundleFile(file.Path().c_str(), &table, &count)) {
        ZVImageDB* database = ZVImageDB::GetInstance();
        database->AddImageBundle(file.Path().c_str());
        for (u32 i = 0; i < count && i < kMaxEntriesAsked; ++i)
            static_cast<void>(database->GetImageByID(table[i].imageID));
        delete[] table;
        database->Clear();
    }
    return 0;
}
