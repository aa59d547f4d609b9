// Factories make the elements of an XML tree by element name, so that a
// program can give some elements a class of its own by subclassing one. The
// parser calls Create for every start tag; any thread may use its own factory.
#pragma once

#include "QvXMLObject.h"

struct XML_ParserStruct;

class QvXMLFactory {
public:
    virtual ~QvXMLFactory() = default;

    // Makes the element for name and hands it the attribute map (owned from
    // here on, null allowed), then adds it to parent when there is one.
    // created is the new element, or null on failure: kQvErrFailure when no
    // element was made, else the failure of SetAttributes or AddChild. On
    // every failure the map and the element are freed.
    [[nodiscard]] QvResult Create(const char* name, QvXMLAttributes* attributes, QvXMLObject* parent,
                                  QvXMLObject*& created);

    // The base makes a plain QvXMLObject whatever the name.
    virtual QvXMLObject* CreateObject(const char* name);

    // The line (from 1) of the start tag being made while the parser calls
    // CreateObject; after a parse of text that is not well formed, the line
    // where it failed. 0 before any parse and after any other parse.
    u32 GetSourceLine() const;
    void SetSourceLine(u32 line) { sourceLine = line; }

private:
    friend class QvXMLParser;

    // The running parse, set by the parser while it calls this factory: the
    // line is counted only when asked for, as counting it at every start tag
    // costs a pass over the text that most parses never need.
    XML_ParserStruct* parsing = nullptr;
    u32 sourceLine = 0;
};

class QvXMLFactoryFull : public QvXMLFactory {
public:
    QvXMLObject* CreateObject(const char* name) override;
};
