// QvMap<K, V>: an ordered map on a red-black tree, each key at most once. The
// map owns its nodes and the copies of keys and values in them (for pointer
// values, only the pointers). No locking; its owner guards it. Absence is
// reported through the end iterator; an exhausted allocator's std::bad_alloc
// passes through. K and V must be default-constructible.
#pragma once

#include "QvRedBlackTree.h"

#include <concepts>

// Designates one entry, or the end (null). It survives insertions and other
// erasures, but not the erasure of its own entry, nor the erasure of the entry
// before it when that one had two children (its entry moves into that node).
template <typename NodeT>
class QvMapIterator {
public:
    QvMapIterator() = default;
    explicit QvMapIterator(NodeT* at) : node(at) {}
    // An iterator converts to a const_iterator.
    template <typename OtherNodeT>
        requires std::convertible_to<OtherNodeT*, NodeT*>
    QvMapIterator(const QvMapIterator<OtherNodeT>& other) : node(other.operator->())
    {
    }

    // The entry's node: it->key, it->value.
    NodeT& operator*() const { return *node; }
    NodeT* operator->() const { return node; }

    // To the next larger key, or the end after the largest.
    QvMapIterator& operator++()
    {
        node = QvTreeSuccessor(node);
        return *this;
    }
    QvMapIterator operator++(int)
    {
        QvMapIterator before = *this;
        ++*this;
        return before;
    }

    bool operator==(const QvMapIterator&) const = default;

private:
    NodeT* node = nullptr;
};

template <typename K, typename V>
class QvMap : public RedBlackTree<K, V> {
    using Node = typename RedBlackTree<K, V>::Node;

public:
    using iterator = QvMapIterator<Node>;
    using const_iterator = QvMapIterator<const Node>;

    QvMap() = default;
    QvMap(const QvMap&) = delete;
    // Frees every node, then copies the other map's entries in key order.
    // Assigning a map to itself changes nothing.
    QvMap& operator=(const QvMap& other);

    iterator find(const K& key) { return iterator(this->Search(this->root, key)); }
    const_iterator find(const K& key) const { return const_iterator(this->Search(this->root, key)); }
    // find for a key in another form; order as for BinaryTree::SearchBy.
    template <typename Order>
    const_iterator findBy(Order order) const
    {
        return const_iterator(this->SearchBy(order));
    }
    iterator begin() { return iterator(QvTreeLeftmost(this->root)); }
    const_iterator begin() const { return const_iterator(QvTreeLeftmost(this->root)); }
    iterator end() { return iterator(); }
    const_iterator end() const { return const_iterator(); }

    // Adds the pair unless the key is present: false then, its value untouched.
    bool insert(const K& key, const V& value);
    // The key's value; a missing key is first entered with V().
    V& operator[](const K& key) { return this->SetItem(key, V()); }
    // Removes the entry that it designates and leaves it at the end. Returns
    // the entry that followed, or the end; an end iterator removes nothing.
    iterator erase(iterator& it);
    // Entries, counted by walking them.
    u32 size() const;
};

template <typename K, typename V>
QvMap<K, V>& QvMap<K, V>::operator=(const QvMap& other)
{
    if (this == &other)
        return *this;
    delete this->root;
    this->root = nullptr;
    for (const_iterator it = other.begin(); it != other.end(); ++it)
        this->Insert(this->CreateNode(it->key, it->value));
    return *this;
}

// SetItem would search for the key again; after the failed find the new node
// goes straight to Insert.
template <typename K, typename V>
bool QvMap<K, V>::insert(const K& key, const V& value)
{
    if (find(key) != end())
        return false;
    this->Insert(this->CreateNode(key, value));
    return true;
}

template <typename K, typename V>
typename QvMap<K, V>::iterator QvMap<K, V>::erase(iterator& it)
{
    if (it == end())
        return end();
    Node* following = this->Delete(&*it);
    it = end();
    return iterator(following);
}

template <typename K, typename V>
u32 QvMap<K, V>::size() const
{
    u32 count = 0;
    for (const_iterator it = begin(); it != end(); ++it)
        ++count;
    return count;
}
