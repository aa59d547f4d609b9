/*
 * Keeps a document's texts as heap copies in a map from tag to pointer. CopyText makes each stored
 * pointer with new[], and Set and FreeTexts release them with delete[], so the two sides must stay
 * matched. Copying and assignment go through CopyTextsFrom. Pointers handed out by Query and
 * GetItem stay owned here and die with the next Set of that tag, Clear, assignment or destruction.
 */
#include "QvMetaDataObject.h"

#include <cstring>

namespace {

char* CopyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    char* copy = new char[bytes];
    std::memcpy(copy, text, bytes);
    return copy;
}

}  // namespace

QvMetaDataObject::QvMetaDataObject(const QvMetaDataObject& other) : changed(other.changed)
{
    CopyTextsFrom(other);
}

QvMetaDataObject& QvMetaDataObject::operator=(const QvMetaDataObject& other)
{
    if (this == &other)
        return *this;
    FreeTexts();
    CopyTextsFrom(other);
    changed = other.changed;
    return *this;
}

QvMetaDataObject::~QvMetaDataObject()
{
    FreeTexts();
}

bool QvMetaDataObject::Set(QV_META_TAG_ENUM tag, const char* text)
{
    char*& slot = items[tag];
    // Copied before the old text is freed, so text may be the pointer Query returned for this same
    // tag.
    char* copy = CopyText(text);
    delete[] slot;
    slot = copy;
    changed = true;
    return true;
}

const char* QvMetaDataObject::Query(QV_META_TAG_ENUM tag) const
{
    const auto it = items.find(tag);
    return it != items.end() ? it->value : nullptr;
}

u32 QvMetaDataObject::GetNumberOfItems() const
{
    return items.size();
}

const char* QvMetaDataObject::GetItem(u32 index, QV_META_TAG_ENUM& tag) const
{
    // The map is walked from the start on each call, so listing all items by index takes quadratic
    // time.
    u32 position = 0;
    for (auto it = items.begin(); it != items.end(); ++it, ++position) {
        if (position == index) {
            tag = static_cast<QV_META_TAG_ENUM>(it->key);
            return it->value;
        }
    }
    tag = kQvMetaTagNone;
    return nullptr;
}

void QvMetaDataObject::Clear()
{
    FreeTexts();
    changed = true;
}

void QvMetaDataObject::FreeTexts()
{
    for (auto it = items.begin(); it != items.end(); ++it)
        delete[] it->value;
    // The freed pointers must leave the map, or the next FreeTexts would delete them again.
    QvMap<u32, char*> empty;
    items = empty;
}

// Needs an empty map: a pointer already stored under a copied tag would be overwritten and leaked.
void QvMetaDataObject::CopyTextsFrom(const QvMetaDataObject& other)
{
    for (auto it = other.items.begin(); it != other.items.end(); ++it)
        items[it->key] = CopyText(it->value);
}
