// QvXMLParser reads XML text into a tree of elements made by a factory, and
// writes a tree back as indented XML. Every parse runs its own expat parser
// inside one call, so parses on different threads do not interfere; the
// caller owns the tree it gets. Comments, processing instructions and the
// document type are not kept; external entities and DTDs are never read.
#pragma once

#include "IQvFile.h"
#include "QvStack.h"
#include "QvXMLFactory.h"

#include <string>
#include <vector>

struct XML_ParserStruct;

// Text that is not well-formed XML, in an unknown encoding, with an undefined
// entity, entity amplification, or elements nested deeper than kMaxDepth.
constexpr QvResult kQvErrXMLNotWellFormed = QvFailureCode(0x80001019u);

class QvXMLParser {
public:
    static constexpr u32 kMaxDepth = 256;

    // Parses length bytes at text as one document. Each element gets its
    // character data (white space between children included) in one
    // AppendData call just before ObjectAndChildrenCreated. On success root
    // is the new tree, after ParseAttributes on it (for full elements: every
    // element's data trimmed at both ends). On failure root is null and
    // nothing was kept: kQvErrXMLNotWellFormed (traced at level 2 with expat's error code
    // and line), a factory's failure as it came, kQvErrInvalidParameter for a
    // negative length, a null text or a null factory, kQvErrOutOfMemory for a
    // length beyond what expat takes or memory that cannot be had.
    [[nodiscard]] static QvResult ParseMemory(const void* text, long length, QvXMLFactory* factory,
                                              QvXMLObject*& root, bool keepData, bool keepAttributes);
    // Parses the stream's bytes from its current position to its end:
    // kQvFileErrBadPath for a null stream, kQvErrOutOfMemory for a stream
    // bigger than 32 bits, kQvFileErrRead for a short read; else as ParseMemory.
    [[nodiscard]] static QvResult ParseStream(IQvFile* stream, QvXMLFactory* factory, QvXMLObject*& root,
                                              bool keepData, bool keepAttributes);
    // The XML declaration, then the tree under root from level 0. A short
    // write answers kQvFileErrWrite; a null stream or root, or a name that is
    // not an XML name, kQvErrInvalidParameter.
    [[nodiscard]] static QvResult Write(IQvFile* stream, QvXMLObject* root);

private:
    QvXMLParser(QvXMLFactory* factory, QvXMLObject*& root, bool keepData, bool keepAttributes);
    QvXMLParser(const QvXMLParser&) = delete;
    QvXMLParser& operator=(const QvXMLParser&) = delete;
    // Frees expat; the elements still open belong to the tree and are not
    // deleted here.
    ~QvXMLParser();

    [[nodiscard]] QvResult Run(const char* text, int length);
    // Keeps the first failure and stops expat.
    void SetLastError(QvResult error);

    static void OnStartElement(void* parser, const char* name, const char** attributes);
    static void OnEndElement(void* parser, const char* name);
    static void OnCharacterData(void* parser, const char* text, int length);
    void StartElement(const char* name, const char** attributes);
    void EndElement();
    void AddAttribute(QvXMLAttributes& map, const char* key, const char* value);

    QvXMLFactory* factory;
    QvStack<QvXMLObject*> openElements;
    QvXMLObject* current = nullptr;
    QvXMLObject*& root;
    bool keepData;
    bool keepAttributes;
    XML_ParserStruct* expat = nullptr;
    QvResult lastError = kQvOK;
    // The character data of each open element, by depth: expat delivers it
    // in pieces, and it is handed to the element in one AppendData call when
    // its end tag has been parsed. The strings are reused from element to
    // element.
    std::vector<std::string> pendingData;
    QvStringEx attributeKey;
    QvStringEx attributeValue;
};
