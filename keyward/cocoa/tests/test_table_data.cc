// The table's data: rows with their data pointers and placeholders, columns
// by identifier, and the list store the tree view shows kept in step (each
// store row holds its own row number).
#include "QvTableViewData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Changes a QvTableViewData row by row and column by column and compares it with the expected
// table after the changes. Rows are told apart by data pointers, for which the addresses of this
// array's elements serve; the integers themselves are not used. The shared check ExpectInStep
// walks the GTK list store next to the table, so an operation that updates one but not the other
// fails.
int tags[8];
void* Tag(int n)
{
    return &tags[n];
}

// The store's rows, each its row number, and every column as long as the table.
void ExpectInStep(const QvTableViewData& data, const std::vector<i32>& columnIds)
{
    GtkTreeModel* model = data.Model();
    // Asserted, since the row by row comparison below makes sense only when both sides have the
    // same number of rows.
    ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), data.RowCount());
    GtkTreeIter iter;
    i32 row = 0;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
        gint number = -1;
        gtk_tree_model_get(model, &iter, 0, &number, -1);
        EXPECT_EQ(number, row++);
    }
    for (i32 id : columnIds) {
        for (i32 index = 0; index < data.RowCount(); ++index)
            EXPECT_NE(data.GetItem(index, id), nullptr) << "column " << id << " row " << index;
        // One past the last row must give null; together with the loop above this shows that the
        // column is neither shorter nor longer than the table.
        EXPECT_EQ(data.GetItem(data.RowCount(), id), nullptr);
    }
}

std::vector<void*> RowData(const QvTableViewData& data)
{
    std::vector<void*> rows;
    for (i32 index = 0; index < data.RowCount(); ++index)
        rows.push_back(data.GetRowData(index));
    return rows;
}

std::string TextAt(const QvTableViewData& data, i32 row, i32 id)
{
    const QvTableCell* cell = data.GetItem(row, id);
    return cell != nullptr && std::holds_alternative<std::string>(*cell) ? std::get<std::string>(*cell) : "<none>";
}

TEST(TableData, RowsGoWhereTheirIndexSaysAndTheStoreFollows)
{
    struct Step {
        enum Kind { kInsert, kDelete } kind;
        i32 index;
        int tag;
        std::vector<int> rows;  // the tags of the rows afterwards
    };
    // The steps work on one table, each on the rows the one before left. An index of -1 differs by
    // operation: it appends on insert but removes all rows on delete, after which an insert at 0
    // must work on the empty table.
    const Step steps[] = {
        {Step::kInsert, 0, 1, {1}},
        {Step::kInsert, 1, 2, {1, 2}},           // at the row count: appended
        {Step::kInsert, 3, 3, {1, 2}},           // beyond it: nothing
        {Step::kInsert, -1, 3, {1, 2, 3}},       // negative: appended
        {Step::kInsert, 0, 4, {4, 1, 2, 3}},     // at the front
        {Step::kInsert, 2, 5, {4, 1, 5, 2, 3}},  // in the middle
        {Step::kDelete, 5, 0, {4, 1, 5, 2, 3}},  // outside: nothing
        {Step::kDelete, 1, 0, {4, 5, 2, 3}},
        {Step::kDelete, 3, 0, {4, 5, 2}},
        {Step::kDelete, -1, 0, {}},
        {Step::kInsert, 0, 6, {6}},
    };
    QvTableViewData data;
    data.AddColumn(7, QvColumnData::kText);
    for (const Step& step : steps) {
        if (step.kind == Step::kInsert)
            data.InsertRow(step.index, Tag(step.tag));
        else
            data.DeleteRow(step.index);
        std::vector<void*> expected;
        for (int tag : step.rows)
            expected.push_back(Tag(tag));
        EXPECT_EQ(RowData(data), expected) << (step.kind == Step::kInsert ? "insert at " : "delete at ") << step.index;
        ExpectInStep(data, {7});
    }
}

TEST(TableData, CellsMoveWithTheirRows)
{
    QvTableViewData data;
    data.AddColumn(0, QvColumnData::kText);
    for (int row = 0; row < 3; ++row) {
        data.AddRow(Tag(row));
        data.SetItem(row, 0, std::string("row ") + std::to_string(row));
    }
    // The new row gets an empty text and pushes "row 1" from index 1 to 2. Deleting row 0
    // afterwards moves every cell up by one, so the empty text is at 0 and "row 2" at 2.
    data.InsertRow(1, Tag(5));
    EXPECT_EQ(TextAt(data, 0, 0), "row 0");
    EXPECT_EQ(TextAt(data, 1, 0), "");
    EXPECT_EQ(TextAt(data, 2, 0), "row 1");
    data.DeleteRow(0);
    EXPECT_EQ(TextAt(data, 0, 0), "");
    EXPECT_EQ(TextAt(data, 2, 0), "row 2");
    ExpectInStep(data, {0});
}

TEST(TableData, ColumnsGetPlaceholdersOfTheirKind)
{
    QvTableViewData data;
    data.AddRow(Tag(0));
    data.AddRow(Tag(1));
    // The columns come after the rows on purpose: both existing rows must be filled with a
    // placeholder at once.
    data.AddColumn(3, QvColumnData::kImage);
    data.AddColumn(4, 9);  // any other kind is text
    EXPECT_EQ(data.GetColumnType(3), QvColumnData::kImage);
    EXPECT_EQ(data.GetColumnType(4), QvColumnData::kText);
    EXPECT_EQ(data.GetColumnType(5), QvColumnData::kText);  // not held
    for (i32 row = 0; row < 2; ++row) {
        // get_if also gives null for a null cell, so this catches a missing cell as well as one of
        // the wrong kind.
        const auto* image = std::get_if<QvPixbufRef>(data.GetItem(row, 3));
        ASSERT_NE(image, nullptr);
        ASSERT_NE(image->Get(), nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(image->Get()), 1);
        EXPECT_EQ(gdk_pixbuf_get_height(image->Get()), 1);
        EXPECT_EQ(TextAt(data, row, 4), "");
    }
    // A text never lands in an image column, nor a cell outside the table.
    data.SetItem(0, 3, std::string("text"));
    data.SetItem(2, 4, std::string("below"));
    data.SetItem(-1, 4, std::string("above"));
    data.SetItem(0, 5, std::string("no column"));
    EXPECT_NE(std::get_if<QvPixbufRef>(data.GetItem(0, 3)), nullptr);
    EXPECT_EQ(data.GetItem(0, 5), nullptr);
    // The four refused writes must not have lengthened a column or added a row.
    ExpectInStep(data, {3, 4});

    data.DeleteColumn(3);
    EXPECT_FALSE(data.HasColumn(3));
    EXPECT_EQ(data.GetItem(0, 3), nullptr);
}

TEST(TableData, RowDataIsReadAndReplacedOnlyInsideTheTable)
{
    QvTableViewData data;
    data.AddRow(Tag(1));
    data.AddRow(Tag(2));
    // Tag(1) is held twice, so the search must give the lower index, 0. Once row 0 is given
    // Tag(3), the same search finds the other one at 2.
    data.AddRow(Tag(1));
    EXPECT_EQ(data.FindRowWithData(Tag(1)), 0);
    EXPECT_EQ(data.FindRowWithData(Tag(2)), 1);
    EXPECT_EQ(data.FindRowWithData(Tag(3)), -1);
    EXPECT_EQ(data.GetRowData(3), nullptr);
    EXPECT_EQ(data.GetRowData(-1), nullptr);
    // Writes at the row count and at -1 are ignored; the comparison below would show Tag(4) if
    // either had landed.
    data.SetRowData(3, Tag(4));
    data.SetRowData(-1, Tag(4));
    data.SetRowData(0, Tag(3));
    EXPECT_EQ(RowData(data), (std::vector<void*>{Tag(3), Tag(2), Tag(1)}));
    EXPECT_EQ(data.FindRowWithData(Tag(1)), 2);
    EXPECT_EQ(data.FindRowWithData(nullptr), -1);
}

}  // namespace
