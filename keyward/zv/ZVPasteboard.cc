/*
 * Carries drag-and-drop content between a pasteboard, an ordered list of named entries, and
 * ZVDragDropData, whose items are grouped under 32-bit types. Outgoing, SetPBoardFromZVData fills
 * the entries and EncodeType turns one into bytes; incoming, AddTypeFromBytes decodes bytes into
 * an entry and SetZVDataFromPBoard copies the elements into items. File names travel as a URI
 * list, other types as length-prefixed frames. Item buffers are arrays from new u8[], which
 * ClearPBoardZVData frees.
 */
#include "ZVPasteboard.h"

#include "ZVDragDropData.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Element = ZVPasteboard::Element;

// The largest item a drop keeps: its length, with a NUL added, fits 32 bits.
constexpr size_t kMaxItemBytes = std::numeric_limits<u32>::max() - 1;

// The copy is handed to the item. With withNul the path "/tmp" becomes an item of length 5;
// SetPBoardFromZVData takes the extra byte off again.
void AddCopy(ZVDragDropData& data, u32 type, const std::string& bytes, bool withNul)
{
    const size_t length = bytes.size() + (withNul ? 1 : 0);
    auto* copy = new u8[length];
    std::memcpy(copy, bytes.data(), bytes.size());
    if (withNul)
        copy[bytes.size()] = 0;
    data.AddItem(type, copy, static_cast<u32>(length), nullptr);
}

}  // namespace

// A name that is only declared has no list, so GetPropertyList answers null for it as for an
// unknown name. An entry already present keeps its list.
void ZVPasteboard::Declare(const std::string& name)
{
    if (Find(name) == nullptr)
        entries.push_back(Entry{name, false, {}});
}

// Replaces the list in place, so a known name keeps its position in the order.
void ZVPasteboard::SetPropertyList(const std::string& name, std::vector<Element> elements)
{
    Entry* entry = Find(name);
    if (entry == nullptr) {
        entries.push_back(Entry{name, false, {}});
        // Taken after push_back, which may move the entries and leave older Entry pointers
        // dangling.
        entry = &entries.back();
    }
    entry->hasList = true;
    entry->elements = std::move(elements);
}

const std::vector<Element>* ZVPasteboard::GetPropertyList(const std::string& name) const
{
    for (const Entry& entry : entries) {
        if (entry.name == name)
            return entry.hasList ? &entry.elements : nullptr;
    }
    return nullptr;
}

ZVPasteboard::Entry* ZVPasteboard::Find(const std::string& name)
{
    for (Entry& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

std::string ZVPasteboard::EncodeType(const std::string& name) const
{
    const std::vector<Element>* list = GetPropertyList(name);
    if (list == nullptr)
        return {};
    return name == kZVFileNamesPBoardType ? ZVEncodeUriList(*list) : ZVEncodeFrames(*list);
}

// For the custom type only the name is recorded and the bytes are dropped.
void ZVPasteboard::AddTypeFromBytes(const std::string& name, const void* bytes, size_t length)
{
    if (bytes == nullptr)
        length = 0;
    if (name == kZVFileNamesPBoardType)
        SetPropertyList(name, ZVDecodeUriList(bytes, length));
    else if (name == kZVCustomPBoardType)
        Declare(name);
    else
        SetPropertyList(name, ZVDecodeFrames(bytes, length));
}

bool ZVPasteboard::WantsType(const std::string& name, bool fromThisProgram)
{
    if (name == kZVFileNamesPBoardType)
        return true;
    // Four bytes is the length of the names ZVTypeToPBoardType makes from plain types; they are
    // accepted only from this program.
    return fromThisProgram && name.size() == 4;
}

std::string ZVEncodeUriList(const std::vector<Element>& paths)
{
    std::string list;
    for (const Element& path : paths) {
        // Only absolute paths pass. A NUL inside would make c_str() end early and name a different
        // file.
        if (path.kind != ZVPasteboard::Kind::kText || path.bytes.empty() || path.bytes[0] != '/' ||
            path.bytes.find('\0') != std::string::npos)
            continue;
        gchar* uri = g_filename_to_uri(path.bytes.c_str(), nullptr, nullptr);
        if (uri == nullptr)
            continue;
        list += uri;
        list += "\r\n";
        g_free(uri);
    }
    return list;
}

std::vector<Element> ZVDecodeUriList(const void* bytes, size_t length)
{
    std::vector<Element> paths;
    const std::string text(static_cast<const char*>(bytes), bytes != nullptr ? length : 0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line feed runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines starting with # are comments in a URI list.
        if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos)
            continue;
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A URI that names another host is dropped, because its path would be looked up on this
        // machine.
        const bool local = path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local && path[0] != '\0')
            paths.push_back(Element{ZVPasteboard::Kind::kText, path});
        // g_free ignores null, so this also serves a failed conversion.
        g_free(path);
        g_free(host);
    }
    return paths;
}

std::string ZVEncodeFrames(const std::vector<Element>& elements)
{
    std::string frames;
    for (const Element& element : elements) {
        if (element.bytes.size() > kMaxItemBytes)
            continue;
        u8 length[4];
        const auto size = static_cast<u32>(element.bytes.size());
        // Low byte first whatever the machine's own order: a size of 300 is written as 2C 01 00
        // 00.
        for (int i = 0; i < 4; ++i)
            length[i] = static_cast<u8>(size >> (8 * i));
        frames.append(reinterpret_cast<const char*>(length), 4);
        frames += element.bytes;
    }
    return frames;
}

std::vector<Element> ZVDecodeFrames(const void* bytes, size_t length)
{
    std::vector<Element> elements;
    const auto* at = static_cast<const u8*>(bytes);
    size_t left = bytes != nullptr ? length : 0;
    while (left >= 4) {
        const size_t size = size_t(at[0]) | size_t(at[1]) << 8 | size_t(at[2]) << 16 | size_t(at[3]) << 24;
        at += 4;
        left -= 4;
        // A frame that claims more than is left, say 4 bytes with 3 remaining, ends the decoding;
        // the whole frames before it are kept. The test also keeps left from wrapping below 0.
        if (size > left)
            break;
        elements.push_back(Element{ZVPasteboard::Kind::kData, std::string(reinterpret_cast<const char*>(at), size)});
        at += size;
        left -= size;
    }
    return elements;
}

// Bits other than copy and move are dropped, here and in ZVDragOpToNS.
u8 NSDragOpToZV(u32 platformOperations)
{
    u8 actions = ZVDragAction::kNone;
    if ((platformOperations & kZVPlatformDragCopy) != 0)
        actions |= ZVDragAction::kCopy;
    if ((platformOperations & kZVPlatformDragMove) != 0)
        actions |= ZVDragAction::kMove;
    return actions;
}

u32 ZVDragOpToNS(u8 actions)
{
    u32 operations = 0;
    if ((actions & ZVDragAction::kCopy) != 0)
        operations |= kZVPlatformDragCopy;
    if ((actions & ZVDragAction::kMove) != 0)
        operations |= kZVPlatformDragMove;
    return operations;
}

std::string ZVTypeToPBoardType(u32 type)
{
    if (type == kZVFileItemType)
        return kZVFileNamesPBoardType;
    // The lowest byte becomes the first character: 0x64636261 gives "abcd", which
    // PBoardTypeToZVType turns back into the same number.
    std::string name(4, '\0');
    for (int i = 0; i < 4; ++i)
        name[static_cast<size_t>(i)] = static_cast<char>(static_cast<u8>(type >> (8 * i)));
    return name;
}

u32 PBoardTypeToZVType(const std::string& name)
{
    if (name == kZVFileNamesPBoardType)
        return kZVFileItemType;
    u32 type = 0;
    // Bytes after the fourth are ignored, and a shorter name leaves the high bytes 0.
    for (size_t i = 0; i < std::min<size_t>(name.size(), 4); ++i)
        type |= u32(static_cast<u8>(name[i])) << (8 * i);
    return type;
}

void SetZVDataFromPBoard(const ZVPasteboard& pasteboard, ZVDragDropData& data)
{
    ClearPBoardZVData(data);
    // New types and items go to the front: adding from the back keeps the
    // pasteboard's order, as the other direction writes it.
    const std::vector<ZVPasteboard::Entry>& entries = pasteboard.GetEntries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!entry->hasList)
            continue;
        const bool fileNames = entry->name == kZVFileNamesPBoardType;
        const ZVPasteboard::Kind wanted = fileNames ? ZVPasteboard::Kind::kText : ZVPasteboard::Kind::kData;
        const u32 type = PBoardTypeToZVType(entry->name);
        for (auto at = entry->elements.rbegin(); at != entry->elements.rend(); ++at) {
            const Element& element = *at;
            if (element.kind != wanted || element.bytes.empty() || element.bytes.size() > kMaxItemBytes)
                continue;
            AddCopy(data, type, element.bytes, fileNames);
        }
    }
}

void SetPBoardFromZVData(ZVPasteboard& pasteboard, ZVDragDropData& data)
{
    const u32* typeList = data.GetDataTypes();
    // A copy, so the loop does not lean on the array inside data while providers run.
    const std::vector<u32> types(typeList, typeList + data.GetNumDataTypes());
    for (u32 type : types) {
        const bool fileNames = type == kZVFileItemType;
        std::vector<Element> elements;
        for (ZVDragDropData::DRAGDROPITEM* item = data.GetItem(type); item != nullptr; item = item->next) {
            // Data may be supplied on demand; an item still without any after the call is skipped.
            if (item->data == nullptr && item->provider != nullptr)
                item->provider->GetItemData(item);
            if (item->data == nullptr || (fileNames && item->length == 0))
                continue;
            const auto* bytes = static_cast<const char*>(item->data);
            // The length of a file name item counts its NUL, which is cut off here; length 0 was
            // skipped above, so the subtraction never starts from 0.
            if (fileNames)
                elements.push_back(Element{ZVPasteboard::Kind::kText, std::string(bytes, item->length - 1)});
            else
                elements.push_back(Element{ZVPasteboard::Kind::kData, std::string(bytes, item->length)});
        }
        if (!elements.empty())
            pasteboard.SetPropertyList(ZVTypeToPBoardType(type), std::move(elements));
    }
}

// Each item's data must come from new u8[], as in AddCopy, since it is released here with
// delete[]. Providers are dropped without being called. The fields are reset before Clear so that
// no item still points at freed memory.
void ClearPBoardZVData(ZVDragDropData& data)
{
    const u32* typeList = data.GetDataTypes();
    const std::vector<u32> types(typeList, typeList + data.GetNumDataTypes());
    for (u32 type : types) {
        for (ZVDragDropData::DRAGDROPITEM* item = data.GetItem(type); item != nullptr; item = item->next) {
            delete[] static_cast<u8*>(item->data);
            item->data = nullptr;
            item->length = 0;
            item->provider = nullptr;
        }
    }
    data.Clear();
}
