// Helpers for reading and changing an XML tree: make a full child, walk the
// tree with a visitor, find a child by name. They work on the caller's tree
// on the caller's thread.
#pragma once

#include "QvXMLObject.h"

// A new QvXMLObjectFull named name, added to parent; without a parent the
// caller owns it. Null when it cannot be made.
QvXMLObject* CreateXMLChild(QvXMLObject* parent, const char* name);

// Answers whether the walk descends into child.
using QvXMLVisitor = bool (*)(QvXMLObject* child, void* context);

// Visits the children of element in order, descending into a child when the
// visitor answers true. The child count is read again after every visit, so
// the visitor may add children.
void WalkXMLTree(QvXMLObject* element, QvXMLVisitor visitor, void* context);

// The first direct child whose name equals name exactly; null when there is
// none or element is null.
QvXMLObject* FindXMLChild(QvXMLObject* element, const char* name);
