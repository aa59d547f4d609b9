// Linked only into fuzz_zv_textcell_planted_leak, a copy of the text cell's
// fuzz target: before the inputs run, one text cell is laid out (reaching the
// font libraries as every input does) and never deleted, a leak of ours that
// the leak report must still name with the font libraries' leaks suppressed.
#include "ZVMemoryDrawContextCG.h"
#include "ZVTextCell.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    ZVMemoryDrawContextCG context({120, 80});
    ZVFont font;
    font.family = ZVFont::kSansSerif;
    auto* planted = new ZVTextCell(nullptr, "planted leak", font, 11, {0, 0, 0, 255}, 0);
    static_cast<void>(planted->Draw(&context, {0, 0, 60, 80}, false));
    return 0;
}
