/*
 * Keeps tagged attributes in a singly linked list for each hump and frees them with it. An
 * attribute sets its length only after its bytes are stored, and AddWhole compares that length
 * with the one asked for to learn of a failed allocation, which a constructor cannot return. Whole
 * attributes then go through the pointer form of AddAttribute, which keeps head, tail and count in
 * step.
 */
#include "QvTolvexHump.h"

#include <cstring>
#include <new>

QvTOLVEXTAG::QvTOLVEXTAG(const char* text)
{
    // The array starts zeroed, so short text is padded with zeros and the fifth byte stays NUL;
    // null text gives the empty tag.
    for (u32 i = 0; i < 4 && text != nullptr && text[i] != '\0'; ++i)
        bytes[i] = static_cast<u8>(text[i]);
}

QvTOLVEXTAG QvTOLVEXTAG::FromBytes(const u8* fourBytes)
{
    QvTOLVEXTAG tag;
    std::memcpy(tag.bytes, fourBytes, 4);
    return tag;
}

QvTolvexAttrib::QvTolvexAttrib(const QvTOLVEXTAG& tag, const u8* source, u32 sourceLength) : tag(tag)
{
    if (sourceLength == 0 || source == nullptr)
        return;
    u8* storage = Storage(sourceLength);
    if (storage == nullptr)
        return;
    std::memcpy(storage, source, sourceLength);
    length = sourceLength;
}

QvTolvexAttrib::QvTolvexAttrib(const QvTOLVEXTAG& tag, u32 value) : tag(tag)
{
    // Shifts fix the order whatever the host's: 0x12345678 is stored as 78 56 34 12.
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    // Four bytes fit inline, so Storage cannot return null here.
    std::memcpy(Storage(4), bytes, 4);
    length = 4;
}

u8* QvTolvexAttrib::Storage(u32 size)
{
    if (size <= kInlineSize)
        return inlineBytes;
    heapBytes.reset(new (std::nothrow) u8[size]);
    return heapBytes.get();
}

const u8* QvTolvexAttrib::GetData() const
{
    if (length == 0)
        return nullptr;
    // This must be the same test as in Storage, or the pointer would name the place that was not
    // filled.
    return length <= kInlineSize ? inlineBytes : heapBytes.get();
}

u32 QvTolvexAttrib::GetDataUint32() const
{
    if (length < 4)
        return 0;
    const u8* bytes = GetData();
    return u32(bytes[0]) | (u32(bytes[1]) << 8) | (u32(bytes[2]) << 16) | (u32(bytes[3]) << 24);
}

QvTolvexHump::QvTolvexHump(const QvTOLVEXTAG& appId, u32 appVersion, const QvTOLVEXTAG& system,
                           const QvTOLVEXTAG& command, u32 tolvexVersion)
    : tolvexVersion(tolvexVersion), appVersion(appVersion), appId(appId), system(system), command(command)
{
}

QvTolvexHump::~QvTolvexHump()
{
    ResetCommand();
}

void QvTolvexHump::DeleteChain(QvTolvexHump* first)
{
    while (first != nullptr) {
        // The link is read before the delete, since it lives in the hump being freed.
        QvTolvexHump* next = first->GetNext();
        delete first;
        first = next;
    }
}

bool QvTolvexHump::AddAttribute(QvTolvexAttrib* attribute)
{
    if (attribute == nullptr)
        return false;
    // An old link would pull foreign attributes into the list behind the new tail.
    attribute->SetNext(nullptr);
    if (lastAttribute == nullptr)
        firstAttribute = attribute;
    else
        lastAttribute->SetNext(attribute);
    lastAttribute = attribute;
    ++attributeCount;
    return true;
}

bool QvTolvexHump::AddAttribute(const QvTOLVEXTAG& tag, const u8* data, u32 length)
{
    return AddWhole(new (std::nothrow) QvTolvexAttrib(tag, data, length), length);
}

bool QvTolvexHump::AddAttribute(const QvTOLVEXTAG& tag, u32 value)
{
    return AddWhole(new (std::nothrow) QvTolvexAttrib(tag, value), 4);
}

bool QvTolvexHump::AddWhole(QvTolvexAttrib* attribute, u32 length)
{
    // The attribute's bytes are allocated apart: without them it is refused.
    if (attribute != nullptr && attribute->GetDataLength() != length) {
        delete attribute;
        return false;
    }
    // A null from a failed new also comes here, and AddAttribute answers it with false.
    return AddAttribute(attribute);
}

QvTolvexAttrib* QvTolvexHump::GetAttribute(u32 index) const
{
    QvTolvexAttrib* attribute = firstAttribute;
    for (u32 i = 0; attribute != nullptr && i < index; ++i)
        attribute = attribute->GetNext();
    return attribute;
}

QvTolvexAttrib* QvTolvexHump::GetAttributeByName(const QvTOLVEXTAG& tag) const
{
    for (QvTolvexAttrib* attribute = firstAttribute; attribute != nullptr; attribute = attribute->GetNext())
        if (attribute->GetAttrib() == tag)
            return attribute;
    return nullptr;
}

void QvTolvexHump::ResetCommand()
{
    while (firstAttribute != nullptr) {
        QvTolvexAttrib* next = firstAttribute->GetNext();
        delete firstAttribute;
        firstAttribute = next;
    }
    // AddAttribute decides by the tail whether the list is empty; a stale one would make the next
    // append write into a freed attribute.
    lastAttribute = nullptr;
    attributeCount = 0;
    command = QvTOLVEXTAG();
    resultCode = 0;
}
