/*
 * Makes elements and links them into a tree, with unique pointers holding the map and the element
 * until each is handed on, so that an early return frees what is still held.
 */
#include "QvXMLFactory.h"

#include <expat.h>

#include <memory>

QvResult QvXMLFactory::Create(const char* name, QvXMLAttributes* attributes, QvXMLObject* parent,
                              QvXMLObject*& created)
{
    created = nullptr;
    std::unique_ptr<QvXMLAttributes> map(attributes);
    std::unique_ptr<QvXMLObject> element(CreateObject(name));
    if (!element)
        return kQvErrFailure;
    QvResult result = element->SetAttributes(map.release());
    if (QvFailed(result))
        return result;
    if (parent != nullptr) {
        // AddChild gets the bare pointer while element still owns it; ownership is released only
        // once the parent has accepted the child.
        result = parent->AddChild(element.get());
        if (QvFailed(result))
            return result;
    }
    created = element.release();
    return result;
}

QvXMLObject* QvXMLFactory::CreateObject(const char*)
{
    return new QvXMLObject;
}

QvXMLObject* QvXMLFactoryFull::CreateObject(const char* name)
{
    return new QvXMLObjectFull(name);
}

u32 QvXMLFactory::GetSourceLine() const
{
    return parsing != nullptr ? u32(XML_GetCurrentLineNumber(parsing)) : sourceLine;
}
