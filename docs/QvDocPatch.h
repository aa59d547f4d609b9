// QvDocPatch: one tone, the in-memory form every tone representation is
// converted into and out of. A tone is a map from slot id to one model (model
// id, variant, enabled, visible and link flags) with its parameters, for one
// product id and firmware version; it carries MIDI control mappings and reads
// and writes the native tone file ("qvt": forms "QvPA", "QvFS", "QvAS").
//
// A tone is owned by whoever made it and used by one thread at a time. The
// process-wide translation target and creator application are the exception:
// any thread may set them while others build or save tones; each pair is kept
// under one lock and copied out whole.
#pragma once

#include "QvArray.h"
#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvVersion.h"

#include <memory>

class QvDocCWPatch;
class QvDocKELPatch;
class QvMIDIMapping;
struct _SharcProd_ParamMap;
struct QvVQNToneBuffer;

// A parameter value: type 0 integer, 1 32-bit IEEE float; value holds the bits.
struct _QvVALUE32EX {
    u32 type;
    u32 value;
};
static_assert(sizeof(_QvVALUE32EX) == 8);

// Selects the default data images when a device buffer is built.
enum ePatchInst : u32 {
    kPatchInst0 = 0,
    kPatchInst1 = 1,
    kPatchInst2 = 2,
    kPatchInst3 = 3,
};

class QvDocPatch : public QvDoc, public QvDocIFF {
public:
    static constexpr u32 kValueTypeInteger = 0;
    static constexpr u32 kValueTypeFloat = 1;
    static constexpr u32 kNoModel = 0x7FFFFFFF;
    static constexpr u32 kFileVersion = 3;
    // The longest tone name a file holds, in UTF-16 units.
    static constexpr u32 kNameUnits = 31;
    // The maker's editor program, whose tones before version 2.12b stored the
    // two reverb parameters the wrong way round.
    static constexpr const char* kEditorAppName = "Quorvel Tone Editor";
    static constexpr u32 kEditorReverbFixedVersion = 0x02120C62;

    // One parameter of a slot; an inactive one (set 0) counts as absent.
    struct PARAMVAL {
        u32 id = 0;
        _QvVALUE32EX value{};
        u8 set = 0;
    };

    // The value of one slot.
    struct MODEL {
        MODEL() : params(8, 8) {}
        u32 id = kNoModel;
        u8 variant = 0;
        u8 enabled = 0;
        u8 visible = 0;
        u8 link = 0;
        QvArray<PARAMVAL> params;
    };

    struct IMPL;

    // --- Construction --------------------------------------------------------
    // File version 3, the process-wide target product and version, instance
    // kind 0, a full tone with no models.
    QvDocPatch();
    QvDocPatch(u32 productId, QvVersion version, u32 fileVersion, ePatchInst kind);
    // The copy's instance kind is 0.
    QvDocPatch(const QvDocPatch& other);
    // Copies the document, file version, product, version, both names, every
    // slot and the MIDI mapping, and resets both cursors; the instance kind
    // stays. Assigning a tone to itself changes nothing.
    QvDocPatch& operator=(const QvDocPatch& other);
    ~QvDocPatch() override;

    // Replaces models and metadata with the other tone's; modified.
    void SetPatchData(const QvDocPatch& other);
    // Empties the MIDI mapping, the metadata, both names and the slots.
    void Clear();

    // --- Properties (plain stores) -------------------------------------------
    u32 GetFileVersion() const { return fileVersion; }
    void SetFileVersion(u32 version) { fileVersion = version; }
    u32 GetProductID() const { return productId; }
    void SetProductID(u32 id) { productId = id; }
    QvVersion GetProductVersion() const { return productVersion; }
    void SetProductVersion(QvVersion version) { productVersion = version; }
    ePatchInst GetInstanceKind() const { return instanceKind; }

    // Sets the embedded and the cached name.
    void SetEmbeddedPatchName(const QvStringEx& name);
    const QvStringEx& GetEmbeddedPatchName() const { return embeddedName; }
    // The cached name, filled first from the path's display name or, without
    // a path, from the embedded name.
    const QvStringEx& GetPatchName();
    // With a path, the embedded name becomes the path's display name; then
    // the path is forgotten.
    void InvalidatePathName() override;
    QvMIDIMapping* GetMidiMappingPtr();
    const QvMIDIMapping* GetMidiMappingPtr() const;

    // --- Process-wide --------------------------------------------------------
    // The product and version new tones get and a save of version 0 writes.
    static void SetTranslateTargetProps(u32 productId, const QvVersion& version);
    static void GetTranslateTargetProps(u32& productId, QvVersion& version);
    // The creator application written into saved tones (tags 29 and 30).
    static void SetAppCreatorProps(const QvStringEx& name, const QvVersion& version);
    static void GetAppCreatorProps(QvStringEx& name, QvVersion& version);

    // --- Slots and models ----------------------------------------------------
    // Creates the slot when absent; sets model and variant, disables it and
    // deactivates its parameters (values kept); visible and link stay. Modified.
    bool LoadModel(u32 slot, u32 model, u8 variant);
    // Removes the slot (modified when it existed); always true.
    bool UnloadModel(u32 slot);
    // true at once for the same slot, false for an absent source; otherwise
    // moves model, flags and parameters; modified.
    bool MoveModel(u32 from, u32 to);
    // false when absent; an enabled slot becomes visible. Modified on change.
    bool EnableModel(u32 slot, bool on);
    bool SetSlotVisible(u32 slot, bool on);
    bool SetSlotLinkId(u32 slot, u8 id);
    static bool SetModelVisible(MODEL* model, bool on);
    static bool SetModelLinkId(MODEL* model, u8 id);
    // Visible or enabled; false when absent.
    bool IsSlotVisible(u32 slot) const;
    static bool IsModelVisible(const MODEL* model);
    bool IsModelEnabled(u32 slot) const;
    u8 GetSlotLinkId(u32 slot) const;
    static u8 GetModelLinkId(const MODEL* model);
    // The model id, kNoModel for an absent slot; variant when asked.
    u32 GetLoadedModel(u32 slot, u8* variant) const;
    // The slot's record, null when absent; valid until a slot is removed or
    // the slots are replaced (UnloadModel, MoveModel, Clear, operator=,
    // SetPatchData, LoadFromStream), which also ends both walks.
    MODEL* GetModelPtr(u32 slot);
    const MODEL* GetModelPtr(u32 slot) const;
    // Walk the slots in ascending slot id; false at the end.
    bool GetFirstModel(u32& model, u32& slot, u8* variant);
    bool GetNextModel(u32& model, u32& slot, u8* variant);
    u32 GetModelCount() const;

    // --- Parameters ------------------------------------------------------------
    // false for an absent slot. A new parameter is appended; a set one with
    // the same words is left alone (not modified); an inactive one becomes
    // active keeping its stored value (reactivate) or taking the new one.
    bool SetParam(u32 slot, u32 param, const _QvVALUE32EX& value, bool reactivate);
    // true with the value only for a set parameter.
    bool GetParam(u32 slot, u32 param, _QvVALUE32EX& value) const;
    // Deactivates the parameter (modified); false when absent.
    bool RemoveParam(u32 slot, u32 param);
    // false without change when the parameter is set; otherwise sets it.
    static bool SetParamIfUnset(QvDocPatch& patch, u32 slot, u32 param, const _QvVALUE32EX& value);
    // Walk the set parameters of one slot in stored order; false at the end.
    bool GetFirstParam(u32 slot, u32& param, _QvVALUE32EX& value);
    bool GetNextParam(u32& param, _QvVALUE32EX& value);

    // --- Loading and saving ------------------------------------------------------
    // The file-type code of the stream at offset: the IFF codes (from a
    // 12-byte head) and the three tone-dump headers (32 bytes); 0 when
    // unknown or too short for either. The stream position is kept.
    static u32 TryFile(IQvFile* file, i64 offset);
    // Reads a native tone file; every other kind answers kQvDocErrBadFile.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;
    // QvDoc::Load; a tone of product 0x300 then forgets its path.
    [[nodiscard]] QvResult Load(const QvStringEx& path) override;
    // The embedded name is written empty; it comes back only when the save fails.
    [[nodiscard]] QvResult Save() override;
    [[nodiscard]] QvResult SaveAs(const QvStringEx& path, bool truncate) override;
    // Writes the tone file form at the stream's position.
    [[nodiscard]] QvResult SaveToStream(IQvFile* file) override;

    // --- Device tone buffers ---------------------------------------------------
    // The 168-byte system-exclusive tone dumps of the ZR, Bendra III, Chordwell
    // and Hushbox products, and the J4 devices' 2048-byte tone images (4096
    // bytes: a memory slot holds the image twice).

    // 168 for the dump products, 4096 for the J4 devices, 0 for the others.
    u32 GetPatchBufferLength() const;
    // Fills GetPatchBufferLength() bytes for the tone's product; false for a
    // product without a buffer.
    bool GetPatchBuffer(void* buffer);
    // Reads a buffer of the tone's product: kQvErrInvalidParameter for a null
    // buffer or a product without one, kQvErrNotImplemented for 0x130001,
    // kQvDocErrBadFile for a J4 image under 2048 bytes; dumps as LoadFromSysex.
    [[nodiscard]] QvResult LoadFromBuffer(const void* buffer, u32 length);
    // Reads a 168-byte 03 74 or 08 74 dump or a 170-byte 03 71 dump whose
    // length, head, end byte and product (one that has a dump buffer) are
    // right; anything else is
    // kQvDocErrBadFile and leaves the tone as it was. Success sets the
    // product (and a version of 0 to the target's), and the tone is not
    // modified.
    [[nodiscard]] QvResult LoadFromSysex(const u8* buffer, u32 length);
    // The conversions behind LoadFromSysex and GetPatchBuffer. The dump to
    // read is 168 or 170 bytes; the dump written is 168 bytes, head 03 74.
    void SetPatchFromSysexBuffer_KELZR(const u8* buffer, u32 length);
    void SetSysexBufferFromPatch_KELZR(u8* buffer);
    // One slot's parameters through a map, from a dump of length bytes (rows
    // past its end are skipped) or into a 168-byte dump.
    void SetPatchModelParamsFromSyx_KELZR(const u8* buffer, u32 length, const _SharcProd_ParamMap* map, u32 rows,
                                          u32 slot);
    void SetSyxModelParamsFromPatch_KELZR(u8* buffer, const _SharcProd_ParamMap* map, u32 rows, u32 slot) const;
    // Saves the tone's buffer to path through the document's save path, so a
    // failure leaves the old file; kQvErrNotImplemented for a product without
    // a buffer. The whole file is always replaced: truncate has no effect.
    [[nodiscard]] QvResult ExportSysExFile(const QvStringEx& path, bool truncate);

    // Whether a product at a packed version has a Post EQ: ZR firmware from
    // 1.06 on, Chordwell and Hushbox firmware from 2.49 on.
    static bool TakesPostEQ(u32 product, u32 version);
    // A new tone named "Untitled": the product's default dump or J4 image,
    // the Kelgrove 2 slots, or no slots for other products.
    [[nodiscard]] QvResult SetPatchWithDefaults();
    // Adds the Kelgrove 2 slots and values a tone lacks; replaces nothing.
    [[nodiscard]] static QvResult FillKG2Patch(QvDocPatch& patch);
    // Unloads the Kelgrove 2 slots that hold no model.
    [[nodiscard]] static QvResult RemoveEmptyKG2Slots(QvDocPatch& patch);

    // J4 tone image of the tone, for the J4 family and products
    // 0x140002-0x140006; false (buffer untouched) for the others.
    bool ExportVQNEditBuffer(QvVQNToneBuffer* buffer);
    // Replaces the tone with a J4 tone image (product 0xC0000); nothing for null.
    void ImportVQNEditBuffer(const QvVQNToneBuffer* buffer);
    // Looks for models older firmware wrote in both images of a 4096-byte
    // memory slot; with apply, replaces them. true when either held one.
    static bool UpgradePatchModels(void* slotImage, bool apply);
    // --- Translation between device generations ------------------------------
    // Load, then translate the tone to the target (the process-wide target
    // without one). The first failure is answered; a failed translation
    // leaves the tone as loaded.
    [[nodiscard]] QvResult LoadTranslate(const QvStringEx& path, u32 productId, const QvVersion& version);
    [[nodiscard]] QvResult LoadTranslate(const QvStringEx& path);
    // The translation alone: 0 after a conversion, 4 when nothing was to be
    // converted; on failure the tone is left as it was.
    [[nodiscard]] QvResult Translate(u32 productId, const QvVersion& version);
    [[nodiscard]] QvResult Translate();
    // Merges an amp setup (kind 0x400003) or an effects setup (0x400002) into
    // this full tone; kind 0 takes the setup's own file type. false, with
    // the tone unchanged, for any other kind, a tone that is not a full tone,
    // a setup or tone product that cannot be merged, or a failed translation.
    [[nodiscard]] bool ImportAmpFXSetup(const QvDocPatch& setup, u32 kind);

    // --- Older tone formats ------------------------------------------------------
    // LoadFromStream also reads an older guitar-interface tone file and the
    // first tone of a librarian file through these; TryFile recognises such a
    // librarian file first. Each begins by clearing the tone and ends
    // unmodified.
    // From an oldest-generation tone: product 0x300, version 2.00, the old
    // models with integer parameters. kQvErrInvalidParameter for null.
    [[nodiscard]] QvResult ImportKEL20Patch(const QvDocKELPatch* source);
    // From an older guitar-interface tone: product 0x80000, version 1.00, its
    // models and values as stored and its texts. Always 0.
    [[nodiscard]] QvResult ImportCW1xPatch(const QvDocCWPatch& source);

private:
    // The dump branch of LoadFromStream: the first F7-terminated message of
    // at most 256 bytes.
    [[nodiscard]] QvResult LoadDump(IQvFile* file);

    struct Reader;
    struct Writer;

    [[nodiscard]] QvResult LoadOlderToneFile(IQvFile* file);
    // kQvDocErrBadFile when no entry yields a tone.
    [[nodiscard]] QvResult LoadLibrarianFile(IQvFile* file);
    bool SetIntParam(u32 slot, u32 param, i32 value);
    bool SetFloatParam(u32 slot, u32 param, u32 bits);

    PARAMVAL* FindParam(MODEL& model, u32 param);
    const PARAMVAL* FindParam(const MODEL& model, u32 param) const;
    void CopyFrom(const QvDocPatch& other);
    [[nodiscard]] QvResult LoadNative(IQvFile* file);
    void ApplyLoadFixUps();
    void SwapOldEditorReverb();
    // Erasing a slot may move another slot's record.
    void ForgetCursors();

    std::unique_ptr<IMPL> impl;
    u32 fileVersion = kFileVersion;
    u32 productId = 0;
    QvVersion productVersion;
    QvStringEx embeddedName;
    QvStringEx cachedName;
    ePatchInst instanceKind = kPatchInst0;
    MODEL* paramModel = nullptr;
    i32 paramIndex = -1;
};
