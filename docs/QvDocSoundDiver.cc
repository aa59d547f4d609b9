/*
 * Loading runs in two stages: ReadEntries copies the file's chunks into entries, then each entry
 * with a tone field becomes a document in tones. The lookups by kind, model and sub-type search
 * entries, while GetKELPatch indexes tones. Tone entries without a tone field are counted in the
 * first and not in the second, so the same index can mean different tones. HoldsKELPatch works
 * apart from this, on a temporary object that reads only the heads of entries.
 */
#include "QvDocSoundDiver.h"

#include <cstring>

namespace {

constexpr u32 kIdEntry = QvFourCC("LENT");
// An IFF chunk starts with a four-byte id and a four-byte size; its data follows these 8 bytes.
constexpr u32 kChunkHead = 8;
constexpr size_t kKindAt = 1;
constexpr size_t kModelAt = 2;
constexpr size_t kSubTypeAt = 3;
constexpr size_t kFieldsAt = 12;
// An entry with fewer bytes has no field.
constexpr size_t kEntryHeadBytes = kFieldsAt + 1;
constexpr size_t kMaxLengthBytes = 5;

// The size is tested first, so bytes 1 to 3 are read only if the entry has at least four bytes. A
// null modelList accepts every model.
bool EntryMatches(const u8* entry, size_t size, u8 kind, const u8* modelList, u8 subType)
{
    if (size <= kSubTypeAt || entry[kKindAt] != kind || entry[kSubTypeAt] != subType)
        return false;
    return modelList == nullptr || QvDocSoundDiver::IsModelIDInList(entry[kModelAt], modelList);
}

// Needs nothing past the first 13 bytes, which lets HoldsKELPatch pass just the head of an entry.
// It does not tell whether a tone field is present.
bool IsKELPatchEntry(const u8* entry, size_t size)
{
    return size >= kEntryHeadBytes && EntryMatches(entry, size, QvDocSoundDiver::kKindDeviceTone,
                                                   QvDocSoundDiver::kKELModels, QvDocSoundDiver::kToneSubType);
}

// The first field of type in the entry. The walk ends without one at a field
// of type 0, at the entry's end, at a length of more than five bytes and at a
// field whose data runs past the entry.
const u8* FindField(const std::vector<u8>& entry, u8 type, u32& length)
{
    const size_t size = entry.size();
    if (size < kEntryHeadBytes)
        return nullptr;
    size_t at = kFieldsAt;
    while (at < size) {
        const u8 fieldType = entry[at++];
        if (fieldType == 0)
            return nullptr;
        // Five groups of 7 bits make up to 35 bits, more than a u32 holds, so the sum is kept in
        // 64 bits until it has been checked against the entry.
        u64 fieldLength = 0;
        for (size_t lengthBytes = 0;; ++lengthBytes) {
            if (at >= size || lengthBytes == kMaxLengthBytes)
                return nullptr;
            const u8 byte = entry[at++];
            // The bytes 0x81 0x00 give 1, then 1 << 7 | 0 = 128; the clear top bit of the second
            // byte ends the length.
            fieldLength = fieldLength << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                break;
        }
        // at is never past size here, so the subtraction cannot wrap.
        if (fieldLength > size - at)
            return nullptr;
        // A field of length 0 counts as found: the pointer is not null, but there is nothing to
        // read behind it.
        if (fieldType == type) {
            length = u32(fieldLength);
            return entry.data() + at;
        }
        at += size_t(fieldLength);
    }
    return nullptr;
}

// The tone field to the start of record, the name field to its name.
bool CopyKELPatchFields(const std::vector<u8>& entry, u8* record)
{
    u32 length = 0;
    const u8* tone = FindField(entry, QvDocSoundDiver::kFieldTone, length);
    if (tone == nullptr)
        return false;
    std::memcpy(record, tone, length < QvDocKELPatch::kPatchBytes ? length : QvDocKELPatch::kPatchBytes);
    // The name goes in after the tone because its 16 bytes at offset 55 lie inside the 71 bytes of
    // the tone and are meant to replace what the tone field put there.
    if (const u8* name = FindField(entry, QvDocSoundDiver::kFieldName, length))
        std::memcpy(record + QvDocKELPatch::kName, name,
                    length < QvDocKELPatch::kNameBytes ? length : QvDocKELPatch::kNameBytes);
    return true;
}

}  // namespace

QvDocSoundDiver::QvDocSoundDiver() : QvDocIFF(/*padOdd=*/false)
{
    SetFileType(kQvFileTypeSoundDiver);
}

QvDocSoundDiver::~QvDocSoundDiver() = default;

void QvDocSoundDiver::Clear()
{
    entries.clear();
    tones.clear();
}

// The old contents are dropped before the file is looked at, so a failure at a later step does not
// bring them back.
QvResult QvDocSoundDiver::LoadFromStream(IQvFile* file)
{
    if (file == nullptr)
        return kQvErrInvalidParameter;
    Clear();
    u32 type = kQvFileTypeUnknown;
    if (const QvResult result = IFFLoadFromStream(file, &type); QvFailed(result))
        return result;
    if (type != kQvFileTypeSoundDiver)
        return kQvDocErrBadFile;
    SetFileType(type);
    if (const QvResult result = ReadEntries(file); QvFailed(result)) {
        // ReadEntries may have stored some entries before it failed.
        Clear();
        return result;
    }
    // One walk over the entries; an entry without its tone field is passed
    // over rather than ending the list, so later tones are not lost.
    for (const std::vector<u8>& entry : entries) {
        if (!IsKELPatchEntry(entry.data(), entry.size()))
            continue;
        // Zeroed anew for each entry, so a short tone field is filled up with zeros and not with
        // bytes of the entry before.
        u8 record[QvDocKELPatch::kPatchBytes] = {};
        if (!CopyKELPatchFields(entry, record))
            continue;
        auto tone = std::make_unique<QvDocKELPatch>();
        static_cast<void>(tone->LoadFromRawByteBuffer(record));  // never null
        tones.push_back(std::move(tone));
    }
    SetModified(false);
    return kQvOK;
}

QvResult QvDocSoundDiver::ReadEntries(IQvFile* file)
{
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    const _QvIFF_FileContInfo& form = *GetReadContainer();
    // The form's size does not count its own head: a form at position 0 with size 100 ends at 108.
    // In a truncated file the file's end is the nearer limit and is used instead.
    const i64 formEnd = form.position + i64(form.size) + kChunkHead;
    const i64 end = formEnd < fileSize ? formEnd : fileSize;
    _QvIFF_FileChunkInfo chunk{};
    QvResult walk = SeekChunk(file, kIdEntry, 0, &chunk);
    while (QvSucceeded(walk)) {
        const i64 data = chunk.position + kChunkHead;
        // A size past the form or the file is dropped before anything is
        // allocated for it; the walk cannot go on past it either.
        if (i64(chunk.storedSize) > end - data)
            break;
        std::vector<u8> entry(chunk.storedSize);
        if (const QvResult result = file->SetPosition(data, IQvFile::QvFILE_SEEK_START); QvFailed(result))
            return result;
        // An entry that cannot be read in full is left out, and the walk goes on to the next.
        if (file->Read(entry.data(), entry.size()) == entry.size())
            entries.push_back(std::move(entry));
        // The search writes its result into chunk, so the place to go on from is passed as a
        // separate copy.
        const _QvIFF_FileChunkInfo previous = chunk;
        walk = SeekChunkAfter(file, kIdEntry, previous, &chunk);
    }
    // However the walk ends, the entries gathered so far are kept and the result is success; only
    // a failed GetSize or SetPosition is reported.
    return kQvOK;
}

bool QvDocSoundDiver::IsModelIDInList(u8 modelId, const u8* modelList)
{
    if (modelList == nullptr)
        return false;
    // The end byte is tested before the comparison, so 0xFF itself is never found. With kKELModels
    // the ids 0 to 3 match and 4 does not.
    for (u32 k = 0; k < kModelListLimit && modelList[k] != kModelListEnd; ++k) {
        if (modelList[k] == modelId)
            return true;
    }
    return false;
}

const std::vector<u8>* QvDocSoundDiver::FindEntry(u8 kind, const u8* modelList, u8 subType, u32 index) const
{
    for (const std::vector<u8>& entry : entries) {
        // index is lowered only on a match, since && stops earlier otherwise. With index 1 the
        // first match lowers it to 0 and the second is returned.
        if (EntryMatches(entry.data(), entry.size(), kind, modelList, subType) && index-- == 0)
            return &entry;
    }
    return nullptr;
}

// Uses the same test as FindEntry, so each index below this count finds an entry.
u32 QvDocSoundDiver::GetNumEntriesOfType(u8 kind, const u8* modelList, u8 subType) const
{
    u32 count = 0;
    for (const std::vector<u8>& entry : entries) {
        if (EntryMatches(entry.data(), entry.size(), kind, modelList, subType))
            ++count;
    }
    return count;
}

// The pointer leads into the stored entry and holds only until the next load or Clear.
const u8* QvDocSoundDiver::GetEntryDataByType(u8 kind, const u8* modelList, u8 subType, u32 index, u8 fieldType,
                                              u32& length) const
{
    length = 0;
    const std::vector<u8>* entry = FindEntry(kind, modelList, subType, index);
    if (entry == nullptr)
        return nullptr;
    u32 found = 0;
    const u8* data = FindField(*entry, fieldType, found);
    if (data != nullptr)
        length = found;
    return data;
}

bool QvDocSoundDiver::GetKELPatchEntry(u32 index, u8* record) const
{
    if (record == nullptr)
        return false;
    const std::vector<u8>* entry = FindEntry(kKindDeviceTone, kKELModels, kToneSubType, index);
    return entry != nullptr && IsKELPatchEntry(entry->data(), entry->size()) && CopyKELPatchFields(*entry, record);
}

QvDocKELPatch* QvDocSoundDiver::GetKELPatch(u32 index)
{
    return index < tones.size() ? tones[index].get() : nullptr;
}

const QvDocKELPatch* QvDocSoundDiver::GetKELPatch(u32 index) const
{
    return index < tones.size() ? tones[index].get() : nullptr;
}

// True promises a tone entry by its head alone; a load can still yield no tone if that entry lacks
// its tone field.
bool QvDocSoundDiver::HoldsKELPatch(IQvFile* file, i64 offset)
{
    QvDocSoundDiver probe;
    if (probe.IFFTryFile(file, offset) != kQvFileTypeSoundDiver)
        return false;
    i64 saved = 0;
    if (QvFailed(file->GetPosition(saved)))
        return false;
    bool holds = false;
    u32 type = kQvFileTypeUnknown;
    _QvIFF_FileChunkInfo chunk{};
    QvResult walk = probe.IFFLoadFromStream(file, &type);
    if (QvSucceeded(walk) && type == kQvFileTypeSoundDiver)
        walk = probe.SeekChunk(file, kIdEntry, 0, &chunk);
    else
        walk = kQvDocErrBadFile;
    while (QvSucceeded(walk)) {
        // Cleared for every entry, so a short read leaves nothing of the last one.
        u8 head[kEntryHeadBytes] = {};
        if (chunk.storedSize >= kEntryHeadBytes) {
            // A failed seek or read leaves the loop with holds still false and also passes through
            // the restore.
            if (QvFailed(file->SetPosition(chunk.position + kChunkHead, IQvFile::QvFILE_SEEK_START)) ||
                file->Read(head, sizeof head) != sizeof head)
                break;
            holds = IsKELPatchEntry(head, sizeof head);
            if (holds)
                break;
        }
        const _QvIFF_FileChunkInfo previous = chunk;
        walk = probe.SeekChunkAfter(file, kIdEntry, previous, &chunk);
    }
    // The answer stands whether or not the old position can be taken again.
    static_cast<void>(file->SetPosition(saved, IQvFile::QvFILE_SEEK_START));
    return holds;
}
