/*
 * Turns a column's percentage and packed flags into GTK values. Flags 0x13, for example, mean icon
 * and text, aligned right.
 */
#include "QvListColumnRules.h"

#include <algorithm>

i32 QvListColumnWidth(i32 listWidth, u32 percent)
{
    constexpr i64 kMargin = 70;
    constexpr i64 kWidest = 32767;
    // Computed in 64 bits to avoid overflow: a list 470 wide at 25 percent gives 100, and one 50
    // wide comes out negative and is held at 0.
    const i64 width = (static_cast<i64>(listWidth) - kMargin) * static_cast<i64>(percent) / 100;
    return static_cast<i32>(std::clamp<i64>(width, 0, kWidest));
}

QvListCellKind QvListCellKindOf(u32 flags)
{
    switch (flags & 0xF) {
    case 2: return QvListCellKind::kIcon;
    case 3: return QvListCellKind::kIconAndText;
    case 4: return QvListCellKind::kPopup;
    default: return QvListCellKind::kText;
    }
}

std::optional<float> QvListColumnAlignment(u32 flags)
{
    switch ((flags >> 4) & 0xF) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return 0.5f;
    default: return std::nullopt;
    }
}
