// The tone's J4 tone image: export, import, and the rewrite of models that
// older firmware wrote into a memory slot.
#include "QvDocPatch.h"

#include "QvVQNToneBuffer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// This parameter has a byte of its own in a model block and does not take up one of the block's
// pairs.
constexpr u32 kParamEffectByte = 0x3F200000;
constexpr u32 kParamMicrophone = 0x3F000000;
constexpr u32 kMicrophoneAt = 0x52;
constexpr u32 kModelVolume = 0x2070000;
constexpr u32 kModelVolumeJ4 = 0x2070003;
constexpr u32 kModelFirstCab = 0x1020000;
constexpr u32 kSlotCab = 0x30001;
constexpr u32 kSlotVOR = 0x30003;
constexpr u32 kHalfWord = 0x3F000000;  // 0.5 as float bits

// The fixed slots whose values the image holds at fixed offsets, in the
// order they are written.
constexpr u32 kValueSlots[] = {0x10000, 0x30003, 0x30001, 0x2000D, 0x2000E, 0x2000F};

// The fixed slots an import creates, with their models.
struct FixedSlot {
    u32 slot;
    u32 model;
};
constexpr FixedSlot kImportedSlots[] = {
    {0x10000, 0x3E700002}, {0x30003, 0x20B0002}, {0x2000D, 0x20B000C}, {0x2000E, 0x20B000D}, {0x2000F, 0x20B000E},
};

bool IsBufferProduct(u32 product)
{
    // The mask ignores bit 23, so 0xC0000 and 0x8C0000 both pass. The second test adds the five
    // ids 0x140002 to 0x140006.
    return ((product >> 16) & 0x7F) == 0xC || (product >= 0x140002 && product <= 0x140006);
}

u32 ReadValue(const u8* image, const QvVQNParamRow& row)
{
    // Any width other than 4 is read as a single byte.
    return row.width == 4 ? QvReadLE32(image + row.offset) : image[row.offset];
}

// A one-byte row keeps the low 8 bits only: 300 is written as 44.
void WriteValue(u8* image, const QvVQNParamRow& row, u32 value)
{
    if (row.width == 4)
        QvWriteLE32(image + row.offset, value);
    else
        image[row.offset] = u8(value);
}

// Swaps the model in place and switches the block off. With parameters given, they replace the
// pairs from the front, each at 0.5, and set the count. With an empty list the pairs and the count
// stay as they are. The block's slot is not touched.
void ReplaceModel(QvVQNModelBlock& block, u32 model, std::initializer_list<u32> params)
{
    QvWriteLE32(block.model, model);
    block.enabled = 0;
    if (params.size() == 0)
        return;
    u32 k = 0;
    for (const u32 param : params) {
        QvWriteLE32(block.pairs[k][0], param);
        QvWriteLE32(block.pairs[k][1], kHalfWord);
        ++k;
    }
    block.count = u8(k);
}

// Rewrites (or with apply false, only finds) the obsolete models of one image.
bool UpgradeImage(QvVQNToneBuffer& image, bool apply)
{
    bool found = false;
    QvVQNModelBlock& stomp = image.blocks[kQvVQNBlockStomp];
    // Three models, bounds included, become one with three parameters, so the block's count ends
    // at 3.
    if (const u32 model = QvReadLE32(stomp.model); model >= 0x20A0023 && model <= 0x20A0025) {
        found = true;
        if (apply)
            ReplaceModel(stomp, 0x2050000, {0x3F100001, 0x3F100002, 0x3F100003});
    }
    QvVQNModelBlock& delay = image.blocks[kQvVQNBlockDelay];
    if (QvReadLE32(delay.model) == 0x2020029) {
        found = true;
        if (apply)
            ReplaceModel(delay, 0x2020007, {});
    }
    QvVQNModelBlock& mod = image.blocks[kQvVQNBlockMod];
    if (const u32 model = QvReadLE32(mod.model); model >= 0x203004E && model <= 0x2030055) {
        found = true;
        if (apply)
            ReplaceModel(mod, 0x2030004, {0x3F100000, 0x3F100001, 0x3F100002, 0x3F100003, 0x3F010001});
    }
    return found;
}

}  // namespace

// Starts from the blank tone and overwrites what this tone has, so a missing model or value keeps
// its blank setting. On a null buffer or an unsuitable product it returns false before writing
// anything.
bool QvDocPatch::ExportVQNEditBuffer(QvVQNToneBuffer* buffer)
{
    if (buffer == nullptr || !IsBufferProduct(productId))
        return false;
    std::memset(buffer, 0, sizeof *buffer);
    GetBlankVQNTone(buffer);
    SetFileType(kQvFileTypeFullPatch);
    QvWriteLE32(buffer->version, productVersion.GetVersion());

    // At most 16 bytes of the UTF-8 name, never ending inside a character.
    const QvStringEx& name = GetPatchName();
    const char* text = name;
    const u32 length = name.LengthBytes();
    u32 cut = std::min<u32>(length, sizeof buffer->name);
    // With 15 ASCII letters and a two-byte character the length is 17 and the cut starts at 16.
    // Byte 16 is a continuation byte, so the cut moves back to 15 and drops the whole character.
    while (cut > 0 && cut < length && (u8(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::memcpy(buffer->name, text, cut);

    u8* image = buffer->Bytes();
    for (const u32 slot : kValueSlots) {
        u32 count = 0;
        const QvVQNParamRow* rows = GetVQNParamTable(slot, count);
        for (u32 k = 0; k < count; ++k) {
            _QvVALUE32EX value{};
            if (GetParam(slot, rows[k].param, value))
                WriteValue(image, rows[k], value.value);
        }
    }

    for (u32 k = 0; k < kQvVQNBlockCount; ++k) {
        const QvVQNBlockSlots& pair = kQvVQNBlockSlots[k];
        u32 slot = pair.first;
        const MODEL* model = GetModelPtr(slot);
        // A block can stand for one of two slots; the second is tried only when the first holds no
        // model, and 0 means there is no second.
        if (model == nullptr && pair.second != 0) {
            slot = pair.second;
            model = GetModelPtr(slot);
        }
        if (model == nullptr)
            continue;  // the blank image's block stays
        QvVQNModelBlock& block = buffer->blocks[k];
        // The image knows the volume model under another id; the import maps it back.
        QvWriteLE32(block.model, model->id == kModelVolumeJ4 ? kModelVolume : model->id);
        QvWriteLE32(block.slot, slot);
        block.enabled = model->enabled != 0 ? 1 : 0;
        u32 pairs = 0;
        // The cab block gets no pairs; slot 0x30001 has already been written through kValueSlots.
        for (u32 p = 0; k != kQvVQNBlockCab && p < model->params.GetCount(); ++p) {
            const PARAMVAL& param = *model->params.Get(p);
            if (param.set == 0)
                continue;
            if (param.id == kParamEffectByte) {
                block.param3F200000 = u8(param.value.value);
            } else if (pairs < kQvVQNBlockPairs) {
                // A pair holds the id and the raw 32 bits, without the type tag. Parameters beyond
                // kQvVQNBlockPairs are left out.
                QvWriteLE32(block.pairs[pairs][0], param.id);
                QvWriteLE32(block.pairs[pairs][1], param.value.value);
                ++pairs;
            }
        }
        block.count = u8(pairs);
    }
    buffer->blocks[kQvVQNBlockVolume].enabled = 1;
    // The cab has no switch of its own in the image and follows the amp.
    buffer->blocks[kQvVQNBlockCab].enabled = buffer->blocks[kQvVQNBlockAmp].enabled;
    return true;
}

void QvDocPatch::ImportVQNEditBuffer(const QvVQNToneBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    const u8* image = buffer->Bytes();
    Clear();
    SetFileType(kQvFileTypeFullPatch);
    // This id passes IsBufferProduct, so an imported tone can be exported again.
    productId = 0xC0000;
    productVersion = QvVersion(QvReadLE32(buffer->version));

    u32 nameLength = sizeof buffer->name;
    // The name may fill its field without a terminator, so its length is found from the end.
    while (nameLength > 0 && (buffer->name[nameLength - 1] == ' ' || buffer->name[nameLength - 1] == 0))
        --nameLength;
    QvStringEx name;
    name.SetFromChars_Legacy8(reinterpret_cast<const char*>(buffer->name), nameLength);
    SetEmbeddedPatchName(name);

    // Each model is loaded before its values are set. The cab slot is not in this list because it
    // arrives with the blocks below.
    for (const FixedSlot& fixed : kImportedSlots) {
        LoadModel(fixed.slot, fixed.model, 0);
        EnableModel(fixed.slot, true);
        u32 count = 0;
        const QvVQNParamRow* rows = GetVQNParamTable(fixed.slot, count);
        for (u32 k = 0; k < count; ++k)
            SetParam(fixed.slot, rows[k].param, {rows[k].type, ReadValue(image, rows[k])}, false);
    }

    for (const QvVQNModelBlock& block : buffer->blocks) {
        u32 model = QvReadLE32(block.model);
        const u32 slot = QvReadLE32(block.slot);
        if (model == kModelVolume)
            model = kModelVolumeJ4;
        LoadModel(slot, model, 0);
        EnableModel(slot, block.enabled != 0);
        // The microphone sits at a fixed offset in the image, outside the block, and is skipped
        // for the first cab.
        if (slot == kSlotCab && model != kModelFirstCab)
            SetParam(slot, kParamMicrophone, {kValueTypeInteger, image[kMicrophoneAt]}, false);
        const u32 category = (model >> 16) & 0xFF;
        // 0x2030004 splits into 0x02 and category 0x03 and gets the byte; 0x2050000 has category
        // 0x05 and does not.
        if ((model >> 24) == 0x02 && (category == 0x02 || category == 0x03))
            SetParam(slot, kParamEffectByte, {kValueTypeInteger, block.param3F200000}, false);
        // The count is a byte from the image; without the limit a large one would read past the
        // block's pairs.
        const u32 pairs = std::min<u32>(block.count, kQvVQNBlockPairs);
        for (u32 p = 0; p < pairs; ++p)
            SetParam(slot, QvReadLE32(block.pairs[p][0]), {kValueTypeInteger, QvReadLE32(block.pairs[p][1])}, false);
    }
    // Comes after the loop to override the block's flag: the export copies the amp's switch there,
    // so a tone with its amp off would otherwise come back with the cab off too.
    EnableModel(kSlotCab, true);
    EnableModel(kSlotVOR, true);
    SetModified(false);
}

bool QvDocPatch::UpgradePatchModels(void* slotImage, bool apply)
{
    if (slotImage == nullptr)
        return false;
    // The caller must pass room for two tone images, one directly behind the other.
    auto* images = static_cast<QvVQNToneBuffer*>(slotImage);
    // Both calls are made before the results are joined; writing them straight into the || would
    // skip the second image once the first had a match.
    const bool first = UpgradeImage(images[0], apply);
    const bool second = UpgradeImage(images[1], apply);
    return first || second;
}
