// ZVPasteboard: the drag pasteboard as the toolkit sees it on this platform:
// named types in the order they were set, each either only declared or
// holding a property list (an array of texts or byte strings). The bridge
// below converts between it and ZVDragDropData, and between the toolkit's
// action bits and GDK's drag actions. A pasteboard travels between programs
// one type at a time as bytes (EncodeType/AddTypeFromBytes): file names as
// a text/uri-list of local file URIs, the program's own types as frames of a
// 32-bit little-endian length and the bytes. Dragged bytes come from other
// programs: unknown types, URIs that are not local files and lengths past
// what arrived are skipped. User-interface thread; no GTK here.
#pragma once

#include "QvTypes.h"

#include <cstddef>
#include <string>
#include <vector>

class ZVDragDropData;

// GDK's drag actions, as the platform's operations (GDK_ACTION_COPY and
// GDK_ACTION_MOVE; the GTK binding checks that they match).
inline constexpr u32 kZVPlatformDragCopy = 2;
inline constexpr u32 kZVPlatformDragMove = 4;

// The platform's file-names type, and the type every drag of the program
// declares (a target limited to this program).
inline constexpr const char* kZVFileNamesPBoardType = "text/uri-list";
inline constexpr const char* kZVCustomPBoardType = "ZVCustom";
inline constexpr u32 kZVFileItemType = QvFourCC("ZVFI");

class ZVPasteboard {
public:
    enum class Kind : u8 { kText, kData };
    struct Element {
        Kind kind = Kind::kData;
        std::string bytes;

        bool operator==(const Element&) const = default;
    };
    struct Entry {
        std::string name;
        bool hasList = false;  // false: declared only, with no property list
        std::vector<Element> elements;
    };

    void Clear() { entries.clear(); }
    bool IsEmpty() const { return entries.empty(); }
    // Declares the type without a property list (kept when it already has one).
    void Declare(const std::string& name);
    // Sets (or replaces) the type's property list.
    void SetPropertyList(const std::string& name, std::vector<Element> elements);
    // The type's property list; null when the type is absent or only declared.
    const std::vector<Element>* GetPropertyList(const std::string& name) const;
    const std::vector<Entry>& GetEntries() const { return entries; }

    // The bytes that carry one type to another program: the file-names type
    // as a URI list, a declared type as nothing, others as length frames.
    std::string EncodeType(const std::string& name) const;
    // Adds the type from the bytes another program sent, decoded as above.
    void AddTypeFromBytes(const std::string& name, const void* bytes, size_t length);
    // Whether a drop asks the source for this type: the file-names type
    // always; a four-byte name (the program's own types) only from this program.
    static bool WantsType(const std::string& name, bool fromThisProgram);

private:
    Entry* Find(const std::string& name);

    std::vector<Entry> entries;
};

// Local file paths as a text/uri-list, and back. Decoding keeps only URIs
// of local files (no host, or localhost), as their paths.
std::string ZVEncodeUriList(const std::vector<ZVPasteboard::Element>& paths);
std::vector<ZVPasteboard::Element> ZVDecodeUriList(const void* bytes, size_t length);
// Byte strings as length frames, and back; a frame whose length runs past
// the end ends the decoding.
std::string ZVEncodeFrames(const std::vector<ZVPasteboard::Element>& elements);
std::vector<ZVPasteboard::Element> ZVDecodeFrames(const void* bytes, size_t length);

// Platform copy and toolkit copy (2) correspond, platform move and toolkit
// move (1); other bits drop.
u8 NSDragOpToZV(u32 platformOperations);
u32 ZVDragOpToNS(u8 actions);
// "ZVFI" is the file-names type; any other type is named by the four bytes
// of its value in little-endian order ("abcd" is named "dcba").
std::string ZVTypeToPBoardType(u32 type);
// The reverse: the file-names type gives "ZVFI", any other name the value of
// its first four bytes in little-endian order (missing bytes count 0).
u32 PBoardTypeToZVType(const std::string& name);
// Frees and clears data, then adds an item (a copy) per element of every
// type that holds a property list: file names as "ZVFI" items with their NUL
// counted, other types' byte strings as they are, in the pasteboard's order.
// Elements of another kind and empty ones are skipped.
void SetZVDataFromPBoard(const ZVPasteboard& pasteboard, ZVDragDropData& data);
// Writes every type of data that has items with bytes (asking providers for
// them): "ZVFI" items as texts without their NUL, others as byte strings.
void SetPBoardFromZVData(ZVPasteboard& pasteboard, ZVDragDropData& data);
// Frees the copies SetZVDataFromPBoard made and clears data.
void ClearPBoardZVData(ZVDragDropData& data);
