// BinaryTree<K, V>: an unbalanced binary search tree of heap nodes, the base
// of RedBlackTree and QvMap. It owns its nodes: deleting a node deletes its
// subtrees, so deleting the root frees the tree. The node operations are
// virtual so that a derived tree makes its own nodes and rebalances. No
// locking; the owner guards it.
#pragma once

#include "QvTypes.h"

#include <concepts>
#include <utility>

// Key order: keys with a three-way Compare(other, count, start), such as
// QvStringEx, by Compare(other, 0, 0); all others by operator<, so u32 keys
// order as unsigned values. Negative, 0 or positive.
template <typename K>
i32 QvCompareKeys(const K& a, const K& b)
{
    if constexpr (requires {
                      { a.Compare(b, 0, 0) } -> std::convertible_to<i32>;
                  })
        return a.Compare(b, 0, 0);
    else
        return static_cast<i32>(b < a) - static_cast<i32>(a < b);
}

// In-order walking over nodes with left, right and parent links (null where
// there is none); NodeT may be const.
template <typename NodeT>
NodeT* QvTreeLeftmost(NodeT* node)
{
    if (node != nullptr) {
        while (node->left != nullptr)
            node = node->left;
    }
    return node;
}

// The node of the next larger key, or null after the largest.
template <typename NodeT>
NodeT* QvTreeSuccessor(NodeT* node)
{
    if (node->right != nullptr)
        return QvTreeLeftmost<NodeT>(node->right);
    NodeT* child = node;
    NodeT* parent = node->parent;
    while (parent != nullptr && child == parent->right) {
        child = parent;
        parent = parent->parent;
    }
    return parent;
}

template <typename K, typename V>
class BinaryTree {
public:
    struct Node {
        Node() = default;  // default key and value
        Node(const K& keyIn, const V& valueIn) : key(keyIn), value(valueIn) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // Deletes both subtrees, then the value and the key.
        virtual ~Node()
        {
            delete left;
            delete right;
        }

        K key{};
        V value{};
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    BinaryTree() = default;
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;
    virtual ~BinaryTree() { delete root; }

    // The node with key in the subtree under from, or null.
    Node* Search(Node* from, const K& key) const;
    // Search for a key given in another form: order(nodeKey) answers what
    // QvCompareKeys(key, nodeKey) would, without the key being made a K.
    template <typename Order>
    Node* SearchBy(Order order) const;
    // The key's value; when the key is absent it is first added with value.
    // An existing value is not overwritten.
    V& SetItem(const K& key, const V& value);
    // Delete of the key's node: null when the key is absent.
    Node* DeleteItem(const K& key);

    // A new node holding copies of key and value, not linked.
    virtual Node* CreateNode(const K& key, const V& value);
    // Links a node made by CreateNode into the tree.
    virtual void Insert(Node* node);
    // Removes node's entry and frees one node: when node has two children the
    // entry of its successor is moved into it and the successor's node goes.
    // Returns the node that holds the entry following the removed one, or null.
    virtual Node* Delete(Node* node);

protected:
    // replacement (which may be null) takes node's place under node's parent.
    void Replace(Node* node, Node* replacement);
    // Moves from's key and value into to (from is about to be freed).
    static void MoveEntry(Node* from, Node* to);
    // Clears the links of a node unlinked from the tree and deletes it alone.
    static void FreeUnlinked(Node* node);

    Node* root = nullptr;
};

template <typename K, typename V>
typename BinaryTree<K, V>::Node* BinaryTree<K, V>::Search(Node* from, const K& key) const
{
    Node* node = from;
    while (node != nullptr) {
        const i32 order = QvCompareKeys(key, node->key);
        if (order == 0)
            break;
        node = order < 0 ? node->left : node->right;
    }
    return node;
}

template <typename K, typename V>
template <typename Order>
typename BinaryTree<K, V>::Node* BinaryTree<K, V>::SearchBy(Order order) const
{
    Node* node = root;
    while (node != nullptr) {
        const i32 found = order(node->key);
        if (found == 0)
            break;
        node = found < 0 ? node->left : node->right;
    }
    return node;
}

template <typename K, typename V>
V& BinaryTree<K, V>::SetItem(const K& key, const V& value)
{
    if (Node* found = Search(root, key))
        return found->value;
    Node* node = CreateNode(key, value);
    Insert(node);
    return node->value;
}

template <typename K, typename V>
typename BinaryTree<K, V>::Node* BinaryTree<K, V>::DeleteItem(const K& key)
{
    Node* node = Search(root, key);
    return node != nullptr ? Delete(node) : nullptr;
}

template <typename K, typename V>
typename BinaryTree<K, V>::Node* BinaryTree<K, V>::CreateNode(const K& key, const V& value)
{
    return new Node(key, value);
}

template <typename K, typename V>
void BinaryTree<K, V>::Insert(Node* node)
{
    Node* parent = nullptr;
    bool toLeft = false;
    for (Node* at = root; at != nullptr; at = toLeft ? at->left : at->right) {
        parent = at;
        toLeft = QvCompareKeys(node->key, at->key) < 0;
    }
    node->parent = parent;
    if (parent == nullptr)
        root = node;
    else
        (toLeft ? parent->left : parent->right) = node;
}

template <typename K, typename V>
typename BinaryTree<K, V>::Node* BinaryTree<K, V>::Delete(Node* node)
{
    Node* removed = node->left != nullptr && node->right != nullptr ? QvTreeLeftmost(node->right) : node;
    Node* following = removed == node ? QvTreeSuccessor(node) : node;
    Replace(removed, removed->left != nullptr ? removed->left : removed->right);
    if (removed != node)
        MoveEntry(removed, node);
    FreeUnlinked(removed);
    return following;
}

template <typename K, typename V>
void BinaryTree<K, V>::Replace(Node* node, Node* replacement)
{
    Node* parent = node->parent;
    if (replacement != nullptr)
        replacement->parent = parent;
    if (parent == nullptr)
        root = replacement;
    else
        (node == parent->left ? parent->left : parent->right) = replacement;
}

template <typename K, typename V>
void BinaryTree<K, V>::MoveEntry(Node* from, Node* to)
{
    to->key = std::move(from->key);
    to->value = std::move(from->value);
}

template <typename K, typename V>
void BinaryTree<K, V>::FreeUnlinked(Node* node)
{
    node->left = node->right = node->parent = nullptr;
    delete node;
}
