// QvDocKELPatch: one tone of the maker's oldest amp modeller, the 71-byte
// record that device kept, in host byte order. It comes from a device's
// nibble dump, from the 71 raw bytes, or from another maker's librarian file
// (QvDocSoundDiver); the older tone file and the tone document convert it into
// their own models. It has no file of its own. Owned by whoever made it and
// used by one thread at a time.
#pragma once

#include "QvDoc.h"
#include "QvTypes.h"

#include <cstddef>

// The 71 bytes of an oldest-generation tone. The 16- and 32-bit values inside
// (big-endian in device data) are kept in host order at their byte offsets,
// some of them unaligned, so the record is bytes with accessors.
struct _KELPATCH {
    u8 bytes[71];

    u16 GetU16(size_t offset) const;
    u32 GetU32(size_t offset) const;
    void SetU16(size_t offset, u16 value);
    void SetU32(size_t offset, u32 value);
};
static_assert(sizeof(_KELPATCH) == 71);

class QvDocKELPatch : public QvDoc {
public:
    static constexpr size_t kPatchBytes = sizeof(_KELPATCH);
    // Offsets the conversions read.
    static constexpr size_t kDelayTime = 26;
    static constexpr size_t kReverbKind = 38;
    static constexpr size_t kCabIndex = 44;
    static constexpr size_t kEffectType = 46;
    static constexpr size_t kEffectValues = 48;
    static constexpr size_t kName = 55;
    static constexpr size_t kNameBytes = 16;
    static constexpr u8 kDefaultEffectType = 10;
    // A nibble dump holds two bytes per tone byte, from byte 9 (byte 8 when
    // byte 6 is set).
    static constexpr size_t kDumpNibbles = 2 * kPatchBytes;

    // The sections of InitPatchSection.
    enum Section : u32 {
        kSectionAmp = 0,
        kSectionCab = 1,
        kSectionDelay = 2,
        kSectionReverb = 3,
        kSectionEffect = 4,
        kSectionName = 5,
    };

    // File type 0x400004, every default.
    QvDocKELPatch();

    // The whole record to its defaults.
    void InitPatch();
    // One section's defaults; setModel also resets the amp model index, the
    // cabinet index, the reverb kind or the effect type. false for an
    // unknown section.
    bool InitPatchSection(u32 section, bool setModel);
    void InitPatchAmp(bool setModel);
    void InitPatchCab(bool setModel);
    void InitPatchDelay();
    void InitPatchReverb(bool setModel);
    // The effect values (bytes 47 to 54) for the effect type: type 10 first
    // with setModel; a type above 15 becomes 10.
    void InitPatchFX(bool setModel);
    // Up to 16 characters of name padded with spaces; null gives "Kel Tone".
    void InitPatchName(const char* name);

    // Decodes a device's nibble dump of length bytes. false, with the tone
    // unchanged, for null or a dump too short for its 142 nibbles.
    bool LoadFromSysexBuffer(const void* dump, size_t length);
    // The 71 bytes of device data; false for null.
    bool LoadFromRawByteBuffer(const void* bytes);
    // Device byte order to host order: the 32-bit values at 26 and 30 and
    // the 16-bit fields of the record's effect type.
    static void FixEndiansFromBufCopy(_KELPATCH& patch);

    // kQvFileTypeKELPatch for a librarian file with an entry of an oldest-
    // generation tone, else 0; the stream position is kept, no tone is built.
    static u32 TryFile(IQvFile* file, i64 offset);

    // This tone has no file form: kQvErrNotImplemented.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;
    [[nodiscard]] QvResult SaveToStream(IQvFile* file) override;

    const _KELPATCH& GetPatch() const { return patch; }
    _KELPATCH& GetPatch() { return patch; }

private:
    _KELPATCH patch{};
};
