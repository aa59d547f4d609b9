// RedBlackTree<K, V>: BinaryTree kept balanced by red-black colouring, so that
// lookups stay logarithmic; the base of QvMap. Nodes never move, so pointers
// to them survive insertions and rotations. Owns its nodes; no locking.
#pragma once

#include "QvBinaryTree.h"

// Both repairs restore the same rules: the root is black, a red node has no red child, and every
// path from a node down to an absent child passes the same number of black nodes.
template <typename K, typename V>
class RedBlackTree : public BinaryTree<K, V> {
public:
    using Node = typename BinaryTree<K, V>::Node;

    static constexpr u32 kBlack = 0;
    static constexpr u32 kRed = 1;

    struct RedBlackNode : Node {
        RedBlackNode() = default;
        RedBlackNode(const K& keyIn, const V& valueIn) : Node(keyIn, valueIn) {}

        // Black by default, so the sentinel in Delete counts as black; Insert paints new nodes red
        // itself.
        u32 colour = kBlack;
    };

    Node* CreateNode(const K& key, const V& value) override;
    // BinaryTree::Insert, then the insertion repair.
    void Insert(Node* node) override;
    // Unlinks one node as BinaryTree::Delete does; a black sentinel stands in
    // for an absent child during the deletion repair. Same result.
    Node* Delete(Node* node) override;

    void DeleteFixup(RedBlackNode* x);
    // n's child on the other side takes n's place; nothing when it is absent.
    void RotateLeft(RedBlackNode* n);
    void RotateRight(RedBlackNode* n);

private:
    // Absent nodes count as black.
    static bool IsRed(const Node* node) { return node != nullptr && Cast(node)->colour == kRed; }
    static void Paint(Node* node, u32 colour) { Cast(node)->colour = colour; }
    void Rotate(Node* node, bool leftward)
    {
        if (leftward)
            RotateLeft(Cast(node));
        else
            RotateRight(Cast(node));
    }
    // Unchecked, so a node in this tree must be a RedBlackNode, as CreateNode makes them.
    static RedBlackNode* Cast(Node* node) { return static_cast<RedBlackNode*>(node); }
    static const RedBlackNode* Cast(const Node* node) { return static_cast<const RedBlackNode*>(node); }
};

template <typename K, typename V>
typename RedBlackTree<K, V>::Node* RedBlackTree<K, V>::CreateNode(const K& key, const V& value)
{
    return new RedBlackNode(key, value);
}

template <typename K, typename V>
void RedBlackTree<K, V>::Insert(Node* node)
{
    BinaryTree<K, V>::Insert(node);
    // A red node leaves the black counts equal, so the one rule that can break is a red node under
    // a red parent.
    Paint(node, kRed);
    Node* at = node;
    while (at != this->root && IsRed(at->parent)) {
        Node* parent = at->parent;
        Node* grandparent = parent->parent;  // a red parent is never the root
        const bool parentOnLeft = parent == grandparent->left;
        Node* uncle = parentOnLeft ? grandparent->right : grandparent->left;
        // With a red uncle, recolouring is enough here, but the grandparent is now red and may
        // clash with its own parent, so the check moves up two levels.
        if (IsRed(uncle)) {
            Paint(parent, kBlack);
            Paint(uncle, kBlack);
            Paint(grandparent, kRed);
            at = grandparent;
            continue;
        }
        // With grandparent 10, parent 5 and new node 7, rotating 5 left puts 7 above it. Then 7
        // turns black, 10 turns red, and rotating 10 right leaves 7 on top of 5 and 10.
        if (at == (parentOnLeft ? parent->right : parent->left)) {
            at = parent;  // the inner side turns outer first
            Rotate(at, parentOnLeft);
        }
        Paint(at->parent, kBlack);
        Paint(grandparent, kRed);
        Rotate(grandparent, !parentOnLeft);
    }
    // The recolouring above may have reached the root and left it red.
    Paint(this->root, kBlack);
}

template <typename K, typename V>
typename RedBlackTree<K, V>::Node* RedBlackTree<K, V>::Delete(Node* node)
{
    // A node with two children keeps its place and takes over its successor's entry; the
    // successor's node, which has no left child, is unlinked instead. That is why the following
    // node is then node itself. Otherwise the successor is looked up before the links change.
    Node* removed = node->left != nullptr && node->right != nullptr ? QvTreeLeftmost(node->right) : node;
    Node* following = removed == node ? QvTreeSuccessor(node) : node;

    RedBlackNode sentinel;
    Node* child = removed->left != nullptr ? removed->left : removed->right;
    Node* x = child != nullptr ? child : &sentinel;
    this->Replace(removed, x);

    if (removed != node)
        this->MoveEntry(removed, node);
    // Unlinking a red node changes no black count. Unlinking a black one leaves the paths through
    // x one short.
    if (!IsRed(removed))
        DeleteFixup(Cast(x));

    // The sentinel lives on this stack frame, so no link to it may remain after the return. The
    // second branch is the deletion of the last node.
    if (sentinel.parent != nullptr) {
        Node*& link = &sentinel == sentinel.parent->left ? sentinel.parent->left : sentinel.parent->right;
        link = nullptr;
    } else if (this->root == &sentinel) {
        this->root = nullptr;
    }
    this->FreeUnlinked(removed);
    return following;
}

template <typename K, typename V>
void RedBlackTree<K, V>::DeleteFixup(RedBlackNode* x)
{
    Node* at = x;
    // The paths through at are one black node short. A red at ends the loop, because painting it
    // black makes up the missing one.
    while (at != this->root && !IsRed(at)) {
        Node* parent = at->parent;
        const bool onLeft = at == parent->left;
        Node* sibling = onLeft ? parent->right : parent->left;
        // Turns a red sibling into the grandparent of at, so that the cases below can count on a
        // black sibling.
        if (IsRed(sibling)) {
            Paint(sibling, kBlack);
            Paint(parent, kRed);
            Rotate(parent, onLeft);
            sibling = onLeft ? parent->right : parent->left;
        }
        Node* nearNephew = onLeft ? sibling->left : sibling->right;
        Node* farNephew = onLeft ? sibling->right : sibling->left;
        // Painting the sibling red makes its side one short as well, so the shortage now belongs
        // to the parent.
        if (!IsRed(nearNephew) && !IsRed(farNephew)) {
            Paint(sibling, kRed);
            at = parent;
            continue;
        }
        // Only the near nephew is red: this rotation moves the red to the far side, where the last
        // step needs it.
        if (!IsRed(farNephew)) {
            Paint(nearNephew, kBlack);
            Paint(sibling, kRed);
            Rotate(sibling, !onLeft);
            sibling = onLeft ? parent->right : parent->left;
            farNephew = onLeft ? sibling->right : sibling->left;
        }
        Paint(sibling, Cast(parent)->colour);
        Paint(parent, kBlack);
        Paint(farNephew, kBlack);
        Rotate(parent, onLeft);
        // The rotation has given the short side its missing black node, so jumping to the root
        // ends the loop.
        at = this->root;
    }
    Paint(at, kBlack);
}

template <typename K, typename V>
void RedBlackTree<K, V>::RotateLeft(RedBlackNode* n)
{
    Node* raised = n->right;
    if (raised == nullptr)
        return;
    // With n = 5, right child 8 and 6 to the left of 8, node 8 takes the place of 5, 5 becomes its
    // left child and 6 the right child of 5, which keeps the key order.
    n->right = raised->left;
    if (raised->left != nullptr)
        raised->left->parent = n;
    this->Replace(n, raised);
    raised->left = n;
    n->parent = raised;
}

template <typename K, typename V>
void RedBlackTree<K, V>::RotateRight(RedBlackNode* n)
{
    Node* raised = n->left;
    if (raised == nullptr)
        return;
    n->left = raised->right;
    if (raised->right != nullptr)
        raised->right->parent = n;
    this->Replace(n, raised);
    raised->right = n;
    n->parent = raised;
}
