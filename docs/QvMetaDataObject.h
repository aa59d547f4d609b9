// QvMetaDataObject: the text metadata of a document, a map from a tag number
// to an owned UTF-8 text (or to no text). Every QvDoc embeds one; the
// document's thread uses it. Copies duplicate every text.
#pragma once

#include "QvMap.h"
#include "QvTypes.h"

// Tag numbers of the documents' texts; the comment in brackets is the chunk
// id a tone file stores the text under.
enum QV_META_TAG_ENUM : u32 {
    kQvMetaTagNone = 0,
    kQvMetaTagStyle = 3,           // "ISTL"
    kQvMetaTagSubStyle = 4,        // "ISST"
    kQvMetaTagBand = 5,            // "IBND"
    kQvMetaTagSong = 6,            // "ISNG"
    kQvMetaTagPickupSelector = 7,  // "IPUS"
    kQvMetaTagPickup = 8,          // "IPUP"
    kQvMetaTagGuitar = 9,          // "IGTR"
    kQvMetaTagComment = 11,        // "ICMT"
    kQvMetaTagSaveTime = 15,       // "IDAT": decimal seconds since 1970, written by every save
    kQvMetaTagAmpModel = 16,       // "IAMP"
    kQvMetaTagAuthor = 28,         // "IAUT"
    kQvMetaTagAppName = 29,        // "IAPP": the program that saved the tone
    kQvMetaTagAppVersion = 30,     // "IAPV": its version text
    kQvMetaTagInstrument = 31,     // "IINS"
    kQvMetaTagRating = 32,         // "IRAT"
    kQvMetaTagLocation = 33,       // "ILOC"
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
