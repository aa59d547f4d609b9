// The MIDI control mappings a tone carries: QvValRange (an integer or float
// value range), QvMIDIMapEntry (a message pattern, a range and 20 target words)
// and QvMIDIMapping (the tone's list of entries, serialised as the body of the
// tone file's "MIDM" chunk). A tone document owns its QvMIDIMapping; the
// updater only carries mappings through, so reading, copying and writing keep
// every stored word, and only the range operations convert. No locking: one
// thread at a time, like the tone that owns it.
#pragma once

#include "IQvSerializable.h"
#include "QvBitwiseMovable.h"
#include "QvMidiEvent.h"
#include "QvTypes.h"

#include <memory>

// The data of a value range. The bound words hold integers for type 0 and
// float bits for any other type (1, and 2 and 16 that occur in files, kept as
// stored).
struct _Qv_VALRANGE {
    u32 dataType = 0;
    u32 minimum = 0;
    u32 maximum = 1;
    u32 third = 0;
    i32 currentInt = 0;
    float currentFloat = 0.0f;  // always set together with currentInt
};

// An integer (type 0) or float (any other type) range with a current value;
// every operation takes a range of a type other than 0 as float. They never
// fail. Float values are turned into integers by truncation toward zero,
// saturating at the integer limits (NaN gives 0).
class QvValRange : private _Qv_VALRANGE {
public:
    static constexpr u32 kTypeInteger = 0;
    static constexpr u32 kTypeFloat = 1;

    // Integer type, 0..1, third 0, value 0.
    QvValRange();
    // Copies keep the type word, the bound words and both current values.
    QvValRange(const QvValRange&) = default;
    QvValRange& operator=(const QvValRange&) = default;
    virtual ~QvValRange() = default;

    // Set(0, 1, 0, 0, type).
    virtual void Init(u32 type);
    // Stores the type, then the bounds by SetValRanges of the same form, then
    // the value by SetValue of the same form without limiting.
    virtual void Set(i32 minValue, i32 maxValue, i32 thirdValue, i32 value, u32 type);
    virtual void Set(float minValue, float maxValue, float thirdValue, float value, u32 type);

    // Both current forms from one value, first clamped by RangeLimitVal when
    // limit is set; returns the value stored.
    virtual i32 SetValue(i32 value, bool limit);
    virtual float SetValue(float value, bool limit);
    virtual i32 SetIValue(i32 value, bool limit);
    virtual float SetFValue(float value, bool limit);

    // Bounds are stored as float bits unless the type is 0, as integers
    // (float bounds truncated) when it is. The two-bound forms keep the third
    // value.
    virtual void SetValRanges(i32 minValue, i32 maxValue);
    virtual void SetValRanges(i32 minValue, i32 maxValue, i32 thirdValue);
    virtual void SetValRanges(float minValue, float maxValue, float thirdValue);
    virtual void SetValRanges(float minValue, float maxValue);

    // Nothing when equal to the current type; otherwise a type 0 range becomes
    // type 1 (bounds and value converted to float), a type 2 or 16 range is
    // relabelled type 1 keeping its words, and a type 1 range becomes type 0
    // (bounds and value truncated).
    virtual void SetDataType(u32 type);

    // The value clamped into [minimum, maximum]; the minimum when the value is
    // below it or the minimum is above the maximum. Both forms compute in float
    // unless the type is 0, in integers (a float value truncated) when it is.
    virtual float RangeLimitVal(float value) const;
    virtual i32 RangeLimitVal(i32 value) const;

    // Read the float form when the type is not 0, the integer form otherwise.
    virtual float GetCurValFloat() const;
    virtual float CurFValue() const;
    virtual i32 GetCurValInt() const;
    virtual i32 CurIValue() const;
    virtual float GetMinValFloat() const;
    virtual i32 GetMinValInt() const;
    virtual float GetMaxValFloat() const;
    virtual i32 GetMaxValInt() const;

    // With the current float when the type is not 0, else the current integer.
    virtual bool IsEqualVal(i32 value) const;
    // With the current float when the type is not 0, else truncated with the current integer.
    virtual bool IsEqualVal(float value) const;
    // False when IsEqualVal(value); otherwise !checkRange or IsInRange(value).
    virtual bool IsNewSel(i32 value, bool checkRange) const;
    virtual bool IsNewSel(float value, bool checkRange) const;
    // The current value (float unless the type is 0) tested by the matching form.
    virtual bool IsInRange() const;
    // minimum <= value <= maximum, in float unless the type is 0.
    virtual bool IsInRange(i32 value) const;
    // minimum <= value <= maximum, in integers (value truncated) when the type is 0.
    virtual bool IsInRange(float value) const;

    // The type and bound words as stored, for serialisation.
    u32 GetDataType() const { return dataType; }
    u32 GetMinimumWord() const { return minimum; }
    u32 GetMaximumWord() const { return maximum; }
    u32 GetThirdWord() const { return third; }
    // Takes the type and bound words as a file stores them, unconverted; the
    // current value becomes 0.
    void SetStoredWords(u32 type, u32 minimumWord, u32 maximumWord, u32 thirdWord);

private:
    float MinimumAsFloat() const;
    float MaximumAsFloat() const;
};

// One mapping: the message it answers, its range and the words saying what it
// controls. Word 3 of the target words is the number of the tone it belongs to.
struct QvMIDIMapEntry {
    static constexpr u32 kTargetWordCount = 20;
    static constexpr u32 kToneWord = 3;

    // Everything 0, the range reset to integer 0..1.
    QvMIDIMapEntry() = default;
    void Clear();

    u32 GetTone() const { return targetWords[kToneWord]; }
    void SetTone(u32 tone) { targetWords[kToneWord] = tone; }

    // Status (the kind in the high nibble; the channel is not compared), data
    // byte 1 (note or controller), data byte 2, one more byte carried through.
    u8 messageTemplate[4] = {};
    QvValRange range;
    u32 targetWords[kTargetWordCount] = {};
};
// Nothing in an entry points into the entry itself.
template <>
inline constexpr bool QvIsBitwiseMovable<QvMIDIMapEntry> = true;

// DeleteMapping of an entry or index that is not in the list.
constexpr QvResult kQvErrMappingNotFound = QvFailureCode(0x80000008u);

// A tone's list of mappings, in order. Copies copy the whole list; assigning a
// list to itself changes nothing.
class QvMIDIMapping : public IQvSerializable {
public:
    // The "MIDM" body: a 16-byte head ("QvME", version, entry count, 0), then
    // one 104-byte record per entry; every word big-endian.
    static constexpr u32 kMagic = QvFourCC("QvME");
    static constexpr u32 kVersionWritten = 2;
    static constexpr u32 kVersionWithoutRecords = 1;
    static constexpr u32 kHeadBytes = 16;
    static constexpr u32 kRecordBytes = 104;

    QvMIDIMapping();
    QvMIDIMapping(const QvMIDIMapping& other);
    QvMIDIMapping& operator=(const QvMIDIMapping& other);
    ~QvMIDIMapping() override;

    u32 GetNumMappings() const;
    // Null when the index is out of range. Valid until the list changes.
    QvMIDIMapEntry* GetMapping(u32 index);
    const QvMIDIMapEntry* GetMapping(u32 index) const;

    // Appends a copy; kQvErrOutOfMemory when the list cannot grow.
    [[nodiscard]] QvResult AddMapping(const QvMIDIMapEntry& entry);
    // Removes the entry at that address, or at that index;
    // kQvErrMappingNotFound when it is not in the list.
    [[nodiscard]] QvResult DeleteMapping(const QvMIDIMapEntry* entry);
    [[nodiscard]] QvResult DeleteMapping(u32 index);
    // Empty the list, or remove every entry of one tone; both answer kQvOK.
    [[nodiscard]] QvResult ClearAll();
    [[nodiscard]] QvResult ClearTone(u32 tone);
    // Replaces the entries of tone by copies of the source's entries of
    // sourceTone, renumbered to tone. A null source clears tone and answers
    // kQvErrInvalidParameter. The source may be this list.
    [[nodiscard]] QvResult SetTone(u32 tone, u32 sourceTone, const QvMIDIMapping* source);

    // Index of the first entry at or after start that the event matches, -1
    // when none: the same kind (status high nibble) and, for note off, note on
    // and control change, the same first data byte; pitch bend matches on
    // the kind alone; other kinds never match.
    i32 CheckEvent(const _QvMIDIEvent& event, u32 start) const;

    // Null stream: kQvErrInvalidParameter. A short write answers
    // kQvFileErrWrite with the position restored.
    [[nodiscard]] QvResult ToStream(IQvFile* file) const override;
    // Empties the list, then reads a body. Give it a window on the chunk, so
    // a count beyond the chunk ends in a short read. Null stream:
    // kQvErrInvalidParameter; a short head or record: kQvFileErrRead (entries
    // read so far stay); a head without "QvME": kQvDocErrBadFile; both with the
    // position restored. Version 1 is an empty list and reads nothing more.
    [[nodiscard]] QvResult FromStream(IQvFile* file) override;

private:
    struct IMPL;
    std::unique_ptr<IMPL> impl;
};
