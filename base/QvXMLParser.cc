#include "QvXMLParser.h"

#include "QvTrace.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

namespace {

// Sets text to the NUL-terminated bytes, reusing its buffer.
void CopyInto(QvStringEx& text, const char* bytes)
{
    const size_t length = std::strlen(bytes);
    if (length == 0 && text.IsEmpty())
        return;
    std::memcpy(text.GetBuffer(u32(length)), bytes, length + 1);
}

// Text of nothing but white space that a plain full element would trim to
// nothing once the parse succeeds: the indentation between the children of
// most parents. Not handing it over spares an allocation and a free for each
// such element. An element of another class gets its text as it came.
bool IsTrimmedAway(QvXMLObject& element, const std::string& data)
{
    if (typeid(element) != typeid(QvXMLObjectFull))
        return false;
    // One pass over the bytes: find_first_not_of would search the set once
    // for every byte.
    return std::all_of(data.begin(), data.end(),
                       [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
}

}  // namespace

QvXMLParser::QvXMLParser(QvXMLFactory* factoryIn, QvXMLObject*& rootIn, bool keepDataIn, bool keepAttributesIn)
    : factory(factoryIn), root(rootIn), keepData(keepDataIn), keepAttributes(keepAttributesIn)
{
    root = nullptr;
}

QvXMLParser::~QvXMLParser()
{
    if (expat != nullptr)
        XML_ParserFree(expat);
}

QvResult QvXMLParser::ParseMemory(const void* text, long length, QvXMLFactory* factory, QvXMLObject*& root,
                                  bool keepData, bool keepAttributes)
{
    root = nullptr;
    if (length < 0 || factory == nullptr || (text == nullptr && length > 0))
        return kQvErrInvalidParameter;
    if (length > INT_MAX)
        return kQvErrOutOfMemory;
    QvXMLParser parser(factory, root, keepData, keepAttributes);
    const QvResult result = parser.Run(static_cast<const char*>(text), int(length));
    if (QvFailed(result)) {
        delete root;
        root = nullptr;
    }
    return result;
}

QvResult QvXMLParser::ParseStream(IQvFile* stream, QvXMLFactory* factory, QvXMLObject*& root, bool keepData,
                                  bool keepAttributes)
{
    root = nullptr;
    if (stream == nullptr)
        return kQvFileErrBadPath;
    i64 size = 0;
    i64 position = 0;
    QvResult result = stream->GetSize(size);
    if (QvSucceeded(result))
        result = stream->GetPosition(position);
    if (QvFailed(result))
        return result;
    if (size > i64(0xFFFFFFFFu))
        return kQvErrOutOfMemory;

    const size_t remaining = position < size ? size_t(size - position) : 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[remaining + 1]);
    if (!buffer)
        return kQvErrOutOfMemory;
    if (stream->Read(buffer.get(), remaining) != remaining)
        return kQvFileErrRead;
    return ParseMemory(buffer.get(), long(remaining), factory, root, keepData, keepAttributes);
}

QvResult QvXMLParser::Write(IQvFile* stream, QvXMLObject* root)
{
    if (stream == nullptr || root == nullptr)
        return kQvErrInvalidParameter;
    static constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    constexpr size_t kDeclarationLength = sizeof kDeclaration - 1;
    if (stream->Write(kDeclaration, kDeclarationLength) != kDeclarationLength)
        return kQvFileErrWrite;
    return root->WriteToStream(stream, 0);
}

// Builds the tree from one parse of the whole text. No external-entity
// handler is installed, so expat reads no external entity or DTD, and its
// protection against entity amplification stays on.
QvResult QvXMLParser::Run(const char* text, int length)
{
    expat = XML_ParserCreate(nullptr);
    if (expat == nullptr)
        return kQvErrOutOfMemory;
    XML_SetUserData(expat, this);
    XML_SetElementHandler(expat, OnStartElement, OnEndElement);
    if (keepData)
        XML_SetCharacterDataHandler(expat, OnCharacterData);

    factory->SetSourceLine(0);
    factory->parsing = expat;
    const XML_Status status = XML_Parse(expat, text, length, XML_TRUE);
    factory->parsing = nullptr;
    if (status != XML_STATUS_OK) {
        if (lastError == kQvOK)
            lastError = kQvErrXMLNotWellFormed;
        if (lastError == kQvErrXMLNotWellFormed) {
            factory->SetSourceLine(u32(XML_GetCurrentLineNumber(expat)));
            QvStringEx line;
            line.FormatSPrint("Error 0x%08x on line %llu.\n", u32(XML_GetErrorCode(expat)),
                              static_cast<unsigned long long>(XML_GetCurrentLineNumber(expat)));
            _Trace(line, 2);
        }
        return lastError;
    }
    // A well-formed document has a root element.
    try {
        return root->ParseAttributes();
    } catch (...) {
        return kQvErrOutOfMemory;
    }
}

void QvXMLParser::SetLastError(QvResult error)
{
    if (lastError == kQvOK)
        lastError = error;
    XML_StopParser(expat, XML_FALSE);
}

// expat is C: nothing may be thrown through it, so an exhausted allocator
// (std::bad_alloc, or the int -1 of the containers) stops the parse instead.
void QvXMLParser::OnStartElement(void* data, const char* name, const char** attributes)
{
    auto* parser = static_cast<QvXMLParser*>(data);
    try {
        parser->StartElement(name, attributes);
    } catch (...) {
        parser->SetLastError(kQvErrOutOfMemory);
    }
}

void QvXMLParser::OnEndElement(void* data, const char*)
{
    auto* parser = static_cast<QvXMLParser*>(data);
    try {
        parser->EndElement();
    } catch (...) {
        parser->SetLastError(kQvErrOutOfMemory);
    }
}

void QvXMLParser::OnCharacterData(void* data, const char* text, int length)
{
    auto* parser = static_cast<QvXMLParser*>(data);
    const u32 depth = parser->openElements.GetCount();
    if (depth == 0)
        return;
    try {
        parser->pendingData[depth - 1].append(text, size_t(length));
    } catch (...) {
        parser->SetLastError(kQvErrOutOfMemory);
    }
}

void QvXMLParser::StartElement(const char* name, const char** attributes)
{
    const u32 depth = openElements.GetCount();
    if (depth >= kMaxDepth) {
        SetLastError(kQvErrXMLNotWellFormed);
        return;
    }
    if (depth == pendingData.size())
        pendingData.emplace_back();
    pendingData[depth].clear();

    // An element without attributes gets no map.
    std::unique_ptr<QvXMLAttributes> map;
    if (keepAttributes && attributes[0] != nullptr) {
        map = std::make_unique<QvXMLAttributes>();
        for (const char** attribute = attributes; *attribute != nullptr; attribute += 2)
            AddAttribute(*map, attribute[0], attribute[1]);
    }
    QvXMLObject* created = nullptr;
    QvResult result = factory->Create(name, map.release(), current, created);
    if (QvSucceeded(result)) {
        // From here the element belongs to the tree (as its root or a child),
        // which the caller deletes on failure.
        if (root == nullptr)
            root = created;
        result = openElements.Push(created);
    }
    if (QvFailed(result)) {
        SetLastError(result);
        return;
    }
    current = created;
}

// The map copies what it is given, so two scratch strings carry every
// attribute to it without allocations of their own.
void QvXMLParser::AddAttribute(QvXMLAttributes& map, const char* key, const char* value)
{
    CopyInto(attributeKey, key);
    CopyInto(attributeValue, value);
    // expat refuses a document that repeats an attribute, so the key is new.
    map.insert(attributeKey, attributeValue);
}

void QvXMLParser::EndElement()
{
    QvXMLObject* ended = nullptr;
    if (QvFailed(openElements.Pop(ended)))
        return;
    const std::string& data = pendingData[openElements.GetCount()];
    if (!data.empty() && !IsTrimmedAway(*ended, data))
        ended->AppendData(data.data(), long(data.size()));
    ended->ObjectAndChildrenCreated();
    current = ended->GetParent();
}
