// List-view items and the plain column rules, without a display: the item
// tree's numbering and cells, tree order, column widths and flags, and the
// popup cells' menus.
#include "QvLVItemOstrap.h"
#include "QvLVItemTree.h"
#include "QvLVMenu.h"
#include "QvListColumnRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using CELL = QvLVItemOstrap::CELL;

// Collects what each child says its index is, in order of position. The two can differ: position
// is where GetChild finds the child, while the index is a stored number that deleting leaves
// alone.
std::vector<u32> IndicesOf(const QvLVItemOstrap& parent)
{
    std::vector<u32> indices;
    for (u32 i = 0; i < parent.GetChildCount(); ++i)
        indices.push_back(parent.GetChild(i)->GetIndex());
    return indices;
}

std::vector<u32> IdsOf(const QvLVItemOstrap& parent)
{
    std::vector<u32> ids;
    for (u32 i = 0; i < parent.GetChildCount(); ++i)
        ids.push_back(parent.GetChild(i)->GetID());
    return ids;
}

// Starts from 1, 2 and inserts 3 before 2, which gives 1, 3, 2 with indices 0, 1, 2. Deleting 1
// leaves 3, 2 with indices 1, 2: gaps appear, but the indices still rise in sibling order.
TEST(ListViewItemTest, InsertingRenumbersTheSiblingsAndDeletingKeepsTheirIndices)
{
    QvLVItemOstrap root;
    QvLVItemOstrap* first = root.AddChild(1);
    QvLVItemOstrap* second = root.AddChild(2);
    ASSERT_NE(root.InsertChildBefore(3, second), nullptr);
    EXPECT_EQ(IdsOf(root), (std::vector<u32>{1, 3, 2}));
    EXPECT_EQ(IndicesOf(root), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(second->GetParent(), &root);

    // Not a child: nothing inserted.
    QvLVItemOstrap* grandchild = first->AddChild(4);
    EXPECT_EQ(root.InsertChildBefore(5, grandchild), nullptr);
    EXPECT_EQ(root.GetChildCount(), 3u);

    ASSERT_TRUE(root.DeleteChild(first));
    EXPECT_EQ(IdsOf(root), (std::vector<u32>{3, 2}));
    EXPECT_EQ(IndicesOf(root), (std::vector<u32>{1, 2}));  // not renumbered
    // Item 6 is a child of second, so root refuses it: DeleteChild takes direct children and does
    // not search deeper.
    EXPECT_FALSE(root.DeleteChild(second->AddChild(6)));
    // Two children are left, at positions 0 and 1. GetChild goes by position, so 2 finds nothing
    // although a child with index 2 exists.
    EXPECT_EQ(root.GetChild(2), nullptr);
}

TEST(ListViewItemTest, TreeOrderVisitsAnItemBeforeItsChildren)
{
    QvLVItemOstrap root;
    QvLVItemOstrap* a = root.AddChild(1);
    QvLVItemOstrap* b = root.AddChild(2);
    // AddChild returns the new item, so the chained call puts 4 below 3, not beside it.
    a->AddChild(3)->AddChild(4);
    a->AddChild(5);
    root.InsertChildBefore(6, b);
    std::vector<u32> visited;
    root.ForEachDescendant([&](const QvLVItemOstrap* item) { visited.push_back(item->GetID()); });
    EXPECT_EQ(visited, (std::vector<u32>{1, 3, 4, 5, 6, 2}));
}

// The mask says which fields of the record count, for writing as well as for reading. Two writes
// to the same cell with different masks add up instead of replacing each other.
TEST(ListViewItemTest, CellsAreReadAndWrittenByMask)
{
    QvLVItemOstrap root;
    QvLVItemOstrap* item = root.AddChild(1);
    QvLVMenu menu;

    CELL written;
    written.mask = kQvCellText | kQvCellValue;
    written.text = "Zerrwürfel";
    written.iconType = QvFourCC("Devc");  // not in the mask: not stored
    written.value = 3;
    item->SetCell(QvFourCC("NAME"), written);

    CELL more;
    more.mask = kQvCellIcon | kQvCellMenu;
    more.iconType = QvFourCC("Devc");
    more.menu = &menu;
    // Not in the mask of this second write, so the text from the first one has to survive.
    more.text = "ignored";
    item->SetCell(QvFourCC("NAME"), more);

    CELL read;
    read.mask = kQvCellText | kQvCellIcon | kQvCellValue | kQvCellMenu;
    item->GetCell(QvFourCC("NAME"), read);
    EXPECT_STREQ(read.text, "Zerrwürfel");
    EXPECT_EQ(read.iconType, QvFourCC("Devc"));
    EXPECT_EQ(read.value, 3);
    EXPECT_EQ(read.menu, &menu);

    // Only the masked fields are written to the caller's record.
    CELL partial;
    partial.mask = kQvCellValue;
    partial.text = "mine";
    item->GetCell(QvFourCC("NAME"), partial);
    EXPECT_EQ(partial.value, 3);
    EXPECT_STREQ(partial.text, "mine");

    // An absent cell reads as "" and zeros.
    CELL absent = read;
    // The record starts as a copy of the filled one with all four mask bits set, so the checks
    // prove that the fields were reset and not merely left empty.
    item->GetCell(QvFourCC("NONE"), absent);
    EXPECT_STREQ(absent.text, "");
    EXPECT_EQ(absent.iconType, 0u);
    EXPECT_EQ(absent.value, 0);
    EXPECT_EQ(absent.menu, nullptr);
    // Reading an absent cell must not create it.
    EXPECT_EQ(item->FindCell(QvFourCC("NONE")), nullptr);
}

// Items on different levels are compared through the ancestors that are siblings. For a1x against
// a2 these are a1 (0) and a2 (1), giving -1; for a1x against b1 they are a (0) and b (1), again
// -1.
TEST(ListViewItemTest, CompareFollowsTreeOrderWhateverTheLevels)
{
    // root: a(0) [a1(0) [a1x(0)], a2(1)], b(1) [b1(0)]
    QvLVItemOstrap root;
    QvLVItemOstrap* a = root.AddChild(1);
    QvLVItemOstrap* b = root.AddChild(2);
    QvLVItemOstrap* a1 = a->AddChild(3);
    QvLVItemOstrap* a2 = a->AddChild(4);
    QvLVItemOstrap* a1x = a1->AddChild(5);
    QvLVItemOstrap* b1 = b->AddChild(6);

    struct Case {
        const QvLVItemOstrap* first;
        const QvLVItemOstrap* second;
        i32 order;
    };
    // Most pairs appear in both directions, so that swapping the arguments has to flip the sign.
    // Null sorts before an item, and two nulls are equal.
    const Case cases[] = {
        {a, b, -1},  {b, a, 1},  {a1, a2, -1}, {a1x, a2, -1},    {a2, a1x, 1},    {a1x, b1, -1},         {b1, a1x, 1},
        {a2, b, -1}, {b, a2, 1}, {a1, a1, 0},  {nullptr, a, -1}, {a, nullptr, 1}, {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QvCompareTreeOrder(c.first, c.second), c.order)
            << (c.first ? c.first->GetID() : 0) << " against " << (c.second ? c.second->GetID() : 0);
    }
}

// The width is (list width - 70) * percent / 100, held between 0 and 32767. For 570 at 53 percent
// that is 500 * 53 / 100 = 265; a list of 70 or less leaves nothing to share.
TEST(ListColumnRulesTest, WidthIsAShareOfTheListLessSeventyHeldInRange)
{
    struct Case {
        i32 listWidth;
        u32 percent;
        i32 width;
    };
    // The last case guards the arithmetic: 2147483577 * 4000000000 is about 8.6e18, far beyond 32
    // bits but still within a signed 64-bit number. In 32 bits the product would wrap before the
    // upper limit could be applied.
    const Case cases[] = {
        {470, 50, 200}, {470, 100, 400}, {570, 53, 265}, {70, 100, 0},         {69, 100, 0},
        {0, 50, 0},     {-5000, 100, 0}, {470, 0, 0},    {100000, 100, 32767}, {2147483647, 4000000000u, 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvListColumnWidth(c.listWidth, c.percent), c.width) << c.listWidth << " at " << c.percent << "%";
}

// The lowest hex digit picks the kind: 2 icon, 3 icon and text, 4 popup, and text for 0, 1 and 5.
// The next digit picks the alignment: 0 left, 1 right, 2 centre, and none for 3 or F. Higher
// digits change neither, so 0x10014 is a right-aligned popup.
TEST(ListColumnRulesTest, FlagsGiveTheCellKindAndTheAlignment)
{
    struct Case {
        u32 flags;
        QvListCellKind kind;
        // nullopt means that the flags name no alignment, which is different from 0.0, the left
        // edge.
        std::optional<float> alignment;
    };
    const Case cases[] = {
        {0x000, QvListCellKind::kText, 0.0f},        {0x002, QvListCellKind::kIcon, 0.0f},
        {0x013, QvListCellKind::kIconAndText, 1.0f}, {0x024, QvListCellKind::kPopup, 0.5f},
        {0x201, QvListCellKind::kText, 0.0f},        {0x235, QvListCellKind::kText, std::nullopt},
        {0xF2, QvListCellKind::kIcon, std::nullopt}, {0x10014, QvListCellKind::kPopup, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QvListCellKindOf(c.flags), c.kind) << std::hex << c.flags;
        EXPECT_EQ(QvListColumnAlignment(c.flags), c.alignment) << std::hex << c.flags;
    }
}

// Positions run from 1 to the count, the same numbering that popup cells use for their value. With
// two items, 0 and 3 are both refused and the caller's text stays as it was.
TEST(ListViewMenuTest, ItemsReadBackByPositionFromOne)
{
    QvLVMenu menu;
    menu.AddItem("Clean");
    menu.AddItem("Crunch – ünd");
    EXPECT_EQ(menu.GetCount(), 2u);
    QvStringEx text = "kept";
    EXPECT_FALSE(menu.GetItemText(0, text));
    EXPECT_FALSE(menu.GetItemText(3, text));
    EXPECT_STREQ(text, "kept");
    ASSERT_TRUE(menu.GetItemText(2, text));
    EXPECT_STREQ(text, "Crunch – ünd");
    menu.DeleteAllItems();
    EXPECT_EQ(menu.GetCount(), 0u);
}

}  // namespace

namespace {

// The same helper for a collected array. Get gives the address of an element and the element is
// itself a pointer, hence the double step to the item.
std::vector<u32> IdsOf(const QvArray<QvLVItemOstrap*>& items)
{
    std::vector<u32> ids;
    for (u32 i = 0; i < items.GetCount(); ++i)
        ids.push_back((*items.Get(i))->GetID());
    return ids;
}

// root: 1 [2 [3], 5 [6]], 4; then 7 inserted before 4.
class ListViewItemTreeTest : public ::testing::Test {
protected:
    // Ids follow the order of these calls, not the place in the tree: seven is made last and gets
    // id 7, although it stands before four. Reordering the calls would change the ids expected
    // below.
    void SetUp() override
    {
        one = tree.Add(nullptr);
        two = tree.Add(one);
        three = tree.Add(two);
        four = tree.Add(nullptr);
        five = tree.Add(one);
        six = tree.Add(five);
        seven = tree.InsertBefore(four);
    }

    QvLVItemTree tree;
    QvLVItemOstrap* one = nullptr;
    QvLVItemOstrap* two = nullptr;
    QvLVItemOstrap* three = nullptr;
    QvLVItemOstrap* four = nullptr;
    QvLVItemOstrap* five = nullptr;
    QvLVItemOstrap* six = nullptr;
    QvLVItemOstrap* seven = nullptr;
};

// Collect with false lists every item in tree order; with true it keeps the items that have no
// children, which drops 1, 2 and 5 and leaves 3, 6, 7, 4. Each call empties the array first.
TEST_F(ListViewItemTreeTest, IdsCountFromOneAndItemsListInTreeOrder)
{
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->GetID(), 7u);
    EXPECT_EQ(seven->GetIndex(), 1u);
    EXPECT_EQ(four->GetIndex(), 2u);
    EXPECT_TRUE(tree.IsTopLevel(seven));
    EXPECT_FALSE(tree.IsTopLevel(two));

    QvArray<QvLVItemOstrap*> items(8, 8);
    items.Append(six);  // emptied first
    tree.Collect(items, false);
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{1, 2, 3, 5, 6, 7, 4}));
    tree.Collect(items, true);
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{3, 6, 7, 4}));

    for (QvLVItemOstrap* item : {one, two, three, four, five, six, seven})
        EXPECT_EQ(tree.Find(item->GetID()), item);
    // Looking up 0 must not lead to the root, which Add(nullptr) uses as the invisible parent of
    // the top-level items.
    EXPECT_EQ(tree.Find(0), nullptr) << "the root is no item";
    EXPECT_EQ(tree.Find(8), nullptr);
}

TEST_F(ListViewItemTreeTest, RemovingAnItemTakesItsSubtree)
{
    // The items five and six point to are gone after this, so the pointers must not be used again;
    // the checks go by id.
    ASSERT_TRUE(tree.Remove(five));
    for (u32 gone : {5u, 6u})
        EXPECT_EQ(tree.Find(gone), nullptr) << gone;
    EXPECT_EQ(one->GetChildCount(), 1u);
    QvArray<QvLVItemOstrap*> items(8, 8);
    tree.Collect(items, false);
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{1, 2, 3, 7, 4}));

    // New ids keep counting; the removed ones are not given again.
    EXPECT_EQ(tree.Add(one)->GetID(), 8u);

    // The root holds the whole tree and cannot be removed; RemoveAll empties it and keeps it in
    // place.
    EXPECT_FALSE(tree.Remove(tree.GetRoot()));
    tree.RemoveAll();
    EXPECT_EQ(tree.GetRoot()->GetChildCount(), 0u);
    EXPECT_EQ(tree.Find(1), nullptr);
    // The count goes on even after RemoveAll: SetUp gave 1 to 7, the addition above took 8, so
    // this one gets 9. An old id therefore cannot come to mean a new item.
    EXPECT_EQ(tree.Add(nullptr)->GetID(), 9u);
}

// The first item of the other tree has id 1, just like one, so a check by id alone would let it
// through. Membership has to depend on the item itself.
TEST_F(ListViewItemTreeTest, ItemsOfAnotherTreeAreRefused)
{
    QvLVItemTree other;
    QvLVItemOstrap* stranger = other.Add(nullptr);
    EXPECT_EQ(tree.Add(stranger), nullptr);
    EXPECT_EQ(tree.InsertBefore(stranger), nullptr);
    EXPECT_EQ(tree.InsertBefore(tree.GetRoot()), nullptr);
    EXPECT_FALSE(tree.Remove(stranger));
    EXPECT_FALSE(tree.Holds(stranger));
    // The refused calls must also leave the stranger's own tree as it was.
    EXPECT_EQ(other.GetRoot()->GetChildCount(), 1u);
    // Same id, other tree: still refused.
    EXPECT_EQ(stranger->GetID(), one->GetID());
    EXPECT_FALSE(tree.Remove(stranger));
}

}  // namespace
