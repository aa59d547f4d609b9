/*
 * Keeps one tone in memory as a map from slot numbers to models with their parameters, together
 * with its names, texts and MIDI mapping, and moves it to and from a chunked IFF file.
 * LoadFromStream asks TryFile what the stream holds and picks a loader; the native one walks the
 * form with Reader, then corrects old data in ApplyLoadFixUps. SaveToStream settles form type,
 * creator and version before Writer emits the chunks. The model and parameter walks share one set
 * of cursors per document, which has to be dropped when the map is replaced or an entry erased.
 * The translation target and creator are process-wide and locked.
 */
#include "QvDocPatch.h"

#include "QvDocKELPatch.h"
#include "QvDocTextChunks.h"
#include "QvFilePath.h"
#include "QvLock.h"
#include "QvLockHold.h"
#include "QvMIDIMapping.h"
#include "QvMap.h"
#include "QvMemoryFile.h"
#include "QvMidiConstants.h"

#include <cstring>
#include <iterator>
#include <utility>

// The map is keyed by slot number. modelCursor points into this map, so it must be set to end()
// when the map is replaced or an entry is erased, along with paramModel and paramIndex outside
// this struct.
struct QvDocPatch::IMPL {
    QvMap<u32, MODEL> models;
    QvMap<u32, MODEL>::iterator modelCursor;
    QvMIDIMapping mapping;
};

namespace {

// "PINF": the tone's head.
struct PatchInfoRecord {
    u32 fileVersion;
    u32 productId;
    u16 name[32];  // UTF-16, big-endian in the file, NUL-padded
    u32 productVersion;
};
// The record is read and written as raw memory, so padding would shift the fields in the file: 4 +
// 4 + 32 * 2 + 4 = 76.
static_assert(sizeof(PatchInfoRecord) == 76);

// "MINF": one slot's model and flags.
struct ModelInfoRecord {
    u32 model;
    u32 slot;
    u8 variant;
    u8 visible;
    u8 link;
    u8 enabled;
};
static_assert(sizeof(ModelInfoRecord) == 12);

// "PARM": one set parameter.
struct ParamRecord {
    u32 id;
    u32 type;
    u32 value;
};
static_assert(sizeof(ParamRecord) == 12);

// Reader and Writer go through the same table, so the set of texts that is saved is also the set
// that is looked for on loading.
constexpr const auto& kTextChunks = kQvDocTextChunks;

constexpr u32 kIdForm = QvFourCC("FORM");
constexpr u32 kIdList = QvFourCC("LIST");
constexpr u32 kIdPatchInfo = QvFourCC("PINF");
constexpr u32 kIdModelInfo = QvFourCC("MINF");
constexpr u32 kIdParam = QvFourCC("PARM");
constexpr u32 kIdMidiMapping = QvFourCC("MIDM");
constexpr u32 kListPatch = QvFourCC("PATC");
constexpr u32 kListModel = QvFourCC("MODL");
constexpr u32 kListTexts = QvFourCC("UNFO");
constexpr u32 kListOldTexts = QvFourCC("INFO");

// An IFF chunk starts with a four-byte id and a four-byte size. Positions in the chunk and
// container records point at that head, so data begins 8 bytes later.
constexpr u32 kChunkHead = 8;
constexpr u32 kDumpProbeBytes = 32;

// Model ids and slots the fix-ups and the writer name.
constexpr u32 kSystemModelOld = 0x3E000000;
constexpr u32 kSystemModelZR = 0x3E700000;
constexpr u32 kKelgrove2 = 0x130001;
constexpr u32 kSlotVolumePre = 0x20001;
constexpr u32 kSlotVolumePost = 0x50002;
constexpr u32 kSlotReverbPre = 0x20006;
constexpr u32 kSlotReverbPost = 0x50005;
constexpr u32 kSlotCab = 0x30001;
constexpr u32 kSlotKelgroveFxFirst = 0x4000000;
constexpr u32 kSlotKelgroveFxLast = 0x4000009;
constexpr u32 kModelVolume = 0x2070000;
constexpr u32 kParamVolumeLevel = 0x3F000003;
constexpr u32 kParamReverbA = 0x3F100000;
constexpr u32 kParamReverbB = 0x3F100001;
constexpr u32 kFloatOne = 0x3F800000;

// The process-wide translation target and creator application.
struct ProcessWide {
    // Guards the four fields below, so a product or name is never seen together with the version
    // of a different call.
    QvLock lock;
    // Stays at this value until SetTranslateTargetProps is called, so tones built by default
    // before that carry it as their productId.
    u32 targetProduct = 0xFFFFFFFF;
    QvVersion targetVersion;
    QvStringEx creatorName;
    QvVersion creatorVersion;
};

// A function-local static is built once, on the first call, even when two threads arrive together;
// the lock inside it covers later access to the fields.
ProcessWide& Statics()
{
    // Never destroyed: tones may still be built while the process exits.
    static ProcessWide& statics = *new ProcessWide;
    return statics;
}

bool IsZRProduct(u32 product)
{
    return product == 0x30002 || product == 0x30005 || product == 0x3000A;
}

// Used for names and texts, which are big-endian whatever byte order the form's numbers have;
// those go through FileToHost and HostToFile. Swapping is its own inverse, so reading and writing
// share this.
u16 BigEndian16(u16 value)
{
    return __builtin_bswap16(value);  // this host is little-endian
}

}  // namespace

// Reads one tone file's form from an open IFF walk.
struct QvDocPatch::Reader {
    // Reader borrows both the document and the stream and must not outlive them. It fills the
    // document in place, so a failure midway leaves a partial tone for LoadFromStream to clear.
    QvDocPatch& patch;
    IQvFile* file;
    // Set at the start of Run; until then RoomAfter would treat the file as empty.
    i64 fileSize = 0;

    // The bytes from the chunk's data to the end of its container or of the
    // file, whichever comes first.
    i64 RoomAfter(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container) const
    {
        // A container at 12 with size 100 ends at 12 + 100 + 8 = 120. A chunk at 24 has its data
        // at 32, which leaves 88 bytes, or 58 when the file itself stops at 90. The result is
        // negative when the data would start past the end, so it has to stay signed.
        const i64 data = chunk.position + kChunkHead;
        const i64 containerEnd = container.position + i64(container.size) + kChunkHead;
        const i64 end = containerEnd < fileSize ? containerEnd : fileSize;
        return end - data;
    }

    // A chunk found in the innermost container whose stated data lies inside it.
    [[nodiscard]] QvResult CheckInside(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container) const
    {
        // The stored size is widened to i64 because the room can be negative; in an unsigned
        // comparison a negative room would look huge and pass.
        return i64(chunk.storedSize) <= RoomAfter(chunk, container) ? kQvOK : kQvDocErrBadFile;
    }

    // The record at the current chunk's data, which must hold at least size bytes.
    [[nodiscard]] QvResult ReadRecord(const _QvIFF_FileChunkInfo& chunk, const _QvIFF_FileContInfo& container,
                                      void* record, u32 size)
    {
        // A chunk larger than the record is accepted and its extra bytes are ignored; a smaller
        // one, or one that runs past its container, is damage.
        if (chunk.storedSize < size || RoomAfter(chunk, container) < size)
            return kQvDocErrBadFile;
        if (const QvResult result = file->SetPosition(chunk.position + kChunkHead, IQvFile::QvFILE_SEEK_START);
            QvFailed(result))
            return result;
        return file->Read(record, size) == size ? kQvOK : kQvDocErrBadFile;
    }

    // A chunk searched for that may be absent: kQvOK with found set or not,
    // else the search's failure.
    static QvResult Optional(QvResult result, bool& found)
    {
        // Reaching the end of the container just means the chunk is absent, which becomes kQvOK
        // with found false. Other failures are passed on, so callers have to test the result
        // before they trust found.
        found = QvSucceeded(result);
        return result == kQvDocErrEndOfContainer ? kQvOK : result;
    }

    // The form must be the current container of the walk. Each step that descends into a list
    // ascends again when it succeeds, so the next step searches the form itself and not the list
    // before it.
    [[nodiscard]] QvResult Run(const _QvIFF_FileContInfo& form)
    {
        if (const QvResult result = file->GetSize(fileSize); QvFailed(result))
            return result;
        // A form cut short by the end of the file is damaged even where the
        // chunks read below happen to lie before the cut.
        if (form.size < 4 || form.position + i64(form.size) + kChunkHead > fileSize)
            return kQvDocErrBadFile;
        if (const QvResult result = ReadHead(form); QvFailed(result))
            return result;
        if (const QvResult result = ReadSlots(form); QvFailed(result))
            return result;
        if (const QvResult result = ReadTexts(form); QvFailed(result))
            return result;
        return ReadMapping(form);
    }

    [[nodiscard]] QvResult ReadHead(const _QvIFF_FileContInfo& form)
    {
        _QvIFF_FileChunkInfo chunk{};
        // This search does not go through Optional, so a form without its head chunk fails to
        // load, while missing slots, texts or a missing mapping are accepted.
        if (const QvResult result = patch.SeekChunk(file, kIdPatchInfo, 0, &chunk); QvFailed(result))
            return result;
        PatchInfoRecord info{};
        if (const QvResult result = ReadRecord(chunk, form, &info, sizeof info); QvFailed(result))
            return result;
        patch.fileVersion = patch.FileToHost(info.fileVersion);
        patch.productId = patch.FileToHost(info.productId);
        patch.productVersion = QvVersion(patch.FileToHost(info.productVersion));
        u16 units[kNameUnits];
        for (u32 k = 0; k < kNameUnits; ++k)
            units[k] = BigEndian16(info.name[k]);
        QvStringEx name;
        name.SetFromChars_UTF16(units, kNameUnits);
        patch.SetEmbeddedPatchName(name);
        return kQvOK;
    }

    [[nodiscard]] QvResult ReadSlots(const _QvIFF_FileContInfo& form)
    {
        _QvIFF_FileContInfo list{};
        bool found = false;
        // A form with no slot list is a valid tone without models: found is false and the result
        // returned here is kQvOK.
        if (const QvResult result = Optional(patch.SeekContainer(file, kIdList, kListPatch, 0, &list), found);
            QvFailed(result) || !found)
            return result;
        if (const QvResult result = CheckContainer(list, form); QvFailed(result))
            return result;
        if (const QvResult result = patch.ReadDescend(file, list); QvFailed(result))
            return result;
        for (;;) {
            _QvIFF_FileContInfo model{};
            // Each pass relies on the search going on behind the model list it has just ascended
            // from. Running out of container ends the loop normally.
            if (const QvResult result = Optional(patch.SeekContainer(file, kIdList, kListModel, -1, &model), found);
                QvFailed(result))
                return result;
            if (!found)
                break;
            if (const QvResult result = CheckContainer(model, list); QvFailed(result))
                return result;
            // Entering the list makes it the innermost container, so the chunk searches in
            // ReadSlot see this slot's records and not those of its neighbours. The ascend below
            // must match it.
            if (const QvResult result = patch.ReadDescend(file, model); QvFailed(result))
                return result;
            if (const QvResult result = ReadSlot(model); QvFailed(result))
                return result;
            if (const QvResult result = patch.ReadAscend(file); QvFailed(result))
                return result;
        }
        return patch.ReadAscend(file);
    }

    // A container found inside parent whose stated size lies inside it and the file.
    [[nodiscard]] QvResult CheckContainer(const _QvIFF_FileContInfo& child, const _QvIFF_FileContInfo& parent) const
    {
        // A container's size includes its four-byte type word, so a smaller value cannot be right.
        if (child.size < 4)
            return kQvDocErrBadFile;
        // Dressed up as a chunk, the container can go through the same bounds test: its whole size
        // has to fit between its data and the end of the parent or the file.
        const _QvIFF_FileChunkInfo asChunk{child.id, child.size, child.position, child.size};
        return CheckInside(asChunk, parent);
    }

    [[nodiscard]] QvResult ReadSlot(const _QvIFF_FileContInfo& container)
    {
        _QvIFF_FileChunkInfo chunk{};
        if (const QvResult result = patch.SeekChunk(file, kIdModelInfo, 0, &chunk); QvFailed(result))
            return result;
        ModelInfoRecord info{};
        if (const QvResult result = ReadRecord(chunk, container, &info, sizeof info); QvFailed(result))
            return result;
        const u32 slot = patch.FileToHost(info.slot);
        // This test has to come before the subscript below, which creates an entry. A later
        // container of the same slot is skipped whole, parameters included.
        if (patch.impl->models.find(slot) != patch.impl->models.end())
            return kQvOK;  // the first container of a slot wins
        u32 modelId = patch.FileToHost(info.model);
        // The old id is replaced on loading, so the rest of the code meets just the newer one and
        // a later save writes that.
        if (modelId == kSystemModelOld)
            modelId = kSystemModelZR;
        MODEL& model = patch.impl->models[slot];
        model.id = modelId;
        model.variant = info.variant;
        // Flags are reduced to 0 or 1, and an enabled slot is made visible. A file with enabled 5
        // and visible 0 gives 1 and 1; enabled 0 and visible 2 gives 0 and 0, because just the
        // lowest bit of visible counts.
        model.enabled = info.enabled != 0 ? 1 : 0;
        model.visible = (info.visible & 1) != 0 || model.enabled != 0 ? 1 : 0;
        model.link = info.link;
        bool found = false;
        QvResult search = Optional(patch.SeekChunk(file, kIdParam, 0, &chunk), found);
        while (QvSucceeded(search) && found) {
            ParamRecord param{};
            if (const QvResult result = ReadRecord(chunk, container, &param, sizeof param); QvFailed(result))
                return result;
            // Parameters keep the file's order and start out as set. A repeated id is appended
            // again, and FindParam then answers with the first one.
            model.params.Append(
                {patch.FileToHost(param.id), {patch.FileToHost(param.type), patch.FileToHost(param.value)}, 1});
            // The search continues from the chunk just read but writes its answer into chunk, so
            // the old place is copied first.
            const _QvIFF_FileChunkInfo previous = chunk;
            search = Optional(patch.SeekChunkAfter(file, kIdParam, previous, &chunk), found);
        }
        // Holds kQvOK when the parameters simply ran out, or the failure that stopped the search.
        return search;
    }

    [[nodiscard]] QvResult ReadTexts(const _QvIFF_FileContInfo& form)
    {
        _QvIFF_FileContInfo list{};
        bool found = false;
        // The list with UTF-16 texts is preferred. The older one with 8-bit texts is tried just
        // when the first is absent, and a form with neither has no texts and still loads.
        if (const QvResult result = Optional(patch.SeekContainer(file, kIdList, kListTexts, 0, &list), found);
            QvFailed(result))
            return result;
        const bool wide = found;
        if (!wide) {
            if (const QvResult result = Optional(patch.SeekContainer(file, kIdList, kListOldTexts, 0, &list), found);
                QvFailed(result) || !found)
                return result;
        }
        if (const QvResult result = CheckContainer(list, form); QvFailed(result))
            return result;
        if (const QvResult result = patch.ReadDescend(file, list); QvFailed(result))
            return result;
        const QvResult read = QvReadFirstTexts(
            patch, patch, file, kTextChunks, [&](const _QvIFF_FileChunkInfo& chunk, QvStringEx& value) {
                // The size is checked before either reader uses it, so a damaged size cannot make
                // ReadWideText allocate more than the file could hold.
                if (const QvResult result = CheckInside(chunk, list); QvFailed(result))
                    return result;
                if (const QvResult result =
                        file->SetPosition(chunk.position + kChunkHead, IQvFile::QvFILE_SEEK_START);
                    QvFailed(result))
                    return result;
                return wide ? ReadWideText(chunk, value) : ReadOldText(chunk, value);
            });
        if (QvFailed(read))
            return read;
        return patch.ReadAscend(file);
    }

    // The chunk's data as UTF-16 big-endian; an odd last byte is ignored.
    [[nodiscard]] QvResult ReadWideText(const _QvIFF_FileChunkInfo& chunk, QvStringEx& value)
    {
        const u32 units = chunk.storedSize / 2;
        QvArray<u16> text(64, units);
        text.Reserve(units);
        // The elements have to exist before the file is read straight into the array's storage;
        // Reserve alone would leave the count at zero.
        for (u32 k = 0; k < units; ++k)
            text.Append(0);
        // With no units there is no first element to point at, so an empty text skips the read and
        // is set from null with length 0.
        if (units != 0 && file->Read(text.Get(0), size_t(units) * 2) != size_t(units) * 2)
            return kQvFileErrRead;
        for (u32 k = 0; k < units; ++k)
            *text.Get(k) = BigEndian16(*text.Get(k));
        value.SetFromChars_UTF16(units != 0 ? text.Get(0) : nullptr, units);
        return kQvOK;
    }

    [[nodiscard]] QvResult ReadOldText(const _QvIFF_FileChunkInfo& chunk, QvStringEx& value)
    {
        char bytes[kQvOldTextMaxBytes];
        // A text longer than the buffer is cut at kQvOldTextMaxBytes and the rest is ignored, not
        // treated as damage.
        const u32 count = chunk.storedSize < kQvOldTextMaxBytes ? chunk.storedSize : kQvOldTextMaxBytes;
        if (file->Read(bytes, count) != count)
            return kQvFileErrRead;
        value.SetFromChars_Legacy8(bytes, count);
        return kQvOK;
    }

    // The mapping reads its body through a window on the chunk's data, so a
    // count beyond the chunk ends at the chunk's end.
    [[nodiscard]] QvResult ReadMapping(const _QvIFF_FileContInfo& form)
    {
        _QvIFF_FileChunkInfo chunk{};
        bool found = false;
        if (const QvResult result = Optional(patch.SeekChunk(file, kIdMidiMapping, 0, &chunk), found);
            QvFailed(result) || !found)
            return result;
        if (const QvResult result = CheckInside(chunk, form); QvFailed(result))
            return result;
        // An empty chunk gets an empty memory file in place of a window, so the mapping still runs
        // its own reader and decides what no data means.
        std::unique_ptr<IQvFile> window;
        if (chunk.storedSize != 0)
            window = file->AcquireSubStream(chunk.position + kChunkHead, chunk.storedSize);
        else
            window = std::make_unique<QvMemoryFileStatic>(nullptr, 0);
        if (!window)
            return kQvDocErrBadFile;
        if (const QvResult result = window->Open(true, 0, false, false); QvFailed(result))
            return result;
        const QvResult result = patch.impl->mapping.FromStream(window.get());
        static_cast<void>(window->Close());  // read only: nothing to lose
        return result;
    }
};

// Writes one tone file's form at the stream's position.
struct QvDocPatch::Writer {
    // Writer works on the document itself, not on a copy: WriteSlots can change a visible flag in
    // it.
    QvDocPatch& patch;
    IQvFile* file;

    [[nodiscard]] QvResult Run(u32 formType)
    {
        if (const QvResult result = patch.WriteDescend(file, kIdForm, formType); QvFailed(result))
            return result;
        if (const QvResult result = WriteHead(); QvFailed(result))
            return result;
        if (const QvResult result = WriteSlots(); QvFailed(result))
            return result;
        if (const QvResult result = WriteTexts(); QvFailed(result))
            return result;
        if (const QvResult result = WriteMapping(); QvFailed(result))
            return result;
        return patch.WriteAscend(file);
    }

    [[nodiscard]] QvResult WriteHead()
    {
        // Zeroed first so that the units behind a short name go out as NUL padding.
        PatchInfoRecord info{};
        info.fileVersion = patch.HostToFile(patch.fileVersion);
        info.productId = patch.HostToFile(patch.productId);
        info.productVersion = patch.HostToFile(patch.productVersion.GetVersion());
        // The name is fetched in host order directly into the record, and just the units actually
        // written are then swapped in place.
        const u32 units = patch.embeddedName.GetChars_UTF16(info.name, kNameUnits);
        for (u32 k = 0; k < units; ++k)
            info.name[k] = BigEndian16(info.name[k]);
        return patch.WriteChunk(file, kIdPatchInfo, &info, sizeof info);
    }

    [[nodiscard]] QvResult WriteSlots()
    {
        if (const QvResult result = patch.WriteDescend(file, kIdList, kListPatch); QvFailed(result))
            return result;
        for (auto it = patch.impl->models.begin(); it != patch.impl->models.end(); ++it) {
            // A reference into the document, so the visible flag set below remains after the save.
            MODEL& model = it->value;
            // This device shows no slot that is neither visible nor enabled.
            if (patch.productId == kKelgrove2 && model.visible == 0 && model.enabled == 0)
                model.visible = 1;
            if (const QvResult result = WriteSlot(it->key, model); QvFailed(result))
                return result;
        }
        return patch.WriteAscend(file);
    }

    [[nodiscard]] QvResult WriteSlot(u32 slot, const MODEL& model)
    {
        if (const QvResult result = patch.WriteDescend(file, kIdList, kListModel); QvFailed(result))
            return result;
        // The initialisers follow the field order of ModelInfoRecord. Visible is worked out again
        // because SetModelVisible can clear it on an enabled slot, while the file states such a
        // slot as visible, as ReadSlot does.
        const ModelInfoRecord info{patch.HostToFile(model.id),
                                   patch.HostToFile(slot),
                                   model.variant,
                                   u8(model.visible != 0 || model.enabled != 0 ? 1 : 0),
                                   model.link,
                                   model.enabled};
        if (const QvResult result = patch.WriteChunk(file, kIdModelInfo, &info, sizeof info); QvFailed(result))
            return result;
        for (u32 k = 0; k < model.params.GetCount(); ++k) {
            // Unset parameters stay in memory so that SetParam can bring their values back. They
            // are not written, so the remembered values do not survive a save and reload.
            const PARAMVAL& param = *model.params.Get(k);
            if (param.set == 0)
                continue;
            const ParamRecord record{patch.HostToFile(param.id), patch.HostToFile(param.value.type),
                                     patch.HostToFile(param.value.value)};
            if (const QvResult result = patch.WriteChunk(file, kIdParam, &record, sizeof record); QvFailed(result))
                return result;
        }
        return patch.WriteAscend(file);
    }

    [[nodiscard]] QvResult WriteTexts()
    {
        // Texts go out as the UTF-16 list even when the tone was loaded from the older 8-bit one.
        return QvWriteTextList(patch, patch, file, kListTexts, kTextChunks, [this](u32 id, const QvStringEx& value) {
            // Every character takes at most two units.
            const u32 capacity = value.LengthChars() * 2;
            QvArray<u16> units(64, capacity);
            for (u32 k = 0; k < capacity; ++k)
                units.Append(0);
            // Three characters, one of them outside the basic plane, get room for 6 units but use
            // 4, so the chunk below is 4 * 2 = 8 bytes long. The returned count decides the size,
            // not the capacity.
            const u32 count = value.GetChars_UTF16(units.Get(0), capacity);
            for (u32 k = 0; k < count; ++k)
                *units.Get(k) = BigEndian16(*units.Get(k));
            return patch.WriteChunk(file, id, units.Get(0), count * 2);
        });
    }

    [[nodiscard]] QvResult WriteMapping()
    {
        // The mapping is written to memory first because WriteChunk wants the complete data and
        // its size in one call.
        QvMemoryFile body;
        if (const QvResult result = body.Open(false, 0, true, true); QvFailed(result))
            return result;
        if (const QvResult result = patch.impl->mapping.ToStream(&body); QvFailed(result))
            return result;
        const void* data = nullptr;
        u64 size = 0;
        if (const QvResult result = body.GetData(data, size); QvFailed(result))
            return result;
        return patch.WriteChunk(file, kIdMidiMapping, data, static_cast<u32>(size));
    }
};

// --- Construction ----------------------------------------------------------------

QvDocPatch::QvDocPatch() : impl(std::make_unique<IMPL>())
{
    // A tone built without arguments takes on the current translation target as its device and
    // version.
    GetTranslateTargetProps(productId, productVersion);
    SetFileType(kQvFileTypeFullPatch);
}

QvDocPatch::QvDocPatch(u32 productId, QvVersion version, u32 fileVersion, ePatchInst kind)
    : impl(std::make_unique<IMPL>()),
      fileVersion(fileVersion),
      productId(productId),
      productVersion(version),
      instanceKind(kind)
{
    SetFileType(kQvFileTypeFullPatch);
}

QvDocPatch::QvDocPatch(const QvDocPatch& other) : QvDoc(), QvDocIFF(), impl(std::make_unique<IMPL>())
{
    CopyFrom(other);
}

// Self-assignment has to be caught here, since Clear would empty the source before it is copied.
QvDocPatch& QvDocPatch::operator=(const QvDocPatch& other)
{
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

// Defined here because destroying the unique_ptr needs the complete IMPL type, which is declared
// in this source file.
QvDocPatch::~QvDocPatch()
{
    Clear();
}

void QvDocPatch::CopyFrom(const QvDocPatch& other)
{
    QvDoc::operator=(other);
    QvDocIFF::operator=(other);
    fileVersion = other.fileVersion;
    productId = other.productId;
    productVersion = other.productVersion;
    embeddedName = other.embeddedName;
    cachedName = other.cachedName;
    impl->models = other.impl->models;
    impl->mapping = other.impl->mapping;
    // Cursors are not copied: the other document's point into its own map. A walk on the copy has
    // to begin with GetFirstModel or GetFirstParam.
    impl->modelCursor = impl->models.end();
    paramModel = nullptr;
    paramIndex = -1;
}

// Takes over the slots and the texts but keeps this tone's product, versions, names and MIDI
// mapping. The tone counts as modified even when it is handed itself.
void QvDocPatch::SetPatchData(const QvDocPatch& other)
{
    if (this != &other) {
        impl->models = other.impl->models;
        impl->modelCursor = impl->models.end();
        paramModel = nullptr;
        paramIndex = -1;
        SetMetaData(other.GetMetaDataObj());
    }
    SetModified(true);
}

// Empties the contents but leaves productId, the versions and the file type alone, so a cleared
// tone still belongs to the same device.
void QvDocPatch::Clear()
{
    static_cast<void>(impl->mapping.ClearAll());  // answers 0
    GetMetaDataObj().Clear();
    embeddedName = "";
    cachedName = "";
    // Replacing the map ends the life of its entries, so the model cursor and the parameter cursor
    // below have to go with it.
    impl->models = QvMap<u32, MODEL>();
    impl->modelCursor = impl->models.end();
    paramModel = nullptr;
    paramIndex = -1;
}

// --- Names --------------------------------------------------------------------------

void QvDocPatch::SetEmbeddedPatchName(const QvStringEx& name)
{
    embeddedName = name;
    cachedName = name;
}

// An empty cachedName means not worked out yet. It is then filled from the file's display name, or
// from the embedded name when there is no path, which is why this getter is not const. Once filled
// it is returned as it is.
const QvStringEx& QvDocPatch::GetPatchName()
{
    if (cachedName.IsEmpty())
        cachedName = GetPathName().IsEmpty() ? embeddedName : QvFilePath::GetDisplayName(GetPathName(), true);
    return cachedName;
}

// The display name is taken while the path can still be read, so the tone keeps its name after the
// base class has invalidated the path.
void QvDocPatch::InvalidatePathName()
{
    if (!GetPathName().IsEmpty())
        embeddedName = QvFilePath::GetDisplayName(GetPathName(), true);
    QvDoc::InvalidatePathName();
}

QvMIDIMapping* QvDocPatch::GetMidiMappingPtr()
{
    return &impl->mapping;
}

const QvMIDIMapping* QvDocPatch::GetMidiMappingPtr() const
{
    return &impl->mapping;
}

// --- Process-wide -------------------------------------------------------------------

void QvDocPatch::SetTranslateTargetProps(u32 productId, const QvVersion& version)
{
    ProcessWide& statics = Statics();
    QvLockHold hold(statics.lock);
    statics.targetProduct = productId;
    statics.targetVersion = version;
}

void QvDocPatch::GetTranslateTargetProps(u32& productId, QvVersion& version)
{
    ProcessWide& statics = Statics();
    QvLockHold hold(statics.lock);
    productId = statics.targetProduct;
    version = statics.targetVersion;
}

void QvDocPatch::SetAppCreatorProps(const QvStringEx& name, const QvVersion& version)
{
    ProcessWide& statics = Statics();
    QvLockHold hold(statics.lock);
    statics.creatorName = name;
    statics.creatorVersion = version;
}

void QvDocPatch::GetAppCreatorProps(QvStringEx& name, QvVersion& version)
{
    ProcessWide& statics = Statics();
    QvLockHold hold(statics.lock);
    name = statics.creatorName;
    version = statics.creatorVersion;
}

// --- Slots and models ---------------------------------------------------------------

QvDocPatch::MODEL* QvDocPatch::GetModelPtr(u32 slot)
{
    // Casting const away is sound because this overload runs on a non-const document; the lookup
    // itself is written just once.
    return const_cast<MODEL*>(std::as_const(*this).GetModelPtr(slot));
}

// The pointer leads into the map. Do not keep it across LoadModel, UnloadModel or MoveModel, which
// can add or move entries.
const QvDocPatch::MODEL* QvDocPatch::GetModelPtr(u32 slot) const
{
    auto it = impl->models.find(slot);
    return it == impl->models.end() ? nullptr : &it->value;
}

u32 QvDocPatch::GetModelCount() const
{
    return impl->models.size();
}

// Creates the slot if it is empty, else changes its model and keeps its visible flag and link.
// Either way the slot is left disabled, and the caller enables it separately.
bool QvDocPatch::LoadModel(u32 slot, u32 model, u8 variant)
{
    MODEL& record = impl->models[slot];
    record.id = model;
    record.variant = variant;
    record.enabled = 0;
    // Just the set mark is cleared. The values remain so that SetParam with reactivate can restore
    // them, and until then GetParam reports them as absent.
    for (u32 k = 0; k < record.params.GetCount(); ++k)
        record.params.Get(k)->set = 0;
    SetModified(true);
    return true;
}

// Call this before erasing from the map. Both walks then report their end until they are started
// again, instead of following a stale pointer.
void QvDocPatch::ForgetCursors()
{
    impl->modelCursor = impl->models.end();
    paramModel = nullptr;
    paramIndex = -1;
}

// Emptying a slot that holds nothing also succeeds, but leaves the modified flag alone.
bool QvDocPatch::UnloadModel(u32 slot)
{
    auto it = impl->models.find(slot);
    if (it != impl->models.end()) {
        // Erasing may move another entry into this node.
        ForgetCursors();
        impl->models.erase(it);
        SetModified(true);
    }
    return true;
}

// Overwrites whatever the target slot held. Equal slots return early, since the erase at the end
// would otherwise delete the model just stored.
bool QvDocPatch::MoveModel(u32 from, u32 to)
{
    if (from == to)
        return true;
    const MODEL* source = GetModelPtr(from);
    if (source == nullptr)
        return false;
    // Copied by value because the subscript below may insert an entry, after which the source
    // pointer can no longer be relied on. The second find is needed for the same reason.
    const MODEL moved = *source;
    impl->models[to] = moved;
    auto it = impl->models.find(from);
    ForgetCursors();
    impl->models.erase(it);
    SetModified(true);
    return true;
}

bool QvDocPatch::EnableModel(u32 slot, bool on)
{
    MODEL* model = GetModelPtr(slot);
    if (model == nullptr)
        return false;
    const u8 enabled = on ? 1 : 0;
    if (model->enabled != enabled) {
        model->enabled = enabled;
        SetModified(true);
    }
    // Enabling a slot also makes it visible; disabling leaves visible as it was, so a slot that is
    // switched off does not vanish.
    if (model->enabled != 0 && model->visible == 0) {
        model->visible = 1;
        SetModified(true);
    }
    return true;
}

bool QvDocPatch::SetSlotVisible(u32 slot, bool on)
{
    return SetModelVisible(GetModelPtr(slot), on);
}

bool QvDocPatch::SetSlotLinkId(u32 slot, u8 id)
{
    return SetModelLinkId(GetModelPtr(slot), id);
}

bool QvDocPatch::SetModelVisible(MODEL* model, bool on)
{
    if (model == nullptr)
        return false;
    // Clearing this on an enabled model does not hide it, because IsModelVisible also counts the
    // enabled flag.
    model->visible = on ? 1 : 0;
    return true;
}

bool QvDocPatch::SetModelLinkId(MODEL* model, u8 id)
{
    if (model == nullptr)
        return false;
    model->link = id;
    return true;
}

bool QvDocPatch::IsSlotVisible(u32 slot) const
{
    return IsModelVisible(GetModelPtr(slot));
}

bool QvDocPatch::IsModelVisible(const MODEL* model)
{
    return model != nullptr && (model->visible != 0 || model->enabled != 0);
}

bool QvDocPatch::IsModelEnabled(u32 slot) const
{
    const MODEL* model = GetModelPtr(slot);
    return model != nullptr && model->enabled != 0;
}

u8 QvDocPatch::GetSlotLinkId(u32 slot) const
{
    return GetModelLinkId(GetModelPtr(slot));
}

// Zero is returned for a missing model as well as for a link of 0, so it cannot tell whether the
// slot is in use.
u8 QvDocPatch::GetModelLinkId(const MODEL* model)
{
    return model != nullptr ? model->link : 0;
}

// For an empty slot the variant is left untouched, so set it beforehand if it is read without
// checking for kNoModel.
u32 QvDocPatch::GetLoadedModel(u32 slot, u8* variant) const
{
    const MODEL* model = GetModelPtr(slot);
    if (model == nullptr)
        return kNoModel;
    if (variant != nullptr)
        *variant = model->variant;
    return model->id;
}

// There is one model cursor per document, so two walks cannot be nested. Unloading or moving a
// model during a walk ends it.
bool QvDocPatch::GetFirstModel(u32& model, u32& slot, u8* variant)
{
    impl->modelCursor = impl->models.begin();
    return GetNextModel(model, slot, variant);
}

bool QvDocPatch::GetNextModel(u32& model, u32& slot, u8* variant)
{
    if (impl->modelCursor == impl->models.end())
        return false;
    slot = impl->modelCursor->key;
    model = impl->modelCursor->value.id;
    if (variant != nullptr)
        *variant = impl->modelCursor->value.variant;
    // Moved on before returning, so the cursor rests on the entry that the next call will deliver.
    ++impl->modelCursor;
    return true;
}

// --- Parameters ---------------------------------------------------------------------

QvDocPatch::PARAMVAL* QvDocPatch::FindParam(MODEL& model, u32 param)
{
    return const_cast<PARAMVAL*>(std::as_const(*this).FindParam(std::as_const(model), param));
}

// A linear search that also finds unset parameters; callers have to look at the set mark before
// they use the value.
const QvDocPatch::PARAMVAL* QvDocPatch::FindParam(const MODEL& model, u32 param) const
{
    for (u32 k = 0; k < model.params.GetCount(); ++k) {
        if (model.params.Get(k)->id == param)
            return model.params.Get(k);
    }
    return nullptr;
}

// A new parameter takes the given value whatever reactivate says. Suppose a parameter holds 5 and
// LoadModel has cleared its mark: SetParam with 9 and reactivate true brings back 5 and ignores
// the 9, while reactivate false stores 9. A parameter that is still set takes 9 in both cases. An
// empty slot gives false.
bool QvDocPatch::SetParam(u32 slot, u32 param, const _QvVALUE32EX& value, bool reactivate)
{
    MODEL* model = GetModelPtr(slot);
    if (model == nullptr)
        return false;
    PARAMVAL* stored = FindParam(*model, param);
    if (stored == nullptr) {
        model->params.Append({param, value, 1});
    } else if (stored->set != 0) {
        // Storing the same type and value again succeeds without marking the tone as modified.
        if (stored->value.type == value.type && stored->value.value == value.value)
            return true;
        stored->value = value;
    } else {
        stored->set = 1;
        if (!reactivate)
            stored->value = value;
    }
    SetModified(true);
    return true;
}

// On false the caller's value is unchanged, so it can be filled with a default beforehand.
bool QvDocPatch::GetParam(u32 slot, u32 param, _QvVALUE32EX& value) const
{
    const MODEL* model = GetModelPtr(slot);
    const PARAMVAL* stored = model != nullptr ? FindParam(*model, param) : nullptr;
    if (stored == nullptr || stored->set == 0)
        return false;
    value = stored->value;
    return true;
}

bool QvDocPatch::RemoveParam(u32 slot, u32 param)
{
    MODEL* model = GetModelPtr(slot);
    PARAMVAL* stored = model != nullptr ? FindParam(*model, param) : nullptr;
    if (stored == nullptr)
        return false;
    // The entry stays in the list with its value, which leaves the other parameters' indexes as
    // they are for a walk in progress.
    stored->set = 0;
    SetModified(true);
    return true;
}

// A parameter whose mark was cleared counts as having no value. Passing false for reactivate makes
// sure that the given value replaces the remembered one.
bool QvDocPatch::SetParamIfUnset(QvDocPatch& patch, u32 slot, u32 param, const _QvVALUE32EX& value)
{
    _QvVALUE32EX current{};
    if (patch.GetParam(slot, param, current))
        return false;
    patch.SetParam(slot, param, value, false);
    return true;
}

bool QvDocPatch::GetFirstParam(u32 slot, u32& param, _QvVALUE32EX& value)
{
    // Remembers a pointer to the slot's model, which is valid just as long as the entry stays
    // where it is. A missing slot gives null, and GetNextParam then returns false at once.
    paramModel = GetModelPtr(slot);
    paramIndex = -1;
    return GetNextParam(param, value);
}

bool QvDocPatch::GetNextParam(u32& param, _QvVALUE32EX& value)
{
    if (paramModel == nullptr)
        return false;
    // Starting from -1, the first index tried is 0. With set marks 1, 0, 1 the calls deliver
    // entries 0 and 2 and then false; the index stays on the last entry, so further calls are
    // false too.
    while (u32(paramIndex + 1) < paramModel->params.GetCount()) {
        ++paramIndex;
        const PARAMVAL& stored = *paramModel->params.Get(u32(paramIndex));
        if (stored.set != 0) {
            param = stored.id;
            value = stored.value;
            return true;
        }
    }
    return false;
}

// --- Loading and saving ---------------------------------------------------------------

u32 QvDocPatch::TryFile(IQvFile* file, i64 offset)
{
    if (file == nullptr)
        return kQvFileTypeUnknown;
    // IFF files are recognised first, by a temporary object that leaves no trace in a document;
    // the MIDI dump test below is reached just when that finds nothing.
    QvDocIFF probe;
    if (const u32 code = probe.IFFTryFile(file, offset); code != kQvFileTypeUnknown) {
        // A librarian file with an oldest-generation tone loads as that tone.
        if (code == kQvFileTypeSoundDiver && QvDocKELPatch::TryFile(file, offset) == kQvFileTypeKELPatch)
            return kQvFileTypeKELPatch;
        return code;
    }
    i64 saved = 0;
    // Without a known position the stream could not be put back after probing, so nothing is read
    // from it.
    if (QvFailed(file->GetPosition(saved)))
        return kQvFileTypeUnknown;
    u8 head[kDumpProbeBytes] = {};
    u32 code = kQvFileTypeUnknown;
    // 0xF0 opens a MIDI system exclusive message. The manufacturer id follows from byte 1, and
    // bytes 4 and 5 tell the dump kinds apart. Fewer than 32 readable bytes from the offset means
    // no match, even if the first six would fit.
    if (QvSucceeded(file->SetPosition(offset, IQvFile::QvFILE_SEEK_START)) &&
        file->Read(head, sizeof head) == sizeof head && head[0] == 0xF0 &&
        std::memcmp(head + 1, QvMIDI_MANUFACTURER_ID, sizeof QvMIDI_MANUFACTURER_ID) == 0) {
        if (head[4] == 0x03 && (head[5] == 0x71 || head[5] == 0x74))
            code = kQvFileTypeSysexDumpZR;
        else if (head[4] == 0x08 && head[5] == 0x74)
            code = kQvFileTypeSysexDumpChordwell;
        else if (head[4] == 0x01 && head[5] == 0x01)
            code = kQvFileTypeSysexDump0101;
    }
    // The answer stands whether or not the old position can be taken again.
    static_cast<void>(file->SetPosition(saved, IQvFile::QvFILE_SEEK_START));
    return code;
}

QvResult QvDocPatch::LoadFromStream(IQvFile* file)
{
    if (file == nullptr)
        return kQvErrInvalidParameter;
    // Stays the answer for types the switch does not name, including a librarian file in which
    // TryFile found no oldest-generation tone. Since a failure clears the document, its previous
    // contents are lost in that case too; a null file alone leaves them in place.
    QvResult result = kQvDocErrBadFile;
    switch (TryFile(file, 0)) {
    case kQvFileTypeFXSetupPatch:
    case kQvFileTypeAmpSetupPatch:
    case kQvFileTypeFullPatch: result = LoadNative(file); break;
    case kQvFileTypeSysexDump0101:
    case kQvFileTypeSysexDumpZR:
    case kQvFileTypeSysexDumpChordwell: result = LoadDump(file); break;
    case kQvFileTypeCWPatch: result = LoadOlderToneFile(file); break;
    case kQvFileTypeKELPatch: result = LoadLibrarianFile(file); break;
    default: break;
    }
    // A failed load leaves no part of a damaged file behind.
    if (QvFailed(result))
        Clear();
    return result;
}

QvResult QvDocPatch::LoadNative(IQvFile* file)
{
    u32 type = kQvFileTypeUnknown;
    if (const QvResult result = IFFLoadFromStream(file, &type); QvFailed(result))
        return result;
    SetFileType(type);
    // Must come before the reader runs: ReadSlot skips slots that already exist, so models left
    // from the previous tone would win over those in the file.
    Clear();
    Reader reader{*this, file};
    if (const QvResult result = reader.Run(*GetReadContainer()); QvFailed(result))
        return result;
    // The fix-ups need the product, slots and texts already loaded. They also have to precede
    // SetModified(false), because EnableModel and SetParamIfUnset can mark the tone as modified.
    ApplyLoadFixUps();
    SetModified(false);
    return kQvOK;
}

void QvDocPatch::ApplyLoadFixUps()
{
    if (IsZRProduct(productId)) {
        // EnableModel does nothing for a slot without a model, so a tone that lacks one of these
        // does not gain it here.
        EnableModel(kSlotVolumePre, true);
        EnableModel(kSlotVolumePost, true);
    }
    SwapOldEditorReverb();
    if (productId == kKelgrove2) {
        // The bounds are inclusive, so this covers ten slots, 0x4000000 to 0x4000009. A volume
        // model there without a level gets 1.0, and a level that the file does set is kept.
        for (u32 slot = kSlotKelgroveFxFirst; slot <= kSlotKelgroveFxLast; ++slot) {
            if (GetLoadedModel(slot, nullptr) == kModelVolume)
                SetParamIfUnset(*this, slot, kParamVolumeLevel, {kValueTypeFloat, kFloatOne});
        }
    }
    // The family is bits 16 to 22 of the product id: 0x80001 gives 8 and 0x140002 gives 0x14. The
    // mask drops bit 23 and those above it.
    const u32 family = (productId >> 16) & 0x7F;
    // Family 8 qualifies just below the stated version. The ZR products have family 3, and so are
    // tested by their full ids.
    const bool cabAlwaysOn = (family == 8 && productVersion.GetVersion() < 0x02540000) || family == 0xC ||
                             (productId >= 0x140002 && productId <= 0x140006) || IsZRProduct(productId);
    // Writes the flag directly and leaves visible alone, which is enough because IsModelVisible
    // and WriteSlot treat an enabled model as visible.
    if (MODEL* cab = GetModelPtr(kSlotCab); cabAlwaysOn && cab != nullptr && cab->id != kNoModel)
        cab->enabled = 1;
}

// The maker's editor stored the two reverb parameters the wrong way round
// before version 2.12b.
void QvDocPatch::SwapOldEditorReverb()
{
    // The later slot is looked at first, and the earlier one serves just when that holds no model,
    // so at most one reverb is changed per load.
    MODEL* reverb = GetModelPtr(kSlotReverbPost);
    if (reverb == nullptr || reverb->id == kNoModel)
        reverb = GetModelPtr(kSlotReverbPre);
    if (reverb == nullptr || reverb->id == kNoModel)
        return;
    // These three models, 0x2040002 to 0x2040004, keep their values as stored.
    if (reverb->id >= 0x2040002 && reverb->id <= 0x2040004)
        return;
    // Depends on the texts having been read. A tone that names another application, or the editor
    // from the fixed version on, is left alone.
    if (!(QueryMetaData(kQvMetaTagAppName) == kEditorAppName))
        return;
    QvVersion editor;
    editor.SetVersionNum(static_cast<const char*>(QueryMetaData(kQvMetaTagAppVersion)));
    if (editor.GetVersion() >= kEditorReverbFixedVersion)
        return;
    // Values are exchanged together with their types, while the ids stay in place. If one of the
    // two is absent or unset there is no pair to exchange, and nothing changes.
    PARAMVAL* a = FindParam(*reverb, kParamReverbA);
    PARAMVAL* b = FindParam(*reverb, kParamReverbB);
    if (a != nullptr && b != nullptr && a->set != 0 && b->set != 0)
        std::swap(a->value, b->value);
}

QvResult QvDocPatch::Load(const QvStringEx& path)
{
    const QvResult result = QvDoc::Load(path);
    // Calls the base version on purpose: the override in this class would first replace the
    // embedded name with the file's display name.
    if (QvSucceeded(result) && productId == 0x300)
        QvDoc::InvalidatePathName();
    return result;
}

// The embedded name is blanked during the save, so WriteHead writes an empty name and the file
// name can stand for the tone. After success it stays blank; after a failure it is put back.
// Calling SaveToStream directly writes the embedded name.
QvResult QvDocPatch::Save()
{
    const QvStringEx name = embeddedName;
    embeddedName = "";
    const QvResult result = QvDoc::Save();
    if (QvFailed(result))
        embeddedName = name;
    return result;
}

// Treats the embedded name as Save does: blank while writing, restored just on failure.
QvResult QvDocPatch::SaveAs(const QvStringEx& path, bool truncate)
{
    const QvStringEx name = embeddedName;
    embeddedName = "";
    const QvResult result = QvDoc::SaveAs(path, truncate);
    if (QvFailed(result))
        embeddedName = name;
    return result;
}

QvResult QvDocPatch::SaveToStream(IQvFile* file)
{
    // The names and texts are big-endian in any file.
    if (const QvResult result = BeginBigEndianSave(*this, file); QvFailed(result))
        return result;
    // The general form type is the fallback; the two partial setups keep their own, so a file is
    // saved as the kind it was loaded as.
    u32 formType = QvFourCC("QvPA");
    if (GetFileType() == kQvFileTypeFXSetupPatch)
        formType = QvFourCC("QvFS");
    else if (GetFileType() == kQvFileTypeAmpSetupPatch)
        formType = QvFourCC("QvAS");
    QvStringEx creator;
    QvVersion creatorVersion;
    GetAppCreatorProps(creator, creatorVersion);
    // The stamp goes into the document's own texts before the writer runs, so that it lands in the
    // file, and it stays in the document afterwards. Without a creator name the texts are left as
    // they were.
    if (!creator.IsEmpty()) {
        GetMetaDataObj().Set(kQvMetaTagAppName, creator);
        if (creatorVersion.GetVersion() != 0) {
            char text[QvVersion::kTextSize];
            creatorVersion.GetVersion(text, 4);
            GetMetaDataObj().Set(kQvMetaTagAppVersion, text);
        }
    }
    // Just the version is taken from the translation target. Its product goes into a local and is
    // dropped, so the tone's productId does not change.
    if (productVersion.GetVersion() == 0) {
        u32 product = 0;
        GetTranslateTargetProps(product, productVersion);
    }
    Writer writer{*this, file};
    return writer.Run(formType);
}
