/*
 * Finds images by numeric id, from bundle files, or by name, from an image folder, and loads each
 * on its first request. Registering an image stores only where it lies; the loaded picture is then
 * kept with one reference owned by the database until GarbageCollect or Clear releases it. Bundle
 * records point into the table bytes of their file, so those bytes must live as long as the
 * records. One lock guards all of this, and methods that hold it call others that take it again,
 * so the code relies on a lock its owner can re-enter.
 */
#include "ZVImageDB.h"

#include "ZVImage.h"
#include "ZVImageBundleFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

ZVImageDB* ZVImageDB::fImageDB = nullptr;
ZVLock* ZVImageDB::fImageDBLock = nullptr;

struct ZVImageDB::NamedImage {
    char name[kMaxNameLength + 1] = {};
    char* folder = nullptr;  // the image folder when the name was added
    u32 rows = 0;
    u32 columns = 0;
    ZVImage* image = nullptr;
    NamedImage* next = nullptr;
};

// Keeps a bundle's path together with the table bytes that its map records point into.
struct ZVImageDB::BundleFile {
    std::string path;
    ZVStoredBundleTable table;

    bool Holds(const u8* entry) const
    {
        // The entry may belong to another file's buffer. Built-in comparison of pointers into
        // different arrays has no specified result, while std::less gives a total order. The end
        // of the table is excluded.
        return std::less_equal<const u8*>()(table.entries, entry) &&
               std::less<const u8*>()(entry, table.entries + size_t{table.count} * kZVBundleEntryBytes);
    }
};

// The words of a stored entry, in host order.
u32 ZVImageDB::BundleImage::Offset() const
{
    // entry already points at this record's own 20 bytes, so the entry index is 0 and only the
    // word index varies.
    return ZVBundleWord(entry, 0, 1);
}

u32 ZVImageDB::BundleImage::Size() const
{
    return ZVBundleWord(entry, 0, 2);
}

u32 ZVImageDB::BundleImage::Rows() const
{
    return ZVBundleWord(entry, 0, 3);
}

u32 ZVImageDB::BundleImage::Columns() const
{
    return ZVBundleWord(entry, 0, 4);
}

namespace {

// Guards the creation and deletion of the instance and its lock.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The instance once made, so that asking for it takes no mutex.
std::atomic<ZVImageDB*> publishedInstance{nullptr};

char* CopyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Digits up to the first non-digit, saturating; none reads as 0.
u32 ReadDecimal(const char*& text)
{
    u64 value = 0;
    // The value is capped before each next step, so value * 10 always fits in 64 bits; 4294967296
    // reads as 4294967295. The caller's pointer is left on the first non-digit.
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<u64>(value * 10 + static_cast<u64>(*text - '0'), UINT32_MAX);
    return static_cast<u32>(value);
}

// "file[:offset[:size]]" split into its parts.
struct NamedSource {
    std::string fileName;
    u32 offset = 0;
    u32 size = 0;
};

// "icons.png:128:64" gives the file "icons.png", offset 128 and size 64; "icons.png:128" leaves
// the size 0. Other characters after the offset's digits are skipped up to the second colon.
NamedSource ParseNamedSource(const char* name)
{
    NamedSource source;
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr) {
        source.fileName = name;
        return source;
    }
    source.fileName.assign(name, colon);
    const char* rest = colon + 1;
    source.offset = ReadDecimal(rest);
    const char* second = std::strchr(rest, ':');
    if (second != nullptr) {
        rest = second + 1;
        source.size = ReadDecimal(rest);
    }
    return source;
}

}  // namespace

ZVImageDB* ZVImageDB::GetInstance()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished instance and its lock.
    if (ZVImageDB* made = publishedInstance.load(std::memory_order_acquire))
        return made;
    std::lock_guard<std::mutex> hold(InstanceMutex());
    if (fImageDB == nullptr) {
        // The lock comes first, because the instance's methods use it without a null test.
        fImageDBLock = new ZVLock;
        fImageDB = new ZVImageDB;
        publishedInstance.store(fImageDB, std::memory_order_release);
    }
    return fImageDB;
}

void ZVImageDB::FreeInstance()
{
    std::lock_guard<std::mutex> hold(InstanceMutex());
    publishedInstance.store(nullptr, std::memory_order_release);
    // The destructor runs GarbageCollect, which takes fImageDBLock, so the lock must be deleted
    // after the instance.
    delete fImageDB;
    fImageDB = nullptr;
    delete fImageDBLock;
    fImageDBLock = nullptr;
}

ZVImageDB::~ZVImageDB()
{
    delete[] imageFolder;
    // Images are released before their records go, since DeleteNamedImages frees the records
    // without touching the images.
    GarbageCollect();
    DeleteNamedImages();
}

void ZVImageDB::Lock()
{
    fImageDBLock->Lock();
}

void ZVImageDB::Unlock()
{
    fImageDBLock->Unlock();
}

void ZVImageDB::AddImageBundle(const char* path)
{
    // The table is kept as read; each entry's words are converted when used.
    auto file = std::make_unique<BundleFile>();
    // The file is read before the lock is taken, so other threads do not wait for the disk. An
    // unreadable or empty bundle registers nothing.
    if (!ZVReadImageBundleFileAsStored(path, file->table) || file->table.count == 0)
        return;
    file->path = path;
    // This pointer stays good when file is moved into bundleFiles, because the move passes on
    // ownership and leaves the table bytes in place.
    const u8* table = file->table.entries;
    const u32 count = file->table.count;
    ZVLockHold hold(*fImageDBLock);
    bundleFiles.reserve(bundleFiles.size() + 1);  // keeping the file below cannot fail once entries point into it
    // A table whose ids ascend past every id registered (as the bundle tool
    // writes them) is appended as one run; any other goes entry by entry,
    // and an id already registered keeps its first entry.
    bool added = bundleMap.AppendAscending(
        count, [table](size_t i) { return ZVBundleWord(table, i, 0); },
        [table](size_t i) { return BundleImage{table + i * kZVBundleEntryBytes}; });
    if (!added) {
        bundleMap.Reserve(bundleMap.Count() + count);
        for (u32 i = 0; i < count; ++i) {
            const u8* entry = table + size_t{i} * kZVBundleEntryBytes;
            // The |= evaluates Insert for each entry even once added is true; a short-circuiting
            // || would stop registering after the first success.
            added |= bundleMap.Insert(ZVBundleWord(entry, 0, 0), BundleImage{entry});
        }
    }
    // If each id was already taken, no record points into this table, and the file is freed on
    // return.
    if (added)
        bundleFiles.push_back(std::move(file));
}

ZVImage* ZVImageDB::GetImageByID(u32 id)
{
    ZVLockHold hold(*fImageDBLock);
    BundleImage* record = bundleMap.Find(id);
    if (record == nullptr)
        return nullptr;
    // A failed load leaves image null, so the next request tries the file again.
    if (record->image == nullptr)
        record->image = ZVImage::CreateFromFile(FileOf(*record).path.c_str(), nullptr, record->Offset(), record->Size(),
                                                record->Rows(), record->Columns());
    // No reference is added for the caller: the pointer is good until GarbageCollect or Clear,
    // unless the caller retains the image.
    return record->image;
}

void ZVImageDB::SetImageFolder(const char* folder)
{
    if (folder == nullptr)
        return;
    // Copying before the old text is deleted lets a caller pass the pointer that GetImageFolder
    // returned.
    char* copy = CopyText(folder);
    ZVLockHold hold(*fImageDBLock);
    delete[] imageFolder;
    imageFolder = copy;
}

const char* ZVImageDB::GetImageFolder() const
{
    ZVLockHold hold(*fImageDBLock);
    // The text still belongs to the database, and the next SetImageFolder deletes it.
    return imageFolder;
}

void ZVImageDB::AddNamedImage(const char* name, u32 rows, u32 columns)
{
    // Too long a name is refused, not cut, so the copy below always fits with its terminator.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxNameLength)
        return;
    ZVLockHold hold(*fImageDBLock);
    auto* record = new NamedImage;
    std::memcpy(record->name, name, std::strlen(name) + 1);
    // The folder is fixed at this moment: a later SetImageFolder does not move names already
    // added. If none is set yet, null is stored and LoadNamedImage uses the folder current at load
    // time.
    record->folder = CopyText(imageFolder);
    record->rows = rows;
    record->columns = columns;
    NamedImage*& head = buckets[HashString(name) % kNameBuckets];
    record->next = head;
    head = record;
}

void ZVImageDB::AddNamedImage(const NamedImageDef* definitions, u32 count)
{
    if (definitions == nullptr)
        return;
    // Holding the lock over the whole run keeps other threads from seeing part of the list. Each
    // inner call takes it again, and skips an unusable name without stopping the rest.
    ZVLockHold hold(*fImageDBLock);
    for (u32 i = 0; i < count; ++i)
        AddNamedImage(definitions[i].name, definitions[i].rows, definitions[i].columns);
}

ZVImage* ZVImageDB::LoadNamedImage(NamedImage& record)
{
    if (record.image != nullptr)
        return record.image;
    const char* folder = record.folder != nullptr ? record.folder : imageFolder;
    if (folder == nullptr)
        return nullptr;
    const NamedSource source = ParseNamedSource(record.name);
    record.image = ZVImage::CreateFromFile(folder, source.fileName.c_str(), source.offset, source.size, record.rows,
                                           record.columns);
    return record.image;
}

ZVImage* ZVImageDB::GetNamedImage(const char* name)
{
    if (name == nullptr || std::strlen(name) > kMaxNameLength)
        return nullptr;
    ZVLockHold hold(*fImageDBLock);
    ZVImage* found = nullptr;
    // New names go to the head of their chain, so the last match is the
    // first added.
    for (NamedImage* record = buckets[HashString(name) % kNameBuckets]; record != nullptr; record = record->next) {
        // Neither name is longer than kMaxNameLength, so this bounded comparison still compares
        // them whole.
        if (std::strncmp(record->name, name, kMaxNameLength) == 0)
            found = LoadNamedImage(*record);
    }
    return found;
}

// The result is wider than an id so that -1 can mean "not found" beside the full u32 range. Only
// images now loaded from a bundle can match; a named image gives -1.
i64 ZVImageDB::GetImageID(const ZVImage* image)
{
    if (image == nullptr)
        return -1;
    ZVLockHold hold(*fImageDBLock);
    i64 id = -1;
    bundleMap.ForEach([&](u32 key, BundleImage& record) {
        if (id < 0 && record.image == image)
            id = key;
    });
    return id;
}

const char* ZVImageDB::GetImageName(const ZVImage* image)
{
    if (image == nullptr)
        return nullptr;
    ZVLockHold hold(*fImageDBLock);
    // Records not yet loaded hold null and cannot match, since a null image was turned away above.
    // The name returned lies in the record and is valid until the record is deleted.
    for (NamedImage* head : buckets) {
        for (NamedImage* record = head; record != nullptr; record = record->next) {
            if (record->image == image)
                return record->name;
        }
    }
    return nullptr;
}

const char* ZVImageDB::GetImageSource(const ZVImage* image, u32* offset, u32* size)
{
    if (image == nullptr)
        return nullptr;
    ZVLockHold hold(*fImageDBLock);
    const char* source = nullptr;
    u32 sourceOffset = 0;
    u32 sourceSize = 0;
    bundleMap.ForEach([&](u32, BundleImage& record) {
        // ForEach is not stopped at a match, so the null test keeps the first one found.
        if (source == nullptr && record.image == image) {
            source = FileOf(record).path.c_str();
            sourceOffset = record.Offset();
            sourceSize = record.Size();
        }
    });
    // A named image's source is its full registered name, including any ":offset:size" ending,
    // while the separate offset and size are reported as 0. When nothing matches, the caller's
    // variables are left untouched.
    if (source == nullptr)
        source = GetImageName(image);
    if (source == nullptr)
        return nullptr;
    if (offset != nullptr)
        *offset = sourceOffset;
    if (size != nullptr)
        *size = sourceSize;
    return source;
}

// Gives up only the database's own references: an image retained elsewhere lives on. The records
// stay, so a later request loads a new image from the same source.
void ZVImageDB::GarbageCollect()
{
    ZVLockHold hold(*fImageDBLock);
    for (NamedImage* head : buckets) {
        for (NamedImage* record = head; record != nullptr; record = record->next) {
            if (record->image != nullptr)
                record->image->Release();
            record->image = nullptr;
        }
    }
    bundleMap.ForEach([](u32, BundleImage& record) {
        if (record.image != nullptr)
            record.image->Release();
        record.image = nullptr;
    });
}

void ZVImageDB::Clear()
{
    ZVLockHold hold(*fImageDBLock);
    GarbageCollect();
    DeleteNamedImages();
    // The map goes before the files, because its records point into their tables. The image folder
    // is kept.
    bundleMap.Clear();
    bundleFiles.clear();
}

void ZVImageDB::DeleteNamedImages()
{
    // head is a reference to the bucket itself, so each bucket ends as null and the table can be
    // filled again.
    for (NamedImage*& head : buckets) {
        while (head != nullptr) {
            NamedImage* next = head->next;
            delete[] head->folder;
            delete head;
            head = next;
        }
    }
}

// The search result is used without a test for "not found", so no record may outlive its file.
// AddImageBundle keeps the file whenever it added a record, and Clear empties both together.
const ZVImageDB::BundleFile& ZVImageDB::FileOf(const BundleImage& record) const
{
    // Every registered entry lies in the table of a file kept here.
    return **std::find_if(bundleFiles.begin(), bundleFiles.end(),
                          [&record](const std::unique_ptr<BundleFile>& file) { return file->Holds(record.entry); });
}

u32 ZVImageDB::HashString(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    u32 hash = bytes[0];
    // "ab" hashes to 97 * 16 + 98 = 1650. Overflow wraps, and after eight more steps a character's
    // share is shifted out, so only the last eight characters count. Long names with the same
    // ending share a bucket, and GetNamedImage tells them apart by comparing names.
    for (const unsigned char* at = bytes + 1; *at != '\0'; ++at)
        hash = hash * 16 + *at;
    return hash;
}
