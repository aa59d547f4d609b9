/*
 * Reads, edits and writes a bundle of tone banks kept as nested IFF containers, and shows it as a
 * folder tree. Loading checks the container sizes in memory and gives each filled slot a window on
 * the bundle file; GetPatchPtr builds the tone from it when first asked. Saving copies unbuilt
 * tones as raw bytes, lets built ones write themselves, and notes in writtenForms where each
 * windowed slot landed. Save and SaveAs then move the windows to the new file, since the old
 * offsets no longer hold. A built tone takes precedence over its window.
 */
#include "QvDocPatchLib.h"

#include "QvDocFileType.h"
#include "QvDocPatch.h"
#include "QvFile.h"
#include "QvMemoryFile.h"
#include "QvScopeExit.h"

#include <algorithm>
#include <cstring>

namespace {

// A chunk head is the id and the size, 4 bytes each; a container head adds the 4-byte type.
constexpr u32 kChunkHeadBytes = 8;
constexpr u32 kContainerHeadBytes = 12;
// A form with no chunks: its size counts the form type only.
constexpr u32 kEmptyFormSize = 4;
// An old "INFO" comment is read up to this many bytes.
constexpr u32 kLegacyCommentBytes = 254;

constexpr u32 kIdForm = QvFourCC("FORM");
constexpr u32 kIdList = QvFourCC("LIST");
constexpr u32 kTypeBundle = QvFourCC("QvBA");
constexpr u32 kTypeBank = QvFourCC("BANK");
constexpr u32 kTypeFolder = QvFourCC("FLDR");
constexpr u32 kTypeTone = QvFourCC("QvPA");
constexpr u32 kTypeTexts = QvFourCC("UNFO");
constexpr u32 kTypeOldTexts = QvFourCC("INFO");
constexpr u32 kIdHead = QvFourCC("HEAD");
constexpr u32 kIdBankInfo = QvFourCC("BINF");
constexpr u32 kIdComment = QvFourCC("ICMT");

// The "BINF" record: bank number and NUL-terminated UTF-16 name.
struct BankInfo {
    u32 number;
    u16 name[32];
};
// The record is read and written as raw bytes, so it must have no padding: 4 + 32 * 2 = 68.
static_assert(sizeof(BankInfo) == 68);

u16 Swap16(u16 unit)
{
    // 0x0041 becomes 0x4100.
    return static_cast<u16>((unit >> 8) | (unit << 8));
}

}  // namespace

// The bytes a container occupies in the file, head included.
struct QvDocPatchLib::Extent {
    // The range is half open: end is the first byte behind the container. 64-bit values keep a
    // position plus a 32-bit size from wrapping.
    i64 begin;
    i64 end;

    static Extent Of(const _QvIFF_FileContInfo& container)
    {
        // The stored size leaves out the 8-byte head but counts the type: an empty form at 100
        // with size 4 covers 100 to 112.
        return {container.position, container.position + kChunkHeadBytes + i64(container.size)};
    }
    // A chunk as its head states it, without the pad byte.
    static Extent Of(const _QvIFF_FileChunkInfo& chunk)
    {
        return {chunk.position, chunk.position + kChunkHeadBytes + i64(chunk.storedSize)};
    }
    // An inner range may touch both ends, as a single chunk that fills its parent does not count
    // as sticking out.
    bool Holds(const Extent& inner) const { return inner.begin >= begin && inner.end <= end; }
};

QvDocPatchLib::PATCH::PATCH() = default;
QvDocPatchLib::PATCH::~PATCH() = default;

QvDocPatchLib::QvDocPatchLib()
{
    SetFileType(kQvFileTypePatchBundle);
}

QvDocPatchLib::~QvDocPatchLib() = default;

// Serves both as the start of a load and as the first step of undoing a failed one.
void QvDocPatchLib::ClearBundle()
{
    // A failed load may have set a collection's type: an empty bundle is
    // a writable bundle again.
    SetFileType(kQvFileTypePatchBundle);
    banks.clear();
    GetMetaDataObj().Clear();
    productId = 0;
}

// --- Loading -------------------------------------------------------------------

QvResult QvDocPatchLib::LoadFromStream(IQvFile* file)
{
    // The bundle read so far is set aside: a file that fails to load must
    // not leave an empty bundle that a later Save writes over the old file.
    const u32 oldType = GetFileType();
    const u32 oldProduct = productId;
    // Moved out before ClearBundle, which would otherwise destroy the tones. The meta data is
    // copied, because clearing empties that object itself.
    std::vector<std::unique_ptr<BANK>> oldBanks = std::move(banks);
    const QvMetaDataObject oldMetaData = GetMetaDataObj();
    ClearBundle();
    // Runs on each early return below, until Dismiss. It clears first, so banks from the half-read
    // file do not mix with the old ones.
    QvScopeExit restoreOnFailure([&] {
        ClearBundle();
        SetFileType(oldType);
        productId = oldProduct;
        banks = std::move(oldBanks);
        GetMetaDataObj() = oldMetaData;
    });
    if (const QvResult result = ReadBundle(file); QvFailed(result))
        return result;
    restoreOnFailure.Dismiss();
    SetModified(false);
    return kQvOK;
}

// Works in stages: identify the type, check the form against the file, check the chunk sizes, then
// walk the header, the banks and the comment. It changes the bundle as it goes and relies on
// LoadFromStream to undo that on failure.
QvResult QvDocPatchLib::ReadBundle(IQvFile* file)
{
    u32 type = kQvFileTypeUnknown;
    if (const QvResult result = IFFLoadFromStream(file, &type); QvFailed(result))
        return result;
    if (type != kQvFileTypePatchBundle && type != kQvFileTypePatchCollection)
        return kQvDocErrBadFile;
    // Kept for saving too: SaveToStream refuses a bundle loaded as a collection.
    SetFileType(type);

    // The form must lie inside the file: a cut file would otherwise end the
    // bank walk early and load as a smaller bundle.
    i64 fileSize = 0;
    if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
        return result;
    u32 sizeWord = 0;
    // The form's size stands at offset 4, right behind the id.
    if (QvFailed(file->SetPosition(4, IQvFile::QvFILE_SEEK_START)) || file->Read(&sizeWord, 4) != 4)
        return kQvDocErrBadFile;
    const u32 formSize = FileToHost(sizeWord);
    const Extent form{0, kChunkHeadBytes + i64(formSize)};
    // This also bounds the buffer below by the real file size. Bytes behind the form are accepted
    // and ignored.
    if (formSize < kEmptyFormSize || form.end > fileSize)
        return kQvDocErrBadFile;

    // The walk reads the form from memory, read in one go; the windows are
    // taken on the file at the same offsets.
    std::vector<u8> bytes(static_cast<size_t>(form.end));
    if (QvFailed(file->SetPosition(0, IQvFile::QvFILE_SEEK_START)) ||
        file->Read(bytes.data(), bytes.size()) != bytes.size())
        return kQvDocErrBadFile;
    QvMemoryFileStatic image(bytes.data(), bytes.size());
    if (const QvResult result = image.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false);
        QvFailed(result))
        return result;

    // A size that is wrong leaves the walk inside another chunk, where a
    // search for the next bank or tone can end early: the bundle would load
    // in part. Every container read must be filled by its chunks exactly.
    if (!ChunksFill(bytes, form))
        return kQvDocErrBadFile;

    u32 productWord = 0;
    if (const QvResult result = ReadRecord(&image, kIdHead, &productWord, sizeof productWord, form); QvFailed(result))
        return result;
    productId = FileToHost(productWord);

    // A collection keeps its banks in folder lists, which are otherwise read like bank lists.
    const u32 bankType = type == kQvFileTypePatchCollection ? kTypeFolder : kTypeBank;
    // Index 0 asks for the first match, -1 for the next one from the current position.
    for (i32 index = 0;; index = -1) {
        _QvIFF_FileContInfo list{};
        const QvResult found = SeekContainer(&image, kIdList, bankType, index, &list);
        // Running out of lists is the normal end of the loop; any other failure ends the load.
        if (found == kQvDocErrEndOfContainer)
            break;
        if (QvFailed(found))
            return found;
        const Extent bank = Extent::Of(list);
        // Checked before the descent, so the searches inside the bank work on sizes known to add
        // up.
        if (list.size < kEmptyFormSize || !form.Holds(bank) || !ChunksFill(bytes, bank))
            return kQvDocErrBadFile;
        if (const QvResult result = ReadDescend(&image, list); QvFailed(result))
            return result;
        if (const QvResult result = ReadBank(&image, *file, bank); QvFailed(result))
            return result;
        // Back to the level of the form, so the next search looks among the banks and not inside
        // this one.
        if (const QvResult result = ReadAscend(&image); QvFailed(result))
            return result;
    }

    if (const QvResult result = ReadComment(&image, form); QvFailed(result))
        return result;
    // A missing comment and an empty one are treated alike: a summary of the banks takes their
    // place.
    if (QueryMetaData(kQvMetaTagComment).IsEmpty())
        SetGeneratedComment();
    return kQvOK;
}

// Steps from chunk head to chunk head, one level deep, and is true if the last chunk ends where
// the container does. In a container from 0 to 26, a chunk at 12 with size 5 is padded to 6 and
// ends at 12 + 8 + 6 = 26. The container must already be known to lie inside the bytes.
bool QvDocPatchLib::ChunksFill(const std::vector<u8>& bytes, const Extent& container) const
{
    i64 position = container.begin + kContainerHeadBytes;
    while (position < container.end) {
        // Fewer than 8 bytes cannot hold a chunk head, and reading one could run past the buffer.
        if (container.end - position < kChunkHeadBytes)
            return false;
        u32 sizeWord = 0;
        std::memcpy(&sizeWord, bytes.data() + position + 4, sizeof sizeWord);
        const u32 size = FileToHost(sizeWord);
        // Compared with the space left instead of adding to the position, in 64 bits, so a huge
        // size is caught here.
        if (i64(size) > container.end - position - kChunkHeadBytes)
            return false;
        // The last chunk may end the container without its pad byte.
        position = std::min(position + kChunkHeadBytes + i64(RoundToPadding(size)), container.end);
    }
    return true;
}

// Finds a chunk and reads its first length bytes. A longer chunk is accepted and its rest ignored;
// a missing or shorter one is an error, so this suits only records a bundle must have.
QvResult QvDocPatchLib::ReadRecord(IQvFile* file, u32 id, void* record, u32 length, const Extent& parent)
{
    _QvIFF_FileChunkInfo chunk{};
    if (const QvResult result = SeekChunk(file, id, 0, &chunk); QvFailed(result))
        return result;
    if (chunk.storedSize < length || !parent.Holds(Extent::Of(chunk)))
        return kQvDocErrBadFile;
    if (file->Read(record, length) != length)
        return kQvDocErrBadFile;
    return kQvOK;
}

// Takes two files on purpose: the walk reads the memory image, but the windows are cut from
// bundleFile, because the image is gone when ReadBundle returns. Offsets are the same in both.
QvResult QvDocPatchLib::ReadBank(IQvFile* file, IQvFile& bundleFile, const Extent& list)
{
    BankInfo info{};
    if (const QvResult result = ReadRecord(file, kIdBankInfo, &info, sizeof info, list); QvFailed(result))
        return result;
    auto bank = std::make_unique<BANK>();
    bank->number = FileToHost(info.number);
    for (u32 k = 0; k < kBankNameUnits; ++k)
        info.name[k] = SwapsNumbers() ? Swap16(info.name[k]) : info.name[k];
    // Ends the name even if the file filled every unit of the field.
    info.name[kBankNameUnits] = 0;
    bank->name.SetFromChars_UTF16(info.name, kBankNameUnits + 1);

    for (i32 index = 0;; index = -1) {
        _QvIFF_FileContInfo form{};
        const QvResult found = SeekContainer(file, kIdForm, 0, index, &form);
        if (found == kQvDocErrEndOfContainer)
            break;
        if (QvFailed(found))
            return found;
        const Extent tone = Extent::Of(form);
        if (form.size < kEmptyFormSize || !list.Holds(tone))
            return kQvDocErrBadFile;
        auto slot = std::make_unique<PATCH>();
        // A form of size 4 holds only its type and becomes a slot without a window. It is still
        // added, so the tones behind it keep their slot numbers.
        if (form.size > kEmptyFormSize) {
            // The window includes the 8-byte head, so the tone's loader sees a complete form: size
            // 100 at offset 500 gives a window of 108 bytes from 500.
            slot->window0 = bundleFile.AcquireSubStream(tone.begin, tone.end - tone.begin);
            if (slot->window0 == nullptr)
                return kQvDocErrBadFile;
            slot->window0Length = tone.end - tone.begin;
        }
        bank->slots.push_back(std::move(slot));
        // The next search starts behind this form, not inside it.
        if (const QvResult result = file->SetPosition(tone.end, IQvFile::QvFILE_SEEK_START); QvFailed(result))
            return result;
    }
    // Added only once all its slots were read, so a failure drops the partly filled bank.
    banks.push_back(std::move(bank));
    return kQvOK;
}

// Looks for the newer text list first and for the old one only if that is absent; the first list
// found settles it, even without a comment inside. With neither list the comment stays empty and
// the load goes on.
QvResult QvDocPatchLib::ReadComment(IQvFile* file, const Extent& form)
{
    for (const u32 type : {kTypeTexts, kTypeOldTexts}) {
        _QvIFF_FileContInfo list{};
        const QvResult found = SeekContainer(file, kIdList, type, 0, &list);
        if (found == kQvDocErrEndOfContainer)
            continue;
        if (QvFailed(found))
            return found;
        const Extent texts = Extent::Of(list);
        if (list.size < kEmptyFormSize || !form.Holds(texts))
            return kQvDocErrBadFile;
        if (const QvResult result = ReadDescend(file, list); QvFailed(result))
            return result;
        const QvResult read = ReadCommentChunk(file, texts, type == kTypeTexts);
        if (QvFailed(read))
            return read;
        return ReadAscend(file);
    }
    return kQvOK;
}

QvResult QvDocPatchLib::ReadCommentChunk(IQvFile* file, const Extent& list, bool wide)
{
    _QvIFF_FileChunkInfo chunk{};
    const QvResult found = SeekChunk(file, kIdComment, 0, &chunk);
    // A text list without a comment chunk is no error.
    if (found == kQvDocErrEndOfContainer)
        return kQvOK;
    if (QvFailed(found))
        return found;
    // The size comes from the file: it must lie inside the list before it
    // sizes a buffer.
    if (!list.Holds(Extent::Of(chunk)))
        return kQvDocErrBadFile;
    QvStringEx comment;
    if (wide) {
        // An odd last byte is left unread, since it cannot make a UTF-16 unit.
        std::vector<u16> units(chunk.storedSize / 2);
        const size_t bytes = units.size() * sizeof(u16);
        if (file->Read(units.data(), bytes) != bytes)
            return kQvDocErrBadFile;
        for (u16& unit : units)
            unit = SwapsNumbers() ? Swap16(unit) : unit;
        comment.SetFromChars_UTF16(units.data(), static_cast<u32>(units.size()));
    } else {
        char bytes[kLegacyCommentBytes] = {};
        // A longer old comment is cut to the size of the fixed buffer.
        const u32 count = chunk.storedSize < kLegacyCommentBytes ? chunk.storedSize : kLegacyCommentBytes;
        if (file->Read(bytes, count) != count)
            return kQvDocErrBadFile;
        comment.SetFromChars_Legacy8(bytes, count);
    }
    GetMetaDataObj().Set(kQvMetaTagComment, comment);
    return kQvOK;
}

// One bank named Rock with 2 tones gives "Contains a Collection of Tones in 1 Bank." and then
// "Bank 1: Rock (2 Tones)". The number is the position counted from 1, not the bank's stored
// number.
void QvDocPatchLib::SetGeneratedComment()
{
    const u32 count = static_cast<u32>(banks.size());
    QvStringEx comment("Contains a Collection of Tones in ");
    comment << count << " Bank" << (count == 1 ? "" : "s") << ".\r\n";
    for (u32 k = 0; k < count; ++k) {
        const BANK& bank = *banks[k];
        comment << "Bank " << k + 1 << ": " << bank.name << " (" << static_cast<u32>(bank.slots.size())
                << " Tones)\r\n";
    }
    GetMetaDataObj().Set(kQvMetaTagComment, comment);
}

// --- Saving --------------------------------------------------------------------

QvResult QvDocPatchLib::SaveToStream(IQvFile* file)
{
    // Tested before the first write, so a refused save puts nothing into the stream.
    if (GetFileType() != kQvFileTypePatchBundle)
        return kQvDocErrCannotWrite;
    // Drops notes of an earlier attempt, whose offsets belong to another stream.
    writtenForms.clear();
    if (const QvResult result = QvDoc::SaveToStream(file); QvFailed(result))
        return result;
    if (const QvResult result = IFFSaveToStream(file); QvFailed(result))
        return result;
    // Comes before the first number is written, because the conversions below depend on the file's
    // byte order.
    SetFileBigEndian(true);
    if (const QvResult result = WriteDescend(file, kIdForm, kTypeBundle); QvFailed(result))
        return result;
    const u32 productWord = HostToFile(productId);
    if (const QvResult result = WriteChunk(file, kIdHead, &productWord, sizeof productWord); QvFailed(result))
        return result;
    for (const auto& bank : banks) {
        if (const QvResult result = WriteBank(file, *bank); QvFailed(result))
            return result;
    }
    if (const QvResult result = WriteComment(file); QvFailed(result))
        return result;
    return WriteAscend(file);
}

QvResult QvDocPatchLib::WriteBank(IQvFile* file, const BANK& bank)
{
    if (const QvResult result = WriteDescend(file, kIdList, kTypeBank); QvFailed(result))
        return result;
    BankInfo info{};
    info.number = HostToFile(bank.number);
    // A longer name is cut to kBankNameUnits. The record starts zeroed, so the units behind the
    // name serve as its terminator.
    const u32 units = bank.name.GetChars_UTF16(info.name, kBankNameUnits);
    for (u32 k = 0; k < units; ++k)
        info.name[k] = SwapsNumbers() ? Swap16(info.name[k]) : info.name[k];
    if (const QvResult result = WriteChunk(file, kIdBankInfo, &info, sizeof info); QvFailed(result))
        return result;
    for (const auto& slot : bank.slots) {
        if (const QvResult result = WriteSlot(file, *slot); QvFailed(result))
            return result;
    }
    return WriteAscend(file);
}

// Writes one of three things: a bare form for an empty slot, which ReadBank turns back into an
// empty slot at the same number; the output of a built tone; or the unchanged bytes behind the
// window.
QvResult QvDocPatchLib::WriteSlot(IQvFile* file, PATCH& slot)
{
    if (slot.IsEmpty()) {
        if (const QvResult result = WriteDescend(file, kIdForm, kTypeTone); QvFailed(result))
            return result;
        return WriteAscend(file);
    }
    i64 before = 0;
    if (const QvResult result = file->GetPosition(before); QvFailed(result))
        return result;
    // The built tone goes first, since it may have been edited since it was read from the window.
    if (slot.tone0 != nullptr) {
        // The tone writes its form into memory, which goes to the file in one
        // write rather than a few system calls for every chunk.
        QvMemoryFile form;
        const void* bytes = nullptr;
        u64 count = 0;
        if (const QvResult result = form.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true);
            QvFailed(result))
            return result;
        if (const QvResult result = slot.tone0->SaveToStream(&form); QvFailed(result))
            return result;
        if (const QvResult result = form.GetData(bytes, count); QvFailed(result))
            return result;
        if (file->Write(bytes, count) != count)
            return kQvDocErrShortWrite;
    } else {
        // The tone is copied without being parsed, so saving a large bundle does not build tones
        // nobody opened.
        std::vector<u8> form;
        if (const QvResult result = ReadWindow(slot, form); QvFailed(result))
            return result;
        if (file->Write(form.data(), form.size()) != form.size())
            return kQvDocErrShortWrite;
    }
    i64 after = 0;
    if (const QvResult result = file->GetPosition(after); QvFailed(result))
        return result;
    // The tone's form went into the stream past this bundle's own writer.
    if (const QvResult result = CountWrittenBytes(static_cast<u32>(after - before)); QvFailed(result))
        return result;
    // Noted for built tones too, as long as they have a window, because that window would still
    // point at the old layout. A slot without a window has nothing to move.
    if (slot.window0 != nullptr)
        writtenForms.push_back({&slot, before, after - before});
    return kQvOK;
}

QvResult QvDocPatchLib::WriteComment(IQvFile* file)
{
    // The list is written even when there is no comment to put in it.
    if (const QvResult result = WriteDescend(file, kIdList, kTypeTexts); QvFailed(result))
        return result;
    const QvStringEx comment = QueryMetaData(kQvMetaTagComment);
    if (!comment.IsEmpty()) {
        // Two units at most for each character.
        std::vector<u16> units(size_t(comment.LengthChars()) * 2);
        // Shrinks the buffer to the units really used; only characters that need a surrogate pair
        // take two.
        units.resize(comment.GetChars_UTF16(units.data(), static_cast<u32>(units.size())));
        for (u16& unit : units)
            unit = SwapsNumbers() ? Swap16(unit) : unit;
        const u32 bytes = static_cast<u32>(units.size() * sizeof(u16));
        if (const QvResult result = WriteChunk(file, kIdComment, units.data(), bytes); QvFailed(result))
            return result;
    }
    return WriteAscend(file);
}

// Moves the windows only after a successful save; after a failure they stay on the file they were
// taken from. The notes are cleared either way, since they hold plain pointers to slots that may
// later be removed.
QvResult QvDocPatchLib::Save()
{
    const QvResult result = QvDoc::Save();
    if (QvSucceeded(result))
        MoveWindowsToSavedFile();
    writtenForms.clear();
    return result;
}

QvResult QvDocPatchLib::SaveAs(const QvStringEx& path, bool truncate)
{
    // Same steps as in Save, with the windows going to the file at the new path.
    const QvResult result = QvDoc::SaveAs(path, truncate);
    if (QvSucceeded(result))
        MoveWindowsToSavedFile();
    writtenForms.clear();
    return result;
}

void QvDocPatchLib::MoveWindowsToSavedFile()
{
    QvFile saved(GetPathName());
    // Windows taken while it is open share its descriptor; should the open
    // fail, each window opens the path itself when read.
    static_cast<void>(saved.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false));
    for (const WrittenForm& form : writtenForms) {
        // If an added bank pushed a tone's form from 500 to 900, its window must now start at 900,
        // or the next read would return other bytes.
        form.slot->window0 = saved.AcquireSubStream(form.offset, form.length);
        form.slot->window0Length = form.length;
    }
}

// --- Tones ------------------------------------------------------------------------

QvResult QvDocPatchLib::ReadWindow(PATCH& slot, std::vector<u8>& form)
{
    // The slot must have a window; there is no null check here. GetPatchPtr tests for one before
    // it calls BuildTone.
    IQvFile& window = *slot.window0;
    if (const QvResult result = window.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false);
        QvFailed(result))
        return result;
    // Only read; a failing close changes nothing.
    QvScopeExit close([&] { static_cast<void>(window.Close()); });
    form.resize(static_cast<size_t>(slot.window0Length));
    // A short read without a reported error still has to fail, so it is returned as end of file.
    if (window.Read(form.data(), form.size()) != form.size()) {
        const QvResult error = window.GetLastRWError();
        return QvFailed(error) ? error : kQvFileErrEndOfFile;
    }
    return kQvOK;
}

// Gives null on any failure and leaves the slot alone, so a later request tries again. The form
// buffer must outlive the memory file that reads from it, which is why the tone is loaded
// completely before returning.
std::unique_ptr<QvDocPatch> QvDocPatchLib::BuildTone(PATCH& slot)
{
    std::vector<u8> form;
    if (QvFailed(ReadWindow(slot, form)))
        return nullptr;
    QvMemoryFileStatic bytes(form.data(), form.size());
    if (QvFailed(bytes.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false)))
        return nullptr;
    auto tone = std::make_unique<QvDocPatch>();
    if (QvFailed(tone->LoadFromStream(&bytes)))
        return nullptr;
    return tone;
}

// The argument is a position in the list, not the bank's stored number. Adding banks does not move
// the returned object, but removing this one destroys it.
QvDocPatchLib::BANK* QvDocPatchLib::FindBank(u32 bank) const
{
    return bank < banks.size() ? banks[bank].get() : nullptr;
}

u32 QvDocPatchLib::GetNumBanks() const
{
    return static_cast<u32>(banks.size());
}

QvStringEx QvDocPatchLib::GetBankName(u32 bank) const
{
    const BANK* found = FindBank(bank);
    return found != nullptr ? found->name : QvStringEx();
}

u32 QvDocPatchLib::GetBankNamed(const QvStringEx& name) const
{
    // With several banks of the same name, the first one is found.
    for (u32 k = 0; k < banks.size(); ++k) {
        if (banks[k]->name.Compare(name) == 0)
            return k;
    }
    return kNoBank;
}

u32 QvDocPatchLib::GetNumPatchesInBank(u32 bank) const
{
    const BANK* found = FindBank(bank);
    return found != nullptr ? static_cast<u32>(found->slots.size()) : 0;
}

// Returns a tone that the slot keeps owning, or null. Only the first tone of the pair is built
// from the window on demand; the second exists only if SetPatch stored it.
QvDocPatch* QvDocPatchLib::GetPatchPtr(u32 bank, u32 slot, u32 which)
{
    const BANK* found = FindBank(bank);
    if (found == nullptr || slot >= found->slots.size())
        return nullptr;
    PATCH& pair = *found->slots[slot];
    if (which != 0)
        return pair.tone1.get();
    if (pair.tone0 == nullptr && pair.window0 != nullptr)
        pair.tone0 = BuildTone(pair);
    return pair.tone0.get();
}

bool QvDocPatchLib::IsPatchEmpty(u32 bank, u32 slot) const
{
    const BANK* found = FindBank(bank);
    // A position outside the bundle counts as empty. The test does not build the tone.
    return found == nullptr || slot >= found->slots.size() || found->slots[slot]->IsEmpty();
}

QvDocPatch* QvDocPatchLib::GetPatchPtr(const QvStringEx& path, u32 which)
{
    i32 bank = -1;
    i32 slot = -1;
    // A path that names only a bank leaves the slot at -1 and gives null.
    if (!FindBankPatch(path, bank, slot) || slot < 0)
        return nullptr;
    return GetPatchPtr(static_cast<u32>(bank), static_cast<u32>(slot), which);
}

void QvDocPatchLib::SetPathName(const QvStringEx& path)
{
    SetDocumentPath(path);
}

// Appends without checking for a number or name already in use.
QvResult QvDocPatchLib::CreateNewBank(u32 number, const QvStringEx& name)
{
    auto bank = std::make_unique<BANK>();
    bank->number = number;
    bank->name = name;
    banks.push_back(std::move(bank));
    return kQvOK;
}

QvResult QvDocPatchLib::AddPatchToBank(u32 bank, const QvDocPatch& tone)
{
    BANK* found = FindBank(bank);
    if (found == nullptr)
        return kQvErrInvalidParameter;
    auto slot = std::make_unique<PATCH>();
    // The slot gets its own copy, so later changes to the caller's tone do not reach the bundle.
    slot->tone0 = std::make_unique<QvDocPatch>(tone);
    found->slots.push_back(std::move(slot));
    return kQvOK;
}

QvResult QvDocPatchLib::SetPatch(u32 bank, u32 slot, const QvDocPatch& tone, u32 which)
{
    BANK* found = FindBank(bank);
    if (found == nullptr)
        return kQvErrInvalidParameter;
    // Fills the gap with empty slots: with 2 slots present, slot 5 adds four and makes six.
    while (found->slots.size() <= slot)
        found->slots.push_back(std::make_unique<PATCH>());
    std::unique_ptr<QvDocPatch>& target = which == 0 ? found->slots[slot]->tone0 : found->slots[slot]->tone1;
    // An existing tone is assigned to and not replaced, so pointers handed out by GetPatchPtr stay
    // valid.
    if (target == nullptr)
        target = std::make_unique<QvDocPatch>();
    *target = tone;
    return kQvOK;
}

QvResult QvDocPatchLib::SetBankName(u32 bank, const QvStringEx& name)
{
    BANK* found = FindBank(bank);
    if (found == nullptr)
        return kQvErrInvalidParameter;
    found->name = name;
    return kQvOK;
}

QvResult QvDocPatchLib::RemoveBank(u32 bank)
{
    if (FindBank(bank) == nullptr)
        return kQvErrInvalidParameter;
    // The banks behind it move down by one position, and pointers to its tones become invalid.
    banks.erase(banks.begin() + bank);
    return kQvOK;
}

QvResult QvDocPatchLib::RemoveAllBanks()
{
    banks.clear();
    return kQvOK;
}

// More than a query: a changed tone also marks the whole bundle as modified. Only first tones
// already built are looked at, since one still in its window cannot have been edited.
bool QvDocPatchLib::IsBankModified(u32 bank)
{
    const BANK* found = FindBank(bank);
    if (found == nullptr)
        return false;
    for (const auto& slot : found->slots) {
        if (slot->tone0 != nullptr && slot->tone0->IsModified()) {
            SetModified(true);
            return true;
        }
    }
    return false;
}

// --- Archive paths ------------------------------------------------------------------

QvStringEx QvDocPatchLib::GetFileName() const
{
    return GetPathName();
}

QvStringEx QvDocPatchLib::PathPartOf(const QvStringEx& name) const
{
    const IllegalChars illegal = GetIllegalNameChars();
    // This buffer is ours to release, so FreeWide has to follow once Filter has used it.
    wchar_t* set = illegal.chars.GetWide();
    QvStringEx part(name);
    part.Filter(set, illegal.replacement);
    QvStringEx::FreeWide(set);
    return part;
}

// Turns a path of one or two parts into positions. Success with slot -1 means the bank itself. The
// slot number is not compared with the bank's size; GetPatchPtr does that. On failure both results
// are -1.
bool QvDocPatchLib::FindBankPatch(const QvStringEx& path, i32& bank, i32& slot)
{
    bank = -1;
    slot = -1;
    QvArray<QvStringEx> parts(8, 8);
    ParsePath(path, parts);
    if (parts.GetCount() > 2)
        return false;
    i32 foundBank = -1;
    for (u32 k = 0; k < banks.size(); ++k) {
        // Compared in filtered form, because that is how EnumDir lists the banks. Case is ignored,
        // and the first match wins.
        if (PathPartOf(banks[k]->name).CompareNoCase(*parts.Get(0)) == 0) {
            foundBank = static_cast<i32>(k);
            break;
        }
    }
    if (foundBank < 0)
        return false;
    // An empty second part, as left by a trailing separator, still means the bank.
    if (parts.GetCount() == 1 || parts.Get(1)->IsEmpty()) {
        bank = foundBank;
        return true;
    }
    const QvStringEx& name = *parts.Get(1);
    const char* text = name;
    const size_t length = std::strlen(text);
    size_t digits = 0;
    while (digits < length && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const bool allDigits = digits == length;
    // Accepts the names EnumBank builds, such as "012-Lead.qvt", beside a plain "12". The length
    // test comes first, so index 3 and the last four bytes are known to exist.
    const bool slotFileName = name.LengthChars() > 8 && text[3] == '-' && std::strcmp(text + length - 4, ".qvt") == 0;
    if ((!allDigits && !slotFileName) || digits == 0)
        return false;
    u64 number = 0;
    // Reads the leading digits only: "012-Lead.qvt" gives 12. Testing inside the loop stops a long
    // run of digits before it can overflow.
    for (size_t k = 0; k < digits; ++k) {
        number = number * 10 + u64(text[k] - '0');
        // A number that does not fit is no slot.
        if (number > 0x7FFFFFFF)
            return false;
    }
    bank = foundBank;
    slot = static_cast<i32>(number);
    return true;
}

QvStringEx QvDocPatchLib::GetDisplayName(const QvStringEx& path, bool)
{
    i32 bank = -1;
    i32 slot = -1;
    if (!FindBankPatch(path, bank, slot))
        return QvStringEx();
    if (slot < 0)
        return banks[static_cast<u32>(bank)]->name;
    // Reading the name may build the tone from its window. A slot that is out of range, empty or
    // unreadable gives an empty name.
    QvDocPatch* tone = GetPatchPtr(static_cast<u32>(bank), static_cast<u32>(slot), 0);
    return tone != nullptr ? tone->GetPatchName() : QvStringEx();
}

// Lists the slots of one bank and turns down a path that names a slot. It fetches each tone for
// its name, so the first listing reads the whole bank. A callback that returns false ends it with
// kQvErrCancelled.
QvResult QvDocPatchLib::EnumBank(const QvStringEx& path, QvFileSystem::EnumCallback callback, void* context)
{
    i32 bank = -1;
    i32 slot = -1;
    if (!FindBankPatch(path, bank, slot) || slot != -1)
        return kQvFsErrBadPath;
    const BANK& found = *banks[static_cast<u32>(bank)];
    QvStringEx parent(GetPathName());
    parent << QvFileSystem::kArchivePathSeparator << PathPartOf(found.name) << QvFileSystem::kPathSeparator;
    for (u32 k = 0; k < found.slots.size(); ++k) {
        QvStringEx name;
        // Slot 7 gives "007", which puts the dash at index 3, where FindBankPatch looks for it.
        name.FormatSPrint("%03u", k);
        if (QvDocPatch* tone = GetPatchPtr(static_cast<u32>(bank), k, 0))
            name << "-" << PathPartOf(tone->GetPatchName());
        name << ".qvt";
        if (callback != nullptr && !callback(parent, name, false, context))
            return kQvErrCancelled;
    }
    return kQvOK;
}

QvResult QvDocPatchLib::EnumDir(const QvStringEx& path, bool recursive, QvFileSystem::EnumCallback callback,
                                void* context)
{
    // A path that is not empty must name a bank, and the recursive flag then makes no difference.
    if (!path.IsEmpty())
        return EnumBank(path, callback, context);
    QvStringEx parent(GetPathName());
    parent << QvFileSystem::kArchivePathSeparator;
    for (u32 k = 0; k < banks.size(); ++k) {
        const QvStringEx name = PathPartOf(banks[k]->name);
        if (callback != nullptr && !callback(parent, name, true, context))
            return kQvErrCancelled;
        if (recursive) {
            // Each bank is reported before its tones. The filtered name serves as the path, which
            // FindBankPatch resolves again, and a cancelled inner listing ends the outer one too.
            if (const QvResult result = EnumBank(name, callback, context); QvFailed(result))
                return result;
        }
    }
    return kQvOK;
}
