// ZVImageDB: the process-wide image database. It hands out images by numeric
// id from registered image bundle files and by name from an image folder,
// decoding each on its first request and keeping it until GarbageCollect or
// Clear. Every operation runs under the one recursive lock fImageDBLock, so
// any thread may ask; the images themselves belong to the user-interface
// thread. The database keeps its own reference on what it hands out: a
// caller that keeps an image calls Retain and later Release.
#pragma once

#include "QvTypes.h"
#include "ZVLock.h"
#include "ZVMap.h"

#include <memory>
#include <vector>

class ZVImage;

class ZVImageDB {
public:
    struct NamedImageDef {
        const char* name;
        u32 rows;
        u32 columns;
    };
    static constexpr u32 kNameBuckets = 128;
    static constexpr size_t kMaxNameLength = 127;

    // Creates the lock and then the database on first use.
    static ZVImageDB* GetInstance();
    // Deletes the database and then the lock (the toolkit's last terminate).
    static void FreeInstance();

    // Registers the bundle's entries; ids already registered keep their first
    // registration. Reads the header and table only; a bad file registers
    // nothing.
    void AddImageBundle(const char* path);
    // The image of a bundle entry, decoded on first use; null when the id is
    // unknown or its data does not decode (tried again on the next request).
    ZVImage* GetImageByID(u32 id);

    void SetImageFolder(const char* folder);  // a copy; null ignored
    const char* GetImageFolder() const;       // null when none

    // A name is "file", "file:offset" or "file:offset:size" in the image
    // folder current when it is added. Null, empty and names over 127
    // characters are ignored.
    void AddNamedImage(const char* name, u32 rows, u32 columns);
    void AddNamedImage(const NamedImageDef* definitions, u32 count);
    // Among equal names the one added first wins; null when none matches.
    ZVImage* GetNamedImage(const char* name);

    // The id of the bundle entry holding image, else -1.
    i64 GetImageID(const ZVImage* image);
    // The name whose loaded image is image, else null.
    const char* GetImageName(const ZVImage* image);
    // A bundle image's file path with its offset and size, else its image
    // name with 0 and 0, else null (outputs untouched).
    const char* GetImageSource(const ZVImage* image, u32* offset, u32* size);

    // Drops the database's reference on every loaded image; later requests
    // decode anew. Images retained elsewhere live on.
    void GarbageCollect();
    // GarbageCollect, then forgets every name and bundle entry.
    void Clear();
    void Lock();
    void Unlock();

    // The name's bucket hash: h = h * 16 + byte over unsigned bytes, wrapping
    // at 32 bits; the bucket is the hash mod kNameBuckets.
    static u32 HashString(const char* name);

    static ZVImageDB* fImageDB;
    static ZVLock* fImageDBLock;

private:
    struct NamedImage;
    struct BundleFile;
    // One registered bundle entry: its 20 bytes in its file's table, kept as
    // the file stores them and converted when used, and its image once
    // loaded. The default constructor leaves both unset, so that a run of
    // entries appended in one step is written once, not filled first.
    struct BundleImage {
        BundleImage() {}  // unset on purpose: every appended entry is then written whole
        explicit BundleImage(const u8* entry) : entry(entry), image(nullptr) {}

        const u8* entry;
        ZVImage* image;

        u32 Offset() const;
        u32 Size() const;
        u32 Rows() const;
        u32 Columns() const;
    };
    using ImageMapImpl = ZVMap<u32, BundleImage>;

    ZVImageDB() = default;
    ~ZVImageDB();
    ZVImageDB(const ZVImageDB&) = delete;
    ZVImageDB& operator=(const ZVImageDB&) = delete;

    void DeleteNamedImages();
    // The file whose table holds record's entry.
    const BundleFile& FileOf(const BundleImage& record) const;
    ZVImage* LoadNamedImage(NamedImage& record);

    NamedImage* buckets[kNameBuckets] = {};
    char* imageFolder = nullptr;
    ImageMapImpl bundleMap;
    // Every file that registered at least one entry, in the order added.
    std::vector<std::unique_ptr<BundleFile>> bundleFiles;
};
