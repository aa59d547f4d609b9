// The XML unit: element tree, factories, parser and writer, tree helpers, and
// PzXML, the unit's count of users (safe from any thread).
#pragma once

#include "QvVersion.h"
#include "QvXMLFactory.h"
#include "QvXMLObject.h"
#include "QvXMLParser.h"
#include "QvXMLTree.h"

class PzXML {
public:
    [[nodiscard]] static QvResult Init();
    // One user less, never below 0.
    [[nodiscard]] static QvResult Terminate();
    static QvVersion GetVersion();  // "3.90"
};
