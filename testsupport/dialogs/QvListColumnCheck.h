// A check of a list view of the dialog layer as it is drawn: every column at
// its share of the width of the list's scrolled window, none of them empty.
// The last column may be wider, as GTK gives it the width left over.
#pragma once

#include "QvListColumnRules.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// percents: the columns' shares as the window adds them, in the view's order.
inline ::testing::AssertionResult QvColumnsDrawnAtTheirShares(QvWindowTestDriver& driver, GtkWidget* list,
                                                              const std::vector<u32>& percents)
{
    const std::vector<int> drawn = driver.ColumnWidths(list);
    if (drawn.size() != percents.size())
        return ::testing::AssertionFailure() << drawn.size() << " columns drawn, " << percents.size() << " expected";
    const int listWidth = gtk_widget_get_allocated_width(gtk_widget_get_parent(list));
    for (size_t column = 0; column < drawn.size(); ++column) {
        const int share = QvListColumnWidth(listWidth, percents[column]);
        const bool last = column + 1 == drawn.size();
        if (share <= 0 || drawn[column] < share || (!last && drawn[column] != share))
            return ::testing::AssertionFailure() << "column " << column << " is " << drawn[column] << " px wide, its "
                                                 << percents[column] << "% of " << listWidth << " px is " << share;
    }
    return ::testing::AssertionSuccess();
}
