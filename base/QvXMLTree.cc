/*
 * Builds, walks and searches element trees through the elements' own interface. Creation goes
 * through a full factory, while the walk and the search both loop over GetNumChildren and GetChild
 * by index, the walk depth first, the search one level deep.
 */
#include "QvXMLTree.h"

#include "QvXMLFactory.h"

#include <cstring>

QvXMLObject* CreateXMLChild(QvXMLObject* parent, const char* name)
{
    QvXMLFactoryFull factory;
    QvXMLObject* created = nullptr;
    return QvSucceeded(factory.Create(name, nullptr, parent, created)) ? created : nullptr;
}

void WalkXMLTree(QvXMLObject* element, QvXMLVisitor visitor, void* context)
{
    if (element == nullptr || visitor == nullptr)
        return;
    for (u32 i = 0; i < element->GetNumChildren(); ++i) {
        QvXMLObject* child = element->GetChild(i);
        if (visitor(child, context))
            WalkXMLTree(child, visitor, context);
    }
}

QvXMLObject* FindXMLChild(QvXMLObject* element, const char* name)
{
    if (element == nullptr || name == nullptr)
        return nullptr;
    for (u32 i = 0; i < element->GetNumChildren(); ++i) {
        QvXMLObject* child = element->GetChild(i);
        const char* type = child->GetType();
        // An element without a type name is passed over, because strcmp must not be given null.
        if (type != nullptr && std::strcmp(type, name) == 0)
            return child;
    }
    return nullptr;
}
