/*
 * Loads and saves a firmware image as an IFF form, moving between the file's chunks and the head
 * fields, block records and uncompressed payload the document holds. Loading identifies the form
 * first, then takes the head, the records and the payload in that order, because the later steps
 * use or replace what the head filled in. Saving writes the same parts in the same order, once the
 * byte order is set. In both directions the file type decides between the older and the newer
 * layout; SetProductID chooses it for a document that is not loaded.
 */
#include "QvDocFlash.h"

#include "QvFlashPayload.h"

#include <cstring>

namespace {

constexpr u32 kForm = QvFourCC("FORM");
constexpr u32 kHead = QvFourCC("HEAD");
constexpr u32 kHeadIndex = QvFourCC("HDEX");
constexpr u32 kRecord = QvFourCC("dinf");
constexpr u32 kData = QvFourCC("data");

// Head layout: word offsets, the digest, and the two lengths.
constexpr u32 kHeadBytesNewer = 52;
// The digest fills bytes 20 to 35, so the older head ends right before the preset version word at
// 36 and cannot carry one.
constexpr u32 kHeadBytesOlder = 36;
constexpr u32 kAtHeaderWord = 0;
constexpr u32 kAtVersion = 4;
constexpr u32 kAtProduct = 8;
constexpr u32 kAtCompression = 12;
constexpr u32 kAtSize = 16;
constexpr u32 kAtDigest = 20;
constexpr u32 kAtPresetVersion = 36;
constexpr u32 kHeadIndexBytes = 20;
constexpr u32 kRecordBytes = sizeof(QvDocFlash::DINF_CK);
constexpr u32 kChunkHeadBytes = 8;

constexpr u32 kVersion106 = 0x01060000;
constexpr u32 kVersion102 = 0x01020000;

u32 GetWord(const u8* bytes)
{
    u32 word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

QvDocFlash::QvDocFlash(u32 productID, QvVersion version, u32 compression)
    : version(version), productID(productID), compression(compression)
{
    // The initialisers have already stored the version, which SetProductID needs to choose the
    // form.
    SetProductID(productID);
}

QvDocFlash::QvDocFlash(const QvDocFlash& other)
    : QvDoc(other), QvDocIFF(other), headerWord(other.headerWord), version(other.version),
      presetVersion(other.presetVersion), productID(other.productID), compression(other.compression),
      image(QvFlashPayload::Copy(other.image.get())), records(other.records)
{
}

QvDocFlash& QvDocFlash::operator=(const QvDocFlash& other)
{
    if (this == &other)
        return *this;
    QvDoc::operator=(other);
    QvDocIFF::operator=(other);
    headerWord = other.headerWord;
    version = other.version;
    presetVersion = other.presetVersion;
    productID = other.productID;
    compression = other.compression;
    image = QvFlashPayload::Copy(other.image.get());
    records = other.records;
    return *this;
}

QvDocFlash::~QvDocFlash() = default;

void QvDocFlash::SetProductID(u32 newProductID)
{
    productID = newProductID;
    // The choice uses the version held at this moment; changing the version later does not change
    // the form. For product 0x30002, version 1.05b (0x01050062) lies below 0x01060000 and gives
    // the older form, while 1.06 itself gives the newer one.
    const u32 packed = version.GetVersion();
    const bool older = ((productID == 0x30002 || productID == 0x30005) && packed < kVersion106) ||
                       ((productID == 0x30006 || productID == 0x30007) && packed < kVersion102);
    SetFileType(older ? kQvFileTypeFlashZRFL : kQvFileTypeFlashQvFF);
}

void QvDocFlash::SetImageFile(std::unique_ptr<IQvFile> newImage)
{
    image = std::move(newImage);
}

QvResult QvDocFlash::GetDINF(DINF_CK* record, u32 index) const
{
    if (record == nullptr || index >= records.GetCount())
        return kQvErrInvalidParameter;
    *record = *records.Get(index);
    return kQvOK;
}

// Leaves the file type and byte order alone, because LoadFromStream has set both from the file
// before it clears the rest.
void QvDocFlash::Clear()
{
    headerWord = 0;
    version = QvVersion(0);
    productID = 0;
    compression = kCompressionNone;
    presetVersion = 0;
    image.reset();
    records.Clear();
}

void QvDocFlash::PutNumber(u8* bytes, u32 value) const
{
    const u32 word = HostToFile(value);
    std::memcpy(bytes, &word, sizeof word);
}

u32 QvDocFlash::GetNumber(const u8* bytes) const
{
    return FileToHost(GetWord(bytes));
}

// --- Reading -------------------------------------------------------------------

QvResult QvDocFlash::LoadFromStream(IQvFile* file)
{
    u32 type = GetFileType();
    const QvResult loaded = IFFLoadFromStream(file, &type);
    SetFileType(type);
    if (QvFailed(loaded))
        return loaded;
    if (type != kQvFileTypeFlashZRFL && type != kQvFileTypeFlashQvFF)
        return kQvDocErrBadFile;
    // The form has to be known by now, since ReadImage decodes the version according to it. It
    // stays the form of the file, even where SetProductID would choose the other one.
    Clear();
    const QvResult result = ReadImage(file);
    if (QvFailed(result)) {
        Clear();
        return result;
    }
    SetModified(false);
    return kQvOK;
}

QvResult QvDocFlash::ReadImage(IQvFile* file)
{
    // Zero-filled and as long as the newer head: SeekReadChunk copies only the bytes the chunk
    // has, so a 36-byte older head leaves the preset version at 0.
    u8 head[kHeadBytesNewer] = {};
    if (const QvResult result = SeekReadChunk(file, kHead, 0, head, sizeof head, nullptr); QvFailed(result))
        return result;
    const u32 headWord = GetNumber(head + kAtHeaderWord);
    u32 letterIndex = 0;
    if (headWord != 0) {
        u8 index[kHeadIndexBytes] = {};
        const QvResult result = SeekReadChunk(file, kHeadIndex, 0, index, sizeof index, nullptr);
        if (QvFailed(result) && result != kQvDocErrEndOfContainer)
            return result;
        letterIndex = GetNumber(index);
    }

    const u32 versionWord = GetNumber(head + kAtVersion);
    if (IsOlderForm()) {
        // Only "a" to "z" are letters; any other index means none.
        const char letter = letterIndex >= 1 && letterIndex <= 26 ? char(0x60 + letterIndex) : 0;
        version.SetVersionNum(u8(versionWord >> 16), u8(versionWord >> 8), u8(versionWord), 0, letter);
    } else {
        version = QvVersion(versionWord);
    }
    headerWord = headWord;
    productID = GetNumber(head + kAtProduct);
    compression = GetNumber(head + kAtCompression);
    // Has to come before ReadRecords, where a type 1 record with a value other than 0 replaces it.
    presetVersion = GetNumber(head + kAtPresetVersion);

    if (const QvResult result = ReadRecords(file); QvFailed(result))
        return result;
    _QvIFF_FileChunkInfo data{};
    if (const QvResult result = SeekChunk(file, kData, 0, &data); QvFailed(result))
        return result;
    return ReadPayload(file, data, GetNumber(head + kAtSize), head + kAtDigest);
}

QvResult QvDocFlash::ReadRecords(IQvFile* file)
{
    // Each search goes on from the record before, which finds what searching
    // by index from the first chunk would, in one pass over the form.
    _QvIFF_FileChunkInfo chunk{};
    QvResult found = SeekChunk(file, kRecord, 0, &chunk);
    // Any failed search ends the list, so a form without records loads as well as one with them.
    while (QvSucceeded(found)) {
        u8 bytes[kRecordBytes] = {};
        // A short record keeps zeros where its bytes are missing.
        static_cast<void>(file->Read(bytes, chunk.size < kRecordBytes ? chunk.size : kRecordBytes));
        const DINF_CK record{GetNumber(bytes), GetNumber(bytes + 4), GetNumber(bytes + 8), GetNumber(bytes + 12)};
        if (record.type == kRecordTypePresetVersion && record.value != 0)
            presetVersion = record.value;
        try {
            records.Append(record);
        } catch (int) {
            return kQvErrOutOfMemory;
        }
        // The same variable is start and result: SeekChunkAfter takes what it needs from the old
        // record before it stores the new one. It goes by the record's position, so a short read
        // above does not disturb the walk.
        found = SeekChunkAfter(file, kRecord, chunk, &chunk);
    }
    return kQvOK;
}

QvResult QvDocFlash::ReadPayload(IQvFile* file, const _QvIFF_FileChunkInfo& data, u32 statedSize,
                                 const u8* digest)
{
    if (compression != kCompressionNone && compression != kCompressionZlib)
        return kQvOK;
    // A chunk that runs past the end of the file is a cut-off download: no
    // image, whatever its head claims.
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    // Uses the stored size, without padding, so a file that lacks only the last pad byte still
    // counts as whole. With the chunk head at 60 in a file of 100 bytes, 32 bytes can follow it,
    // and a stored size of 33 gives no image.
    if (i64(data.storedSize) > fileSize - (data.position + kChunkHeadBytes))
        return kQvOK;
    if (compression == kCompressionZlib && statedSize > QvFlashPayload::MostInflated(data.storedSize))
        return kQvErrOutOfMemory;

    QvPayloadBytes input = QvFlashPayload::Allocate(data.storedSize);
    if (!input.data)
        return kQvErrOutOfMemory;
    // Any short read, with or without an error, leaves the document without
    // an image rather than with bytes that were never read.
    if (file->Read(input.data.get(), input.size) != input.size)
        return kQvOK;
    // Uncompressed bytes are kept as they came: neither the stated size nor the digest is looked
    // at, and WriteHead leaves both zero for them.
    if (compression == kCompressionNone)
        return QvFlashPayload::KeepInMemory(input.data.get(), input.size, image);
    return QvFlashPayload::Inflate(input.data.get(), data.storedSize, statedSize, digest, image);
}

// --- Writing -------------------------------------------------------------------

QvResult QvDocFlash::SaveToStream(IQvFile* file)
{
    if (const QvResult result = QvDoc::SaveToStream(file); QvFailed(result))
        return result;
    if (const QvResult result = IFFSaveToStream(file); QvFailed(result))
        return result;
    // Set before the first number is stored; a document loaded from a little-endian file would
    // otherwise carry that order into the new one.
    SetFileBigEndian(true);
    const u32 formType = IsOlderForm() ? QvFourCC("ZRFL") : QvFourCC("QvFF");
    if (const QvResult result = WriteDescend(file, kForm, formType); QvFailed(result))
        return result;
    // Without an image neither head nor records are written: the file is a bare 12-byte form whose
    // size field is 4, for the form type.
    if (image) {
        QvPayloadBytes payload;
        if (const QvResult result = QvFlashPayload::ReadWhole(image.get(), payload); QvFailed(result))
            return result;
        // WriteHead and WriteData narrow the length to 32 bits, so a longer payload has to stop
        // here.
        if (u64(payload.size) > 0xFFFFFFFF)
            return kQvDocErrTooLarge;
        if (const QvResult result = WriteHead(file, payload.data.get(), payload.size); QvFailed(result))
            return result;
        if (const QvResult result = WriteRecords(file); QvFailed(result))
            return result;
        if (const QvResult result = WriteData(file, payload.data.get(), payload.size); QvFailed(result))
            return result;
    }
    return WriteAscend(file);
}

u32 QvDocFlash::VersionWord() const
{
    const u32 packed = version.GetVersion();
    if (!IsOlderForm())
        return packed;
    // Spreads the major number and two minor digits over three bytes: 0x01050062 becomes
    // 0x00010005, and the letter in the low byte goes to the index chunk instead.
    return (packed >> 24) << 16 | ((packed >> 20) & 0xF) << 8 | ((packed >> 16) & 0xF);
}

QvResult QvDocFlash::WriteHead(IQvFile* file, const u8* payload, size_t size)
{
    const bool older = IsOlderForm();
    // Changes the document too. The word must not be 0, because ReadImage looks for the letter
    // index only behind a nonzero header word.
    if (older)
        headerWord = kHeaderWordOlder;
    u8 head[kHeadBytesNewer] = {};
    PutNumber(head + kAtHeaderWord, headerWord);
    PutNumber(head + kAtVersion, VersionWord());
    PutNumber(head + kAtProduct, productID);
    PutNumber(head + kAtCompression, compression);
    if (compression != kCompressionNone) {
        // Size and digest describe the payload before compression, which is what ReadPayload hands
        // to Inflate.
        PutNumber(head + kAtSize, u32(size));
        u8 digest[QvFlashPayload::kDigestBytes];
        if (const QvResult result = QvFlashPayload::Digest(payload, size, digest); QvFailed(result))
            return result;
        std::memcpy(head + kAtDigest, digest, sizeof digest);
    }
    PutNumber(head + kAtPresetVersion, presetVersion);
    if (const QvResult result = WriteChunk(file, kHead, head, older ? kHeadBytesOlder : kHeadBytesNewer);
        QvFailed(result))
        return result;
    if (older) {
        const u32 letter = version.GetVersion() & 0xFF;
        u8 index[kHeadIndexBytes] = {};
        PutNumber(index, letter >= 'a' && letter <= 'z' ? letter - 0x60 : 0);
        if (const QvResult result = WriteChunk(file, kHeadIndex, index, sizeof index); QvFailed(result))
            return result;
    }
    return kQvOK;
}

QvResult QvDocFlash::WriteRecords(IQvFile* file)
{
    for (u32 i = 0; i < records.GetCount(); ++i) {
        const DINF_CK& record = *records.Get(i);
        u8 bytes[kRecordBytes];
        PutNumber(bytes, record.type);
        PutNumber(bytes + 4, record.value);
        PutNumber(bytes + 8, record.offset);
        PutNumber(bytes + 12, record.length);
        if (const QvResult result = WriteChunk(file, kRecord, bytes, sizeof bytes); QvFailed(result))
            return result;
    }
    return kQvOK;
}

QvResult QvDocFlash::WriteData(IQvFile* file, const u8* payload, size_t size)
{
    if (compression != kCompressionZlib)
        return WriteChunk(file, kData, payload, u32(size));
    QvPayloadBytes packed;
    if (const QvResult result = QvFlashPayload::Deflate(payload, size, packed); QvFailed(result))
        return result;
    // Checked again because data that does not compress can come out longer than it went in.
    if (u64(packed.size) > 0xFFFFFFFF)
        return kQvDocErrTooLarge;
    return WriteChunk(file, kData, packed.data.get(), u32(packed.size));
}
