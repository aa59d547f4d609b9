/*
 * Keeps one tone as a set of fixed records and moves it between memory, an IFF-style form and the
 * oldest tone format. Loading reads the stream into memory, resets the records and the texts, and
 * lets Reader fill them chunk by chunk; saving lets Writer emit the same layout from them. An
 * import fills the records from the older patch's bytes, with the section defaults for what that
 * patch does not supply. Reader and Writer share the document's walk through nested containers, so
 * a container that was entered must be left again before its parent's next chunk is handled.
 */
#include "QvDocCWPatch.h"

#include "QvDocKELPatch.h"
#include "QvDocTextChunks.h"
#include "QvMemoryFile.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <span>
#include <vector>

namespace {

constexpr u32 kIdForm = QvFourCC("FORM");
constexpr u32 kIdList = QvFourCC("LIST");
constexpr u32 kFormType = QvFourCC("QvCW");
constexpr u32 kIdHead = QvFourCC("HEAD");
constexpr u32 kListTone = QvFourCC("TONE");
constexpr u32 kIdAmp = QvFourCC("AMP ");
constexpr u32 kIdCab = QvFourCC("CAB ");
constexpr u32 kListPreEffects = QvFourCC("PRFX");
constexpr u32 kListPostEffects = QvFourCC("POFX");
constexpr u32 kIdEffect = QvFourCC("EFX ");
constexpr u32 kListTexts = QvFourCC("INFO");
// Id and size come before a chunk's data. A chunk's position names this head, so its data starts
// at position + 8.
constexpr u32 kChunkHead = 8;
// A container's stated size includes these four type bytes but not its own head.
constexpr u32 kListType = 4;
constexpr u32 kDateMaxChars = 255;
// An older tone file is a few hundred bytes; it is read whole, and a file
// beyond this is not one.
constexpr i64 kMaxFileBytes = 1 << 20;

// The texts of the "INFO" list, in the order they are written.
using TextChunk = QvDocTextChunk;
// Reading, writing and sizing all use this same leading part of the shared table, so the three
// agree on which texts belong to the format.
constexpr std::span<const TextChunk> kTextChunks(kQvDocTextChunks, kQvOldTextChunkCount);

// Parameters are kept as raw words so that whole numbers and floats fit in one record and swap
// alike. This keeps the bit pattern, not the value: 1.0f becomes 0x3F800000.
u32 Bits(float value)
{
    return std::bit_cast<u32>(value);
}

// The parameter values a model's slot starts with.
struct ModelDefaults {
    u32 model;
    float v[5];
};
// kModelDynamics has no row: its first parameter is a small whole number, not a float, and it
// starts from zero.
constexpr ModelDefaults kEffectDefaults[] = {
    {QvDocCWPatch::kModelNoiseGate, {-96.0f, 1.0f, 0.0f, 0.0f, 0.0f}},
    {QvDocCWPatch::kModelDelay, {0.2f, 0.2f, 0.2f, 0.0f, 0.0f}},
    {QvDocCWPatch::kModelModulation0, {0.9f, 0.2f, 0.2f, 0.0f, 0.002f}},
    {QvDocCWPatch::kModelModulation1, {0.2f, 0.12f, -0.8721f, 0.000744f, 0.0f}},
    {QvDocCWPatch::kModelModulation2, {0.3f, 10.0f, 0.2f, 0.0f, 0.0f}},
    {QvDocCWPatch::kModelModulation3, {0.9f, 0.1f, 0.0f, 0.0f, 0.0f}},
    {QvDocCWPatch::kModelReverb0, {0.8f, 0.1f, 0.1f, 0.1f, 0.1f}},
    {QvDocCWPatch::kModelReverb1, {0.1f, 0.3f, 0.0f, 0.0f, 0.0f}},
};

// Sets the first count parameters to the model's defaults; a model without
// defaults keeps its (zeroed) parameters.
void ApplyDefaults(_CWPA_EfxChunk& record, size_t count)
{
    // record.model must be set before the call, since it selects the row. count may not exceed 5,
    // the length of a row.
    for (const ModelDefaults& row : kEffectDefaults) {
        if (row.model != record.model)
            continue;
        for (size_t k = 0; k < count; ++k)
            record.v[k] = Bits(row.v[k]);
    }
}

// Any non-zero word counts as on, so a stored 7 becomes 1 and later code meets only 0 or 1.
u32 Flag(u32 word)
{
    return word != 0 ? 1 : 0;
}

// A byte of the oldest tone scaled to a control value.
u32 Scaled(u8 byte)
{
    // 64 is full scale: a byte of 32 gives 0.5 and 64 gives 1.0. Larger bytes are not limited, so
    // 255 gives about 3.98.
    return Bits(float(byte) / 64.0f);
}

// The middle byte of an effect's model id: its kind.
u32 EffectKind(u32 model)
{
    // Bits 16 to 23 count, so an id of 0x00030001 has kind 3.
    return (model >> 16) & 0xFF;
}

// Reverses the bytes of every 32-bit word, so a record passed here may hold nothing but such
// words. Swapping twice restores the record, which is why reading and writing can both use it.
template <typename Record>
void SwapWords(Record& record)
{
    static_assert(sizeof(Record) % sizeof(u32) == 0);
    u32 words[sizeof(Record) / sizeof(u32)];
    // Copying through a word array avoids reading the record through a pointer of another type.
    std::memcpy(words, &record, sizeof record);
    for (u32& word : words)
        word = __builtin_bswap32(word);
    std::memcpy(&record, words, sizeof record);
}

}  // namespace

// --- Defaults --------------------------------------------------------------------

QvDocCWPatch::QvDocCWPatch()
{
    // A new document already holds a complete default tone and can be saved without loading
    // anything.
    SetFileType(kQvFileTypeCWPatch);
    InitFilePatch();
}

// Resets the sound records only. Metadata stays, so a caller that wants an empty document clears
// that itself, as LoadFromStream does.
void QvDocCWPatch::InitFilePatch()
{
    InitPatchHead();
    InitPatchSect(kSectAmpCab, true);
    InitPatchSect(kSectEffects, true);
    InitPatchSect(kSectNone, true);
}

void QvDocCWPatch::InitPatchHead()
{
    head.head = kHeadValue;
}

// With setModel false a section keeps its chosen model and only its settings go back to defaults.
// The group sections call this method again for their parts. An unknown section returns false and
// changes nothing.
bool QvDocCWPatch::InitPatchSect(u32 section, bool setModel)
{
    switch (section) {
    case kSectAmp: InitPatchAmp(setModel); break;
    case kSectCab: InitPatchCab(setModel); break;
    case kSectAmpCab:
        InitPatchAmp(setModel);
        InitPatchCab(setModel);
        break;
    case kSectNoiseGate: InitPatchFXChunk_NGate(); break;
    case kSectDynamics: InitPatchFXChunk_Dyn(setModel); break;
    case kSectDelay: InitPatchFXChunk_Delay(setModel); break;
    case kSectModulation: InitPatchFXChunk_Mod(setModel); break;
    case kSectReverb: InitPatchFXChunk_Rvb(setModel); break;
    case kSectEffects:
        InitPatchSect(kSectPreEffects, setModel);
        InitPatchSect(kSectPostEffects, setModel);
        break;
    case kSectPreEffects:
        InitPatchFXChunk_NGate();
        InitPatchFXChunk_Dyn(setModel);
        break;
    case kSectPostEffects:
        InitPatchFXChunk_Delay(setModel);
        InitPatchFXChunk_Mod(setModel);
        InitPatchFXChunk_Rvb(setModel);
        break;
    case kSectNone: break;
    default: return false;
    }
    return true;
}

void QvDocCWPatch::InitPatchAmp(bool setModel)
{
    // Read before the record is wiped below; otherwise setModel false would lose the chosen model.
    const u32 model = amp.w[0];
    const float controls[] = {0.25f, 0.25f, 0.4f, 0.5f, 0.4f, 0.0f, 0.5f};
    amp = _CWPA_AmpChunk{};
    amp.w[0] = setModel ? 12 : model;
    amp.w[1] = 1;
    // The seven controls fill words 4 to 10, the same words ImportKELAmpParams fills from the
    // older patch.
    for (size_t k = 0; k < std::size(controls); ++k)
        amp.w[4 + k] = Bits(controls[k]);
    amp.w[11] = kAmpModelBase;
    amp.w[13] = Bits(0.9f);
}

void QvDocCWPatch::InitPatchCab(bool setModel)
{
    if (setModel)
        cab.model = kCabModelBase + 3;
    cab.enabled = 1;
}

// model is taken by value on purpose: callers pass the model of the very record that is wiped
// here, and a reference would read back zero.
void QvDocCWPatch::InitClearFXChunk(_CWPA_EfxChunk& record, u32 model, u32 enabled)
{
    record = _CWPA_EfxChunk{};
    record.model = model;
    record.enabled = enabled;
}

// The gate has a single model, so there is no setModel choice. It starts switched off, like the
// other effects.
void QvDocCWPatch::InitPatchFXChunk_NGate()
{
    InitClearFXChunk(noiseGate, kModelNoiseGate, 0);
    ApplyDefaults(noiseGate, 5);
}

void QvDocCWPatch::InitPatchFXChunk_Dyn(bool setModel)
{
    // All parameters stay zero, because the defaults table has no row for this model.
    InitClearFXChunk(dynamics, setModel ? kModelDynamics : dynamics.model, 0);
}

void QvDocCWPatch::InitPatchFXChunk_Delay(bool setModel)
{
    InitClearFXChunk(delay, setModel ? kModelDelay : delay.model, 0);
    ApplyDefaults(delay, 5);
}

void QvDocCWPatch::InitPatchFXChunk_Mod(bool setModel)
{
    // When the model is kept, ApplyDefaults uses that model's own row: a kept kModelModulation2
    // gets 0.3, 10 and 0.2, not the values of kModelModulation0.
    InitClearFXChunk(modulation, setModel ? kModelModulation0 : modulation.model, 0);
    ApplyDefaults(modulation, 5);
}

void QvDocCWPatch::InitPatchFXChunk_Rvb(bool setModel)
{
    InitClearFXChunk(reverb, setModel ? kModelReverb0 : reverb.model, 0);
    ApplyDefaults(reverb, 5);
}

// Copies the sound only; path, metadata and the modified flag of this document stay as they are,
// so a caller that changes the tone this way marks it modified itself.
void QvDocCWPatch::SetPatchData(const QvDocCWPatch& other)
{
    head = other.head;
    amp = other.amp;
    cab = other.cab;
    noiseGate = other.noiseGate;
    dynamics = other.dynamics;
    delay = other.delay;
    modulation = other.modulation;
    reverb = other.reverb;
}

// --- Sizes -------------------------------------------------------------------------

u32 QvDocCWPatch::EffectChunkBytes(u32 model)
{
    // Length of the effect's chunk in the file, which may be less than the whole record. Writer
    // stores only that many leading bytes, so parameters past the length are not saved and read
    // back as zero. A model not named here is written as the full record.
    switch (model) {
    case kModelNoiseGate: return 16;
    case kModelDynamics: return 12;
    case kModelDelay: return 20;
    case kModelModulation1:
    case kModelModulation2: return 24;
    case kModelModulation3: return 20;
    case kModelReverb1: return 16;
    default: return sizeof(_CWPA_EfxChunk);
    }
}

u32 QvDocCWPatch::GetPreFXContainerSize() const
{
    // Counts the list type, two chunk heads and the data, but not the list's own head. With data
    // of 16 and 12 bytes it gives 4 + 16 + 28 = 48.
    return kListType + 2 * kChunkHead + GetFXUnionSize_NGate() + GetFXUnionSize_Dyn();
}

u32 QvDocCWPatch::GetPostFXContainerSize() const
{
    return kListType + 3 * kChunkHead + GetFXUnionSize_Delay() + GetFXUnionSize_Mod() + GetFXUnionSize_Rvb();
}

u32 QvDocCWPatch::GetSizeofInfoChunks() const
{
    u32 size = 0;
    for (const TextChunk& text : kTextChunks) {
        const u32 length = QueryMetaData(text.tag).LengthBytes();
        // An odd length takes one padding byte: a text of 5 bytes adds 8 + 5 + 1 = 14. Empty texts
        // add nothing, as they get no chunk.
        if (length != 0)
            size += kChunkHead + length + (length & 1);
    }
    // Zero means that there is no list at all, not an empty one; WriteTexts relies on this to
    // leave it out.
    return size != 0 ? size + kListType : 0;
}

// --- Byte order ----------------------------------------------------------------------

void QvDocCWPatch::EndianFixHeadChunk(_CWPA_HeadChunk& record)
{
    SwapWords(record);
}

void QvDocCWPatch::EndianFixAmpChunk(_CWPA_AmpChunk& record)
{
    SwapWords(record);
}

void QvDocCWPatch::EndianFixCabChunk(_CWPA_CabChunk& record)
{
    SwapWords(record);
}

void QvDocCWPatch::EndianFixFXChunkType(_CWPA_EfxChunk& record)
{
    // Swapping the whole record is right even when its chunk was shorter, because the zero words
    // at the end stay zero.
    SwapWords(record);
}

// --- Texts -----------------------------------------------------------------------------

QvStringEx QvDocCWPatch::GetAmpModelString() const
{
    return QueryMetaData(kQvMetaTagAmpModel);
}

// Reads the save time as decimal seconds since the epoch and formats it in local time. An absent
// or malformed time, a null format or a result that does not fit gives an empty string.
QvStringEx QvDocCWPatch::GetDateModifiedString(const char* format) const
{
    const QvStringEx saved = QueryMetaData(kQvMetaTagSaveTime);
    if (saved.IsEmpty() || format == nullptr)
        return QvStringEx();
    const char* text = static_cast<const char*>(saved);
    char* end = nullptr;
    // strtoll reports an out-of-range number only through errno and never clears it, so an old
    // error would otherwise reject a good time.
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    // The whole text must be a number: an empty parse and trailing characters, as in "12x", are
    // both refused.
    if (errno != 0 || end == text || *end != '\0')
        return QvStringEx();
    const time_t when = time_t(seconds);
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr)
        return QvStringEx();
    char formatted[kDateMaxChars + 1];
    const size_t length = std::strftime(formatted, sizeof formatted, format, &local);
    // strftime returns 0 when the result does not fit, and the buffer's contents are then
    // undefined, so they are not used.
    return QvStringEx(length != 0 ? formatted : "");
}

// --- Oldest-generation import --------------------------------------------------------------

void QvDocCWPatch::ImportKELPatch(const QvDocKELPatch* source)
{
    // A null source is allowed: each of the three steps then resets its own section to defaults.
    ImportKELAmpParams(source);
    ImportKELCabParams(source);
    ImportKELFXParams(source);
}

void QvDocCWPatch::ImportKELAmpParams(const QvDocKELPatch* source)
{
    if (source == nullptr) {
        InitPatchSect(kSectAmp, true);
        return;
    }
    const u8* p = source->GetPatch().bytes;
    amp = _CWPA_AmpChunk{};
    // The amp number is limited to 31, so a byte of 40 becomes 31.
    amp.w[0] = p[8] > 31 ? 31 : p[8];
    amp.w[1] = 1;
    amp.w[2] = p[7];
    amp.w[3] = p[0];
    // Bytes 9 to 15 become words 4 to 10.
    for (size_t k = 0; k < 7; ++k)
        amp.w[4 + k] = Scaled(p[9 + k]);
    amp.w[11] = kAmpModelBase;
    amp.w[13] = Bits(0.9f);
}

void QvDocCWPatch::ImportKELCabParams(const QvDocKELPatch* source)
{
    if (source == nullptr) {
        InitPatchSect(kSectCab, true);
        return;
    }
    const u8 index = source->GetPatch().bytes[QvDocKELPatch::kCabIndex];
    // The index is limited to 15: a byte of 20 gives kCabModelBase + 15.
    cab.model = kCabModelBase + (index > 15 ? 15 : index);
    cab.enabled = 1;
}

void QvDocCWPatch::ImportKELFXParams(const QvDocKELPatch* source)
{
    // The reset comes first because the code below sets only part of the effects. Dynamics, for
    // example, stays off unless the effect type selects it.
    InitPatchSect(kSectEffects, true);
    if (source == nullptr)
        return;
    const _KELPATCH& patch = source->GetPatch();
    const u8* p = patch.bytes;

    noiseGate.model = kModelNoiseGate;
    noiseGate.enabled = Flag(p[6]);
    // The byte counts up from -96, so 40 gives -56. Limiting it to 96 keeps the result at or below
    // 0.
    noiseGate.v[0] = Bits(float(p[16] > 96 ? 96 : p[16]) - 96.0f);
    noiseGate.v[1] = Scaled(p[17]);

    delay.model = kModelDelay;
    delay.enabled = Flag(p[3]);
    const u32 time = patch.GetU32(QvDocKELPatch::kDelayTime);
    // 31200 units make one second. The whole-number limit of 0x17FFF is about 3.15 seconds, so the
    // next line still has to cut the value to 3.0.
    const float seconds = float(time < 0x17FFF ? time : 0x17FFF) / 31200.0f;
    delay.v[0] = Bits(seconds > 3.0f ? 3.0f : seconds);
    delay.v[1] = Scaled(p[34]);
    delay.v[2] = Scaled(p[36]);

    // The short reverb holds two values; the rest of its record stays zero,
    // as its file chunk would give it.
    if (p[QvDocKELPatch::kReverbKind] == 0) {
        InitClearFXChunk(reverb, kModelReverb1, Flag(p[5]));
        reverb.v[0] = Scaled(p[39]);
        reverb.v[1] = Scaled(p[43]);
    } else {
        InitClearFXChunk(reverb, kModelReverb0, Flag(p[5]));
        for (size_t k = 0; k < 5; ++k)
            reverb.v[k] = Scaled(p[39 + k]);
    }

    // The effect type picks a modulation model, given its first defaults
    // (the rest keep what the effects' reset gave), or the dynamics.
    u32 model = 0;
    // How many leading parameters ApplyDefaults replaces. With 3 for kModelModulation3, the last
    // two stay at 0.0 and 0.002 from the reset's kModelModulation0 row.
    size_t defaults = 0;
    switch (p[QvDocKELPatch::kEffectType]) {
    case 0:
    case 4:
    case 8:
    case 12:
        model = kModelModulation0;
        defaults = 5;
        break;
    case 1:
    case 3:
    case 13:
    case 15:
        model = kModelModulation1;
        defaults = 4;
        break;
    case 2:
        model = kModelModulation2;
        defaults = 4;
        break;
    case 5:
    case 9:
        model = kModelModulation3;
        defaults = 3;
        break;
    case 7:
    case 11:
        dynamics.model = kModelDynamics;
        dynamics.enabled = Flag(p[48]);
        // A whole number rather than float bits: a byte of 3 gives 2. A byte of 0 leaves the
        // effect off with the value 1.
        dynamics.v[0] = p[48] != 0 ? p[48] - 1u : 1u;
        return;
    // Types such as 6, 10 and 14 have no counterpart, so modulation and dynamics both stay
    // switched off as the reset left them.
    default: return;
    }
    modulation.model = model;
    modulation.enabled = Flag(p[4]);
    ApplyDefaults(modulation, defaults);
}

// --- Reading -------------------------------------------------------------------------------

// Reads one older tone file's form from an open IFF walk over memory.
struct QvDocCWPatch::Reader {
    QvDocCWPatch& doc;
    IQvFile* file;
    // Run compares the form's stated end with this size.
    i64 fileSize;

    // The bytes from a chunk's data to the end of its container.
    static i64 RoomAfter(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container)
    {
        // A container at 100 with size 50 ends at 158; a chunk at 120 has its data at 128 and so
        // 30 bytes of room. The sum is made in 64 bits, so a stated size near 4 GB cannot wrap
        // round and pass as small.
        return container.position + i64(container.size) + kChunkHead - (chunk.position + kChunkHead);
    }

    // Reads min(size, chunk's length) bytes of a chunk that lies inside its
    // container into record.
    [[nodiscard]] QvResult ReadData(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container,
                                    void* record, u32 size)
    {
        // The chunk's full stated length must fit, even when fewer bytes are wanted.
        if (i64(chunk.storedSize) > RoomAfter(chunk, container))
            return kQvDocErrBadFile;
        // A shorter chunk fills only the start of record, so the caller must have zeroed the rest.
        const u32 count = chunk.storedSize < size ? chunk.storedSize : size;
        if (const QvResult result = file->SetPosition(chunk.position + kChunkHead, IQvFile::QvFILE_SEEK_START);
            QvFailed(result))
            return result;
        return file->Read(record, count) == count ? kQvOK : kQvDocErrBadFile;
    }

    // A whole record: a shorter chunk is damage.
    [[nodiscard]] QvResult ReadRecord(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container,
                                      void* record, u32 size)
    {
        if (chunk.storedSize < size)
            return kQvDocErrBadFile;
        return ReadData(chunk, container, record, size);
    }

    // The chunk must exist: the search's own error is returned when it does not, so a file without
    // its head, amp or cabinet record fails to load.
    [[nodiscard]] QvResult FindRecord(u32 id, const _QvIFF_FileContInfo& container, void* record, u32 size)
    {
        _QvIFF_FileChunkInfo chunk{};
        if (const QvResult result = doc.SeekChunk(file, id, 0, &chunk); QvFailed(result))
            return result;
        return ReadRecord(chunk, container, record, size);
    }

    // A container found inside parent whose stated size lies inside it.
    [[nodiscard]] static QvResult CheckContainer(const _QvIFF_FileContInfo& child, const _QvIFF_FileContInfo& parent)
    {
        // A smaller container could not even hold its type.
        if (child.size < kListType)
            return kQvDocErrBadFile;
        // Dressed up as a chunk only so that RoomAfter can measure it.
        const _QvIFF_FileChunkInfo asChunk{child.id, child.size, child.position, child.size};
        return i64(child.size) <= RoomAfter(asChunk, parent) ? kQvOK : kQvDocErrBadFile;
    }

    // A list that may be absent: found tells whether it was, and it is open.
    [[nodiscard]] QvResult OpenOptionalList(u32 type, const _QvIFF_FileContInfo& parent, _QvIFF_FileContInfo& list,
                                            bool& found)
    {
        const QvResult search = doc.SeekContainer(file, kIdList, type, 0, &list);
        found = QvSucceeded(search);
        // Reaching the end of the container means the list is absent, which is no error. Any other
        // failure is passed on.
        if (!found)
            return search == kQvDocErrEndOfContainer ? kQvOK : search;
        if (const QvResult result = CheckContainer(list, parent); QvFailed(result))
            return result;
        return doc.ReadDescend(file, list);
    }

    // The head record and the tone list are required; effect lists and texts may be missing. Any
    // failure ends the walk with containers still open, so the caller has to give up the whole
    // load.
    [[nodiscard]] QvResult Run(const _QvIFF_FileContInfo& form)
    {
        // A form cut short by the end of the file is damaged even where the
        // chunks read below happen to lie before the cut.
        if (form.size < kListType || form.position + i64(form.size) + kChunkHead > fileSize)
            return kQvDocErrBadFile;
        _CWPA_HeadChunk headRecord{};
        if (const QvResult result = FindRecord(kIdHead, form, &headRecord, sizeof headRecord); QvFailed(result))
            return result;
        doc.head.head = doc.FileToHost(headRecord.head);
        _QvIFF_FileContInfo tone{};
        if (const QvResult result = doc.SeekContainer(file, kIdList, kListTone, 0, &tone); QvFailed(result))
            return result;
        if (const QvResult result = CheckContainer(tone, form); QvFailed(result))
            return result;
        if (const QvResult result = doc.ReadDescend(file, tone); QvFailed(result))
            return result;
        if (const QvResult result = ReadAmpAndCab(tone); QvFailed(result))
            return result;
        if (const QvResult result = ReadEffects(kListPreEffects, tone); QvFailed(result))
            return result;
        if (const QvResult result = ReadEffects(kListPostEffects, tone); QvFailed(result))
            return result;
        // Leaves the tone list, so that the search for the texts runs in the form again.
        if (const QvResult result = doc.ReadAscend(file); QvFailed(result))
            return result;
        return ReadTexts(form);
    }

    [[nodiscard]] QvResult ReadAmpAndCab(const _QvIFF_FileContInfo& tone)
    {
        _CWPA_AmpChunk ampRecord{};
        if (const QvResult result = FindRecord(kIdAmp, tone, &ampRecord, sizeof ampRecord); QvFailed(result))
            return result;
        if (doc.SwapsNumbers())
            EndianFixAmpChunk(ampRecord);
        // Words 1 and 12 are reduced to 0 or 1 after the byte swap, before the record reaches the
        // document.
        ampRecord.w[1] = Flag(ampRecord.w[1]);
        ampRecord.w[12] = Flag(ampRecord.w[12]);
        // The subtraction is unsigned, so a value below the base wraps to a huge one and a single
        // comparison checks both ends. Values from the base to base + 0xFFFF are kept.
        if (ampRecord.w[11] - kAmpModelBase > 0xFFFF)
            ampRecord.w[11] = kAmpModelBase;
        doc.amp = ampRecord;
        _CWPA_CabChunk cabRecord{};
        if (const QvResult result = FindRecord(kIdCab, tone, &cabRecord, sizeof cabRecord); QvFailed(result))
            return result;
        if (doc.SwapsNumbers())
            EndianFixCabChunk(cabRecord);
        cabRecord.enabled = Flag(cabRecord.enabled);
        doc.cab = cabRecord;
        return kQvOK;
    }

    // The effects of one list, each placed by its model; one walk over the
    // list's chunks.
    [[nodiscard]] QvResult ReadEffects(u32 type, const _QvIFF_FileContInfo& tone)
    {
        _QvIFF_FileContInfo list{};
        bool found = false;
        // Without the list its effects keep the defaults that LoadFromStream set before the walk.
        if (const QvResult result = OpenOptionalList(type, tone, list, found); QvFailed(result) || !found)
            return result;
        _QvIFF_FileChunkInfo chunk{};
        QvResult walk = doc.SeekChunk(file, kIdEffect, 0, &chunk);
        while (QvSucceeded(walk)) {
            _CWPA_EfxChunk record{};
            // ReadData rather than ReadRecord, because effect chunks are often shorter than the
            // record. The record is new and zeroed in each round, so nothing carries over from the
            // effect before.
            if (const QvResult result = ReadData(chunk, list, &record, sizeof record); QvFailed(result))
                return result;
            if (doc.SwapsNumbers())
                EndianFixFXChunkType(record);
            record.enabled = Flag(record.enabled);
            Place(record, type == kListPreEffects);
            // A copy, since SeekChunkAfter writes its result into chunk while it still needs the
            // old position to go on from.
            const _QvIFF_FileChunkInfo previous = chunk;
            walk = doc.SeekChunkAfter(file, kIdEffect, previous, &chunk);
        }
        // Only the end of the list is a normal way out of the loop; anything else means the walk
        // failed.
        if (walk != kQvDocErrEndOfContainer)
            return walk;
        return doc.ReadAscend(file);
    }

    // Effects before the amp must match a model exactly, while later ones go by kind, so every
    // model of a kind shares one slot. An unrecognised effect is dropped, and when two fall in the
    // same slot the later one stays.
    void Place(const _CWPA_EfxChunk& record, bool pre)
    {
        if (pre) {
            if (record.model == kModelNoiseGate) {
                doc.noiseGate = record;
            } else if (record.model == kModelDynamics) {
                doc.dynamics = record;
                // The parameter is a whole number from 0 to 4; anything larger falls back to 0.
                if (doc.dynamics.v[0] > 4)
                    doc.dynamics.v[0] = 0;
            }
            return;
        }
        switch (EffectKind(record.model)) {
        case 0x02: doc.delay = record; break;
        case 0x03: doc.modulation = record; break;
        case 0x04: doc.reverb = record; break;
        default: break;
        }
    }

    [[nodiscard]] QvResult ReadTexts(const _QvIFF_FileContInfo& form)
    {
        _QvIFF_FileContInfo list{};
        bool found = false;
        if (const QvResult result = OpenOptionalList(kListTexts, form, list, found); QvFailed(result) || !found)
            return result;
        // The first chunk of each text counts.
        const QvResult read =
            QvReadFirstTexts(doc, doc, file, kTextChunks, [&](const _QvIFF_FileChunkInfo& chunk, QvStringEx& value) {
                char bytes[kQvOldTextMaxBytes];
                // A longer text is cut to the buffer. The bytes have no terminator, so the count
                // goes along with them.
                const u32 count = chunk.storedSize < kQvOldTextMaxBytes ? chunk.storedSize : kQvOldTextMaxBytes;
                if (const QvResult result = ReadData(chunk, list, bytes, count); QvFailed(result))
                    return result;
                value.SetFromChars_Legacy8(bytes, count);
                return kQvOK;
            });
        if (QvFailed(read))
            return read;
        return doc.ReadAscend(file);
    }
};

QvResult QvDocCWPatch::LoadFromStream(IQvFile* file)
{
    if (file == nullptr)
        return kQvErrInvalidParameter;
    // The file is read whole once and walked in memory.
    i64 size = 0;
    if (const QvResult result = file->GetSize(size); QvFailed(result))
        return result;
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxFileBytes)
        return kQvDocErrBadFile;
    std::vector<u8> bytes(static_cast<size_t>(size));
    if (const QvResult result = file->SetPosition(0, IQvFile::QvFILE_SEEK_START); QvFailed(result))
        return result;
    if (file->Read(bytes.data(), bytes.size()) != bytes.size())
        return kQvDocErrBadFile;
    QvMemoryFileStatic memory(bytes.data(), bytes.size());
    if (const QvResult result = memory.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false);
        QvFailed(result))
        return result;
    // The type is checked before the document is touched, so a file of another kind leaves the
    // current tone and texts in place.
    if (IFFTryFile(&memory, 0) != kQvFileTypeCWPatch)
        return kQvDocErrBadFile;
    u32 type = kQvFileTypeUnknown;
    if (const QvResult result = IFFLoadFromStream(&memory, &type); QvFailed(result))
        return result;
    SetFileType(type);
    // From here on the old contents are gone: a later failure leaves default records and no
    // metadata, not the previous tone.
    InitFilePatch();
    GetMetaDataObj().Clear();
    Reader reader{*this, &memory, size};
    if (const QvResult result = reader.Run(*GetReadContainer()); QvFailed(result)) {
        // Nothing of a damaged file stays behind.
        InitFilePatch();
        GetMetaDataObj().Clear();
        return result;
    }
    // Comes last because storing text through QvDoc::SetMetaData marks a document modified.
    SetModified(false);
    return kQvOK;
}

// --- Writing ---------------------------------------------------------------------------------

// Writes one older tone file's form; the first failure ends it.
struct QvDocCWPatch::Writer {
    QvDocCWPatch& doc;
    IQvFile* file;

    // record is a copy, so swapping it leaves the document's own values in host order. length may
    // be less than the record's size, and then only its leading bytes are written.
    template <typename Record>
    [[nodiscard]] QvResult WriteRecord(u32 id, Record record, u32 length)
    {
        if (doc.SwapsNumbers())
            SwapWords(record);
        return doc.WriteChunk(file, id, &record, length);
    }

    // Writes the parts in the order Reader::Run looks for them. A failure returns with containers
    // still open, so the output is then unfinished and not usable.
    [[nodiscard]] QvResult Run()
    {
        if (const QvResult result = doc.WriteDescend(file, kIdForm, kFormType); QvFailed(result))
            return result;
        if (const QvResult result = WriteRecord(kIdHead, doc.head, sizeof doc.head); QvFailed(result))
            return result;
        if (const QvResult result = WriteTone(); QvFailed(result))
            return result;
        if (const QvResult result = WriteTexts(); QvFailed(result))
            return result;
        return doc.WriteAscend(file);
    }

    [[nodiscard]] QvResult WriteTone()
    {
        if (const QvResult result = doc.WriteDescend(file, kIdList, kListTone); QvFailed(result))
            return result;
        if (const QvResult result = WriteRecord(kIdAmp, doc.amp, sizeof doc.amp); QvFailed(result))
            return result;
        if (const QvResult result = WriteRecord(kIdCab, doc.cab, sizeof doc.cab); QvFailed(result))
            return result;
        // The list an effect stands in matters on reading: Place accepts the gate and dynamics
        // only from this one.
        const _CWPA_EfxChunk* pre[] = {&doc.noiseGate, &doc.dynamics};
        if (const QvResult result = WriteEffects(kListPreEffects, pre); QvFailed(result))
            return result;
        const _CWPA_EfxChunk* post[] = {&doc.delay, &doc.modulation, &doc.reverb};
        if (const QvResult result = WriteEffects(kListPostEffects, post); QvFailed(result))
            return result;
        return doc.WriteAscend(file);
    }

    template <size_t N>
    [[nodiscard]] QvResult WriteEffects(u32 type, const _CWPA_EfxChunk* (&effects)[N])
    {
        if (const QvResult result = doc.WriteDescend(file, kIdList, type); QvFailed(result))
            return result;
        for (const _CWPA_EfxChunk* effect : effects) {
            // The length follows from the model, so changing a model without resetting its
            // parameters also changes which of them are saved.
            if (const QvResult result = WriteRecord(kIdEffect, *effect, EffectChunkBytes(effect->model));
                QvFailed(result))
                return result;
        }
        return doc.WriteAscend(file);
    }

    [[nodiscard]] QvResult WriteTexts()
    {
        // With no text set the list is left out, which ReadTexts accepts as absent.
        if (doc.GetSizeofInfoChunks() == 0)
            return kQvOK;
        return QvWriteTextList(doc, doc, file, kListTexts, kTextChunks,
                               [this](u32 id, const QvStringEx& value) { return doc.WriteIFFTextChunk(file, id, value); });
    }
};

QvResult QvDocCWPatch::SaveToStream(IQvFile* file)
{
    if (const QvResult result = BeginBigEndianSave(*this, file); QvFailed(result))
        return result;
    // The head value is set afresh, so one read from a loaded file is not carried into the saved
    // file.
    InitPatchHead();
    Writer writer{*this, file};
    return writer.Run();
}
