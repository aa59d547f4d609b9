// Fuzz target: any bytes as the text of a text cell: the first byte picks the
// alignment and the second the character limit, the rest is the text, laid
// out in a narrow cell of a memory context and searched with qv_strchrs.
#include "ZVMemoryDrawContextCG.h"
#include "ZVTextCell.h"
#include "ZVUtf8.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static ZVMemoryDrawContextCG context({120, 80});
    const auto alignment = static_cast<u8>(data[0]);
    const u32 limit = data[1] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    ZVFont font;
    font.family = ZVFont::kSansSerif;
    ZVTextCell cell(nullptr, text.c_str(), font, 11, {0, 0, 0, 255}, alignment);
    cell.SetTextLimit(limit);
    static_cast<void>(cell.Draw(&context, {0, 0, 60, 80}, (alignment & 1) != 0));
    static_cast<void>(cell.GetNumLines(&context, {0, 0, 60, 80}));
    // The stored text is the input up to its first NUL, or, under a limit, a
    // cut of it holding limit characters of one to six bytes each.
    const std::string kept = cell.GetText() != nullptr ? cell.GetText() : "";
    const std::string given(text.c_str());
    if (given.compare(0, kept.size(), kept) != 0)
        __builtin_trap();
    if (kept.size() < given.size() && (limit == 0 || kept.size() < limit || kept.size() > 6 * size_t{limit}))
        __builtin_trap();
    static_cast<void>(qv_strchrs(text.c_str(), " \n"));
    return 0;
}
