// The plain rules of a list view's columns: a column's width from the list's
// width and its percentage, and what its flags ask for (kind of cell,
// alignment, whether a first column shows the disclosure triangles).
#pragma once

#include "QvTypes.h"

#include <optional>

enum class QvListCellKind {
    kText,
    kIcon,
    kIconAndText,
    kPopup,
};

// A first column with this flag does not show the disclosure triangles.
constexpr u32 kQvListColumnNoDisclosure = 0x200;

// (listWidth - 70) * percent / 100 pixels, held to 0..32767 whatever the
// list's size.
i32 QvListColumnWidth(i32 listWidth, u32 percent);

// The kind of cell, from the low four bits of flags.
QvListCellKind QvListCellKindOf(u32 flags);

// The horizontal alignment from bits 4 to 7 (0 left, 1 right, 2 centred) as
// GTK's 0..1 fraction; none for another value (the toolkit's default).
std::optional<float> QvListColumnAlignment(u32 flags);
