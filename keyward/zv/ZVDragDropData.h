// ZVDragDropData: the payload of a drag, as lists of items grouped by type
// (four-character codes), newest type and newest item first, with a preferred
// type. Items carry their bytes or get them on demand from a provider. The
// type "ZVFI" holds one UTF-8 file path per item, its NUL counted in the
// length. ZVDragAction: what a drop target agrees to do. Owned by whoever
// starts or receives the drag; user-interface thread.
#pragma once

#include "QvTypes.h"

#include <vector>

class IZVDragDropGetItemData;

// The action bits and the cursor a drop target chooses.
struct ZVDragAction {
    enum eAction : u8 {
        kNone = 0,
        kMove = 1,
        kCopy = 2,
    };

    u8 action = kNone;
    u8 cursor = 0;  // a ZVCursorType; 0 lets the action choose
    u8 reserved = 0;

    void Clear()
    {
        action = kNone;
        cursor = 0;
        reserved = 0;
    }
};
static_assert(sizeof(ZVDragAction) == 3);

class ZVDragDropData {
public:
    struct DRAGDROPITEM {
        u32 type = 0;
        void* data = nullptr;
        u32 length = 0;
        IZVDragDropGetItemData* provider = nullptr;
        void* context = nullptr;
        DRAGDROPITEM* next = nullptr;
    };

    ZVDragDropData() = default;
    ~ZVDragDropData();
    ZVDragDropData(const ZVDragDropData&) = delete;
    ZVDragDropData& operator=(const ZVDragDropData&) = delete;

    // Both answer the new item, which the data object owns. The bytes are
    // not copied: they stay the caller's.
    DRAGDROPITEM* AddItem(u32 type, void* data, u32 length, void* context);
    DRAGDROPITEM* AddItem(u32 type, IZVDragDropGetItemData* provider, void* context);
    // Drops every item; providers free what they gave.
    void Clear();
    bool IsEmpty() const { return types == nullptr; }

    void SetPreferredType(u32 type) { preferredType = type; }
    u32 GetPreferredType() const { return preferredType; }
    u32 GetNumDataTypes() const;
    // The types, newest first, ending in 0; rebuilt on each call and valid
    // until the next call or until the object changes.
    const u32* GetDataTypes();
    // The newest item of the type, or null.
    DRAGDROPITEM* GetItem(u32 type) const;
    bool HasItemOfType(u32 type) const { return GetItem(type) != nullptr; }
    u32 GetNumItems(u32 type) const;
    DRAGDROPITEM* GetPreferredItem() const { return GetItem(preferredType); }

private:
    struct TypeList {
        u32 type = 0;
        DRAGDROPITEM* items = nullptr;
        TypeList* next = nullptr;
    };

    TypeList* FindType(u32 type) const;
    DRAGDROPITEM* Push(DRAGDROPITEM* item);

    TypeList* types = nullptr;
    u32 preferredType = 0;
    std::vector<u32> typeCache;
};

// Fills in an item's bytes when a drop needs them, and frees them after.
class IZVDragDropGetItemData {
public:
    virtual ~IZVDragDropGetItemData() = default;
    virtual void GetItemData(ZVDragDropData::DRAGDROPITEM* item) = 0;
    virtual void FreeItemData(ZVDragDropData::DRAGDROPITEM* item) = 0;
};
