// Arbitrary bytes as a tone translated to a target of every class: the first
// byte picks the target, the rest is read as a tone file. A translation that
// fails leaves the tone as it was; one that succeeds for a product with a
// tone dump writes a dump of 7-bit data bytes. The sanitizers report
// everything else, a translation that never ends included.
#include "QvCWZRPatchTranslate.h"
#include "QvMemoryFile.h"
#include "support/QvToneSnapshot.h"

#include <cstdint>
#include <vector>

namespace {

struct Target {
    u32 product;
    u32 version;
};
constexpr Target kTargets[] = {
    {0x300, 0x02000000},    {0x30005, 0x01000000}, {0x30005, 0x02050000}, {0x3000A, 0x02100000},
    {0x30002, 0x02900000},  {0xC0001, 0},          {0x80001, 0x02540000}, {0x130001, 0x01000000},
    {0x130011, 0x01000000}, {0x80004, 0x02530000}, {0x80001, 0x02490000}, {0x30003, 0x02000000},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Target& target = kTargets[data[0] % std::size(kTargets)];
    QvMemoryFileStatic file(data + 1, size - 1);
    if (QvFailed(file.Open(true, 0, false, false)))
        return 0;
    QvDocPatch tone;
    if (QvFailed(tone.LoadFromStream(&file)))
        return 0;
    const std::string before = QvToneSnapshot(tone);
    const QvResult result = QvCWZRPatchTranslate::Translate(tone, target.product, target.version);
    if (QvFailed(result)) {
        if (QvToneSnapshot(tone) != before)
            __builtin_trap();
        return 0;
    }
    if (tone.GetPatchBufferLength() == 168) {
        std::vector<u8> dump(168);
        if (!tone.GetPatchBuffer(dump.data()))
            __builtin_trap();
        for (size_t k = 1; k + 1 < dump.size(); ++k) {
            if (dump[k] >= 0x80)
                __builtin_trap();
        }
    }
    return 0;
}
