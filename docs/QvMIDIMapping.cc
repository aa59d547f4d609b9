#include "QvMIDIMapping.h"

#include "QvArray.h"
#include "QvDocFileType.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

u32 FloatBits(float value) { return std::bit_cast<u32>(value); }
float BitsFloat(u32 word) { return std::bit_cast<float>(word); }

// Truncation toward zero that stays defined for every float: saturates at the
// integer limits, NaN gives 0.
i32 TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<i32>::max();
    if (value < -2147483648.0f)
        return std::numeric_limits<i32>::min();
    return static_cast<i32>(value);
}

template <typename T>
T Clamp(T value, T low, T high)
{
    if (value < low || low > high)
        return low;
    return value > high ? high : value;
}

u32 GetWord(const u8* bytes)
{
    return (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
}

void PutWord(u8* bytes, u32 word) { QvFourCCToBytes(word, bytes); }

// Sends the stream back to where a failed read or write began.
QvResult Restore(IQvFile* file, i64 position, QvResult code)
{
    static_cast<void>(file->SetPosition(position, IQvFile::QvFILE_SEEK_START));
    return code;
}

// Record layout: template, three bound words, type, target words 0 to 3, a
// zero word, target words 4 to 19.
constexpr u32 kBoundsOffset = 4;
constexpr u32 kTypeOffset = 16;
constexpr u32 kFirstTargetsOffset = 20;
constexpr u32 kFirstTargetCount = 4;
constexpr u32 kRestTargetsOffset = 40;

constexpr u32 TargetWordOffset(u32 w)
{
    return w < kFirstTargetCount ? kFirstTargetsOffset + 4 * w : kRestTargetsOffset + 4 * (w - kFirstTargetCount);
}

}  // namespace

// ---- QvValRange

QvValRange::QvValRange() { Set(0, 1, 0, 0, kTypeInteger); }

void QvValRange::Init(u32 type) { Set(0, 1, 0, 0, type); }

void QvValRange::Set(i32 minValue, i32 maxValue, i32 thirdValue, i32 value, u32 type)
{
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
    currentInt = value;
    currentFloat = static_cast<float>(value);
    return value;
}

float QvValRange::SetValue(float value, bool limit)
{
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
    if (dataType != kTypeFloat) {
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

void QvValRange::SetDataType(u32 type)
{
    if (type == dataType)
        return;
    if (dataType != kTypeFloat) {
        const i32 low = i32(minimum), high = i32(maximum), middle = i32(third);
        dataType = kTypeFloat;
        SetValRanges(low, high, middle);
        currentFloat = static_cast<float>(currentInt);
    } else {
        const float low = BitsFloat(minimum), high = BitsFloat(maximum), middle = BitsFloat(third);
        dataType = kTypeInteger;
        SetValRanges(low, high, middle);
        currentInt = TruncateToInt(currentFloat);
    }
}

float QvValRange::RangeLimitVal(float value) const
{
    if (dataType != kTypeFloat)
        return static_cast<float>(Clamp(TruncateToInt(value), i32(minimum), i32(maximum)));
    return Clamp(value, BitsFloat(minimum), BitsFloat(maximum));
}

i32 QvValRange::RangeLimitVal(i32 value) const
{
    if (dataType != kTypeInteger)
        return TruncateToInt(Clamp(static_cast<float>(value), BitsFloat(minimum), BitsFloat(maximum)));
    return Clamp(value, i32(minimum), i32(maximum));
}

float QvValRange::GetCurValFloat() const
{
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
    if (dataType == kTypeFloat)
        return currentFloat == value;
    return TruncateToInt(value) == currentInt;
}

bool QvValRange::IsNewSel(i32 value, bool checkRange) const
{
    if (IsEqualVal(value))
        return false;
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
        const float asFloat = static_cast<float>(value);
        return BitsFloat(minimum) <= asFloat && asFloat <= BitsFloat(maximum);
    }
    return i32(minimum) <= value && value <= i32(maximum);
}

bool QvValRange::IsInRange(float value) const
{
    if (dataType != kTypeFloat) {
        const i32 truncated = TruncateToInt(value);
        return i32(minimum) <= truncated && truncated <= i32(maximum);
    }
    return BitsFloat(minimum) <= value && value <= BitsFloat(maximum);
}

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
                    copies.Get(copies.GetCount() - 1)->SetTone(tone);
                }
            }
        } catch (int) {
            return kQvErrOutOfMemory;
        }
    }
    static_cast<void>(ClearTone(tone));
    if (source == nullptr)
        return kQvErrInvalidParameter;
    for (u32 i = 0; i < copies.GetCount(); ++i) {
        const QvResult added = AddMapping(*copies.Get(i));
        if (QvFailed(added))
            return added;
    }
    return kQvOK;
}

i32 QvMIDIMapping::CheckEvent(const _QvMIDIEvent& event, u32 start) const
{
    const u8 kind = event.status & 0xF0;
    for (u32 i = start; i < impl->entries.GetCount(); ++i) {
        const QvMIDIMapEntry* entry = impl->entries.Get(i);
        if ((entry->messageTemplate[0] & 0xF0) != kind)
            continue;
        switch (kind) {
        case 0x80:  // note off
        case 0x90:  // note on
        case 0xB0:  // control change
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
    if (file == nullptr)
        return kQvErrInvalidParameter;
    i64 start = 0;
    const QvResult where = file->GetPosition(start);
    if (QvFailed(where))
        return where;

    u8 head[kHeadBytes] = {};
    PutWord(head, kMagic);
    PutWord(head + 4, kVersionWritten);
    PutWord(head + 8, impl->entries.GetCount());
    if (file->Write(head, sizeof head) != sizeof head)
        return Restore(file, start, kQvFileErrWrite);

    for (u32 i = 0; i < impl->entries.GetCount(); ++i) {
        const QvMIDIMapEntry& entry = *impl->entries.Get(i);
        u8 record[kRecordBytes] = {};
        std::memcpy(record, entry.messageTemplate, sizeof entry.messageTemplate);
        PutWord(record + kBoundsOffset, entry.range.GetMinimumWord());
        PutWord(record + kBoundsOffset + 4, entry.range.GetMaximumWord());
        PutWord(record + kBoundsOffset + 8, entry.range.GetThirdWord());
        PutWord(record + kTypeOffset, entry.range.GetDataType());
        for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w)
            PutWord(record + TargetWordOffset(w), entry.targetWords[w]);
        if (file->Write(record, sizeof record) != sizeof record)
            return Restore(file, start, kQvFileErrWrite);
    }
    return kQvOK;
}

QvResult QvMIDIMapping::FromStream(IQvFile* file)
{
    impl->entries.Clear();
    if (file == nullptr)
        return kQvErrInvalidParameter;
    i64 start = 0;
    const QvResult where = file->GetPosition(start);
    if (QvFailed(where))
        return where;

    u8 head[kHeadBytes] = {};
    if (file->Read(head, sizeof head) != sizeof head)
        return Restore(file, start, kQvFileErrRead);
    if (GetWord(head) != kMagic)
        return Restore(file, start, kQvDocErrBadFile);
    if (GetWord(head + 4) == kVersionWithoutRecords)
        return kQvOK;

    // The count comes from the file: records are read one at a time, so a
    // count beyond the data ends in a short read, never in a large allocation.
    const u32 count = GetWord(head + 8);
    for (u32 i = 0; i < count; ++i) {
        u8 record[kRecordBytes];
        if (file->Read(record, sizeof record) != sizeof record)
            return Restore(file, start, kQvFileErrRead);
        QvMIDIMapEntry entry;
        std::memcpy(entry.messageTemplate, record, sizeof entry.messageTemplate);
        entry.range.SetStoredWords(GetWord(record + kTypeOffset), GetWord(record + kBoundsOffset),
                                   GetWord(record + kBoundsOffset + 4), GetWord(record + kBoundsOffset + 8));
        for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w)
            entry.targetWords[w] = GetWord(record + TargetWordOffset(w));
        const QvResult added = AddMapping(entry);
        if (QvFailed(added))
            return Restore(file, start, added);
    }
    return kQvOK;
}
