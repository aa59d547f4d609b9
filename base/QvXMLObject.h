// The elements of an XML tree. A factory makes them (QvXMLFactory.h); each
// element owns its children and deletes them with itself, and the caller owns
// the root. QvXMLObject keeps only the links; QvXMLObjectFull, the element of
// ordinary use, adds the name, the attributes (sorted by key) and the
// character data. A tree is used by one thread at a time.
#pragma once

#include "QvArray.h"
#include "QvMap.h"
#include "QvStringEx.h"

#include <memory>
#include <vector>

class IQvFile;

using QvXMLAttributes = QvMap<QvStringEx, QvStringEx>;

constexpr QvResult kQvErrXMLNotAChild = QvFailureCode(0x80000008u);

class QvXMLObject {
public:
    QvXMLObject() = default;
    QvXMLObject(const QvXMLObject&) = delete;
    QvXMLObject& operator=(const QvXMLObject&) = delete;
    // Deletes every child.
    virtual ~QvXMLObject();

    // Sets the child's parent to this element and appends it; a child that
    // cannot be added (kQvErrOutOfMemory) is left unattached and unowned.
    // Overrides call this one: the parser follows parents back up the tree.
    [[nodiscard]] virtual QvResult AddChild(QvXMLObject* child);
    // Base: keeps nothing.
    [[nodiscard]] virtual QvResult AddAttribute(const char* key, const char* value);
    // Called when the element's end tag has been parsed.
    virtual void ObjectAndChildrenCreated();
    // Called once on the root after a successful parse; the base passes the
    // call to every child in order and answers the first failure, which
    // fails the parse.
    [[nodiscard]] virtual QvResult ParseAttributes();
    virtual int GetNumAttributes();
    virtual QvStringEx GetAttributeKeyByIndex(int index);
    virtual QvStringEx GetAttribute(const char* key);
    // The key's value as the element holds it, without a copy: valid until
    // the attribute is changed or the element deleted. Null when the key is
    // null or absent; the base holds none.
    virtual const char* FindAttribute(const char* key);
    // Takes ownership of the map in every case, failure included; the base
    // deletes it at once.
    [[nodiscard]] virtual QvResult SetAttributes(QvXMLAttributes* attributes);
    virtual void AppendData(const char* text, long length);
    // The element name; null for the base.
    virtual const char* GetType();
    virtual void SetData(const char* text);
    virtual QvStringEx GetData();
    // The base writes the children at level + 1 in order and stops at the
    // first failure. A null stream answers kQvErrInvalidParameter.
    [[nodiscard]] virtual QvResult WriteToStream(IQvFile* stream, u32 level);

    void SetParent(QvXMLObject* newParent) { parent = newParent; }
    QvXMLObject* GetParent() const { return parent; }
    u32 GetNumChildren() const { return u32(children.size()); }
    // Throws the int -1 when index is not below the child count.
    QvXMLObject* GetChild(u32 index) const;
    // Detaches a child without deleting it: kQvErrXMLNotAChild when it is not one.
    [[nodiscard]] QvResult RemoveChild(QvXMLObject* child);

private:
    QvXMLObject* parent = nullptr;
    // Room for 8 made with the first child: most elements have none, and a
    // parent's list is one block, grown by doubling.
    std::vector<QvXMLObject*> children;
};

class QvXMLObjectFull : public QvXMLObject {
public:
    // A null name is taken as "".
    explicit QvXMLObjectFull(const char* name);

    // Both texts must be non-null (else kQvErrFailure); an earlier value of
    // the key is replaced.
    [[nodiscard]] QvResult AddAttribute(const char* key, const char* value) override;
    // The children first, then this element's data is trimmed at both ends.
    [[nodiscard]] QvResult ParseAttributes() override;
    int GetNumAttributes() override;
    // The key at index in key order; "" when out of range.
    QvStringEx GetAttributeKeyByIndex(int index) override;
    // "" when the key is null or absent.
    QvStringEx GetAttribute(const char* key) override;
    const char* FindAttribute(const char* key) override;
    // A null map leaves the element without attributes.
    [[nodiscard]] QvResult SetAttributes(QvXMLAttributes* attributes) override;
    // Appends exactly length bytes of text.
    void AppendData(const char* text, long length) override;
    const char* GetType() override { return longName ? longName.get() : shortName; }
    // The text trimmed at both ends; null gives "".
    void SetData(const char* text) override;
    QvStringEx GetData() override { return data; }
    // The data as held, without a copy: valid until the data is changed or
    // the element deleted.
    const QvStringEx& GetDataInPlace() const { return data; }
    // One element as indented XML: three spaces per level, attributes in key
    // order, values and data escaped. An element name or key that is not an
    // XML name answers kQvErrInvalidParameter before anything of the element
    // is written; a short write answers kQvFileErrWrite.
    [[nodiscard]] QvResult WriteToStream(IQvFile* stream, u32 level) override;

private:
    // The element name, held in place when it is short, as most are; a
    // longer one in longName. No pointer to whichever holds it: a list of
    // thousands of elements is smaller without one.
    static constexpr size_t kShortName = 24;
    char shortName[kShortName];
    std::unique_ptr<char[]> longName;
    std::unique_ptr<QvXMLAttributes> attributes;  // null while there are none
    QvStringEx data;
};
