// QvDocPatchLib: a tone bundle ("QvBA") or the read-only tone collection
// ("QvCO"): named banks of tone slots in one IFF file. Loading does not parse
// the tones: each slot keeps a window on the file and its tone is built the
// first time it is asked for; tones never opened are copied byte for byte
// when the bundle is saved. Through QvFileArchive the bundle is also a folder
// tree: the banks are folders, the tones files named "%03d-<name>.qvt".
//
// A bundle is owned by its maker and used by one thread at a time; the tones
// it hands out stay owned by it. Its file must stay in place while unopened
// tones are read from it; after a successful Save or SaveAs the windows
// address the file just written.
#pragma once

#include "IQvFile.h"
#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvFileArchive.h"
#include "QvFileSystem.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

class QvDocPatch;

class QvDocPatchLib : public QvDoc, public QvDocIFF, public QvFileArchive {
public:
    // GetBankNamed's answer when no bank has the name.
    static constexpr u32 kNoBank = 0xFFFFFFFF;
    // The longest bank name a file holds, in UTF-16 units.
    static constexpr u32 kBankNameUnits = 31;

    // One tone slot. A slot with neither tone 0 nor window 0 is empty.
    struct PATCH {
        PATCH();
        ~PATCH();
        PATCH(const PATCH&) = delete;
        PATCH& operator=(const PATCH&) = delete;

        bool IsEmpty() const { return tone0 == nullptr && window0 == nullptr; }

        std::unique_ptr<QvDocPatch> tone0;  // the slot's tone once built or set
        std::unique_ptr<IQvFile> window0;   // the slot's whole tone form in the file
        i64 window0Length = 0;              // bytes window 0 covers
        std::unique_ptr<QvDocPatch> tone1;  // held for callers, never read or written
        std::unique_ptr<IQvFile> window1;   // never set
    };

    struct BANK {
        u32 number = 0;  // as the file gives it; not interpreted
        QvStringEx name;
        std::vector<std::unique_ptr<PATCH>> slots;
    };

    // An empty bundle (file type bundle, written big-endian).
    QvDocPatchLib();
    ~QvDocPatchLib() override;
    QvDocPatchLib(const QvDocPatchLib&) = delete;
    QvDocPatchLib& operator=(const QvDocPatchLib&) = delete;

    // --- Document ------------------------------------------------------------
    // Reads a bundle or collection, replacing everything; any other file
    // answers kQvDocErrBadFile. A failure leaves the bundle as it was.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;
    // Writes a bundle; a collection answers kQvDocErrCannotWrite.
    [[nodiscard]] QvResult SaveToStream(IQvFile* file) override;
    // QvDoc's saves; on success the windows of unopened tones are moved to
    // the file just written.
    [[nodiscard]] QvResult Save() override;
    [[nodiscard]] QvResult SaveAs(const QvStringEx& path, bool truncate) override;

    // --- Archive ----------------------------------------------------------------
    // The document's path.
    QvStringEx GetFileName() const override;
    // A bank's name or a tone's name (built when needed); empty when the path
    // finds neither or the tone cannot be built.
    QvStringEx GetDisplayName(const QvStringEx& path, bool stripExtension) override;

    // --- Banks and slots (0-based indexes) ----------------------------------------
    virtual u32 GetNumBanks() const;
    // Empty when out of range.
    virtual QvStringEx GetBankName(u32 bank) const;
    // The first bank with exactly this name; kNoBank when none.
    virtual u32 GetBankNamed(const QvStringEx& name) const;
    // Empty slots included; 0 when out of range.
    virtual u32 GetNumPatchesInBank(u32 bank) const;
    // which 0 is tone 0, anything else tone 1. Tone 0 is built from its window
    // on first use; null when out of range, empty or not readable (a later
    // call tries again).
    virtual QvDocPatch* GetPatchPtr(u32 bank, u32 slot, u32 which);
    // Whether the slot holds no tone at all (true out of range), as against a
    // tone GetPatchPtr cannot build.
    virtual bool IsPatchEmpty(u32 bank, u32 slot) const;
    // The tone a path of FindBankPatch names; null for a bank path.
    virtual QvDocPatch* GetPatchPtr(const QvStringEx& path, u32 which);
    virtual void SetPathName(const QvStringEx& path);
    [[nodiscard]] virtual QvResult CreateNewBank(u32 number, const QvStringEx& name);
    // Appends a slot holding a copy of tone; kQvErrInvalidParameter for a bank
    // out of range.
    [[nodiscard]] virtual QvResult AddPatchToBank(u32 bank, const QvDocPatch& tone);
    // Assigns tone to the slot's tone (made when absent), appending empty
    // slots up to it; the slot's window is no longer saved.
    [[nodiscard]] virtual QvResult SetPatch(u32 bank, u32 slot, const QvDocPatch& tone, u32 which);
    [[nodiscard]] virtual QvResult SetBankName(u32 bank, const QvStringEx& name);
    [[nodiscard]] virtual QvResult RemoveBank(u32 bank);
    [[nodiscard]] virtual QvResult RemoveAllBanks();
    // Whether a built tone 0 of the bank is modified; then the bundle is
    // marked modified too.
    virtual bool IsBankModified(u32 bank);
    // "<bank>" or "<bank>/<slot>" where the slot is decimal digits or a slot
    // file name "NNN-<name>.qvt"; the bank matches in any case. slot is -1
    // for a bank path; both stay -1 when false. The slot is not checked
    // against the bank's size.
    virtual bool FindBankPatch(const QvStringEx& path, i32& bank, i32& slot);
    // Calls back for every slot of the bank path names (building each tone
    // for its name): kQvFsErrBadPath when the path names no bank,
    // kQvErrCancelled when the callback stops.
    [[nodiscard]] virtual QvResult EnumBank(const QvStringEx& path, QvFileSystem::EnumCallback callback,
                                            void* context);
    // A path goes to EnumBank; "" calls back for every bank and, when
    // recursive, enumerates it.
    [[nodiscard]] QvResult EnumDir(const QvStringEx& path, bool recursive, QvFileSystem::EnumCallback callback,
                                   void* context);

private:
    struct Extent;
    // Where a slot's form went in the stream last written.
    struct WrittenForm {
        PATCH* slot;
        i64 offset;
        i64 length;
    };

    void ClearBundle();
    [[nodiscard]] QvResult ReadBundle(IQvFile* file);
    // Whether the chunks of the container in bytes follow one another from
    // its head to its very end, each inside it.
    bool ChunksFill(const std::vector<u8>& bytes, const Extent& container) const;
    [[nodiscard]] QvResult ReadRecord(IQvFile* file, u32 id, void* record, u32 length, const Extent& parent);
    // Reads a bank from file; its slot windows are taken on bundleFile.
    [[nodiscard]] QvResult ReadBank(IQvFile* file, IQvFile& bundleFile, const Extent& list);
    [[nodiscard]] QvResult ReadComment(IQvFile* file, const Extent& form);
    [[nodiscard]] QvResult ReadCommentChunk(IQvFile* file, const Extent& list, bool wide);
    void SetGeneratedComment();

    [[nodiscard]] QvResult WriteBank(IQvFile* file, const BANK& bank);
    [[nodiscard]] QvResult WriteSlot(IQvFile* file, PATCH& slot);
    [[nodiscard]] QvResult WriteComment(IQvFile* file);
    // Points every window recorded by the last SaveToStream at the saved file.
    void MoveWindowsToSavedFile();

    BANK* FindBank(u32 bank) const;
    // name with the characters a path part may not hold replaced.
    QvStringEx PathPartOf(const QvStringEx& name) const;
    // Exactly the bytes of the slot's window 0, in one read.
    [[nodiscard]] static QvResult ReadWindow(PATCH& slot, std::vector<u8>& form);
    // The slot's tone built from its window; null when it cannot be read.
    static std::unique_ptr<QvDocPatch> BuildTone(PATCH& slot);

    u32 productId = 0;
    std::vector<std::unique_ptr<BANK>> banks;
    std::vector<WrittenForm> writtenForms;
};
