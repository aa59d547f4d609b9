// The elements of a release list as this program parses it: the reader's
// factory makes every element of the tree one of these. Each knows from its
// name which of the list's elements it is, so the tree is walked without
// comparing names. After the parse, a "softwaredef", "version",
// "release_date", "os" or "hw_os" carries its derived number ("int_type",
// "int_version", "int_date" or "int_name"). That attribute is held as the
// number and enters the attribute map when the element's attributes are
// changed, counted, listed or written, or the attribute itself is read: to a
// reader of the tree it is an attribute like any other, and a list of
// thousands of elements does not build thousands of map entries only to read
// them back. One thread at a time, as every tree.
#pragma once

#include "QvTypes.h"
#include "QvXMLFactory.h"
#include "QvXMLObject.h"

enum class QvReleaseTag : u8 {
    kOther,
    kHardwareDefList,
    kHardwareDef,
    kHwOsList,
    kHwOs,
    kSoftwareDefList,
    kSoftwareDef,
    kReleaseList,
    kRelease,
    kVersion,
    kReleaseDate,
    kFilename,
    kBuildString,
    kNotes,
    kHardwareList,
    kHardware,
    kOsList,
    kOs,
};

class QvReleaseListElement final : public QvXMLObjectFull {
public:
    explicit QvReleaseListElement(const char* name);

    // The element's place in the list format, from its exact name.
    QvReleaseTag GetTag() const { return tag; }
    // The derived number once the parse has ended; 0 for the other elements.
    u32 GetDerived() const { return derived; }
    // The child at index, which the factory made as one of these.
    QvReleaseListElement* GetListChild(u32 index) const;

    // After the base (children first, data trimmed), the derived number.
    [[nodiscard]] QvResult ParseAttributes() override;
    [[nodiscard]] QvResult AddAttribute(const char* key, const char* value) override;
    int GetNumAttributes() override;
    QvStringEx GetAttributeKeyByIndex(int index) override;
    QvStringEx GetAttribute(const char* key) override;
    const char* FindAttribute(const char* key) override;
    // The new map replaces every attribute, the derived one included.
    [[nodiscard]] QvResult SetAttributes(QvXMLAttributes* attributes) override;
    [[nodiscard]] QvResult WriteToStream(IQvFile* stream, u32 level) override;

private:
    // Puts a derived attribute still held as a number into the map, where it
    // replaces an attribute of the same key that the list itself gave.
    void SettleDerived();
    // Whether key names the derived attribute still held as a number.
    bool HoldsDerived(const char* key) const;

    QvReleaseTag tag;
    bool derivedHeld = false;
    u32 derived = 0;
};

class QvReleaseListFactory final : public QvXMLFactoryFull {
public:
    QvXMLObject* CreateObject(const char* name) override;
};
