// QvDocCWPatch: a tone of the maker's older guitar-interface generation, read
// from and written to its fixed-layout IFF file ("cwt", form "QvCW"): one amp,
// one cabinet and five effect slots at fixed places (noise gate, dynamics,
// delay, modulation, reverb), plus the 8-bit "INFO" texts. It can also be
// filled from an oldest-generation tone. The tone document imports it. Owned
// by whoever made it and used by one thread at a time.
//
// Words are kept as stored: float values as their 32-bit patterns, so a word
// that is not a finite number survives a load and a save unchanged.
#pragma once

#include "QvDoc.h"
#include "QvDocIFF.h"
#include "QvTypes.h"

class QvDocKELPatch;

struct _CWPA_HeadChunk {
    u32 head;
};
static_assert(sizeof(_CWPA_HeadChunk) == 4);

// w0 amp model index (0 to 31), w1 enabled, w2 and w3 integer settings, w4 to
// w10 seven float controls (0.0 to 1.0), w11 amp model id (0x2010000 +
// 0 to 0xFFFF), w12 a flag, w13 a float, w14 a word.
struct _CWPA_AmpChunk {
    u32 w[15];
};
static_assert(sizeof(_CWPA_AmpChunk) == 60);

struct _CWPA_CabChunk {
    u32 model;  // 0x1000000 + cabinet index
    u32 enabled;
};
static_assert(sizeof(_CWPA_CabChunk) == 8);

// An effect slot: model id, enabled, five parameters (float patterns unless
// the model says otherwise). A file holds the first bytes of it, as many as
// the model needs.
struct _CWPA_EfxChunk {
    u32 model;
    u32 enabled;
    u32 v[5];
};
static_assert(sizeof(_CWPA_EfxChunk) == 28);

class QvDocCWPatch : public QvDoc, public QvDocIFF {
public:
    static constexpr u32 kHeadValue = 99;
    // Sections of InitPatchSect.
    static constexpr u32 kSectAmp = 1;
    static constexpr u32 kSectCab = 2;
    static constexpr u32 kSectAmpCab = 255;
    static constexpr u32 kSectNoiseGate = 0x100;
    static constexpr u32 kSectDynamics = 0x200;
    static constexpr u32 kSectPreEffects = 0xFF00;
    static constexpr u32 kSectDelay = 0x10000;
    static constexpr u32 kSectModulation = 0x20000;
    static constexpr u32 kSectReverb = 0x40000;
    static constexpr u32 kSectPostEffects = 0xFF0000;
    static constexpr u32 kSectEffects = 0xFFFF00;
    static constexpr u32 kSectNone = 0x1000000;
    // Effect models.
    static constexpr u32 kModelDynamics = 0x2000000;
    static constexpr u32 kModelNoiseGate = 0x2000001;
    static constexpr u32 kModelDelay = 0x2020000;
    static constexpr u32 kModelModulation0 = 0x2030000;
    static constexpr u32 kModelModulation1 = 0x2030001;
    static constexpr u32 kModelModulation2 = 0x2030002;
    static constexpr u32 kModelModulation3 = 0x2030003;
    static constexpr u32 kModelReverb0 = 0x2040000;
    static constexpr u32 kModelReverb1 = 0x2040001;
    static constexpr u32 kAmpModelBase = 0x2010000;
    static constexpr u32 kCabModelBase = 0x1000000;

    // File type 0x400001, big-endian, odd chunks padded, the file defaults.
    QvDocCWPatch();

    // Resets a section (table of codes above): setModel also sets the slot's
    // model (the noise gate always takes its own); without it the slot keeps
    // its model and its values follow that model. false, with nothing
    // changed, for an unknown code.
    virtual bool InitPatchSect(u32 section, bool setModel);
    // Copies the head value and every record of other.
    virtual void SetPatchData(const QvDocCWPatch& other);
    // Fills amp, cabinet and effects from an oldest-generation tone; null
    // gives their defaults.
    virtual void ImportKELPatch(const QvDocKELPatch* source);
    virtual void ImportKELAmpParams(const QvDocKELPatch* source);
    virtual void ImportKELCabParams(const QvDocKELPatch* source);
    virtual void ImportKELFXParams(const QvDocKELPatch* source);

    // Head 99, amp and cabinet with models, all five effects.
    void InitFilePatch();
    void InitPatchHead();
    void InitPatchAmp(bool setModel);
    void InitPatchCab(bool setModel);
    void InitPatchFXChunk_NGate();
    void InitPatchFXChunk_Dyn(bool setModel);
    void InitPatchFXChunk_Delay(bool setModel);
    void InitPatchFXChunk_Mod(bool setModel);
    void InitPatchFXChunk_Rvb(bool setModel);
    // Sets model and enabled and zeroes the five parameters.
    static void InitClearFXChunk(_CWPA_EfxChunk& record, u32 model, u32 enabled);

    // The bytes of each slot's "EFX " chunk data, by the slot's model.
    u32 GetFXUnionSize_NGate() const { return EffectChunkBytes(noiseGate.model); }
    u32 GetFXUnionSize_Dyn() const { return EffectChunkBytes(dynamics.model); }
    u32 GetFXUnionSize_Delay() const { return EffectChunkBytes(delay.model); }
    u32 GetFXUnionSize_Mod() const { return EffectChunkBytes(modulation.model); }
    u32 GetFXUnionSize_Rvb() const { return EffectChunkBytes(reverb.model); }
    static u32 EffectChunkBytes(u32 model);
    // The sizes the "PRFX" and "POFX" lists state, and the size the "INFO"
    // list states (0 when the document has no text to write).
    u32 GetPreFXContainerSize() const;
    u32 GetPostFXContainerSize() const;
    u32 GetSizeofInfoChunks() const;

    // Byte-swap 1, 15, 2 and 7 words.
    static void EndianFixHeadChunk(_CWPA_HeadChunk& head);
    static void EndianFixAmpChunk(_CWPA_AmpChunk& amp);
    static void EndianFixCabChunk(_CWPA_CabChunk& cab);
    static void EndianFixFXChunkType(_CWPA_EfxChunk& effect);

    // Tag 16.
    QvStringEx GetAmpModelString() const;
    // Tag 15 (seconds since 1970) as local time in the environment's time
    // zone, formatted by strftime into at most 255 characters; empty when the
    // tag is empty or not a number.
    QvStringEx GetDateModifiedString(const char* format) const;

    // Reads an older tone file, held whole in memory while it is parsed:
    // kQvDocErrBadFile for another kind of file, the IFF engine's code for a
    // missing head, tone list, amp or cabinet; a failed load leaves the
    // defaults and no texts. The effect lists and the texts may be absent;
    // effects of models no slot takes are passed over.
    [[nodiscard]] QvResult LoadFromStream(IQvFile* file) override;
    // Writes the file; the first failing write ends the save with its code.
    [[nodiscard]] QvResult SaveToStream(IQvFile* file) override;

    const _CWPA_HeadChunk& GetHead() const { return head; }
    const _CWPA_AmpChunk& GetAmp() const { return amp; }
    const _CWPA_CabChunk& GetCab() const { return cab; }
    const _CWPA_EfxChunk& GetNoiseGate() const { return noiseGate; }
    const _CWPA_EfxChunk& GetDynamics() const { return dynamics; }
    const _CWPA_EfxChunk& GetDelay() const { return delay; }
    const _CWPA_EfxChunk& GetModulation() const { return modulation; }
    const _CWPA_EfxChunk& GetReverb() const { return reverb; }
    _CWPA_AmpChunk& GetAmp() { return amp; }
    _CWPA_CabChunk& GetCab() { return cab; }
    _CWPA_EfxChunk& GetNoiseGate() { return noiseGate; }
    _CWPA_EfxChunk& GetDynamics() { return dynamics; }
    _CWPA_EfxChunk& GetDelay() { return delay; }
    _CWPA_EfxChunk& GetModulation() { return modulation; }
    _CWPA_EfxChunk& GetReverb() { return reverb; }

private:
    struct Reader;
    struct Writer;

    _CWPA_HeadChunk head{};
    _CWPA_AmpChunk amp{};
    _CWPA_CabChunk cab{};
    _CWPA_EfxChunk noiseGate{};
    _CWPA_EfxChunk dynamics{};
    _CWPA_EfxChunk delay{};
    _CWPA_EfxChunk modulation{};
    _CWPA_EfxChunk reverb{};
};
