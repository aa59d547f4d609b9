// QvMap and its trees: insertion that keeps existing values, key order,
// erasure with the entry that follows, balance, assignment, the unbalanced
// BinaryTree::Delete, and map values that behave like the programs' records.
#include "QvMap.h"
#include "QvStringEx.h"
#include "support/QvContainerTestTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads through the iterator and neither sorts nor drops anything, so a wrong order, a repeated
// key or a lost entry shows up in the caller's comparison.
template <typename K, typename V>
std::vector<K> Keys(const QvMap<K, V>& map)
{
    std::vector<K> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it->key);
    return keys;
}

// Each key maps to ten times itself.
void InsertKeys(QvMap<u32, u32>& map, std::initializer_list<u32> keys)
{
    // insert answers false for a key already present, so the lists passed in must not repeat a
    // key.
    for (u32 key : keys)
        EXPECT_TRUE(map.insert(key, key * 10));
}

TEST(QvMap, InsertOfAnExistingKeyKeepsTheOldValue)
{
    QvMap<u32, u32> map;
    EXPECT_TRUE(map.insert(5, 50));
    EXPECT_FALSE(map.insert(5, 51));
    EXPECT_EQ(map[5], 50u);
    EXPECT_EQ(map.size(), 1u);
    map[5] = 52;  // replacing goes through operator[]
    EXPECT_EQ(map.find(5)->value, 52u);
}

TEST(QvMap, IndexingANewKeyEntersADefaultValue)
{
    QvMap<u32, QvStringEx> map;
    ASSERT_TRUE(map.insert(1, "one"));
    // The reference points into the stored entry, so the assignment further down is seen by find.
    // The later map[1] finds its key, and the size stays 2.
    QvStringEx& entered = map[2];
    EXPECT_TRUE(entered.IsEmpty());
    EXPECT_EQ(map.size(), 2u);
    entered = "two";
    EXPECT_EQ(map.find(2)->value.Compare("two"), 0);
    EXPECT_EQ(map[1].Compare("one"), 0);
    EXPECT_EQ(map.size(), 2u);
}

TEST(QvMap, FindOfAnAbsentKeyGivesTheEnd)
{
    MapProbe<u32, u32> filled;
    InsertKeys(filled, {3, 1, 2});
    // A const reference allows const members only, so this covers find and end on a map that can't
    // be changed.
    const QvMap<u32, u32>& map = filled;
    EXPECT_EQ(map.find(4), map.end());
    EXPECT_EQ(map.find(2)->value, 20u);
    const QvMap<u32, u32> empty;
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(QvMap, IteratesInAscendingKeyOrder)
{
    QvMap<u32, u32> numbers;
    // The two keys from 0x80000000 up would come before 0 if keys were compared as signed numbers.
    // Their values wrap around in key * 10, which does no harm because only the keys are compared.
    InsertKeys(numbers, {0xFFFFFFFFu, 7, 0x80000000u, 0, 1000, 8});
    EXPECT_EQ(Keys<u32>(numbers), (std::vector<u32>{0, 7, 8, 1000, 0x80000000u, 0xFFFFFFFFu}));

    // Texts by code point, case-sensitive.
    QvMap<QvStringEx, u32> texts;
    // "B" before "a" rules out ignoring case, and "a" before "ab" puts a prefix first. The last
    // three begin with bytes above 0x7F, which would sort before the letters if bytes were
    // compared as signed chars.
    const char* inOrder[] = {"", "B", "a", "ab", "b", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (u32 i : {5u, 2u, 7u, 0u, 4u, 1u, 6u, 3u})
        ASSERT_TRUE(texts.insert(inOrder[i], i));
    // Each value is its text's place in inOrder, so a walk in the right order meets the values 0,
    // 1, 2 and so on.
    u32 expected = 0;
    for (auto it = texts.begin(); it != texts.end(); ++it, ++expected)
        EXPECT_EQ(it->value, expected) << static_cast<const char*>(it->key);
    // The loop alone would also pass on a walk that ended early; the count makes sure all eight
    // texts were met.
    EXPECT_EQ(expected, 8u);
}

TEST(QvMap, PostfixIncrementReturnsTheIteratorAsItWas)
{
    QvMap<u32, u32> map;
    InsertKeys(map, {1, 2});
    QvMap<u32, u32>::iterator it = map.begin();
    QvMap<u32, u32>::iterator before = it++;
    EXPECT_EQ(before->key, 1u);
    EXPECT_EQ(it->key, 2u);
    ++it;
    EXPECT_EQ(it, map.end());
}

// Erasing answers the entry that followed, whatever the erased node's shape:
// a leaf, a node with one child, a node with two (whose successor's entry
// moves into it), the root, the largest entry.
TEST(QvMap, EraseAnswersTheNextLargerEntry)
{
    // Put into a search tree in this order without rotations, 10 hangs to the left of 20 and 65 to
    // the right of 60. So both kinds of single child occur, next to leaves such as 40 and inner
    // nodes such as 30.
    const std::initializer_list<u32> keys = {50, 30, 70, 20, 40, 60, 80, 10, 65};
    for (u32 erased : keys) {
        SCOPED_TRACE(erased);
        MapProbe<u32, u32> map;
        InsertKeys(map, keys);
        std::vector<u32> remaining = Keys<u32>(map);
        const auto position = std::find(remaining.begin(), remaining.end(), erased);
        // The next key has to be read before the vector's erase, which invalidates position.
        const bool wasLargest = position + 1 == remaining.end();
        const u32 next = wasLargest ? 0 : *(position + 1);
        remaining.erase(position);

        QvMap<u32, u32>::iterator it = map.find(erased);
        QvMap<u32, u32>::iterator following = map.erase(it);
        // erase also resets the iterator it was given to the end, so a caller can go on only from
        // the returned one.
        EXPECT_EQ(it, map.end());
        if (wasLargest) {
            EXPECT_EQ(following, map.end());
        } else {
            ASSERT_NE(following, map.end());
            EXPECT_EQ(following->key, next);
            // When a successor's entry moves into the erased node, its value has to move along
            // with its key. Erasing 50 must answer 60 with 600.
            EXPECT_EQ(following->value, next * 10);
        }
        EXPECT_EQ(Keys<u32>(map), remaining);
        EXPECT_TRUE(map.IsRedBlack(u32(remaining.size())));
    }
}

TEST(QvMap, EraseOfTheEndIteratorRemovesNothing)
{
    QvMap<u32, u32> map;
    InsertKeys(map, {1, 2});
    QvMap<u32, u32>::iterator it = map.end();
    EXPECT_EQ(map.erase(it), map.end());
    EXPECT_EQ(map.size(), 2u);
}

// googletest does not allow TEST and TEST_F in one suite, so the tests that need the fixture have
// a suite name of their own.
class QvMapOwned : public CountedLeakCheck {};

TEST_F(QvMapOwned, ErasingEveryEntryInALoopEmptiesTheMap)
{
    // 7919 % 200 is 119, which shares no factor with 200, so the keys 0, 119, 38, 157 and so on
    // hit each number below 200 exactly once, in a scattered order.
    MapProbe<Counted, Counted> map;
    for (u32 key = 0; key < 200; ++key)
        map[Counted(key * 7919 % 200)] = Counted(key);
    u32 visited = 0;
    for (QvMap<Counted, Counted>::iterator it = map.begin(); it != map.end(); ++visited) {
        // The key is copied first, because after erase this entry is gone. With no gaps in the
        // keys, the entry that follows must hold key + 1.
        const u32 key = it->key.Value();
        it = map.erase(it);
        if (it != map.end()) {
            EXPECT_EQ(it->key.Value(), key + 1);
        }
    }
    EXPECT_EQ(visited, 200u);
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.Root(), nullptr);
    // The map itself is still in scope, so a count of zero means that erasing destroyed the keys
    // and values and did not leave them to the map's destructor.
    EXPECT_EQ(Counted::live, 0);
}

TEST(QvMap, AscendingInsertionKeepsTheTreeBalanced)
{
    // Ascending keys are the worst case for a search tree without balancing: it would become a
    // chain 1000 nodes high. A red-black tree with 1000 keys is at most 2 * log2(1001) high, which
    // is just under 20.
    MapProbe<u32, u32> map;
    for (u32 key = 1; key <= 1000; ++key)
        map[key] = key;
    EXPECT_LE(map.Height(), RedBlackHeightBound(1000));
    EXPECT_TRUE(map.IsRedBlack(1000));
    // Removing the odd keys leaves 500 even ones. Even the last removal, 999, is followed by 1000,
    // so null here would mean that a key was not found.
    for (u32 key = 1; key <= 1000; key += 2)
        ASSERT_NE(map.DeleteItem(key), nullptr);
    EXPECT_LE(map.Height(), RedBlackHeightBound(500));
    EXPECT_TRUE(map.IsRedBlack(500));
}

TEST(QvMap, DeleteItemAnswersNullForAnAbsentKey)
{
    QvMap<u32, u32> map;
    InsertKeys(map, {1, 2, 3});
    // Null has two meanings, an absent key or the removal of the largest one, so the answer alone
    // does not tell whether anything was removed. The final list of keys does.
    EXPECT_EQ(map.DeleteItem(4), nullptr);
    auto* following = map.DeleteItem(2);
    ASSERT_NE(following, nullptr);
    EXPECT_EQ(following->key, 3u);
    EXPECT_EQ(map.DeleteItem(3), nullptr);  // the largest: nothing follows
    EXPECT_EQ(Keys<u32>(map), (std::vector<u32>{1}));
}

TEST_F(QvMapOwned, AssignmentReplacesEveryEntryWithCopies)
{
    MapProbe<Counted, Counted> source;
    for (u32 key : {4u, 1u, 3u})
        source[Counted(key)] = Counted(key + 100);
    // Key 9 is missing from the source and must vanish, while key 1 is in both maps and must
    // change its value from 0 to 101.
    MapProbe<Counted, Counted> target;
    for (u32 key : {9u, 1u})
        target[Counted(key)] = Counted(0);

    target = source;
    std::vector<std::pair<u32, u32>> entries;
    for (auto it = target.begin(); it != target.end(); ++it)
        entries.emplace_back(it->key.Value(), it->value.Value());
    EXPECT_EQ(entries, (std::vector<std::pair<u32, u32>>{{1, 101}, {3, 103}, {4, 104}}));
    EXPECT_TRUE(target.IsRedBlack(3));

    target[Counted(3)] = Counted(0);  // the copies are the target's own
    EXPECT_EQ(source[Counted(3)].Value(), 103u);

    // The reference names target itself, so this is a self-assignment. Clearing the target before
    // copying would lose all three entries.
    const MapProbe<Counted, Counted>& self = target;
    target = self;
    EXPECT_EQ(target.size(), 3u);
    // Two maps with three entries each, and a key and a value in each entry, make 2 * 3 * 2 = 12.
    // The temporaries above are already destroyed.
    EXPECT_EQ(Counted::live, 12);
}

// A shared icon with a reference count, as list-view properties hold one.
class Icon {
public:
    void Retain() { ++references; }
    void Release() { --references; }
    int References() const { return references; }

private:
    // The creator holds the first reference, so balanced use ends at 1. Reaching zero frees
    // nothing here; the count is only there to be read.
    int references = 1;
};

// Stands in for a list-view cell property: a four-character kind and an
// optional icon that its copies retain.
class CellProperty {
public:
    CellProperty() = default;
    CellProperty(u32 kindIn, Icon* iconIn) : kind(kindIn), icon(iconIn)
    {
        if (icon != nullptr)
            icon->Retain();
    }
    // Declaring the copy operations leaves the class without implicit moves, so a temporary is
    // copied too: the copy retains the icon and the temporary's destructor releases it.
    CellProperty(const CellProperty& other) : kind(other.kind), icon(other.icon)
    {
        if (icon != nullptr)
            icon->Retain();
    }
    CellProperty& operator=(const CellProperty& other)
    {
        // Retaining first keeps the count from touching zero in between when both sides hold the
        // same icon, as in a self-assignment.
        if (other.icon != nullptr)
            other.icon->Retain();
        if (icon != nullptr)
            icon->Release();
        kind = other.kind;
        icon = other.icon;
        return *this;
    }
    ~CellProperty()
    {
        if (icon != nullptr)
            icon->Release();
    }

    u32 kind = QvFourCC("text");
    Icon* icon = nullptr;
};

TEST(QvMapRecords, CellPropertiesKeepIconReferencesBalanced)
{
    Icon icon;
    {
        MapProbe<u32, CellProperty> cells;
        // Indexing enters key 7. It is no multiple of 3, so it can't collide with the keys 0, 3 up
        // to 33 inserted next.
        EXPECT_EQ(cells[7].kind, QvFourCC("text"));
        EXPECT_EQ(cells[7].icon, nullptr);
        for (u32 column = 0; column < 12; ++column)
            ASSERT_TRUE(cells.insert(column * 3, CellProperty(QvFourCC("icon"), column % 2 == 0 ? &icon : nullptr)));
        // The even columns 0, 2, 4, 6, 8 and 10 carry the icon, which makes six references besides
        // the creator's.
        EXPECT_EQ(icon.References(), 1 + 6);
        {
            MapProbe<u32, CellProperty> copy;
            // This entry holds a reference that the assignment has to give back. If it did not,
            // the count would be 14 and not 13.
            copy[1] = CellProperty(QvFourCC("icon"), &icon);
            copy = cells;
            EXPECT_EQ(icon.References(), 1 + 12);
        }
        EXPECT_EQ(icon.References(), 1 + 6);
        // Erasing nodes with two children copies the successor's property.
        for (QvMap<u32, CellProperty>::iterator it = cells.find(12); it != cells.end();)
            it = cells.erase(it);
        // Keys 12 to 33 are gone. Of the five entries left, 0, 3, 6, 7 and 9, only 0 and 6 hold
        // the icon.
        EXPECT_EQ(icon.References(), 1 + 2);
        EXPECT_TRUE(cells.IsRedBlack(5));
    }
    EXPECT_EQ(icon.References(), 1);
}

// Stands in for a tone model: made for a model id, flags cleared, no
// parameters; its default is the model id 0x7FFFFFFF.
struct ToneModel {
    // The default argument makes this the default constructor as well, which the map's indexing
    // uses for a new entry.
    explicit ToneModel(u32 id = 0x7FFFFFFF) : modelId(id) {}

    u32 modelId;
    u32 flags = 0;
    // The braces pass constructor arguments, not elements: a new model has a parameter count of 0.
    QvArray<u32> parameters{8, 1};
};

TEST(QvMapRecords, IndexingEntersTheDefaultToneModel)
{
    QvMap<u32, ToneModel> models;
    ASSERT_TRUE(models.insert(3, ToneModel(3)));
    ToneModel& entered = models[9];
    EXPECT_EQ(entered.modelId, 0x7FFFFFFFu);
    EXPECT_EQ(entered.flags, 0u);
    EXPECT_EQ(entered.parameters.GetCount(), 0u);
    EXPECT_EQ(models[3].modelId, 3u);
    EXPECT_EQ(models.size(), 2u);
}

TEST(QvMapText, AttributesMapTextsToTexts)
{
    QvMap<QvStringEx, QvStringEx> attributes;
    ASSERT_TRUE(attributes.insert("version", "1.0"));
    ASSERT_TRUE(attributes.insert("encoding", "UTF-8"));
    EXPECT_FALSE(attributes.insert("version", "2.0"));
    attributes["standalone"] = "yes";
    EXPECT_EQ(attributes.find("version")->value.Compare("1.0"), 0);
    EXPECT_EQ(attributes.find("Version"), attributes.end());
    std::vector<std::string> keys;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        keys.emplace_back(static_cast<const char*>(it->key));
    // "standalone" was entered last but comes second, since the order follows the keys and not the
    // time of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"encoding", "standalone", "version"}));
}

// The unbalanced delete of the base tree, which no map uses: the same unlinking
// and the same answer, without recolouring.
class PlainTree : public BinaryTree<u32, u32> {
public:
    Node* Root() const { return root; }
};

// Checks downwards only: each child must point back to the node it hangs from. The parent link of
// the node passed in is not looked at.
void ExpectLinksAgree(const BinaryTree<u32, u32>::Node* node)
{
    if (node == nullptr)
        return;
    for (const BinaryTree<u32, u32>::Node* child : {node->left, node->right}) {
        if (child != nullptr) {
            EXPECT_EQ(child->parent, node);
            ExpectLinksAgree(child);
        }
    }
}

TEST(BinaryTree, DeleteUnlinksOneNodeAndAnswersTheFollowingEntry)
{
    struct Case {
        u32 key;
        u32 following;  // 0: none
        std::vector<u32> remaining;
    };
    //        50
    //     30     70
    //   20  40  60  80
    //  10
    const Case cases[] = {
        {50, 60, {10, 20, 30, 40, 60, 70, 80}},  // two children: 60's entry moves into the root
        {20, 30, {10, 30, 40, 50, 60, 70, 80}},  // one child
        {10, 20, {20, 30, 40, 50, 60, 70, 80}},  // leaf
        {80, 0, {10, 20, 30, 40, 50, 60, 70}},   // the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case deletes from a tree of its own, so the picture above holds for all of them.
        PlainTree tree;
        for (u32 key : {50u, 30u, 70u, 20u, 40u, 60u, 80u, 10u})
            tree.SetItem(key, key + 1);
        // Remembered to tell nodes from entries: deleting 50 keeps the root node and overwrites
        // its entry, so the answer is this same node, now holding 60.
        BinaryTree<u32, u32>::Node* const root = tree.Root();
        BinaryTree<u32, u32>::Node* following = tree.DeleteItem(c.key);
        if (c.following == 0) {
            EXPECT_EQ(following, nullptr);
        } else {
            ASSERT_NE(following, nullptr);
            EXPECT_EQ(following->key, c.following);
            EXPECT_EQ(following->value, c.following + 1);
        }
        if (c.key == 50) {
            EXPECT_EQ(following, root);
        }
        EXPECT_EQ(tree.Root(), root);
        std::vector<u32> keys;
        // The walk gets nothing but a node at each step, so it has to climb by parent links and
        // would go astray on a stale one.
        for (auto* node = QvTreeLeftmost(tree.Root()); node != nullptr; node = QvTreeSuccessor(node))
            keys.push_back(node->key);
        EXPECT_EQ(keys, c.remaining);
        ExpectLinksAgree(tree.Root());
        EXPECT_EQ(tree.Search(tree.Root(), c.key), nullptr);
    }
}

}  // namespace
