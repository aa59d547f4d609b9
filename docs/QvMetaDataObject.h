// QvMetaDataObject: the text metadata of a document, a map from a tag number
// to an owned UTF-8 text (or to no text). Every QvDoc embeds one; the
// document's thread uses it. Copies duplicate every text.
#pragma once

#include "QvMap.h"
#include "QvTypes.h"

// Tag numbers the documents use themselves; the tone file defines the rest.
enum QV_META_TAG_ENUM : u32 {
    kQvMetaTagNone = 0,
    kQvMetaTagComment = 11,
    kQvMetaTagSaveTime = 15,  // decimal seconds since 1970, written by every save
    kQvMetaTagAmpModel = 16,
};

class QvMetaDataObject {
public:
    QvMetaDataObject() = default;
    QvMetaDataObject(const QvMetaDataObject& other);
    // Replaces every item with a copy of the other's and takes its changed
    // flag. Assigning an object to itself changes nothing.
    QvMetaDataObject& operator=(const QvMetaDataObject& other);
    virtual ~QvMetaDataObject();

    // Stores a copy of text (null stores no text), freeing what the tag held;
    // sets the changed flag. Always true.
    bool Set(QV_META_TAG_ENUM tag, const char* text);
    // The tag's text; null when the tag is absent or holds no text.
    const char* Query(QV_META_TAG_ENUM tag) const;
    u32 GetNumberOfItems() const;
    // The index-th item in ascending tag order: its tag and text. An index at
    // or beyond the count gives tag 0 and null.
    const char* GetItem(u32 index, QV_META_TAG_ENUM& tag) const;
    // Frees every text, empties the map and sets the changed flag.
    void Clear();

    // Set by Set and Clear, never cleared by this object.
    bool IsChanged() const { return changed; }

private:
    void FreeTexts();
    void CopyTextsFrom(const QvMetaDataObject& other);

    QvMap<u32, char*> items;
    bool changed = false;
};
