// The in-memory model of Tolvex commands: a tag (four characters), an
// attribute (tag and owned bytes) and a hump (system and command tags, a list
// of attributes, a result byte and the header fields of the packet it travels
// in). Humps of one request are chained through their next link; whoever owns
// the chain frees each hump. Plain values, one thread at a time.
#pragma once

#include "QvTypes.h"

#include <memory>

// Four tag characters and a NUL; built from text by copying at most four
// characters, so "END" is 'E','N','D',0 and "" the empty tag.
struct QvTOLVEXTAG {
    u8 bytes[5] = {};

    QvTOLVEXTAG() = default;
    explicit QvTOLVEXTAG(const char* text);
    static QvTOLVEXTAG FromBytes(const u8* fourBytes);

    u32 Word() const { return QvFourCCFromBytes(bytes); }
    // The first three characters are "END": the tag ends a list.
    bool IsEnd() const { return bytes[0] == 'E' && bytes[1] == 'N' && bytes[2] == 'D'; }
    bool operator==(const QvTOLVEXTAG& other) const { return Word() == other.Word(); }
};
static_assert(sizeof(QvTOLVEXTAG) == 5);

class QvTolvexAttrib {
public:
    // Copies the bytes; when the copy cannot be had the attribute keeps its
    // tag with no data.
    QvTolvexAttrib(const QvTOLVEXTAG& tag, const u8* data, u32 length);
    // Four bytes: the value little-endian.
    QvTolvexAttrib(const QvTOLVEXTAG& tag, u32 value);
    virtual ~QvTolvexAttrib() = default;
    QvTolvexAttrib(const QvTolvexAttrib&) = delete;
    QvTolvexAttrib& operator=(const QvTolvexAttrib&) = delete;

    QvTOLVEXTAG GetAttrib() const { return tag; }
    // Null when the attribute has no data.
    const u8* GetData() const;
    u32 GetDataLength() const { return length; }
    // The first four data bytes as a little-endian value; callers check the
    // length is 4 first (0 when shorter).
    u32 GetDataUint32() const;
    QvTolvexAttrib* GetNext() const { return next; }
    void SetNext(QvTolvexAttrib* attribute) { next = attribute; }

private:
    // Most attributes (values, names, flags) are this short: their bytes are
    // kept in the attribute itself, not in a block of their own.
    static constexpr u32 kInlineSize = 16;

    // Where length bytes go: the inline bytes or a new block (null when it
    // cannot be had).
    u8* Storage(u32 size);

    QvTOLVEXTAG tag;
    u32 length = 0;
    u8 inlineBytes[kInlineSize] = {};
    std::unique_ptr<u8[]> heapBytes;
    QvTolvexAttrib* next = nullptr;  // owned by the hump
};

class QvTolvexHump {
public:
    QvTolvexHump() = default;
    QvTolvexHump(const QvTOLVEXTAG& appId, u32 appVersion, const QvTOLVEXTAG& system, const QvTOLVEXTAG& command,
                 u32 tolvexVersion);
    // Frees the attributes (ResetCommand); not the next hump.
    virtual ~QvTolvexHump();
    QvTolvexHump(const QvTolvexHump&) = delete;
    QvTolvexHump& operator=(const QvTolvexHump&) = delete;

    // Frees every hump of the chain that starts here (null: nothing).
    static void DeleteChain(QvTolvexHump* first);

    // Appends and takes ownership; a null attribute is refused (false).
    bool AddAttribute(QvTolvexAttrib* attribute);
    // Copies the bytes (the value as 4 little-endian bytes); false, adding
    // nothing, when memory runs out.
    bool AddAttribute(const QvTOLVEXTAG& tag, const u8* data, u32 length);
    bool AddAttribute(const QvTOLVEXTAG& tag, u32 value);
    // In insertion order; null when index is not below the count.
    QvTolvexAttrib* GetAttribute(u32 index) const;
    // The first attribute with the tag; null when none.
    QvTolvexAttrib* GetAttributeByName(const QvTOLVEXTAG& tag) const;
    u32 GetNumAttribs() const { return attributeCount; }
    QvTolvexAttrib* GetFirstAttribute() const { return firstAttribute; }

    QvTolvexHump* GetNext() const { return next; }
    void SetNext(QvTolvexHump* hump) { next = hump; }
    QvTOLVEXTAG GetAppId() const { return appId; }
    void SetAppId(const QvTOLVEXTAG& tag) { appId = tag; }
    QvTOLVEXTAG GetSystem() const { return system; }
    void SetSystem(const QvTOLVEXTAG& tag) { system = tag; }
    QvTOLVEXTAG GetCommand() const { return command; }
    void SetCommand(const QvTOLVEXTAG& tag) { command = tag; }
    u32 GetAppVersion() const { return appVersion; }
    void SetAppVersion(u32 version) { appVersion = version; }
    u32 GetTolvexVersion() const { return tolvexVersion; }
    void SetTolvexVersion(u32 version) { tolvexVersion = version; }
    u8 GetResultCode() const { return resultCode; }
    void SetResultCode(u8 code) { resultCode = code; }

    // Frees every attribute, empties the command tag and sets the result to
    // 0; system, app id and versions stay.
    void ResetCommand();

private:
    // Adds the attribute when all length bytes of it were allocated.
    bool AddWhole(QvTolvexAttrib* attribute, u32 length);

    QvTolvexHump* next = nullptr;  // not owned
    u8 resultCode = 0;
    u32 tolvexVersion = 0;
    u32 appVersion = 0;
    QvTOLVEXTAG appId;
    QvTOLVEXTAG system;
    QvTOLVEXTAG command;
    u32 attributeCount = 0;
    QvTolvexAttrib* firstAttribute = nullptr;
    QvTolvexAttrib* lastAttribute = nullptr;  // appends keep the tail
};
