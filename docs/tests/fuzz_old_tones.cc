// Arbitrary bytes as an older tone file, as a librarian file, as a nibble
// dump of the oldest tone and as a tone document's stream. An older tone file
// that loads saves and loads back with the same records; a librarian file
// that loads gives every tone and entry field it counts. The sanitizers
// report everything else.
#include "QvClock.h"
#include "QvDocCWPatch.h"
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvDocSoundDiver.h"
#include "QvMemoryFile.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A read-only stream over bytes that outlive it.
struct Input {
    Input(const void* data, size_t size) : file(data, size)
    {
        if (QvFailed(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
            __builtin_trap();
    }
    QvMemoryFileStatic file;
};

std::vector<u8> Saved(QvDocCWPatch& doc)
{
    QvMemoryFile out;
    const void* data = nullptr;
    u64 size = 0;
    if (QvFailed(out.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        QvFailed(doc.SaveToStream(&out)) || QvFailed(out.GetData(data, size)))
        __builtin_trap();
    const u8* bytes = static_cast<const u8*>(data);
    return std::vector<u8>(bytes, bytes + size);
}

template <typename Record>
bool Same(const Record& a, const Record& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void LoadOlderTone(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvDocCWPatch doc;
    if (QvFailed(doc.LoadFromStream(&in.file)))
        return;
    const std::vector<u8> saved = Saved(doc);
    QvDocCWPatch again;
    Input back(saved.data(), saved.size());
    if (QvFailed(again.LoadFromStream(&back.file)))
        __builtin_trap();
    // A save writes each effect as long as its model needs and texts in
    // UTF-8, which a load cuts at 254 bytes: from the second load on the
    // records stay the same.
    if (!Same(again.GetAmp(), doc.GetAmp()) || !Same(again.GetCab(), doc.GetCab()))
        __builtin_trap();
    const std::vector<u8> resaved = Saved(again);
    QvDocCWPatch third;
    Input last(resaved.data(), resaved.size());
    if (QvFailed(third.LoadFromStream(&last.file)) || !Same(third.GetNoiseGate(), again.GetNoiseGate()) ||
        !Same(third.GetDynamics(), again.GetDynamics()) || !Same(third.GetDelay(), again.GetDelay()) ||
        !Same(third.GetModulation(), again.GetModulation()) || !Same(third.GetReverb(), again.GetReverb()))
        __builtin_trap();
}

void LoadLibrarian(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvDocSoundDiver librarian;
    if (QvFailed(librarian.LoadFromStream(&in.file)))
        return;
    for (u32 k = 0; k < librarian.GetNumKELPatches(); ++k) {
        if (librarian.GetKELPatch(k) == nullptr)
            __builtin_trap();
    }
    const u32 entries = librarian.GetNumEntriesOfType(QvDocSoundDiver::kKindDeviceTone, nullptr, 0);
    for (u32 k = 0; k < entries; ++k) {
        for (u8 field = 1; field < 4; ++field) {
            u32 length = 0;
            const u8* found =
                librarian.GetEntryDataByType(QvDocSoundDiver::kKindDeviceTone, nullptr, 0, k, field, length);
            // Reading every byte lets the sanitizers check the bounds.
            u32 sum = 0;
            for (u32 i = 0; found != nullptr && i < length; ++i)
                sum += found[i];
            static_cast<void>(sum);
        }
        u8 record[QvDocKELPatch::kPatchBytes] = {};
        static_cast<void>(librarian.GetKELPatchEntry(k, record));
    }
}

void LoadDump(const uint8_t* data, size_t size)
{
    // A copy of exactly size bytes, so a read past it is caught.
    std::vector<u8> dump(data, data + size);
    QvDocKELPatch tone;
    static_cast<void>(tone.LoadFromSysexBuffer(dump.data(), dump.size()));
    tone.InitPatchFX(false);
}

void LoadTone(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvDocPatch tone;
    static_cast<void>(tone.LoadFromStream(&in.file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Saves write the time: one pinned time makes two saves comparable.
    QvClock::PinCalendarTime(1700000000);
    LoadOlderTone(data, size);
    LoadLibrarian(data, size);
    LoadDump(data, size);
    LoadTone(data, size);
    return 0;
}
