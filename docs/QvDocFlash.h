// QvDocFlash: a firmware release for a device as a flash image file, an IFF
// form holding a head with the product and version the image is for, optional
// records that describe blocks of the device's memory, and the payload
// (normally zlib-compressed and checked by the MD5 digest of its bytes). The
// update engine that owns the document loads it on the user-interface thread
// and reads it on its update thread; nothing is locked.
//
// Two forms exist: the older "ZRFL" (early firmware of four amp-modeller
// devices) and the newer "QvFF", also read under the form type "QvFL". Images
// are written big-endian; which form is written follows the product id and
// version (SetProductID).
//
// A file that is cut short or whose payload cannot be read whole loads
// without an image; the engines treat that as a bad file.
#pragma once

#include "QvArray.h"
#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvVersion.h"

#include <memory>

class QvDocFlash final : public QvDoc, public QvDocIFF {
public:
    // One block record, as stored in a "dinf" chunk (four big-endian words).
    // Type 1 carries the preset version in value; the other types and how
    // offset and length address the device's memory are the engines' business.
    struct DINF_CK {
        u32 type;
        u32 value;
        u32 offset;
        u32 length;
    };
    static_assert(sizeof(DINF_CK) == 16);

    static constexpr u32 kAnyProduct = 0xFFFFFFFF;
    static constexpr u32 kHeaderWordNewer = 0x10000;
    static constexpr u32 kHeaderWordOlder = 1;
    static constexpr u32 kCompressionNone = 0;
    static constexpr u32 kCompressionZlib = 1;
    static constexpr u32 kRecordTypePresetVersion = 1;

    // Header word 0x10000, preset version 0, no image, no records; the form
    // follows SetProductID(productID). Engines pass kAnyProduct, 0 and 0,
    // then Load the file.
    QvDocFlash(u32 productID, QvVersion version, u32 compression);
    // A copy holds its own copy of the payload (none when the source's
    // payload cannot be read whole).
    QvDocFlash(const QvDocFlash& other);
    QvDocFlash& operator=(const QvDocFlash& other);
    ~QvDocFlash() override;

    // Stores the product id and chooses the form: "ZRFL" for 0x30002 and
    // 0x30005 below version 1.06 and for 0x30006 and 0x30007 below 1.02,
    // "QvFF" for everything else.
    void SetProductID(u32 productID);

    // 0x10000 in newer images, 1 in older ones.
    u32 GetHeaderVersion() const { return headerWord; }
    QvVersion GetVersion() const { return version; }
    u32 GetProductID() const { return productID; }
    // Packed like QvVersion; a type-1 record with a value overrides the head's.
    u32 GetPresetVersion() const { return presetVersion; }

    // The uncompressed payload, owned by the document; null when there is
    // none. Callers open it, read it and close it.
    IQvFile* GetImageFile() const { return image.get(); }
    // Replaces the payload.
    void SetImageFile(std::unique_ptr<IQvFile> newImage);

    // Copies the index-th record; kQvErrInvalidParameter for a null record
    // or an index at or beyond the count.
    [[nodiscard]] QvResult GetDINF(DINF_CK* record, u32 index) const;
    // The records in file order, for engines that count them or add a default
    // memory map to a file that brought none.
    QvArray<DINF_CK>& GetDINFArray() { return records; }
    const QvArray<DINF_CK>& GetDINFArray() const { return records; }

    // Header word, version, product id, compression and preset version to 0;
    // no image, no records.
    void Clear();

    // kQvDocErrBadFile for a file that is not a flash image or whose payload
    // fails its digest; kQvErrOutOfMemory for a zlib stream that does not
    // inflate into the size its head states; the IFF codes for a missing
    // "HEAD" or "data" chunk. A failed load leaves the document cleared.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;
    // Writes the form the file type names; a payload that cannot be read
    // whole fails the save.
    [[nodiscard]] QvResult SaveToStream(IQvFile* file) override;

private:
    bool IsOlderForm() const { return GetFileType() == kQvFileTypeFlashZRFL; }
    [[nodiscard]] QvResult ReadImage(IQvFile* file);
    [[nodiscard]] QvResult ReadRecords(IQvFile* file);
    [[nodiscard]] QvResult ReadPayload(IQvFile* file, const _QvIFF_FileChunkInfo& data, u32 statedSize,
                                       const u8* digest);
    // "HEAD", and "HDEX" in the older form.
    [[nodiscard]] QvResult WriteHead(IQvFile* file, const u8* payload, size_t size);
    [[nodiscard]] QvResult WriteRecords(IQvFile* file);
    [[nodiscard]] QvResult WriteData(IQvFile* file, const u8* payload, size_t size);
    // The version word of the head in the form being written.
    u32 VersionWord() const;
    // Stores value at bytes in the file's byte order.
    void PutNumber(u8* bytes, u32 value) const;
    u32 GetNumber(const u8* bytes) const;

    u32 headerWord = kHeaderWordNewer;
    QvVersion version;
    u32 presetVersion = 0;
    u32 productID = kAnyProduct;
    u32 compression = kCompressionNone;
    std::unique_ptr<IQvFile> image;
    QvArray<DINF_CK> records{8, 8};
};
