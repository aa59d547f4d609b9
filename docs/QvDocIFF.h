// QvDocIFF: the reader and writer of IFF files that every IFF document class
// carries as its second base beside QvDoc. It walks a file through a byte
// stream without loading it whole: a stack of open containers for reading and
// one for writing, container sizes filled in when a container is closed, odd
// chunks padded, and numbers converted between the file's byte order and the
// host's. FORM files are big-endian, RIFF files little-endian. Used by the
// document's thread.
//
// Chunk ids and form types are four-character codes (QvFourCC, first
// character in the top byte) taken from and put into the file's bytes as
// they stand, so in a RIFF file the ids come out byte-reversed. Every size
// read is checked against the open container and the file before the walk
// follows it.
#pragma once

#include "IQvFile.h"
#include "QvList.h"
#include "QvTypes.h"

class QvDoc;

// The 12-byte container head (id "FORM", "LIST", "RIFF" ..., size, type).
// Read from a file and not yet resolved, size holds the four size bytes in
// host order.
struct _QvIFF_Container {
    u32 id;
    u32 size;
    u32 type;
};
static_assert(sizeof(_QvIFF_Container) == 12);

// The 8-byte chunk head.
struct _QvIFF_ChunkHeader {
    u32 id;
    u32 size;
};
static_assert(sizeof(_QvIFF_ChunkHeader) == 8);

// A container found in a file: its resolved head and the file offset of it.
struct _QvIFF_FileContInfo {
    u32 id;
    u32 size;
    u32 type;
    i64 position;
};

// A chunk found in a file. size is rounded up to even when padding is on;
// storedSize is the count its head states, which callers that need the exact
// data length (a payload of odd length) use.
struct _QvIFF_FileChunkInfo {
    u32 id;
    u32 size;
    i64 position;
    u32 storedSize;
};

class QvDocIFF {
public:
    // Host flag from the platform, file flag big-endian (so new files are
    // written big-endian). padOdd is off only for files whose odd chunks are
    // not padded.
    explicit QvDocIFF(bool padOdd = true);
    // Copies take the three flags only; the stacks start empty.
    QvDocIFF(const QvDocIFF& other);
    QvDocIFF& operator=(const QvDocIFF& other);
    virtual ~QvDocIFF();

    // The chunk id a search takes as any chunk.
    static constexpr u32 kAnyChunk = 0;

    // --- Reading ------------------------------------------------------------
    // Reads and identifies the 12-byte head at the start of the stream, sets
    // the file's byte order from it and opens it as the outermost container
    // (also when it is not recognised); the stream then stands at offset 12.
    // fileType receives the file-type code, 0 when unknown: callers check it.
    // A stream shorter than 12 bytes answers kQvDocErrBadFile and leaves
    // fileType alone.
    [[nodiscard]] virtual QvResult IFFLoadFromStream(IQvFile* file, u32* fileType);
    // The file-type code of the 12 bytes at offset, without touching the
    // flags or stacks; the stream position is restored. 0 when unknown or
    // unreadable.
    u32 IFFTryFile(IQvFile* file, i64 offset);

    // Finds a container with id and type (0: any type) inside the innermost
    // open container: with index -1 the first from the current position,
    // otherwise the index-th (from 0) from its first child. The stream then
    // stands after the match's 12-byte head.
    [[nodiscard]] QvResult SeekContainer(IQvFile* file, u32 id, u32 type, i32 index, _QvIFF_FileContInfo* out);
    // The same for a chunk; the stream then stands at its data. out may be
    // null. The id kAnyChunk matches every chunk, for a walk over all of them.
    [[nodiscard]] QvResult SeekChunk(IQvFile* file, u32 id, i32 index, _QvIFF_FileChunkInfo* out);
    // The next chunk with id after previous (a chunk found in the innermost
    // open container): what SeekChunk with the index after previous's gives,
    // without walking again from the first child.
    [[nodiscard]] QvResult SeekChunkAfter(IQvFile* file, u32 id, const _QvIFF_FileChunkInfo& previous,
                                          _QvIFF_FileChunkInfo* out);
    // SeekChunk, then reads min(chunk size, length) bytes into buffer; out is
    // filled only when that read was complete. When length differs from the
    // chunk size the stream is then placed after the chunk. Answers SeekChunk's
    // result: a short read of the data is not reported, the rest of the buffer
    // keeps what the caller put there.
    [[nodiscard]] QvResult SeekReadChunk(IQvFile* file, u32 id, i32 index, void* buffer, u32 length,
                                         _QvIFF_FileChunkInfo* out);
    // Opens a container found by SeekContainer; with a stream, places it at
    // the container's first child.
    [[nodiscard]] QvResult ReadDescend(IQvFile* file, const _QvIFF_FileContInfo& container);
    // Closes the innermost open container; with a stream, places it after
    // that container.
    [[nodiscard]] QvResult ReadAscend(IQvFile* file);
    // Moves position past a child of size bytes and seeks there; the end of
    // container (or file) when no further 8-byte head lies wholly inside both.
    [[nodiscard]] QvResult JumpNextChunk(IQvFile* file, i64& position, const _QvIFF_FileContInfo& container,
                                         u32 size);

    // --- Writing ------------------------------------------------------------
    // Forgets open write containers; every document's save calls it first.
    [[nodiscard]] virtual QvResult IFFSaveToStream(IQvFile* file);
    // Writes a container head with size 0 at the current position and opens
    // the container.
    [[nodiscard]] QvResult WriteDescend(IQvFile* file, u32 id, u32 type);
    // Writes a chunk head stating length, the data and, when padding is on
    // and length is odd, one zero byte.
    [[nodiscard]] QvResult WriteChunk(IQvFile* file, u32 id, const void* data, u32 length);
    // A chunk of the text's UTF-8 bytes without terminator.
    [[nodiscard]] QvResult WriteIFFTextChunk(IQvFile* file, u32 id, const QvStringEx& text);
    // Counts length bytes that another writer put into the stream (a tone's
    // form inside a bundle's list) into the innermost open container;
    // kQvDocErrNoWriteContainer when none is open.
    [[nodiscard]] QvResult CountWrittenBytes(u32 length);
    // Fills in the innermost open container's size, closes it and counts it
    // into its parent; the stream position is kept.
    [[nodiscard]] QvResult WriteAscend(IQvFile* file);

    // --- Byte order -----------------------------------------------------------
    static void EndianSwapContainer(_QvIFF_Container& head);
    static void EndianSwapChunk(_QvIFF_ChunkHeader& head);
    // Turns a head as read into ids and a size: every word byte-reversed
    // when the file's byte order differs from the host's flag, the size
    // word reversed on a little-endian host, an odd size rounded up when
    // padding is on.
    void ResolveContainerMadness(_QvIFF_Container& head) const;
    void ResolveChunkHeadMadness(_QvIFF_ChunkHeader& head) const;
    // Whether 32-bit numbers are byte-swapped between this file and memory.
    bool SwapsNumbers() const;
    // A number of the file's byte order in host order, and back.
    u32 FileToHost(u32 word) const { return SwapsNumbers() ? __builtin_bswap32(word) : word; }
    u32 HostToFile(u32 value) const { return FileToHost(value); }

    bool IsFileBigEndian() const { return fileBigEndian != 0; }

protected:
    // The innermost open read container; null when none is open.
    const _QvIFF_FileContInfo* GetReadContainer()
    {
        return readStack.GetCount() != 0 ? &*readStack.GetHead() : nullptr;
    }
    // For documents that always write one byte order, whatever they read.
    void SetFileBigEndian(bool bigEndian) { fileBigEndian = bigEndian ? 1 : 0; }
    // The start of a tone document's save, which always writes big-endian:
    // document's own SaveToStream, then this layer's, then the byte order.
    // kQvErrInvalidParameter without a file; the first failure.
    [[nodiscard]] QvResult BeginBigEndianSave(QvDoc& document, IQvFile* file);
    // A chunk's size with the pad byte the file's padding adds to an odd one.
    u32 RoundToPadding(u32 size) const;

private:
    // What a search looks for: a chunk (8-byte head) or a container (12).
    struct Target {
        u32 id;
        u32 type;  // containers only; 0 matches any
        bool container;
    };
    // A head read during a search, resolved.
    struct FoundHead {
        _QvIFF_Container head;
        u32 storedSize;
        i64 position;
    };

    // Where a search in the innermost open container starts: its first child,
    // or with index -1 the current position; the end of the container when
    // that lies beyond it.
    [[nodiscard]] QvResult SearchStart(IQvFile* file, i32 index, i64& position);
    // Walks the innermost open container from position (the stream stands
    // there) to the match numbered skip (0: the first match).
    [[nodiscard]] QvResult Search(IQvFile* file, const Target& target, i64 position, i32 skip, FoundHead& found);
    // Search with the file's size already known.
    [[nodiscard]] QvResult SearchFrom(IQvFile* file, const Target& target, i64 position, i32 skip, i64 fileSize,
                                      FoundHead& found);
    // Moves past a child of size bytes to the next head of headBytes bytes;
    // fails as CheckHeadFits when that head would not lie wholly inside the
    // container and the file.
    [[nodiscard]] QvResult Advance(IQvFile* file, i64& position, const _QvIFF_FileContInfo& container, u32 size,
                                   i64 fileSize, u32 headBytes);
    // kQvDocErrEndOfContainer for a head past the container,
    // kQvDocErrBadFile for one inside it but past the end of the file.
    [[nodiscard]] static QvResult CheckHeadFits(i64 position, u32 headBytes, const _QvIFF_FileContInfo& container,
                                                i64 fileSize);
    [[nodiscard]] QvResult ReadHead(IQvFile* file, bool container, _QvIFF_Container& head);
    // The first two steps of ResolveContainerMadness: the size then is the
    // one the head states.
    void ResolveByteOrder(_QvIFF_Container& head) const;

    QvList<_QvIFF_FileContInfo> readStack;
    QvList<_QvIFF_FileContInfo> writeStack;
    u32 hostLittleEndian;
    u32 fileBigEndian = 1;
    u32 padOdd;
};
