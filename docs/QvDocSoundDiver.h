// QvDocSoundDiver: reads another maker's librarian file (an IFF form "SSLB",
// odd chunks unpadded) whose "LENT" chunks are the librarian's entries, and
// yields the oldest-generation tones among them as QvDocKELPatch documents,
// which it owns. It writes nothing. Used by one thread at a time.
//
// An entry: byte 1 the kind (42 for a device tone), byte 2 the device model
// id, byte 3 a sub-type, then from byte 12 a list of fields, each a type
// byte, a length of one to five bytes of 7 bits each (most significant
// first, bit 7 set on every byte but the last) and that many data bytes; type
// 0 ends the list. Every read stays inside its entry: an entry shorter than
// 13 bytes has no fields, a field running past its entry ends the list.
#pragma once

#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvDocKELPatch.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

class QvDocSoundDiver : public QvDoc, public QvDocIFF {
public:
    static constexpr u8 kKindDeviceTone = 42;
    // The model ids of the oldest amp modeller, as a model list.
    static constexpr u8 kKELModels[] = {0, 1, 2, 3, 0xFF};
    static constexpr u8 kToneSubType = 0;
    static constexpr u8 kFieldName = 1;
    static constexpr u8 kFieldTone = 3;
    // A model list ends at this byte, or after kModelListLimit bytes.
    static constexpr u8 kModelListEnd = 0xFF;
    static constexpr u32 kModelListLimit = 256;

    // File type 0x2000003, no entries.
    QvDocSoundDiver();
    ~QvDocSoundDiver() override;
    QvDocSoundDiver(const QvDocSoundDiver&) = delete;
    QvDocSoundDiver& operator=(const QvDocSoundDiver&) = delete;

    // Reads every "LENT" chunk that lies inside the form, in one pass, then
    // makes a tone of every oldest-generation tone entry that has its tone
    // field (an entry without one is passed over). kQvDocErrBadFile for
    // another kind of file; a failed load leaves the document empty. A file
    // without tones loads with none.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;

    // Whether modelId occurs in the list before its end; false for null.
    static bool IsModelIDInList(u8 modelId, const u8* modelList);
    // Entries whose kind and sub-type are these and, with a list, whose model
    // is in it.
    u32 GetNumEntriesOfType(u8 kind, const u8* modelList, u8 subType) const;
    // The data and length of the first field of fieldType in the index-th
    // such entry; null and length 0 when there is none.
    const u8* GetEntryDataByType(u8 kind, const u8* modelList, u8 subType, u32 index, u8 fieldType, u32& length) const;
    // Copies the tone field (at most 71 bytes) of the index-th tone entry to
    // the start of record and its name field (at most 16 bytes) to offset 55.
    // false, with record unchanged, for null or an entry without tone field.
    bool GetKELPatchEntry(u32 index, u8* record) const;

    // The tones made by the last load; they stay owned by this document.
    u32 GetNumKELPatches() const { return u32(tones.size()); }
    QvDocKELPatch* GetKELPatch(u32 index);
    const QvDocKELPatch* GetKELPatch(u32 index) const;
    // Frees every entry and tone.
    void Clear();

    // Whether the stream at offset is a librarian file with an entry that is
    // an oldest-generation tone (its first 13 bytes tell); the stream
    // position is kept.
    static bool HoldsKELPatch(IQvFile* file, i64 offset);

private:
    [[nodiscard]] QvResult ReadEntries(IQvFile* file);
    // The index-th entry that matches, or null.
    const std::vector<u8>* FindEntry(u8 kind, const u8* modelList, u8 subType, u32 index) const;

    std::vector<std::vector<u8>> entries;
    std::vector<std::unique_ptr<QvDocKELPatch>> tones;
};
