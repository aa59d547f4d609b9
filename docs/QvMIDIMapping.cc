/*
 * Keeps a tone's MIDI mappings as an ordered list, finds the entry an event matches, and converts
 * the list to and from a big-endian body. A range stores its bounds as raw words, read as integers
 * or float bits according to its type. ToStream and FromStream use structs laid out like the file
 * and swap their words in place, and the range gives and takes those words unconverted, so types 2
 * and 16 survive a round trip. A short read or write sends the stream back to where it began.
 */
#include "QvMIDIMapping.h"

#include "QvArray.h"
#include "QvDocFileType.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// These reinterpret bits and do not convert: 1.0f becomes 0x3F800000, which is how a float bound
// fits in a u32 word.
u32 FloatBits(float value) { return std::bit_cast<u32>(value); }
float BitsFloat(u32 word) { return std::bit_cast<float>(word); }

// Truncation toward zero that stays defined for every float: saturates at the
// integer limits, NaN gives 0.
i32 TruncateToInt(float value)
{
    // NaN compares false with both limits below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(value))
        return 0;
    // 2147483648.0f is 2^31, one above the largest i32, which has no exact float form; hence >=
    // here. The lower limit, -2^31, is exact and still fits, so that test is a plain <.
    if (value >= 2147483648.0f)
        return std::numeric_limits<i32>::max();
    if (value < -2147483648.0f)
        return std::numeric_limits<i32>::min();
    return static_cast<i32>(value);
}

template <typename T>
T Clamp(T value, T low, T high)
{
    // An inverted range gives low for every value: Clamp(5, 8, 3) and Clamp(9, 8, 3) are both 8. A
    // NaN value fails all three comparisons and comes back unchanged.
    if (value < low || low > high)
        return low;
    return value > high ? high : value;
}

// A word as the body stores it (big-endian), in place: the bytes it was read
// as become its value, and back before writing.
void WordFromFile(u32& word) { word = QvFourCCFromBytes(reinterpret_cast<const u8*>(&word)); }

void WordToFile(u32& word)
{
    // The value is copied first, because the bytes are written over the word they come from.
    const u32 value = word;
    QvFourCCToBytes(value, reinterpret_cast<u8*>(&word));
}

// Where a read or write begins; a null stream is an invalid parameter.
QvResult StartPosition(IQvFile* file, i64& start)
{
    if (file == nullptr)
        return kQvErrInvalidParameter;
    return file->GetPosition(start);
}

// Sends the stream back to where a failed read or write began.
QvResult Restore(IQvFile* file, i64 position, QvResult code)
{
    // The seek's own result is dropped, so the caller sees the failure that led here.
    static_cast<void>(file->SetPosition(position, IQvFile::QvFILE_SEEK_START));
    return code;
}

// The body's head.
struct MappingHead {
    u32 magic;
    u32 version;
    u32 count;
    u32 reserved;  // written 0
};
// Head and record are read and written as raw memory, so padding or an added field would change
// the format; the assertions stop the build instead.
static_assert(sizeof(MappingHead) == QvMIDIMapping::kHeadBytes);

// One entry: template, three bound words, type, target words 0 to 3, a zero
// word, target words 4 to 19.
constexpr u32 kFirstTargetCount = 4;

struct MappingRecord {
    u8 messageTemplate[4];
    u32 minimum;
    u32 maximum;
    u32 third;
    u32 dataType;
    u32 firstTargets[kFirstTargetCount];
    u32 reserved;  // written 0
    u32 restTargets[QvMIDIMapEntry::kTargetWordCount - kFirstTargetCount];
};
// 4 template bytes, 4 words, 4 target words, the zero word and 16 target words: 4 + 16 + 16 + 4 +
// 64 = 104.
static_assert(sizeof(MappingRecord) == QvMIDIMapping::kRecordBytes);

// Converts every word of a head or record with convert (WordFromFile or
// WordToFile); the template bytes stay as they are.
template <typename Convert>
void ConvertWords(MappingHead& head, Convert convert)
{
    for (u32* word : {&head.magic, &head.version, &head.count, &head.reserved})
        convert(*word);
}

template <typename Convert>
void ConvertWords(MappingRecord& record, Convert convert)
{
    for (u32* word : {&record.minimum, &record.maximum, &record.third, &record.dataType, &record.reserved})
        convert(*word);
    for (u32& word : record.firstTargets)
        convert(word);
    for (u32& word : record.restTargets)
        convert(word);
}

// Hides the reserved word that splits the targets: w 3 is firstTargets[3] at byte 32 of the
// record, and w 4 is restTargets[0] at byte 40. Reading and writing both go through here, so they
// agree on the layout.
u32& TargetWord(MappingRecord& record, u32 w)
{
    return w < kFirstTargetCount ? record.firstTargets[w] : record.restTargets[w - kFirstTargetCount];
}

}  // namespace

// ---- QvValRange

QvValRange::QvValRange() { Set(0, 1, 0, 0, kTypeInteger); }

void QvValRange::Init(u32 type) { Set(0, 1, 0, 0, type); }

void QvValRange::Set(i32 minValue, i32 maxValue, i32 thirdValue, i32 value, u32 type)
{
    // The type must be set first, because SetValRanges chooses the form of the stored words by it.
    dataType = type;
    SetValRanges(minValue, maxValue, thirdValue);
    SetValue(value, false);
}

void QvValRange::Set(float minValue, float maxValue, float thirdValue, float value, u32 type)
{
    dataType = type;
    SetValRanges(minValue, maxValue, thirdValue);
    SetValue(value, false);
}

i32 QvValRange::SetValue(i32 value, bool limit)
{
    if (limit)
        value = RangeLimitVal(value);
    // Both forms are stored whatever the type is. The float form is rounded above 2^24: 16777217
    // is kept as 16777216.
    currentInt = value;
    currentFloat = static_cast<float>(value);
    return value;
}

float QvValRange::SetValue(float value, bool limit)
{
    // Limiting comes first, so both forms derive from the clamped value. On an integer range 0..5,
    // 3.9 is limited to 3.0 and stored as 3.0 and 3; without limit it is stored as 3.9 and 3.
    if (limit)
        value = RangeLimitVal(value);
    currentFloat = value;
    currentInt = TruncateToInt(value);
    return value;
}

i32 QvValRange::SetIValue(i32 value, bool limit) { return SetValue(value, limit); }

float QvValRange::SetFValue(float value, bool limit) { return SetValue(value, limit); }

void QvValRange::SetValRanges(i32 minValue, i32 maxValue)
{
    // The three-bound form overwrites third, so its raw word is saved and put back without passing
    // through a conversion.
    const u32 keptThird = third;
    SetValRanges(minValue, maxValue, 0);
    third = keptThird;
}

void QvValRange::SetValRanges(i32 minValue, i32 maxValue, i32 thirdValue)
{
    if (dataType != kTypeInteger) {
        minimum = FloatBits(static_cast<float>(minValue));
        maximum = FloatBits(static_cast<float>(maxValue));
        third = FloatBits(static_cast<float>(thirdValue));
    } else {
        minimum = u32(minValue);
        maximum = u32(maxValue);
        third = u32(thirdValue);
    }
}

void QvValRange::SetValRanges(float minValue, float maxValue, float thirdValue)
{
    // Only type 0 truncates: bounds of -1.5 and 3.9 are stored as -1 and 3.
    if (dataType == kTypeInteger) {
        minimum = u32(TruncateToInt(minValue));
        maximum = u32(TruncateToInt(maxValue));
        third = u32(TruncateToInt(thirdValue));
    } else {
        minimum = FloatBits(minValue);
        maximum = FloatBits(maxValue);
        third = FloatBits(thirdValue);
    }
}

void QvValRange::SetValRanges(float minValue, float maxValue)
{
    const u32 keptThird = third;
    SetValRanges(minValue, maxValue, 0.0f);
    third = keptThird;
}

// The argument only decides whether anything happens; the new type follows from the old one.
// Asking a type 2 range for type 0 therefore gives type 1, and asking again gives type 0.
void QvValRange::SetDataType(u32 type)
{
    if (type == dataType)
        return;
    if (dataType == kTypeInteger) {
        // The bounds are decoded before dataType changes, since afterwards the same words would be
        // read in the other form and SetValRanges would already have the new one to write.
        const i32 low = i32(minimum), high = i32(maximum), middle = i32(third);
        dataType = kTypeFloat;
        SetValRanges(low, high, middle);
        currentFloat = static_cast<float>(currentInt);
    } else if (dataType != kTypeFloat) {
        // Other types (2 and 16 in files) already hold float bits: only the
        // label changes.
        dataType = kTypeFloat;
    } else {
        // A range 0.5..2.9 at 1.7 becomes 0..2 at 1. The fractions are lost for good: converting
        // back gives 0.0..2.0 at 1.0, because that direction starts from the integers.
        const float low = BitsFloat(minimum), high = BitsFloat(maximum), middle = BitsFloat(third);
        dataType = kTypeInteger;
        SetValRanges(low, high, middle);
        currentInt = TruncateToInt(currentFloat);
    }
}

float QvValRange::RangeLimitVal(float value) const
{
    // On an integer range the comparison is made after truncation, so within 0..5 a value of 7.9
    // gives 5.0 and 3.9 gives 3.0.
    if (dataType == kTypeInteger)
        return static_cast<float>(Clamp(TruncateToInt(value), i32(minimum), i32(maximum)));
    return Clamp(value, BitsFloat(minimum), BitsFloat(maximum));
}

i32 QvValRange::RangeLimitVal(i32 value) const
{
    // Clamped in float and truncated afterwards: 3 limited to 0.5..2.5 becomes 2.5 and is returned
    // as 2.
    if (dataType != kTypeInteger)
        return TruncateToInt(Clamp(static_cast<float>(value), BitsFloat(minimum), BitsFloat(maximum)));
    return Clamp(value, i32(minimum), i32(maximum));
}

float QvValRange::GetCurValFloat() const
{
    // The type picks the form that counts. An integer range holding 2.7 from an unlimited SetValue
    // answers 2.0 here, not 2.7.
    return dataType != kTypeInteger ? currentFloat : static_cast<float>(currentInt);
}

float QvValRange::CurFValue() const { return GetCurValFloat(); }

i32 QvValRange::GetCurValInt() const { return dataType != kTypeInteger ? TruncateToInt(currentFloat) : currentInt; }

i32 QvValRange::CurIValue() const { return GetCurValInt(); }

float QvValRange::GetMinValFloat() const { return MinimumAsFloat(); }

i32 QvValRange::GetMinValInt() const
{
    return dataType != kTypeInteger ? TruncateToInt(BitsFloat(minimum)) : i32(minimum);
}

float QvValRange::GetMaxValFloat() const { return MaximumAsFloat(); }

i32 QvValRange::GetMaxValInt() const
{
    return dataType != kTypeInteger ? TruncateToInt(BitsFloat(maximum)) : i32(maximum);
}

bool QvValRange::IsEqualVal(i32 value) const
{
    if (dataType != kTypeInteger)
        return currentFloat == static_cast<float>(value);
    return currentInt == value;
}

bool QvValRange::IsEqualVal(float value) const
{
    if (dataType != kTypeInteger)
        return currentFloat == value;
    // Truncated before comparing, so on an integer range 3.9 equals a current value of 3.
    return TruncateToInt(value) == currentInt;
}

bool QvValRange::IsNewSel(i32 value, bool checkRange) const
{
    if (IsEqualVal(value))
        return false;
    // Without checkRange, a differing value counts as new even outside the bounds.
    return !checkRange || IsInRange(value);
}

bool QvValRange::IsNewSel(float value, bool checkRange) const
{
    if (IsEqualVal(value))
        return false;
    return !checkRange || IsInRange(value);
}

bool QvValRange::IsInRange() const
{
    return dataType != kTypeInteger ? IsInRange(currentFloat) : IsInRange(currentInt);
}

bool QvValRange::IsInRange(i32 value) const
{
    if (dataType != kTypeInteger) {
        // Compared in float so that fractional bounds keep their meaning: 0.5..2.5 holds 1 and 2,
        // but not 0 or 3.
        const float asFloat = static_cast<float>(value);
        return BitsFloat(minimum) <= asFloat && asFloat <= BitsFloat(maximum);
    }
    return i32(minimum) <= value && value <= i32(maximum);
}

bool QvValRange::IsInRange(float value) const
{
    if (dataType == kTypeInteger) {
        // Truncation toward zero widens both ends: in 0..5, both 5.9 and -0.9 count as inside.
        const i32 truncated = TruncateToInt(value);
        return i32(minimum) <= truncated && truncated <= i32(maximum);
    }
    // NaN fails these comparisons and is out of range.
    return BitsFloat(minimum) <= value && value <= BitsFloat(maximum);
}

// Bypasses SetValRanges, which would convert the words. The current value is zeroed because a
// record holds none, and 0 may lie outside the new bounds.
void QvValRange::SetStoredWords(u32 type, u32 minimumWord, u32 maximumWord, u32 thirdWord)
{
    dataType = type;
    minimum = minimumWord;
    maximum = maximumWord;
    third = thirdWord;
    currentInt = 0;
    currentFloat = 0.0f;
}

float QvValRange::MinimumAsFloat() const
{
    return dataType != kTypeInteger ? BitsFloat(minimum) : static_cast<float>(i32(minimum));
}

float QvValRange::MaximumAsFloat() const
{
    return dataType != kTypeInteger ? BitsFloat(maximum) : static_cast<float>(i32(maximum));
}

// ---- QvMIDIMapEntry

void QvMIDIMapEntry::Clear() { *this = QvMIDIMapEntry(); }

// ---- QvMIDIMapping

struct QvMIDIMapping::IMPL {
    QvArray<QvMIDIMapEntry> entries{8, 8};
};

QvMIDIMapping::QvMIDIMapping() : impl(std::make_unique<IMPL>()) {}

// Copies the list itself, so the two mappings share nothing. As the copy operations are declared,
// the class has no implicit move: a temporary is copied too, and impl is never left null.
QvMIDIMapping::QvMIDIMapping(const QvMIDIMapping& other) : impl(std::make_unique<IMPL>(*other.impl)) {}

QvMIDIMapping& QvMIDIMapping::operator=(const QvMIDIMapping& other)
{
    if (this != &other)
        impl->entries = other.impl->entries;
    return *this;
}

QvMIDIMapping::~QvMIDIMapping() = default;

u32 QvMIDIMapping::GetNumMappings() const { return impl->entries.GetCount(); }

QvMIDIMapEntry* QvMIDIMapping::GetMapping(u32 index)
{
    return index < impl->entries.GetCount() ? impl->entries.Get(index) : nullptr;
}

const QvMIDIMapEntry* QvMIDIMapping::GetMapping(u32 index) const
{
    return index < impl->entries.GetCount() ? impl->entries.Get(index) : nullptr;
}

QvResult QvMIDIMapping::AddMapping(const QvMIDIMapEntry& entry)
{
    // The array's failure to grow arrives as a thrown int and is turned into a result code here.
    try {
        impl->entries.Append(entry);
    } catch (int) {
        return kQvErrOutOfMemory;
    }
    return kQvOK;
}

QvResult QvMIDIMapping::DeleteMapping(const QvMIDIMapEntry* entry)
{
    for (u32 i = 0; i < impl->entries.GetCount(); ++i) {
        // Compares addresses, not contents: an equal copy held elsewhere is not found, so entry
        // must come from this list's GetMapping.
        if (impl->entries.Get(i) == entry)
            return DeleteMapping(i);
    }
    return kQvErrMappingNotFound;
}

QvResult QvMIDIMapping::DeleteMapping(u32 index)
{
    return impl->entries.Delete(index) ? kQvOK : kQvErrMappingNotFound;
}

QvResult QvMIDIMapping::ClearAll()
{
    impl->entries.Clear();
    return kQvOK;
}

QvResult QvMIDIMapping::ClearTone(u32 tone)
{
    // Runs from the end because a deletion moves later entries down: with tones 5, 5, 7, a forward
    // walk clearing 5 would step over the second one. i is tested before it is decremented, so an
    // empty list does not wrap.
    for (u32 i = impl->entries.GetCount(); i-- > 0;) {
        if (impl->entries.Get(i)->GetTone() == tone)
            impl->entries.Delete(i);
    }
    return kQvOK;
}

QvResult QvMIDIMapping::SetTone(u32 tone, u32 sourceTone, const QvMIDIMapping* source)
{
    // Copies are taken first, so a source that is this list (even with tone
    // equal to sourceTone) is read before it changes.
    QvArray<QvMIDIMapEntry> copies(8, 8);
    if (source != nullptr) {
        try {
            for (u32 i = 0; i < source->impl->entries.GetCount(); ++i) {
                const QvMIDIMapEntry* entry = source->impl->entries.Get(i);
                if (entry->GetTone() == sourceTone) {
                    copies.Append(*entry);
                    // Renumbers the copy only; the source's entry keeps its tone.
                    copies.Get(copies.GetCount() - 1)->SetTone(tone);
                }
            }
        } catch (int) {
            // Returns before anything is cleared, so this list is still unchanged.
            return kQvErrOutOfMemory;
        }
    }
    // Comes before the null test, so a null source clears the tone as well.
    static_cast<void>(ClearTone(tone));
    if (source == nullptr)
        return kQvErrInvalidParameter;
    // The copies go to the end of the list in source order, which matters to CheckEvent, where the
    // first match wins.
    for (u32 i = 0; i < copies.GetCount(); ++i) {
        const QvResult added = AddMapping(*copies.Get(i));
        if (QvFailed(added))
            return added;
    }
    return kQvOK;
}

i32 QvMIDIMapping::CheckEvent(const _QvMIDIEvent& event, u32 start) const
{
    // Masks off the channel: 0x90 and 0x93 are both kind 0x90, so a note on matches on any
    // channel.
    const u8 kind = event.status & 0xF0;
    for (u32 i = start; i < impl->entries.GetCount(); ++i) {
        const QvMIDIMapEntry* entry = impl->entries.Get(i);
        if ((entry->messageTemplate[0] & 0xF0) != kind)
            continue;
        switch (kind) {
        case 0x80:  // note off
        case 0x90:  // note on
        case 0xB0:  // control change
            // Only the first data byte is compared; template bytes 2 and 3 take no part. To find
            // further matches, a caller can go on from the returned index plus 1.
            if (event.data1 == entry->messageTemplate[1])
                return i32(i);
            break;
        case 0xE0:  // pitch bend
            return i32(i);
        default:
            break;
        }
    }
    return -1;
}

QvResult QvMIDIMapping::ToStream(IQvFile* file) const
{
    i64 start = 0;
    if (const QvResult where = StartPosition(file, start); QvFailed(where))
        return where;

    // Filled with plain values, then swapped as a whole just before writing; the list itself is
    // never touched.
    MappingHead head{kMagic, kVersionWritten, impl->entries.GetCount(), 0};
    ConvertWords(head, WordToFile);
    if (file->Write(&head, sizeof head) != sizeof head)
        return Restore(file, start, kQvFileErrWrite);

    for (u32 i = 0; i < impl->entries.GetCount(); ++i) {
        const QvMIDIMapEntry& entry = *impl->entries.Get(i);
        // Zeroed so that the reserved word is written as 0.
        MappingRecord record{};
        std::memcpy(record.messageTemplate, entry.messageTemplate, sizeof record.messageTemplate);
        record.minimum = entry.range.GetMinimumWord();
        record.maximum = entry.range.GetMaximumWord();
        record.third = entry.range.GetThirdWord();
        record.dataType = entry.range.GetDataType();
        for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w)
            TargetWord(record, w) = entry.targetWords[w];
        ConvertWords(record, WordToFile);
        if (file->Write(&record, sizeof record) != sizeof record)
            return Restore(file, start, kQvFileErrWrite);
    }
    return kQvOK;
}

QvResult QvMIDIMapping::FromStream(IQvFile* file)
{
    // Emptied before the stream is looked at, so a null stream or a bad head also leaves an empty
    // list.
    impl->entries.Clear();
    i64 start = 0;
    if (const QvResult where = StartPosition(file, start); QvFailed(where))
        return where;

    MappingHead head{};
    if (file->Read(&head, sizeof head) != sizeof head)
        return Restore(file, start, kQvFileErrRead);
    // The words must be converted before magic, version or count is compared or used.
    ConvertWords(head, WordFromFile);
    if (head.magic != kMagic)
        return Restore(file, start, kQvDocErrBadFile);
    // The stream stays just after the head here. Every version other than 1 is read in the record
    // layout.
    if (head.version == kVersionWithoutRecords)
        return kQvOK;

    // The count comes from the file: records are read one at a time, so a
    // count beyond the data ends in a short read, never in a large allocation.
    for (u32 i = 0; i < head.count; ++i) {
        MappingRecord record{};
        if (file->Read(&record, sizeof record) != sizeof record)
            return Restore(file, start, kQvFileErrRead);
        ConvertWords(record, WordFromFile);
        QvMIDIMapEntry entry;
        // Template bytes are copied in file order; ConvertWords does not swap them, as they are
        // single bytes and not a word.
        std::memcpy(entry.messageTemplate, record.messageTemplate, sizeof entry.messageTemplate);
        entry.range.SetStoredWords(record.dataType, record.minimum, record.maximum, record.third);
        for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w)
            entry.targetWords[w] = TargetWord(record, w);
        const QvResult added = AddMapping(entry);
        // Entries added before the failure stay in the list, although the stream goes back to the
        // start.
        if (QvFailed(added))
            return Restore(file, start, added);
    }
    return kQvOK;
}
