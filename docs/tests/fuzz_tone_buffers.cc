// Arbitrary bytes as a tone dump of every dump product, as a J4 tone image,
// and as a J4 memory slot whose obsolete models are rewritten. A tone that
// loads from a dump writes a dump with F0 first, F7 last and only 7-bit bytes
// between, which reads back, and once written from a full tone reads back to
// the same dump; a J4 tone that loads writes its slot with the image twice. The sanitizers report everything else.
#include "QvDocPatch.h"
#include "QvVQNToneBuffer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kDumpProducts[] = {0x30002, 0x30003, 0x30005, 0x3000A, 0x80001, 0x80004, 0x8000E};

std::vector<u8> DumpOf(QvDocPatch& tone)
{
    std::vector<u8> dump(tone.GetPatchBufferLength());
    if (dump.size() != 168 || !tone.GetPatchBuffer(dump.data()))
        __builtin_trap();
    if (dump.front() != 0xF0 || dump.back() != 0xF7)
        __builtin_trap();
    for (size_t k = 1; k + 1 < dump.size(); ++k) {
        if (dump[k] >= 0x80)
            __builtin_trap();
    }
    return dump;
}

// The dump of the tone read from dump.
std::vector<u8> Reread(const std::vector<u8>& dump, const QvDocPatch& like)
{
    QvDocPatch tone(like.GetProductID(), like.GetProductVersion(), 3, kPatchInst0);
    if (QvFailed(tone.LoadFromBuffer(dump.data(), u32(dump.size()))))
        __builtin_trap();
    return DumpOf(tone);
}

void AsDump(const u8* data, u32 size, u32 product)
{
    QvDocPatch tone(product, QvVersion(0x02900000), 3, kPatchInst0);
    if (QvFailed(tone.LoadFromSysex(data, size)))
        return;
    // A setup's dump takes the bytes it lacks from the default image, which a
    // full tone then writes through the converters; from there the dump stays.
    const std::vector<u8> second = Reread(DumpOf(tone), tone);
    if (Reread(second, tone) != second)
        __builtin_trap();
}

void AsJ4Image(const u8* data, u32 size)
{
    QvDocPatch tone(0xC0000, QvVersion(0), 3, kPatchInst0);
    if (QvFailed(tone.LoadFromBuffer(data, size)))
        return;
    std::vector<u8> slot(tone.GetPatchBufferLength());
    if (slot.size() != kQvVQNSlotImageBytes || !tone.GetPatchBuffer(slot.data()) ||
        std::memcmp(slot.data(), slot.data() + kQvVQNToneBytes, kQvVQNToneBytes) != 0)
        __builtin_trap();
}

void AsJ4Slot(const u8* data, size_t size)
{
    std::vector<u8> slot(kQvVQNSlotImageBytes, 0);
    std::memcpy(slot.data(), data, size < slot.size() ? size : slot.size());
    const std::vector<u8> before = slot;
    const bool found = QvDocPatch::UpgradePatchModels(slot.data(), false);
    if (slot != before || QvDocPatch::UpgradePatchModels(slot.data(), true) != found)
        __builtin_trap();
    if (QvDocPatch::UpgradePatchModels(slot.data(), false))
        __builtin_trap();  // nothing obsolete is left
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    for (const u32 product : kDumpProducts)
        AsDump(data, u32(size), product);
    AsJ4Image(data, u32(size));
    AsJ4Slot(data, size);
    return 0;
}
