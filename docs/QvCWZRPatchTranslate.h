// QvCWZRPatchTranslate: converts a tone between device generations. Every
// (product id, firmware version) falls into a patch class from 0 to 8; a
// translation walks a ladder of small steps between neighbouring classes.
// Static members only. Each translation works on its own state, so any thread
// may translate its own tone while others translate theirs; the
// supported-model list is shared and locked.
#pragma once

#include "QvArray.h"
#include "QvDocPatch.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <string_view>

// No ladder path joins the two classes, or a step refused the tone.
constexpr QvResult kQvTranslateErrNoPath = QvFailureCode(0x8000A009u);

class QvCWZRPatchTranslate {
public:
    // --- Classes and the ladder ----------------------------------------------
    // The patch class of a product at a packed version; -1 for a product no
    // class holds.
    static i32 GetPatchClass(u32 productId, u32 version);

    // Translates the tone for the target: 0 after a conversion, 4 when source
    // and target share a class (nothing converted), kQvTranslateErrNoPath
    // when no path exists or a step fails. On success the tone takes the
    // target's product id and version; on failure it is left as it was.
    [[nodiscard]] static QvResult Translate(QvDocPatch& tone, u32 productId, u32 version);
    // The same on a tone file's bytes; the translated tone file goes into
    // output, whose length is in and out (the needed length when too small).
    [[nodiscard]] static QvResult Translate(const void* input, u32 inputLength, void* output,
                                            u32& outputLength, u32 productId, u32 version);
    // The same from one tone file to another, saved with SaveAs; a failure at
    // any step writes nothing over the target.
    [[nodiscard]] static QvResult Translate(const QvStringEx& sourcePath,
                                            const QvStringEx& targetPath, u32 productId,
                                            u32 version);

    // --- The ladder's steps ------------------------------------------------------
    // One step of a ladder cell as the ladder runs it: the step's letter
    // (A to H, N), add (+) or remove (-), the target product the F and G
    // steps take, and the source the N step reads.
    struct StepCall {
        char letter = 0;
        bool add = true;
        u32 target = 0;
        u32 sourceProduct = 0;
        u32 sourceVersion = 0;
    };
    // A step as the ladder runs it; false ends the translation.
    using StepFunction = bool (*)(QvDocPatch& tone, const StepCall& call);
    // The steps the ladder runs, in the order of kStepLetters.
    static constexpr std::string_view kStepLetters = "ABCDEFGHN";
    struct StepTable {
        StepFunction steps[kStepLetters.size()];
    };
    // The table every translation runs: the steps below unless a test has
    // swapped in its own. Answers the table in use before; null restores the
    // steps below. Tests swap it while no translation runs.
    static const StepTable* SwapStepTable(const StepTable* table);
    // The ladder cell from one class to another as text: step tokens such as
    // "B+ C+" (empty: result 0 without a step), "same", "same-product"
    // (same when the product ids are equal, else no path) or "fail".
    static std::string_view LadderCell(i32 sourceClass, i32 targetClass);

    // B: the Post EQ, the compressor scale and the System values of the ZR
    // generation at 1.06; removing also replaces models older firmware lacks.
    // Both keep the modified flag.
    static void AddRemoveZR200Stuff(QvDocPatch& tone, bool add);
    // C: the Amp enabled and the System values of 2.10.
    static void AddRemoveZR210Stuff(QvDocPatch& tone, bool add);
    // D: removing replaces the models firmware below 2.90 lacks.
    static void AddRemoveZR300Stuff(QvDocPatch& tone, bool add);
    // E: the System values of the Kelgrove 1 generation.
    static void AddRemoveKelgroveStuff(QvDocPatch& tone, bool add);
    // F: to (add) or from (remove) the J4 layout; keeps the modified flag.
    static void AddRemoveVQNStuff(QvDocPatch& tone, bool add, u32 target);
    // G: between the J4 layout and the Kelgrove 1 generation.
    static void TranslateVQNToKelgroveStuff(QvDocPatch& tone, bool up, u32 target);
    // H: between the Kelgrove 1 generation and the Kelgrove 2 layout; false
    // (the tone unchanged) when the tone does not fit the target layout.
    [[nodiscard]] static bool TranslateKG1ToKG2(QvDocPatch& tone, bool up);
    [[nodiscard]] static bool T8KG1ToKG2(QvDocPatch& tone);
    [[nodiscard]] static bool T8KG2ToKG1(QvDocPatch& tone);
    // N: an oldest-generation tone to the Nebra layout; always true.
    static bool TranslateKELToNebrakel(QvDocPatch& tone, i32 targetClass, u32 sourceProduct, u32 sourceVersion);

    // --- Oldest generation (class 0 to the ZR layout, ladder step A) ----------
    // Converts a class-0 tone to the ZR layout: current models, their default
    // parameters and the old values converted. System 0x3F200004 ends as this
    // translation's effect tweak.
    static void TranslateOldtoZR(QvDocPatch& tone);
    // The per-slot steps, in the order TranslateOldtoZR runs them. Each swaps
    // the slot's model and converts the old parameters; fxTweak is the value
    // of this translation that a step may set.
    static void TranslateKEL2Amp(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Cab(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Compressor(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2NoiseGate(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Delay(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2AutoSwell(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2ChorusFlanger(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Rotary(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Tremolo(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Reverb(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Volume(QvDocPatch& tone, i32& fxTweak);
    static void TranslateKEL2Wah(QvDocPatch& tone, i32& fxTweak);

    // --- Default parameters and model swaps ------------------------------------
    // Empties params, then appends the default rows of the model's group that
    // apply to any slot or to this slot. A model without a group gives none.
    static void GetDefaultParams(u32 model, u32 slot, QvArray<QvDocPatch::PARAMVAL>& params);
    // Loads newModel into the slot, keeping its enabled flag, with the new
    // model's defaults (for Cab and VOR those of the model in the Amp slot).
    // oldModel and oldParams receive what the slot held (kNoModel and none
    // when the slot was absent).
    static void TranslateSwapModel(QvDocPatch& tone, u32 slot, u32 newModel, u32& oldModel,
                                   QvArray<QvDocPatch::PARAMVAL>& oldParams);

    // --- Supported models (process-wide, empty at start, locked) ---------------
    // A model in this list is kept as it is by the oldest-generation steps.
    static void AddSupportedModel(u32 model);
    static void RemoveAllSupportedModels();
    static bool IsModelSupported(u32 model);
};
