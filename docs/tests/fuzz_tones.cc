// Arbitrary bytes as a tone file, as a MIDI mapping body and as a bundle.
// A tone that loads saves and loads back, and saves the same bytes again; a
// mapping body that reads writes a body that reads back and writes the same
// bytes; a bundle that loads has every tone built, saves, and loads back with
// the same banks and slot counts. The sanitizers report everything else.
#include "QvClock.h"
#include "QvDocFileType.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvMIDIMapping.h"
#include "QvMemoryFile.h"

#include <cstdint>
#include <vector>

namespace {

// The bytes a stream written from position 0 holds; traps when they cannot
// be had, since a memory stream always has them.
std::vector<u8> Contents(QvMemoryFile& file)
{
    const void* data = nullptr;
    u64 size = 0;
    if (QvFailed(file.GetData(data, size)))
        __builtin_trap();
    const u8* bytes = static_cast<const u8*>(data);
    return std::vector<u8>(bytes, bytes + size);
}

// A memory stream open for writing, empty.
struct Output {
    Output()
    {
        if (QvFailed(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)))
            __builtin_trap();
    }
    QvMemoryFile file;
};

// A read-only stream over bytes that outlive it.
struct Input {
    Input(const void* data, size_t size) : file(data, size)
    {
        if (QvFailed(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
            __builtin_trap();
    }
    QvMemoryFileStatic file;
};

std::vector<u8> SavedTone(QvDocPatch& tone)
{
    Output out;
    if (QvFailed(tone.SaveToStream(&out.file)))
        __builtin_trap();
    return Contents(out.file);
}

void LoadTone(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvDocPatch tone;
    if (QvFailed(tone.LoadFromStream(&in.file)))
        return;
    const std::vector<u8> saved = SavedTone(tone);
    QvDocPatch again;
    Input back(saved.data(), saved.size());
    if (QvFailed(again.LoadFromStream(&back.file)) || SavedTone(again) != saved)
        __builtin_trap();
}

std::vector<u8> WrittenMapping(const QvMIDIMapping& mapping)
{
    Output out;
    if (QvFailed(mapping.ToStream(&out.file)))
        __builtin_trap();
    return Contents(out.file);
}

void ReadMapping(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvMIDIMapping mapping;
    if (QvFailed(mapping.FromStream(&in.file)))
        return;
    const std::vector<u8> written = WrittenMapping(mapping);
    QvMIDIMapping again;
    Input back(written.data(), written.size());
    if (QvFailed(again.FromStream(&back.file)) || again.GetNumMappings() != mapping.GetNumMappings() ||
        WrittenMapping(again) != written)
        __builtin_trap();
}

void LoadBundle(const uint8_t* data, size_t size)
{
    Input in(data, size);
    QvDocPatchLib bundle;
    if (QvFailed(bundle.LoadFromStream(&in.file)))
        return;
    for (u32 bank = 0; bank < bundle.GetNumBanks(); ++bank) {
        for (u32 slot = 0; slot < bundle.GetNumPatchesInBank(bank); ++slot)
            static_cast<void>(bundle.GetPatchPtr(bank, slot, 0));
    }
    Output out;
    const QvResult saved = bundle.SaveToStream(&out.file);
    if (bundle.GetFileType() == kQvFileTypePatchCollection) {
        if (saved != kQvDocErrCannotWrite)
            __builtin_trap();
        return;
    }
    if (QvFailed(saved))
        __builtin_trap();
    const std::vector<u8> bytes = Contents(out.file);
    QvDocPatchLib again;
    Input back(bytes.data(), bytes.size());
    if (QvFailed(again.LoadFromStream(&back.file)) || again.GetNumBanks() != bundle.GetNumBanks())
        __builtin_trap();
    for (u32 bank = 0; bank < bundle.GetNumBanks(); ++bank) {
        if (again.GetNumPatchesInBank(bank) != bundle.GetNumPatchesInBank(bank))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Saves write the time: one pinned time makes two saves comparable.
    QvClock::PinCalendarTime(1700000000);
    LoadTone(data, size);
    ReadMapping(data, size);
    LoadBundle(data, size);
    return 0;
}
