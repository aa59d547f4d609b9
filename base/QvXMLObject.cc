/*
 * Holds, searches and writes a tree of XML elements. Each parent keeps plain pointers to its
 * children and deletes them, while AddChild and RemoveChild change the child list and the parent
 * link together. Character data may arrive in pieces and is trimmed when ParseAttributes passes
 * over the tree. Attribute lookups compare the caller's key in place and build a string in a
 * per-thread buffer only when they must. Writing goes through the tree recursively: start tag,
 * children, then the data and end tag.
 */
#include "QvXMLObject.h"

#include "IQvFile.h"
#include "QvXMLName.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// One piece of an element's text in one stream write.
[[nodiscard]] QvResult WriteText(IQvFile* stream, const QvStringEx& text)
{
    const size_t length = text.LengthBytes();
    return stream->Write(static_cast<const char*>(text), length) == length ? kQvOK : kQvFileErrWrite;
}

bool IsTrimmed(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// QvStringEx::TrimWhitespace, without its copy and count where nothing or
// everything goes: the data of most elements is either trimmed already or
// only the white space between their children.
void TrimData(QvStringEx& data)
{
    // Must come first: with a length of 0, the index length - 1 below would wrap.
    if (data.IsEmpty())
        return;
    const char* text = data;
    const u32 length = data.LengthBytes();
    if (!IsTrimmed(text[0]) && !IsTrimmed(text[length - 1]))
        return;
    for (u32 i = 0; i < length; ++i) {
        if (!IsTrimmed(text[i])) {
            data.TrimWhitespace();
            return;
        }
    }
    data.Destroy();
}

// The key as the attribute map's key type, in a buffer each thread reuses:
// lookups and updates of an attribute then allocate nothing for the key.
const QvStringEx& MapKey(const char* key)
{
    thread_local QvStringEx scratch;
    const size_t length = std::strlen(key);
    // At 0xFFFFFFFF, adding one for the NUL would wrap the u32 size to 0.
    if (length >= 0xFFFFFFFFu)
        throw std::bad_alloc();
    // Room for the NUL as well: a buffer asked for no bytes may not exist.
    std::memcpy(scratch.GetBuffer(u32(length) + 1), key, length + 1);
    return scratch;
}

// The order of key against a map key, as QvStringEx::Compare gives it, read
// in place. While both texts are ASCII the byte order is that order; a byte
// beyond ASCII before the answer leaves it to Compare, which decodes
// characters.
i32 KeyOrder(const char* key, const QvStringEx& mapKey)
{
    const char* other = mapKey;
    for (size_t i = 0;; ++i) {
        const auto mine = static_cast<unsigned char>(key[i]);
        const auto theirs = static_cast<unsigned char>(other[i]);
        if (mine >= 0x80 || theirs >= 0x80)
            return MapKey(key).Compare(mapKey);
        // The NUL takes part in the comparison, so a prefix sorts first: "ab" against "abc"
        // compares 0 with 'c' and gives -1. Neither text is read past its NUL, because the loop
        // ends at the first difference or at the shared NUL.
        if (mine != theirs)
            return mine < theirs ? -1 : 1;
        if (mine == '\0')
            return 0;
    }
}

// The key's attribute in the map, or its end.
QvXMLAttributes::const_iterator FindKey(const QvXMLAttributes& attributes, const char* key)
{
    // The order used here has to be the one the map is sorted by, or a key that is present could
    // be missed.
    return attributes.findBy([key](const QvStringEx& mapKey) { return KeyOrder(key, mapKey); });
}

}  // namespace

// --- QvXMLObject --------------------------------------------------------------------

QvXMLObject::~QvXMLObject()
{
    // The children are not taken out of the list first. A child that is to be deleted separately
    // must go through RemoveChild before that, or it would be deleted again here.
    for (u32 i = 0; i < GetNumChildren(); ++i)
        delete GetChild(i);
}

QvXMLObject* QvXMLObject::GetChild(u32 index) const
{
    if (index >= children.size())
        throw -1;
    return children[index];
}

// A child belongs in one list, once, since the destructor deletes every entry; neither this nor an
// earlier parent is checked for here.
QvResult QvXMLObject::AddChild(QvXMLObject* child)
{
    if (child == nullptr)
        return kQvErrInvalidParameter;
    try {
        if (children.empty())
            children.reserve(8);
        children.push_back(child);
    } catch (const std::bad_alloc&) {
        return kQvErrOutOfMemory;
    }
    // Set only after the push has succeeded, so a child that was refused keeps the parent link it
    // had.
    child->SetParent(this);
    return kQvOK;
}

QvResult QvXMLObject::AddAttribute(const char*, const char*)
{
    return kQvOK;
}

void QvXMLObject::ObjectAndChildrenCreated() {}

QvResult QvXMLObject::ParseAttributes()
{
    for (u32 i = 0; i < GetNumChildren(); ++i) {
        const QvResult result = GetChild(i)->ParseAttributes();
        if (QvFailed(result))
            return result;
    }
    return kQvOK;
}

int QvXMLObject::GetNumAttributes()
{
    return 0;
}

QvStringEx QvXMLObject::GetAttributeKeyByIndex(int)
{
    return "";
}

QvStringEx QvXMLObject::GetAttribute(const char*)
{
    return "";
}

const char* QvXMLObject::FindAttribute(const char*)
{
    return nullptr;
}

QvResult QvXMLObject::SetAttributes(QvXMLAttributes* attributes)
{
    delete attributes;
    return kQvOK;
}

void QvXMLObject::AppendData(const char*, long) {}

const char* QvXMLObject::GetType()
{
    return nullptr;
}

void QvXMLObject::SetData(const char*) {}

QvStringEx QvXMLObject::GetData()
{
    return "";
}

QvResult QvXMLObject::WriteToStream(IQvFile* stream, u32 level)
{
    if (stream == nullptr)
        return kQvErrInvalidParameter;
    QvResult result = kQvOK;
    for (u32 i = 0; i < GetNumChildren(); ++i) {
        result = GetChild(i)->WriteToStream(stream, level + 1);
        if (QvFailed(result))
            return result;
    }
    return result;
}

QvResult QvXMLObject::RemoveChild(QvXMLObject* child)
{
    const auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end())
        return kQvErrXMLNotAChild;
    // Later children move down by one index, so a loop that removes while counting up would skip
    // one. The child now belongs to the caller.
    children.erase(found);
    child->SetParent(nullptr);
    return kQvOK;
}

// --- QvXMLObjectFull ----------------------------------------------------------------

QvXMLObjectFull::QvXMLObjectFull(const char* nameIn)
{
    const char* source = nameIn != nullptr ? nameIn : "";
    // Counts the NUL, so names of up to 23 bytes stay in shortName. For a longer one shortName is
    // left unset, which is harmless as GetType looks at longName first.
    const size_t size = std::strlen(source) + 1;
    char* copy = shortName;
    if (size > kShortName) {
        longName = std::make_unique_for_overwrite<char[]>(size);
        copy = longName.get();
    }
    std::memcpy(copy, source, size);
}

QvResult QvXMLObjectFull::AddAttribute(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return kQvErrFailure;
    if (!attributes)
        attributes = std::make_unique<QvXMLAttributes>();
    (*attributes)[MapKey(key)] = value;
    return kQvOK;
}

QvResult QvXMLObjectFull::ParseAttributes()
{
    const QvResult result = QvXMLObject::ParseAttributes();
    // Done even when a child has failed; the children's result is still the one returned.
    TrimData(data);
    return result;
}

int QvXMLObjectFull::GetNumAttributes()
{
    return attributes ? int(attributes->size()) : 0;
}

QvStringEx QvXMLObjectFull::GetAttributeKeyByIndex(int index)
{
    if (!attributes || index < 0)
        return "";
    // Counted from the first key on each call, so visiting all attributes by index takes a number
    // of steps that grows with the square of their count.
    auto it = attributes->begin();
    for (int i = 0; i < index && it != attributes->end(); ++i)
        ++it;
    return it != attributes->end() ? it->key : QvStringEx("");
}

QvStringEx QvXMLObjectFull::GetAttribute(const char* key)
{
    if (key == nullptr || !attributes)
        return "";
    const auto found = FindKey(*attributes, key);
    return found != attributes->end() ? found->value : QvStringEx("");
}

const char* QvXMLObjectFull::FindAttribute(const char* key)
{
    if (key == nullptr || !attributes)
        return nullptr;
    const auto found = FindKey(*attributes, key);
    return found != attributes->end() ? static_cast<const char*>(found->value) : nullptr;
}

QvResult QvXMLObjectFull::SetAttributes(QvXMLAttributes* newAttributes)
{
    attributes.reset(newAttributes);
    return kQvOK;
}

void QvXMLObjectFull::AppendData(const char* text, long length)
{
    if (text == nullptr || length <= 0)
        return;
    if (length >= long(0xFFFFFFFFu))
        throw std::bad_alloc();
    // Through a NUL-terminated copy, so that the data's cached length is
    // extended rather than counted again.
    QvStringEx piece;
    char* bytes = piece.GetBuffer(u32(length));
    std::memcpy(bytes, text, size_t(length));
    // Relies on GetBuffer leaving room for a NUL beyond the bytes asked for. length is at least 1
    // here, so a buffer was asked for.
    bytes[length] = '\0';
    if (data.IsEmpty())
        data = std::move(piece);
    else
        data += piece;
}

void QvXMLObjectFull::SetData(const char* text)
{
    data = text != nullptr ? text : "";
    data.TrimWhitespace();
}

QvResult QvXMLObjectFull::WriteToStream(IQvFile* stream, u32 level)
{
    if (stream == nullptr)
        return kQvErrInvalidParameter;
    const char* name = GetType();
    // Refuses a null or empty name too, so an element without a name cannot be written. Each
    // element checks only itself: a bad name further down is found after the start tags above it
    // have already gone out.
    if (!QvIsXMLName(name))
        return kQvErrInvalidParameter;
    // A named empty map lets the loops below run unchanged without attributes; it has to live as
    // long as the reference map, which may refer to it.
    const QvXMLAttributes none;
    const QvXMLAttributes& map = attributes ? *attributes : none;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!QvIsXMLName(it->key))
            return kQvErrInvalidParameter;
    }

    // Level 2 gives six spaces.
    const QvStringEx indent(' ', 3 * level);
    const bool hasChildren = GetNumChildren() > 0;
    QvStringEx line(indent);
    line << "<" << name;
    for (auto it = map.begin(); it != map.end(); ++it)
        line << " " << it->key << "=\"" << it->value.XMLEscape() << "\"";
    if (!hasChildren && data.IsEmpty()) {
        line << "/>\n";
        return WriteText(stream, line);
    }
    // Without children the data and the end tag follow on the same line, as in <a>text</a>.
    line << (hasChildren ? ">\n" : ">");
    QvResult result = WriteText(stream, line);
    if (QvFailed(result))
        return result;
    // The base version writes only the children, each at level + 1, and nothing for this element.
    result = QvXMLObject::WriteToStream(stream, level);
    if (QvFailed(result))
        return result;

    // The data is held as one string without its place among the children, so text that stood
    // between two of them comes out after the last one.
    QvStringEx tail(data.XMLEscape());
    // After children the end tag is indented like the start tag. These spaces follow the data
    // directly, so they join it when the file is parsed again, until ParseAttributes trims them
    // off.
    if (hasChildren)
        tail << indent;
    tail << "</" << name << ">\n";
    return WriteText(stream, tail);
}
