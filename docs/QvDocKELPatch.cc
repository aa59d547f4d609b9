/*
 * Keeps one tone as a byte record whose 16-bit and 32-bit numbers lie at fixed offsets in host
 * order. The record is filled either with defaults, section by section, or from device data, as
 * nibble pairs or raw bytes; both device paths end in the same byte-order conversion. The effect
 * type byte decides which of bytes 47 to 54 pair up into 16-bit numbers, so the effect defaults
 * and the conversion share one grouping of types.
 */
#include "QvDocKELPatch.h"

#include "QvDocSoundDiver.h"

#include <cstring>

namespace {

constexpr size_t kSecondWord = 30;
constexpr size_t kEffectValuesFirst = 47;
constexpr size_t kEffectValuesEnd = 55;
constexpr u8 kLastEffectType = 15;
constexpr char kDefaultName[] = "Kel Tone";
// Where a dump's nibbles start: byte 9, or byte 8 when byte 6 is set.
constexpr size_t kDumpFlag = 6;
constexpr size_t kDumpStart = 9;
constexpr size_t kDumpStartFlagged = 8;

// The effect types fall into groups that share the layout of bytes 47 to 54.
enum class EffectGroup { kModulation, kRotary, kTremolo, kPedal, kNone };

// Types 6, 10, 14 and everything above 15 land in kNone, which has no 16-bit fields.
EffectGroup GroupOf(u8 type)
{
    switch (type) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 8:
    case 12:
    case 13:
    case 15: return EffectGroup::kModulation;
    case 2: return EffectGroup::kRotary;
    case 5:
    case 9: return EffectGroup::kTremolo;
    case 7:
    case 11: return EffectGroup::kPedal;
    default: return EffectGroup::kNone;
    }
}

// Where a group's 16-bit fields lie (the rest are single bytes).
struct EffectLayout {
    // Entries from fieldCount on are zero fillers; a loop that ran over them would swap bytes 0
    // and 1 of the record.
    size_t fields[3];
    size_t fieldCount;
};

// Must agree with InitPatchFX: each offset it writes with SetU16 is listed here for the same
// group.
EffectLayout LayoutOf(EffectGroup group)
{
    switch (group) {
    case EffectGroup::kModulation: return {{48, 50, 53}, 3};
    case EffectGroup::kRotary: return {{49, 51, 0}, 2};
    case EffectGroup::kTremolo: return {{48, 0, 0}, 1};
    default: return {{0, 0, 0}, 0};
    }
}

// High nibble first, upper halves ignored: 0x03, 0x0A gives 0x3A.
u8 Nibbles(const u8* pair)
{
    return u8((pair[0] & 0x0F) << 4 | (pair[1] & 0x0F));
}

}  // namespace

// --- The record ----------------------------------------------------------------

u16 _KELPATCH::GetU16(size_t offset) const
{
    // Copied bytewise because fields may start at odd offsets such as 49 or 53. The offset is not
    // checked.
    u16 value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

u32 _KELPATCH::GetU32(size_t offset) const
{
    u32 value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void _KELPATCH::SetU16(size_t offset, u16 value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

void _KELPATCH::SetU32(size_t offset, u32 value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// --- Defaults ------------------------------------------------------------------

QvDocKELPatch::QvDocKELPatch()
{
    SetFileType(kQvFileTypeKELPatch);
    InitPatch();
}

void QvDocKELPatch::InitPatch()
{
    // Cleared first because the section defaults do not write every byte; the amp section, for
    // one, skips bytes 3 to 6.
    patch = _KELPATCH{};
    for (u32 section = kSectionAmp; section <= kSectionName; ++section)
        InitPatchSection(section, true);
}

// With setModel false a section's values are reset but its chosen model stays; delay and name have
// no model and ignore the flag.
bool QvDocKELPatch::InitPatchSection(u32 section, bool setModel)
{
    switch (section) {
    case kSectionAmp: InitPatchAmp(setModel); return true;
    case kSectionCab: InitPatchCab(setModel); return true;
    case kSectionDelay: InitPatchDelay(); return true;
    case kSectionReverb: InitPatchReverb(setModel); return true;
    case kSectionEffect: InitPatchFX(setModel); return true;
    case kSectionName: InitPatchName(nullptr); return true;
    default: return false;
    }
}

void QvDocKELPatch::InitPatchAmp(bool setModel)
{
    std::memset(patch.bytes + 0, 0, 3);
    patch.bytes[7] = 0;
    if (setModel)
        patch.bytes[8] = 0;
    std::memset(patch.bytes + 9, 0, 7);
}

void QvDocKELPatch::InitPatchCab(bool setModel)
{
    if (setModel)
        patch.bytes[kCabIndex] = 0;
    patch.bytes[kCabIndex + 1] = 32;
}

void QvDocKELPatch::InitPatchDelay()
{
    patch.SetU32(kDelayTime, 100);
    patch.SetU32(kSecondWord, 0);
    const u8 values[] = {10, 0, 0, 0};
    std::memcpy(patch.bytes + 34, values, sizeof values);
}

void QvDocKELPatch::InitPatchReverb(bool setModel)
{
    if (setModel)
        patch.bytes[kReverbKind] = 1;
    const u8 values[] = {10, 10, 30, 23, 26};
    std::memcpy(patch.bytes + kReverbKind + 1, values, sizeof values);
}

void QvDocKELPatch::InitPatchFX(bool setModel)
{
    // An out-of-range type is replaced even when the model should be kept.
    if (setModel || patch.bytes[kEffectType] > kLastEffectType)
        patch.bytes[kEffectType] = kDefaultEffectType;
    // Clears bytes 47 to 54 before the group's values go in, so nothing remains from another
    // type's layout.
    std::memset(patch.bytes + kEffectValuesFirst, 0, kEffectValuesEnd - kEffectValuesFirst);
    switch (GroupOf(patch.bytes[kEffectType])) {
    case EffectGroup::kModulation:
        patch.SetU16(48, 500);
        patch.SetU16(50, 50);
        patch.bytes[52] = 63;
        patch.SetU16(53, 1);
        break;
    case EffectGroup::kRotary:
        patch.SetU16(49, 500);
        patch.SetU16(51, 500);
        break;
    case EffectGroup::kTremolo:
        patch.SetU16(48, 500);
        patch.bytes[50] = 20;
        break;
    case EffectGroup::kPedal: patch.bytes[48] = 1; break;
    case EffectGroup::kNone: break;
    }
}

void QvDocKELPatch::InitPatchName(const char* name)
{
    if (name == nullptr)
        name = kDefaultName;
    // A name longer than kNameBytes is cut, a shorter one padded with spaces, and no terminator is
    // stored. The name must not point into this record, since the fill below would erase it before
    // the copy.
    size_t length = 0;
    while (length < kNameBytes && name[length] != '\0')
        ++length;
    std::memset(patch.bytes + kName, ' ', kNameBytes);
    std::memcpy(patch.bytes + kName, name, length);
}

// --- Device data ---------------------------------------------------------------

bool QvDocKELPatch::LoadFromSysexBuffer(const void* dump, size_t length)
{
    // Byte 6 is read below, so at least 7 bytes are needed.
    if (dump == nullptr || length <= kDumpFlag)
        return false;
    const u8* bytes = static_cast<const u8*>(dump);
    const size_t start = bytes[kDumpFlag] != 0 ? kDumpStartFlagged : kDumpStart;
    // Checked before the first write, so a refused dump leaves the record as it was.
    if (length < start + kDumpNibbles)
        return false;
    // Without the flag, record byte 2 comes from dump bytes 13 and 14.
    for (size_t k = 0; k < kPatchBytes; ++k)
        patch.bytes[k] = Nibbles(bytes + start + 2 * k);
    FixEndiansFromBufCopy(patch);
    return true;
}

// No length is passed: the caller must supply kPatchBytes readable bytes.
bool QvDocKELPatch::LoadFromRawByteBuffer(const void* bytes)
{
    if (bytes == nullptr)
        return false;
    std::memcpy(patch.bytes, bytes, kPatchBytes);
    FixEndiansFromBufCopy(patch);
    return true;
}

// Run once per copied record, as a second run would undo the first. Bytes 01 F4 read here as 62465
// and become 500 after the swap. The effect type is a single byte, so it can choose the layout
// before anything is swapped.
void QvDocKELPatch::FixEndiansFromBufCopy(_KELPATCH& patch)
{
    // Device data is big-endian; this host is little-endian.
    patch.SetU32(kDelayTime, __builtin_bswap32(patch.GetU32(kDelayTime)));
    patch.SetU32(kSecondWord, __builtin_bswap32(patch.GetU32(kSecondWord)));
    const EffectLayout layout = LayoutOf(GroupOf(patch.bytes[kEffectType]));
    for (size_t k = 0; k < layout.fieldCount; ++k)
        patch.SetU16(layout.fields[k], __builtin_bswap16(patch.GetU16(layout.fields[k])));
}

// --- Files ---------------------------------------------------------------------

u32 QvDocKELPatch::TryFile(IQvFile* file, i64 offset)
{
    // A null file and a file without such a tone at offset give the same answer.
    if (file == nullptr)
        return kQvFileTypeUnknown;
    return QvDocSoundDiver::HoldsKELPatch(file, offset) ? kQvFileTypeKELPatch : kQvFileTypeUnknown;
}

QvResult QvDocKELPatch::LoadFromStream(IQvFile*)
{
    return kQvErrNotImplemented;
}

QvResult QvDocKELPatch::SaveToStream(IQvFile*)
{
    return kQvErrNotImplemented;
}
