/*
 * Walks and builds nested IFF chunks in a seekable file. For reading, IFFLoadFromStream puts the
 * outer form on a stack, the Seek methods look only inside the container on top, and ReadDescend
 * and ReadAscend push and pop. For writing, a second stack holds running totals: WriteDescend
 * leaves the size field zero, WriteChunk adds to the top entry, and WriteAscend goes back to fill
 * in the size and passes it on to the parent. The file's byte order must be settled before the
 * first size is read or written.
 */
#include "QvDocIFF.h"

#include "QvDoc.h"
#include "QvDocFileType.h"
#include "QvDocIFFUtil.h"

#include <bit>
#include <cstring>

namespace {

constexpr i64 k4GiB = i64(1) << 32;
constexpr u32 kContainerHeadBytes = 12;
constexpr u32 kChunkHeadBytes = 8;

void PutWord(u8* bytes, u32 word)
{
    std::memcpy(bytes, &word, sizeof word);
}

u32 GetWord(const u8* bytes)
{
    u32 word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Writes all of count bytes or answers the short-write code.
[[nodiscard]] QvResult WriteAll(IQvFile* file, const void* data, size_t count)
{
    return file->Write(data, count) == count ? kQvOK : kQvDocErrShortWrite;
}

}  // namespace

QvDocIFF::QvDocIFF(bool padOdd)
    : hostLittleEndian(std::endian::native == std::endian::little ? 1 : 0), padOdd(padOdd ? 1 : 0)
{
}

// Only the byte order and padding are copied; the stacks of open containers belong to one walk
// through one file, so they are left out.
QvDocIFF::QvDocIFF(const QvDocIFF& other)
    : hostLittleEndian(other.hostLittleEndian), fileBigEndian(other.fileBigEndian), padOdd(other.padOdd)
{
}

QvDocIFF& QvDocIFF::operator=(const QvDocIFF& other)
{
    hostLittleEndian = other.hostLittleEndian;
    fileBigEndian = other.fileBigEndian;
    padOdd = other.padOdd;
    return *this;
}

QvDocIFF::~QvDocIFF() = default;

// --- Byte order --------------------------------------------------------------

bool QvDocIFF::SwapsNumbers() const
{
    return (hostLittleEndian == 0 && fileBigEndian != 0) ||
           (hostLittleEndian != 0 && hostLittleEndian == fileBigEndian);
}

void QvDocIFF::EndianSwapContainer(_QvIFF_Container& head)
{
    head.id = __builtin_bswap32(head.id);
    head.size = __builtin_bswap32(head.size);
    head.type = __builtin_bswap32(head.type);
}

void QvDocIFF::EndianSwapChunk(_QvIFF_ChunkHeader& head)
{
    head.id = __builtin_bswap32(head.id);
    head.size = __builtin_bswap32(head.size);
}

u32 QvDocIFF::RoundToPadding(u32 size) const
{
    // No file the walk accepts holds 4 GiB, so the largest size needs no
    // rounding to be passed over as too large.
    if (padOdd != 0 && (size & 1) != 0 && size != 0xFFFFFFFF)
        return size + 1;
    return size;
}

void QvDocIFF::ResolveByteOrder(_QvIFF_Container& head) const
{
    // ReadHead builds id and type from their bytes but loads the size in host order. On a
    // little-endian host, a big-endian file needs only the size turned: stored 00 00 00 34 loads
    // as 0x34000000 and becomes 52. For a little-endian file both steps run, so the size is turned
    // twice and keeps its value, while id and type come out reversed.
    if (hostLittleEndian != fileBigEndian)
        EndianSwapContainer(head);
    if (hostLittleEndian != 0)
        head.size = __builtin_bswap32(head.size);
}

void QvDocIFF::ResolveContainerMadness(_QvIFF_Container& head) const
{
    ResolveByteOrder(head);
    head.size = RoundToPadding(head.size);
}

void QvDocIFF::ResolveChunkHeadMadness(_QvIFF_ChunkHeader& head) const
{
    if (hostLittleEndian != fileBigEndian)
        EndianSwapChunk(head);
    if (hostLittleEndian != 0)
        head.size = __builtin_bswap32(head.size);
    head.size = RoundToPadding(head.size);
}

// --- Reading -------------------------------------------------------------------

QvResult QvDocIFF::ReadHead(IQvFile* file, bool container, _QvIFF_Container& head)
{
    u8 bytes[kContainerHeadBytes] = {};
    // Leaves the file right behind the head: at the data of a chunk, or at the first inner chunk
    // of a container.
    const u32 count = container ? kContainerHeadBytes : kChunkHeadBytes;
    if (file->Read(bytes, count) != count)
        return kQvDocErrBadFile;
    head.id = QvFourCCFromBytes(bytes);
    head.size = GetWord(bytes + 4);
    head.type = container ? QvFourCCFromBytes(bytes + 8) : 0;
    return kQvOK;
}

QvResult QvDocIFF::IFFLoadFromStream(IQvFile* file, u32* fileType)
{
    if (const QvResult result = file->SetPosition(0, IQvFile::QvFILE_SEEK_START); QvFailed(result)) {
        if (fileType != nullptr)
            *fileType = kQvFileTypeUnknown;
        return result;
    }
    // Containers left open by an earlier load would otherwise stay under the new form.
    readStack.Clear();
    _QvIFF_Container head{};
    if (const QvResult result = ReadHead(file, true, head); QvFailed(result))
        return result;
    // Identification gets the head before any swap and settles the byte order
    // ResolveContainerMadness then uses. An unknown head keeps its raw size and is still pushed
    // with kQvOK, so the caller has to check the file type before searching.
    const u32 code = QvDocIFFUtil::IdentifyIFFHead(head, &fileBigEndian);
    if (code != kQvFileTypeUnknown)
        ResolveContainerMadness(head);
    if (const QvResult result = readStack.AddHead({head.id, head.size, head.type, 0}); QvFailed(result))
        return result;
    if (fileType != nullptr)
        *fileType = code;
    return kQvOK;
}

u32 QvDocIFF::IFFTryFile(IQvFile* file, i64 offset)
{
    // Only a probe: the old position is taken again where the stream allows it, and the null
    // pointer below keeps the byte order of a load under way.
    i64 saved = 0;
    if (QvFailed(file->GetPosition(saved)))
        return kQvFileTypeUnknown;
    u32 code = kQvFileTypeUnknown;
    _QvIFF_Container head{};
    if (QvSucceeded(file->SetPosition(offset, IQvFile::QvFILE_SEEK_START)) && QvSucceeded(ReadHead(file, true, head)))
        code = QvDocIFFUtil::IdentifyIFFHead(head, nullptr);
    // The answer stands whether or not the old position can be taken again.
    static_cast<void>(file->SetPosition(saved, IQvFile::QvFILE_SEEK_START));
    return code;
}

QvResult QvDocIFF::JumpNextChunk(IQvFile* file, i64& position, const _QvIFF_FileContInfo& container, u32 size)
{
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    return Advance(file, position, container, size, fileSize, kChunkHeadBytes);
}

QvResult QvDocIFF::CheckHeadFits(i64 position, u32 headBytes, const _QvIFF_FileContInfo& container, i64 fileSize)
{
    // A container's size counts from behind its first 8 bytes, so it ends at position + size + 8.
    // With a form at 0 of size 52 the end is 60: a chunk head at 52 just fits, while one at 53
    // does not and means no further chunk.
    const i64 headEnd = position + headBytes;
    if (headEnd > container.position + i64(container.size) + kChunkHeadBytes)
        return kQvDocErrEndOfContainer;
    // The container promises more than the file holds: a cut file, not an
    // absent chunk.
    if (headEnd > fileSize)
        return kQvDocErrBadFile;
    return kQvOK;
}

// Moves from the chunk at position to the next one. The size given must be the padded one, or the
// walk would land on the pad byte: a chunk at 12 with 5 data bytes has a padded size of 6, so the
// next head is at 26. position changes only on success.
QvResult QvDocIFF::Advance(IQvFile* file, i64& position, const _QvIFF_FileContInfo& container, u32 size, i64 fileSize,
                           u32 headBytes)
{
    if (fileSize >= k4GiB)
        return kQvDocErrTooLarge;
    // An empty chunk may end its container: a head counts while all its
    // bytes lie inside the container and the file.
    const i64 next = position + i64(size) + kChunkHeadBytes;
    if (const QvResult result = CheckHeadFits(next, headBytes, container, fileSize); QvFailed(result))
        return result;
    if (const QvResult result = file->SetPosition(next, IQvFile::QvFILE_SEEK_START); QvFailed(result))
        return result;
    position = next;
    return kQvOK;
}

QvResult QvDocIFF::Search(IQvFile* file, const Target& target, i64 position, i32 skip, FoundHead& found)
{
    // One size for the whole walk: reading does not change it.
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    return SearchFrom(file, target, position, skip, fileSize, found);
}

// The file must already stand at position, because the first head is read without a seek;
// SearchStart and Advance see to that.
QvResult QvDocIFF::SearchFrom(IQvFile* file, const Target& target, i64 position, i32 skip, i64 fileSize,
                              FoundHead& found)
{
    const _QvIFF_FileContInfo container = *readStack.GetHead();
    const u32 headBytes = target.container ? kContainerHeadBytes : kChunkHeadBytes;
    if (fileSize >= k4GiB)
        return kQvDocErrTooLarge;
    if (const QvResult result = CheckHeadFits(position, headBytes, container, fileSize); QvFailed(result))
        return result;
    i32 matches = 0;
    for (;;) {
        _QvIFF_Container head{};
        if (const QvResult result = ReadHead(file, target.container, head); QvFailed(result))
            return result;
        ResolveByteOrder(head);
        // Keeps the size the file states. The padded one moves the walk, while a caller that must
        // not take the pad byte for data needs this one.
        const u32 storedSize = head.size;
        head.size = RoundToPadding(head.size);
        const bool typeMatches = !target.container || target.type == 0 || head.type == target.type;
        const bool idMatches = head.id == target.id || (!target.container && target.id == kAnyChunk);
        if (idMatches && typeMatches) {
            // skip counts matches, not chunks: with 2, the first two matching heads are passed
            // over and the third is the answer.
            if (matches == skip) {
                found = {head, storedSize, position};
                return kQvOK;
            }
            ++matches;
        }
        if (const QvResult result = Advance(file, position, container, head.size, fileSize, headBytes);
            QvFailed(result))
            return result;
    }
}

QvResult QvDocIFF::SearchStart(IQvFile* file, i32 index, i64& position)
{
    const _QvIFF_FileContInfo& container = *readStack.GetHead();
    // The first inner chunk lies 12 bytes on, behind id, size and form type. Index -1 instead goes
    // on from where the file stands, which must be the start of a head.
    position = container.position + kContainerHeadBytes;
    if (index == -1) {
        if (const QvResult result = file->GetPosition(position); QvFailed(result))
            return result;
    } else if (const QvResult result = file->SetPosition(position, IQvFile::QvFILE_SEEK_START); QvFailed(result)) {
        return result;
    }
    if (position >= container.position + i64(container.size) + kChunkHeadBytes)
        return kQvDocErrEndOfContainer;
    return kQvOK;
}

QvResult QvDocIFF::SeekContainer(IQvFile* file, u32 id, u32 type, i32 index, _QvIFF_FileContInfo* out)
{
    if (out == nullptr || readStack.GetCount() == 0)
        return kQvErrInvalidParameter;
    i64 position = 0;
    if (const QvResult result = SearchStart(file, index, position); QvFailed(result))
        return result;
    FoundHead found{};
    if (const QvResult result = Search(file, {id, type, true}, position, index == -1 ? 0 : index, found);
        QvFailed(result))
        return result;
    *out = {found.head.id, found.head.size, found.head.type, found.position};
    return kQvOK;
}

// On success the file stands at the chunk's data, ready to be read. out gets both sizes, the
// padded one for walking and the stored one for the data.
QvResult QvDocIFF::SeekChunk(IQvFile* file, u32 id, i32 index, _QvIFF_FileChunkInfo* out)
{
    if (readStack.GetCount() == 0)
        return kQvErrInvalidParameter;
    i64 position = 0;
    if (const QvResult result = SearchStart(file, index, position); QvFailed(result))
        return result;
    FoundHead found{};
    if (const QvResult result = Search(file, {id, 0, false}, position, index == -1 ? 0 : index, found);
        QvFailed(result))
        return result;
    if (out != nullptr)
        *out = {found.head.id, found.head.size, found.position, found.storedSize};
    return kQvOK;
}

// Goes on behind previous, wherever the file stands now; previous must lie in the container on top
// of the stack. It may be the same object as out, which is written last.
QvResult QvDocIFF::SeekChunkAfter(IQvFile* file, u32 id, const _QvIFF_FileChunkInfo& previous,
                                  _QvIFF_FileChunkInfo* out)
{
    if (readStack.GetCount() == 0)
        return kQvErrInvalidParameter;
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    i64 position = previous.position;
    if (const QvResult result = Advance(file, position, *readStack.GetHead(), previous.size, fileSize, kChunkHeadBytes);
        QvFailed(result))
        return result;
    FoundHead found{};
    if (const QvResult result = SearchFrom(file, {id, 0, false}, position, 0, fileSize, found); QvFailed(result))
        return result;
    if (out != nullptr)
        *out = {found.head.id, found.head.size, found.position, found.storedSize};
    return kQvOK;
}

QvResult QvDocIFF::SeekReadChunk(IQvFile* file, u32 id, i32 index, void* buffer, u32 length,
                                 _QvIFF_FileChunkInfo* out)
{
    if (buffer == nullptr)
        return kQvErrInvalidParameter;
    _QvIFF_FileChunkInfo chunk{};
    if (const QvResult result = SeekChunk(file, id, index, &chunk); QvFailed(result))
        return result;
    // The size includes padding, so a buffer longer than odd data also receives the pad byte. A
    // short chunk leaves the rest of the buffer as the caller filled it, and out is set only when
    // all counted bytes arrived.
    const u32 count = chunk.size < length ? chunk.size : length;
    if (file->Read(buffer, count) == count && out != nullptr)
        *out = chunk;
    // Moves behind the chunk so that a search with index -1 goes on at the next head; when the
    // lengths agree, a full read has already ended there.
    if (length != chunk.size) {
        // A stream that cannot get there fails the caller's next read.
        static_cast<void>(
            file->SetPosition(chunk.position + i64(chunk.size) + kChunkHeadBytes, IQvFile::QvFILE_SEEK_START));
    }
    return kQvOK;
}

QvResult QvDocIFF::ReadDescend(IQvFile* file, const _QvIFF_FileContInfo& container)
{
    if (const QvResult result = readStack.AddHead(container); QvFailed(result))
        return result;
    if (file == nullptr)
        return kQvOK;
    return file->SetPosition(container.position + kContainerHeadBytes, IQvFile::QvFILE_SEEK_START);
}

QvResult QvDocIFF::ReadAscend(IQvFile* file)
{
    if (readStack.GetCount() == 0)
        return kQvDocErrNoReadContainer;
    const _QvIFF_FileContInfo container = *readStack.GetHead();
    QvResult result = kQvOK;
    if (file != nullptr)
        result = file->SetPosition(container.position + i64(container.size) + kChunkHeadBytes,
                                   IQvFile::QvFILE_SEEK_START);
    // The container is closed even if the seek failed, so pushes and pops stay paired.
    readStack.RemoveHead();
    return result;
}

// --- Writing -------------------------------------------------------------------

QvResult QvDocIFF::IFFSaveToStream(IQvFile*)
{
    // A save that failed midway leaves its containers open, and they would be taken for parents of
    // the new form.
    writeStack.Clear();
    return kQvOK;
}

QvResult QvDocIFF::BeginBigEndianSave(QvDoc& document, IQvFile* file)
{
    if (file == nullptr)
        return kQvErrInvalidParameter;
    // The qualified name runs the base class's save itself; a virtual call would go to the
    // document's own override, which may be the caller.
    if (const QvResult result = document.QvDoc::SaveToStream(file); QvFailed(result))
        return result;
    if (const QvResult result = IFFSaveToStream(file); QvFailed(result))
        return result;
    SetFileBigEndian(true);
    return kQvOK;
}

QvResult QvDocIFF::WriteDescend(IQvFile* file, u32 id, u32 type)
{
    i64 position = 0;
    if (const QvResult result = file->GetPosition(position); QvFailed(result))
        return result;
    if (position >= k4GiB)
        return kQvDocErrTooLarge;
    // The size field stays zero until WriteAscend knows the size and writes it at position + 4.
    u8 bytes[kContainerHeadBytes] = {};
    QvFourCCToBytes(id, bytes);
    QvFourCCToBytes(type, bytes + 8);
    if (const QvResult result = WriteAll(file, bytes, sizeof bytes); QvFailed(result))
        return result;
    return writeStack.AddHead({id, 0, type, position});
}

QvResult QvDocIFF::WriteChunk(IQvFile* file, u32 id, const void* data, u32 length)
{
    if (data == nullptr && length > 0)
        return kQvErrInvalidParameter;
    u8 head[kChunkHeadBytes];
    QvFourCCToBytes(id, head);
    // The head states the length without padding; the pad byte counts only in the container's
    // total.
    PutWord(head + 4, HostToFile(length));
    if (const QvResult result = WriteAll(file, head, sizeof head); QvFailed(result))
        return result;
    if (const QvResult result = WriteAll(file, data, length); QvFailed(result))
        return result;
    const bool pad = padOdd != 0 && (length & 1) != 0;
    if (pad) {
        const u8 zero = 0;
        if (const QvResult result = WriteAll(file, &zero, 1); QvFailed(result))
            return result;
    }
    if (auto top = writeStack.GetHead())
        top->size += length + (pad ? 1 : 0) + kChunkHeadBytes;
    return kQvOK;
}

QvResult QvDocIFF::WriteIFFTextChunk(IQvFile* file, u32 id, const QvStringEx& text)
{
    return WriteChunk(file, id, static_cast<const char*>(text), text.LengthBytes());
}

QvResult QvDocIFF::CountWrittenBytes(u32 length)
{
    // Meant for bytes that did not go through WriteChunk; its own are in the total already, and
    // counting them again would make the container too long.
    auto top = writeStack.GetHead();
    if (!top)
        return kQvDocErrNoWriteContainer;
    top->size += length;
    return kQvOK;
}

QvResult QvDocIFF::WriteAscend(IQvFile* file)
{
    auto top = writeStack.GetHead();
    if (!top)
        return kQvDocErrNoWriteContainer;
    i64 here = 0;
    if (const QvResult result = file->GetPosition(here); QvFailed(result))
        return result;
    if (const QvResult result = file->SetPosition(top->position + 4, IQvFile::QvFILE_SEEK_START); QvFailed(result))
        return result;
    // Four more bytes for the form type. With padding on, a form holding one chunk of 5 data bytes
    // has counted 5 + 1 + 8 = 14, so its size field says 18, and a parent grows by 26 with the 8
    // bytes of id and size.
    const u32 size = top->size + 4;
    u8 word[4];
    PutWord(word, HostToFile(size));
    if (const QvResult result = WriteAll(file, word, sizeof word); QvFailed(result)) {
        // The caller abandons the file; the position matters no more than the stack.
        static_cast<void>(file->SetPosition(here, IQvFile::QvFILE_SEEK_START));
        return result;
    }
    writeStack.RemoveHead();
    if (auto parent = writeStack.GetHead())
        parent->size += size + kChunkHeadBytes;
    return file->SetPosition(here, IQvFile::QvFILE_SEEK_START);
}
