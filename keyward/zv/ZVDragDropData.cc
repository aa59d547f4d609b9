/*
 * Keeps drag items in a linked list of types, each type holding its own linked list of items. Both
 * AddItem overloads go through Push, which makes a type's list when its first item arrives; item
 * queries find that list through FindType. Clear takes everything apart, and the destructor relies
 * on it.
 */
#include "ZVDragDropData.h"

ZVDragDropData::~ZVDragDropData()
{
    Clear();
}

ZVDragDropData::TypeList* ZVDragDropData::FindType(u32 type) const
{
    for (TypeList* list = types; list != nullptr; list = list->next) {
        if (list->type == type)
            return list;
    }
    return nullptr;
}

ZVDragDropData::DRAGDROPITEM* ZVDragDropData::Push(DRAGDROPITEM* item)
{
    TypeList* list = FindType(item->type);
    if (list == nullptr) {
        list = new TypeList{item->type, nullptr, types};
        types = list;
    }
    // Putting items at the head makes GetItem answer the newest; a later item of a known type
    // leaves the order of types alone.
    item->next = list->items;
    list->items = item;
    return item;
}

ZVDragDropData::DRAGDROPITEM* ZVDragDropData::AddItem(u32 type, void* data, u32 length, void* context)
{
    return Push(new DRAGDROPITEM{type, data, length, nullptr, context, nullptr});
}

ZVDragDropData::DRAGDROPITEM* ZVDragDropData::AddItem(u32 type, IZVDragDropGetItemData* provider, void* context)
{
    return Push(new DRAGDROPITEM{type, nullptr, 0, provider, context, nullptr});
}

void ZVDragDropData::Clear()
{
    while (types != nullptr) {
        TypeList* list = types;
        types = list->next;
        while (list->items != nullptr) {
            DRAGDROPITEM* item = list->items;
            list->items = item->next;
            // Only a provider's item that holds data goes back to FreeItemData, before the item
            // itself is deleted; bytes passed in directly are left to their owner.
            if (item->data != nullptr && item->provider != nullptr)
                item->provider->FreeItemData(item);
            delete item;
        }
        delete list;
    }
    typeCache.clear();
}

u32 ZVDragDropData::GetNumDataTypes() const
{
    u32 count = 0;
    for (const TypeList* list = types; list != nullptr; list = list->next)
        ++count;
    return count;
}

const u32* ZVDragDropData::GetDataTypes()
{
    typeCache.clear();
    for (const TypeList* list = types; list != nullptr; list = list->next)
        typeCache.push_back(list->type);
    // With no items the list is just this 0.
    typeCache.push_back(0);
    return typeCache.data();
}

ZVDragDropData::DRAGDROPITEM* ZVDragDropData::GetItem(u32 type) const
{
    const TypeList* list = FindType(type);
    return list != nullptr ? list->items : nullptr;
}

u32 ZVDragDropData::GetNumItems(u32 type) const
{
    u32 count = 0;
    const TypeList* list = FindType(type);
    for (const DRAGDROPITEM* item = list != nullptr ? list->items : nullptr; item != nullptr; item = item->next)
        ++count;
    return count;
}
