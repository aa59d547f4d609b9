// QvColumnData: the cells of one table column, one per row: texts for a text
// column, images for an image column. Owned by the table's QvTableViewData;
// UI thread.
#pragma once

#include "QvPixbufRef.h"
#include "QvTypes.h"

#include <string>
#include <variant>
#include <vector>

using QvTableCell = std::variant<std::string, QvPixbufRef>;

struct QvColumnData {
    static constexpr i32 kText = 0;
    static constexpr i32 kImage = 1;

    i32 type = kText;
    std::vector<QvTableCell> items;  // in row order
};
