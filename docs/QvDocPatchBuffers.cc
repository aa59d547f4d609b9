// The tone's system-exclusive tone dumps: reading 168- and 170-byte dumps,
// writing 168-byte dumps, the default tones and the Kelgrove 2 slot set.
#include "QvDocPatch.h"

#include "QvDumpImages.h"
#include "QvFileSystem.h"
#include "QvMidiConstants.h"
#include "QvPatchModelTables.h"
#include "QvSyxParamMaps.h"
#include "QvVQNToneBuffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Both dump forms hold 128 bytes between the start of the data and the end byte: 168 - 39 - 1 and
// 170 - 41 - 1. The longer form has two location bytes ahead of the name, so its name and data
// start two later, and one set of data offsets serves both forms.
constexpr u32 kDumpBytes = 168;
constexpr u32 kLocatedDumpBytes = 170;
constexpr u32 kDataStart = 39;
constexpr u32 kLocatedDataStart = 41;
constexpr u32 kNameStart = 7;
constexpr u32 kLocatedNameStart = 9;
constexpr u32 kNameBytes = 16;
constexpr u32 kLongestFileDump = 256;
constexpr u8 kSysexStart = 0xF0;
constexpr u8 kSysexEnd = 0xF7;
constexpr u8 kFamilyZR = 0x03;
constexpr u8 kFamilyChordwell = 0x08;
constexpr u8 kCommandDump = 0x74;
constexpr u8 kCommandLocatedDump = 0x71;
// On is written as 0x7F, but reading compares with 0x40, so 0x40 to 0x7F all count as on.
constexpr u8 kOn = 0x7F;
constexpr u8 kPost = 0x7F;
constexpr u8 kHalf = 0x40;

constexpr u32 kVersion249 = 0x02490000;
// ZR dumps are written with bank byte 0 for a bank 1 model; these shifts move its index instead.
// An amp at index 5 goes out as 0x4D, a cab at index 2 as 0x1A.
constexpr u32 kZRBank1AmpShift = 0x48;
constexpr u32 kZRBank1CabShift = 0x18;

// Slots and fixed models of the ZR layout.
constexpr u32 kSlotSystem = 0x10000;
constexpr u32 kSlotGate = 0x20000;
constexpr u32 kSlotVolumePre = 0x20001;
constexpr u32 kSlotWah = 0x20002;
constexpr u32 kSlotAmp = 0x30000;
constexpr u32 kSlotCab = 0x30001;
constexpr u32 kSlotVOR = 0x30003;
constexpr u32 kSlotPostEQ = 0x30004;
constexpr u32 kSlotCompressor = 0x50000;
constexpr u32 kSlotVolumePost = 0x50002;
constexpr u32 kModelSystem = 0x3E700000;
constexpr u32 kModelGate = 0x20B0000;
constexpr u32 kModelCompressor = 0x20B0001;
constexpr u32 kModelVOR = 0x20B0002;
constexpr u32 kModelPostEQ = 0x20C0002;
constexpr u32 kModelVolume = 0x2070000;

// Data offsets of the model and flag bytes.
constexpr u32 kAtAmpIndex = 12;
constexpr u32 kAtAmpBank = 66;
constexpr u32 kAtAmpOff = 111;  // inverted: below 0x40 is on
constexpr u32 kAtCabIndex = 71;
constexpr u32 kAtCabBank = 67;
constexpr u32 kAtPostEQOn = 63;
constexpr u32 kAtVolumePosition = 47;
constexpr u32 kAtWahIndex = 91;
constexpr u32 kAtWahOn = 43;
constexpr u32 kAtCompressorOn = 26;
constexpr u32 kAtGateOn = 22;

// The System parameters an amp setup and an effects setup keep.
constexpr u32 kAmpSetupSystem[] = {0x3F200017, 0x3F200018};
constexpr u32 kFXSetupSystem[] = {0x3F200004};

// An effect that sits PRE or POST by its position byte.
struct EffectBytes {
    // pre and post are slot ids; index, position and on are offsets into the dump data.
    u32 pre;
    u32 post;
    u32 index;
    u32 position;
    u32 on;
    const QvPatchModelTable& table;
    // Stomp and Delay choose a map by model; Mod and Reverb ignore the argument and return one
    // shared map.
    const QvSyxParamMap& (*map)(u32 model);
};

// In the first row a byte below 0x40 at data offset 74 puts the effect in slot 0x20003, a higher
// one in 0x50001. Offset 75 holds its table index and offset 25 its on byte.
const EffectBytes kEffects[] = {
    {0x20003, 0x50001, 75, 74, 25, PatchModelTables::Stomp, QvSyxMaps::ForStomp},
    {0x20004, 0x50003, 58, 57, 50, PatchModelTables::Mod,
     [](u32) -> const QvSyxParamMap& { return QvSyxMaps::Mod; }},
    {0x20005, 0x50004, 88, 87, 28, PatchModelTables::Delay, QvSyxMaps::ForDelay},
    {0x20006, 0x50005, 37, 41, 36, PatchModelTables::Reverb,
     [](u32) -> const QvSyxParamMap& { return QvSyxMaps::Reverb; }},
};

// Slots of the Kelgrove 2 layout.
constexpr u32 kKG2System = 0x4010000;
constexpr u32 kKG2Gate = 0x4020000;
constexpr u32 kKG2Amp = 0x4030000;
constexpr u32 kKG2Cab = 0x4030001;
constexpr u32 kKG2VOR = 0x4030003;
constexpr u32 kKG2PreAmp = 0x4040000;
constexpr u32 kKG2FxFirst = 0x4000000;
constexpr u32 kKG2FxCount = 10;
constexpr u32 kKelgrove2 = 0x130001;

constexpr u32 kFloat = QvDocPatch::kValueTypeFloat;
constexpr u32 kInteger = QvDocPatch::kValueTypeInteger;

// Copies the bits instead of converting the number: 0.5f becomes type 1 with value 0x3F000000.
_QvVALUE32EX Float(float number)
{
    _QvVALUE32EX value{kFloat, 0};
    std::memcpy(&value.value, &number, sizeof number);
    return value;
}

bool IsZRProduct(u32 product)
{
    return product == 0x30002 || product == 0x30005 || product == 0x3000A;
}

// 0x80000, the product ImportCW1xPatch sets, lies outside this range, so such a tone has no dump
// buffer.
bool IsChordwellOrHushbox(u32 product)
{
    return product >= 0x80001 && product <= 0x8000E;
}

bool IsJ4(u32 product)
{
    return product >= 0xC0000 && product <= 0xC0002;
}

u32 Family(u32 product)
{
    return (product >> 16) & 0x7F;
}

u32 Category(u32 model)
{
    // Bits 16 to 23 of the model id: 0x1020000 gives 2 and 0x20B0000 gives 0x0B.
    return (model >> 16) & 0xFF;
}

// The memory location of a 170-byte dump picks the kind of tone.
u32 KindOfLocation(u32 location)
{
    // Locations come in blocks of 64. Location 70 is in block 1 and means an amp setup, 130 is in
    // block 2 and means an effects setup; blocks 0, 3 and everything from 6 on are full tones.
    const u32 block = location >> 6;
    switch (block) {
    case 1:
    case 4: return kQvFileTypeAmpSetupPatch;
    case 2:
    case 5: return kQvFileTypeFXSetupPatch;
    default: return kQvFileTypeFullPatch;
    }
}

void WriteHead(u8* dump, u8 command, u32 product)
{
    dump[0] = kSysexStart;
    std::memcpy(dump + 1, QvMIDI_MANUFACTURER_ID, sizeof QvMIDI_MANUFACTURER_ID);
    // The family byte is 03 whatever the product; GetPatchBuffer replaces it afterwards for the
    // Chordwell and Hushbox products.
    dump[4] = kFamilyZR;
    dump[5] = command;
    dump[6] = u8(product & 0x7F);
}

// The name's first 16 characters; those beyond 7 bits become spaces.
void WriteName(u8* at, const QvStringEx& name)
{
    for (u32 k = 0; k < kNameBytes; ++k) {
        const wchar_t c = name.GetWChar(k);
        // A shorter name leaves the rest of the field untouched, so the caller has to zero the
        // dump first, as both callers do.
        if (c == 0)
            break;
        at[k] = c > 0x7F ? u8(' ') : u8(c);
    }
}

u8 OnByte(bool on)
{
    return on ? kOn : 0;
}

}  // namespace

// --- Lengths and buffers ------------------------------------------------------------

u32 QvDocPatch::GetPatchBufferLength() const
{
    // 0x30003 is named on its own because it has a dump but is not in IsZRProduct, which also
    // decides the bank shifts and the Post EQ.
    if (IsZRProduct(productId) || productId == 0x30003 || IsChordwellOrHushbox(productId))
        return kDumpBytes;
    if (IsJ4(productId))
        return kQvVQNSlotImageBytes;
    return 0;
}

// The size of the buffer is not passed in, so the caller must provide GetPatchBufferLength()
// bytes, asked for while the tone has the same product.
bool QvDocPatch::GetPatchBuffer(void* buffer)
{
    if (buffer == nullptr)
        return false;
    u8* bytes = static_cast<u8*>(buffer);
    if (IsZRProduct(productId) || productId == 0x30003) {
        SetSysexBufferFromPatch_KELZR(bytes);
        return true;
    }
    if (IsChordwellOrHushbox(productId)) {
        SetSysexBufferFromPatch_KELZR(bytes);
        // The conversion has just written the head with family 03, so these bytes must be set
        // after it. Product 0x80002 gives 08 and 02, which is what LoadFromSysex puts together
        // again.
        bytes[4] = u8((productId >> 16) & 0xFF);
        bytes[6] = u8(productId & 0xFF);
        return true;
    }
    if (IsJ4(productId)) {
        if (!ExportVQNEditBuffer(reinterpret_cast<QvVQNToneBuffer*>(bytes)))
            return false;
        // A memory slot holds two images; both get this tone.
        std::memcpy(bytes + kQvVQNToneBytes, bytes, kQvVQNToneBytes);
        return true;
    }
    return false;
}

QvResult QvDocPatch::LoadFromBuffer(const void* buffer, u32 length)
{
    if (buffer == nullptr)
        return kQvErrInvalidParameter;
    if (IsJ4(productId)) {
        // One image is enough. A whole 4096-byte memory slot is accepted too, and the pointer
        // handed on is that of its first image.
        if (length < kQvVQNToneBytes)
            return kQvDocErrBadFile;
        ImportVQNEditBuffer(reinterpret_cast<const QvVQNToneBuffer*>(buffer));
        return kQvOK;
    }
    // This test has to come before the length test: GetPatchBufferLength answers 0 for this
    // product, which would end in kQvErrInvalidParameter.
    if (productId == kKelgrove2)
        return kQvErrNotImplemented;
    // The tone's product only opens the way here. The product it has afterwards comes from the
    // dump's own head and may be a different one.
    if (GetPatchBufferLength() == kDumpBytes)
        return LoadFromSysex(static_cast<const u8*>(buffer), length);
    return kQvErrInvalidParameter;
}

QvResult QvDocPatch::LoadFromSysex(const u8* buffer, u32 length)
{
    if (buffer == nullptr)
        return kQvErrInvalidParameter;
    // The length is compared first, so the reads of the head and of the last byte stay inside the
    // buffer.
    if ((length != kDumpBytes && length != kLocatedDumpBytes) || buffer[0] != kSysexStart ||
        std::memcmp(buffer + 1, QvMIDI_MANUFACTURER_ID, sizeof QvMIDI_MANUFACTURER_ID) != 0 ||
        buffer[length - 1] != kSysexEnd)
        return kQvDocErrBadFile;
    const u8 family = buffer[4];
    const u8 command = buffer[5];
    const u32 model = buffer[6] & 0x7F;
    // Family 03 ties each length to one command: 170 bytes with 71, 168 bytes with 74. Family 08
    // is taken in the 168-byte form alone.
    const bool zrDump = family == kFamilyZR && ((length == kLocatedDumpBytes && command == kCommandLocatedDump) ||
                                                (length == kDumpBytes && command == kCommandDump));
    const bool chordwellDump = family == kFamilyChordwell && command == kCommandDump && length == kDumpBytes;
    u32 product = 0;
    if (zrDump)
        product = model | 0x30000;
    else if (chordwellDump)
        product = model | 0x80000;
    else
        return kQvDocErrBadFile;
    // Only a product whose dumps this class also writes is taken.
    if (zrDump && !IsZRProduct(product) && product != 0x30003)
        return kQvDocErrBadFile;
    if (chordwellDump && !IsChordwellOrHushbox(product))
        return kQvDocErrBadFile;

    // Checked whole: from here on the tone changes.
    productId = product;
    // The version must be settled before the conversion, because TakesPostEQ decides by it whether
    // a Post EQ slot is made. The target's product is fetched along with it and dropped, since the
    // dump has named the product. For 0x30003 a version of 0 stays.
    if (productVersion.GetVersion() == 0 && product != 0x30003) {
        u32 targetProduct = 0;
        GetTranslateTargetProps(targetProduct, productVersion);
    }
    SetPatchFromSysexBuffer_KELZR(buffer, length);
    // The conversion builds the tone through calls that mark it modified, so the flag is cleared
    // last.
    SetModified(false);
    return kQvOK;
}

QvResult QvDocPatch::LoadDump(IQvFile* file)
{
    // The dump is looked for from the start of the file, wherever the stream stood.
    if (const QvResult result = file->SetPosition(0, IQvFile::QvFILE_SEEK_START); QvFailed(result))
        return result;
    u8 bytes[kLongestFileDump];
    const size_t read = file->Read(bytes, sizeof bytes);
    if (read == 0)
        return kQvDocErrBadFile;
    const u8* end = std::find(bytes, bytes + read, kSysexEnd);
    // The length includes the end byte: F7 at index 167 gives 168, and what follows it is ignored.
    // Without an F7 the whole read is passed on, and LoadFromSysex refuses it because its last
    // byte is not F7.
    const size_t length = end == bytes + read ? read : size_t(end - bytes) + 1;
    return LoadFromSysex(bytes, u32(length));
}

// --- Dump to tone --------------------------------------------------------------------

void QvDocPatch::SetPatchFromSysexBuffer_KELZR(const u8* buffer, u32 length)
{
    // The caller sets productId and productVersion beforehand; they are not taken from the dump
    // here, yet they decide about the Post EQ. The head and end byte are not checked either, as
    // LoadFromSysex does that before it calls.
    if (buffer == nullptr || length < kDumpBytes)
        return;
    const bool located = length != kDumpBytes;
    const u8* data = buffer + (located ? kLocatedDataStart : kDataStart);
    // Data bytes carry 7 bits; the mask keeps a stray top bit out of the table indexes and the
    // comparisons with 0x40.
    auto byteAt = [data](u32 offset) { return u8(data[offset] & 0x7F); };
    auto isOn = [&](u32 offset) { return byteAt(offset) >= kHalf; };

    Clear();
    // Bytes 7 and 8 are a location in the 170-byte form but the first two name characters in the
    // 168-byte form, so the value counts only when located is true. Bytes 01 06 give 134, block 2,
    // an effects setup.
    const u32 location = u32(buffer[7] & 0x7F) << 7 | u32(buffer[8] & 0x7F);
    const u32 kind = located ? KindOfLocation(location) : u32(kQvFileTypeFullPatch);
    SetFileType(kind);

    char name[kNameBytes];
    const u8* nameAt = buffer + (located ? kLocatedNameStart : kNameStart);
    u32 nameLength = kNameBytes;
    for (u32 k = 0; k < kNameBytes; ++k)
        name[k] = char(nameAt[k] & 0x7F);
    // The field is padded with spaces or zeros; trimming both from the end turns a blank field
    // into an empty name.
    while (nameLength > 0 && (name[nameLength - 1] == ' ' || name[nameLength - 1] == 0))
        --nameLength;
    QvStringEx text;
    text.SetFromChars_Legacy8(name, nameLength);
    SetEmbeddedPatchName(text);

    // The order matters: SetParam refuses an absent slot, so LoadModel must create it first, and
    // LoadModel also disables the slot, so EnableModel has to follow it.
    auto place = [&](u32 slot, u32 model, bool on, const QvSyxParamMap& map) {
        LoadModel(slot, model, 0);
        EnableModel(slot, on);
        SetPatchModelParamsFromSyx_KELZR(buffer, length, map.rows, map.count, slot);
    };

    place(kSlotSystem, kModelSystem, true, QvSyxMaps::System);
    const bool ampSetup = kind == kQvFileTypeAmpSetupPatch;
    const bool fxSetup = kind == kQvFileTypeFXSetupPatch;
    if (ampSetup || fxSetup) {
        const u32* keep = ampSetup ? kAmpSetupSystem : kFXSetupSystem;
        const u32 keepCount = ampSetup ? u32(std::size(kAmpSetupSystem)) : u32(std::size(kFXSetupSystem));
        // The whole System map has been loaded by now; for a setup, each of its parameters that is
        // not on the keep list is deactivated again.
        for (u32 k = 0; k < QvSyxMaps::System.count; ++k) {
            const u32 param = QvSyxMaps::System.rows[k].param;
            if (std::find(keep, keep + keepCount, param) == keep + keepCount)
                RemoveParam(kSlotSystem, param);
        }
    }

    // A full tone passes through all three blocks from here on, an amp setup only through this one
    // and an effects setup only through the last.
    if (!fxSetup) {
        const u32 amp = PatchModelTables::ModelAt(PatchModelTables::AmpBank(byteAt(kAtAmpBank)), byteAt(kAtAmpIndex));
        // The byte is an off switch, so a low value means on. In an amp setup the amp is on
        // whatever the byte says.
        place(kSlotAmp, amp, ampSetup || byteAt(kAtAmpOff) < kHalf, QvSyxMaps::ForAmp(amp));
        // Any bank byte other than 1 means Cab1. A ZR dump written by this class has bank 0, so
        // its shifted index is looked up in Cab1 as well.
        const QvPatchModelTable& cabs = byteAt(kAtCabBank) == 1 ? PatchModelTables::Cab2 : PatchModelTables::Cab1;
        const u32 cab = PatchModelTables::ModelAt(cabs, byteAt(kAtCabIndex));
        place(kSlotCab, cab, true, QvSyxMaps::ForCab(cab));
        place(kSlotVOR, kModelVOR, true, QvSyxMaps::VOR);
        if (TakesPostEQ(productId, productVersion.GetVersion()))
            place(kSlotPostEQ, kModelPostEQ, isOn(kAtPostEQOn), QvSyxMaps::PostEQ);
    }
    if (!ampSetup && !fxSetup) {
        // The position byte picks one of two slots and the other stays absent, since Clear has
        // emptied the tone. The writer later derives the position byte from which slot is filled.
        const u32 volumeSlot = byteAt(kAtVolumePosition) < kHalf ? kSlotVolumePre : kSlotVolumePost;
        place(volumeSlot, kModelVolume, true, QvSyxMaps::Volume);
        place(kSlotWah, PatchModelTables::ModelAt(PatchModelTables::Wah, byteAt(kAtWahIndex)), isOn(kAtWahOn),
              QvSyxMaps::Wah);
    }
    if (!ampSetup) {
        place(kSlotCompressor, kModelCompressor, isOn(kAtCompressorOn), QvSyxMaps::Compressor);
        place(kSlotGate, kModelGate, isOn(kAtGateOn), QvSyxMaps::NoiseGate);
        for (const EffectBytes& effect : kEffects) {
            const u32 slot = byteAt(effect.position) < kHalf ? effect.pre : effect.post;
            const u32 model = PatchModelTables::ModelAt(effect.table, byteAt(effect.index));
            place(slot, model, isOn(effect.on), effect.map(model));
        }
    }
}

void QvDocPatch::SetPatchModelParamsFromSyx_KELZR(const u8* buffer, u32 length, const _SharcProd_ParamMap* map,
                                                  u32 rows, u32 slot)
{
    if (buffer == nullptr || map == nullptr)
        return;
    const u32 start = length == kDumpBytes ? kDataStart : kLocatedDataStart;
    for (u32 k = 0; k < rows; ++k) {
        const _SharcProd_ParamMap& row = map[k];
        // Both bytes of a row must lie inside the dump. With 168 bytes, offset 129 gives 39 + 129
        // = 168, so rows from there on are skipped and their parameters stay absent.
        if (row.convert == nullptr || start + row.first >= length || start + row.second >= length)
            continue;
        // convert takes pointers it can write through, because it also works in the other
        // direction; the copies keep the caller's dump unchanged.
        u8 first = buffer[start + row.first];
        u8 second = buffer[start + row.second];
        _QvVALUE32EX value{};
        // The last argument gives the direction: true turns bytes into a value, false a value into
        // bytes.
        row.convert(&value, &first, &second, true);
        // The final false makes an inactive parameter take the dump's value instead of reviving
        // the one it had stored.
        if (row.store != 0)
            SetParam(slot, row.param, value, false);
    }
}

// --- Tone to dump --------------------------------------------------------------------

void QvDocPatch::SetSysexBufferFromPatch_KELZR(u8* buffer)
{
    if (buffer == nullptr)
        return;
    std::memset(buffer, 0, kDumpBytes);
    WriteHead(buffer, kCommandDump, productId);
    buffer[kDumpBytes - 1] = kSysexEnd;
    // This is the cached name, so a tone with a path can go out under the path's display name and
    // not its embedded name.
    WriteName(buffer + kNameStart, GetPatchName());
    const u32 kind = instanceKind >= kPatchInst1 && instanceKind <= kPatchInst3 ? u32(instanceKind) : 0;
    u8* data = buffer + kDataStart;
    // The defaults go in before anything from the tone, so bytes for which the tone has no slot or
    // no set parameter keep the product's default. Moving this further down would wipe out what
    // the tone wrote.
    GetDefaultDumpData(kind, productId, productVersion.GetVersion(), data, kQvDumpDataBytes);

    // For an absent slot the call writes nothing, which is why the slots below need no test before
    // it.
    auto writeMap = [&](u32 slot, const QvSyxParamMap& map) {
        SetSyxModelParamsFromPatch_KELZR(buffer, map.rows, map.count, slot);
    };
    writeMap(kSlotSystem, QvSyxMaps::System);
    const bool zr = IsZRProduct(productId);

    if (const u32 amp = GetLoadedModel(kSlotAmp, nullptr); amp == kNoModel) {
        data[kAtAmpIndex] = 0;
        // The amp's byte is inverted, so 0x7F here means off.
        data[kAtAmpOff] = kOn;
    } else {
        const u32 category = Category(amp);
        // Categories 2, 3 and 4 are banks 0, 1 and 2; any other category falls back to bank 0.
        const u32 bank = category >= 2 && category <= 4 ? category - 2 : 0;
        u32 index = 0;
        PatchModelTables::IndexOf(PatchModelTables::AmpBank(bank), amp, index);
        data[kAtAmpBank] = u8(bank);
        data[kAtAmpIndex] = u8(index);
        data[kAtAmpOff] = IsModelEnabled(kSlotAmp) ? 0 : kOn;
        writeMap(kSlotAmp, QvSyxMaps::ForAmp(amp));
        // Bank 1 is folded into bank 0 for ZR products: index 5 becomes 0x4D with bank byte 0.
        // Other products keep bank 1 and index 5.
        if (zr && bank == 1) {
            data[kAtAmpBank] = 0;
            data[kAtAmpIndex] = u8(index + kZRBank1AmpShift);
        }
    }

    // Clears the bank byte the default data may have set, so it is also right when the tone has no
    // cab.
    data[kAtCabBank] = 0;
    if (const u32 cab = GetLoadedModel(kSlotCab, nullptr); cab == kNoModel) {
        data[kAtCabIndex] = 0;
    } else {
        const u32 bank = Category(cab) == 3 ? 1 : 0;
        u32 index = 0;
        PatchModelTables::IndexOf(bank == 1 ? PatchModelTables::Cab2 : PatchModelTables::Cab1, cab, index);
        data[kAtCabBank] = u8(bank);
        data[kAtCabIndex] = u8(index);
        writeMap(kSlotCab, QvSyxMaps::ForCab(cab));
        if (zr && bank == 1) {
            data[kAtCabBank] = 0;
            data[kAtCabIndex] = u8(index + kZRBank1CabShift);
        }
    }

    writeMap(kSlotVOR, QvSyxMaps::VOR);
    data[kAtGateOn] = OnByte(IsModelEnabled(kSlotGate));
    writeMap(kSlotGate, QvSyxMaps::NoiseGate);

    // Without a wah the index and on bytes are zeroed explicitly, as the default data may have
    // filled them.
    if (const u32 wah = GetLoadedModel(kSlotWah, nullptr); wah == kNoModel) {
        data[kAtWahIndex] = 0;
        data[kAtWahOn] = 0;
    } else {
        u32 index = 0;
        PatchModelTables::IndexOf(PatchModelTables::Wah, wah, index);
        data[kAtWahIndex] = u8(index);
        data[kAtWahOn] = OnByte(IsModelEnabled(kSlotWah));
        writeMap(kSlotWah, QvSyxMaps::Wah);
    }

    // When neither slot holds the volume model the position reads POST, and the parameter bytes
    // stay at their defaults if the POST slot is absent.
    const bool volumePre = GetLoadedModel(kSlotVolumePre, nullptr) == kModelVolume;
    data[kAtVolumePosition] = volumePre ? 0 : kPost;
    writeMap(volumePre ? kSlotVolumePre : kSlotVolumePost, QvSyxMaps::Volume);

    data[kAtCompressorOn] = OnByte(IsModelEnabled(kSlotCompressor));
    writeMap(kSlotCompressor, QvSyxMaps::Compressor);

    if (TakesPostEQ(productId, productVersion.GetVersion())) {
        data[kAtPostEQOn] = OnByte(IsModelEnabled(kSlotPostEQ));
        writeMap(kSlotPostEQ, QvSyxMaps::PostEQ);
    }

    for (const EffectBytes& effect : kEffects) {
        // The PRE slot wins when both hold a model. With neither, the position byte still says
        // POST while index and on byte are cleared.
        const bool pre = GetLoadedModel(effect.pre, nullptr) != kNoModel;
        const u32 slot = pre ? effect.pre : effect.post;
        data[effect.position] = pre ? 0 : kPost;
        const u32 model = GetLoadedModel(slot, nullptr);
        if (model == kNoModel) {
            data[effect.index] = 0;
            data[effect.on] = 0;
            continue;
        }
        u32 index = 0;
        PatchModelTables::IndexOf(effect.table, model, index);
        data[effect.index] = u8(index);
        data[effect.on] = OnByte(IsModelEnabled(slot));
        writeMap(slot, effect.map(model));
    }
}

void QvDocPatch::SetSyxModelParamsFromPatch_KELZR(u8* buffer, const _SharcProd_ParamMap* map, u32 rows,
                                                  u32 slot) const
{
    const MODEL* model = GetModelPtr(slot);
    if (buffer == nullptr || map == nullptr || model == nullptr)
        return;
    u8* data = buffer + kDataStart;
    for (u32 p = 0; p < model->params.GetCount(); ++p) {
        const PARAMVAL& param = *model->params.Get(p);
        if (param.set == 0)
            continue;
        // The search does not stop at the first match, so a parameter that appears in several rows
        // is written to each of them.
        for (u32 k = 0; k < rows; ++k) {
            const _SharcProd_ParamMap& row = map[k];
            if (row.param != param.id || row.convert == nullptr || row.store == 0)
                continue;
            // convert gets a copy because it takes the value by a writable pointer and the tone
            // must not change here.
            _QvVALUE32EX value = param.value;
            row.convert(&value, data + row.first, data + row.second, false);
        }
    }
}

// --- Files ---------------------------------------------------------------------------

QvResult QvDocPatch::ExportSysExFile(const QvStringEx& path, bool /*truncate*/)
{
    const u32 length = GetPatchBufferLength();
    if (length == 0)
        return kQvErrNotImplemented;
    // The bytes are complete before the save path is entered, so a tone that cannot be converted
    // never gets as far as the file.
    std::vector<u8> bytes(length);
    if (!GetPatchBuffer(bytes.data()))
        return kQvErrNotImplemented;
    QvStringEx fullPath(path);
    if (const QvResult result = QvFileSystem::GetInstance()->MakeFullPath(fullPath); QvFailed(result))
        return result;
    // A short write has to be answered as a failure; that is what makes the save path keep the old
    // file.
    return SaveThrough(fullPath, [&bytes](IQvFile* file) {
        return file->Write(bytes.data(), bytes.size()) == bytes.size() ? kQvOK : kQvDocErrShortWrite;
    });
}

// --- Defaults ------------------------------------------------------------------------

QvResult QvDocPatch::SetPatchWithDefaults()
{
    std::vector<u32> slots;
    u32 model = 0;
    u32 slot = 0;
    // Unloading a slot ends the walk, so the slot ids are collected first and removed afterwards.
    for (bool more = GetFirstModel(model, slot, nullptr); more; more = GetNextModel(model, slot, nullptr))
        slots.push_back(slot);
    for (const u32 each : slots)
        UnloadModel(each);
    SetEmbeddedPatchName("Untitled");

    const u32 kind = instanceKind >= kPatchInst1 && instanceKind <= kPatchInst3 ? u32(instanceKind) : 0;
    if (GetPatchBufferLength() == kDumpBytes) {
        // The zeroed location bytes mean location 0, which makes the result a full tone.
        u8 dump[kLocatedDumpBytes] = {};
        WriteHead(dump, kCommandLocatedDump, productId);
        // The conversion begins with Clear, which empties the name set above, so the name has to
        // travel inside the dump to survive.
        WriteName(dump + kLocatedNameStart, embeddedName);
        GetDefaultDumpData(kind, productId, productVersion.GetVersion(), dump + kLocatedDataStart,
                           kQvDumpDataBytes);
        dump[kLocatedDumpBytes - 1] = kSysexEnd;
        SetPatchFromSysexBuffer_KELZR(dump, kLocatedDumpBytes);
    } else if (IsJ4(productId)) {
        QvVQNToneBuffer image;
        GetDefaultVQNTone(kind, productId, productVersion.GetVersion(), &image);
        ImportVQNEditBuffer(&image);
    } else if (productId == kKelgrove2) {
        fileVersion = kFileVersion;
        static_cast<void>(FillKG2Patch(*this));  // always succeeds
    }
    return kQvOK;
}

bool QvDocPatch::TakesPostEQ(u32 product, u32 version)
{
    // The second test goes by family, so it covers the whole 0x8xxxx range and not just the
    // products with a dump. 0x30003 matches neither side and has no Post EQ at any version.
    return (IsZRProduct(product) && version >= kQvVersion106) || (Family(product) == 8 && version >= kVersion249);
}

QvResult QvDocPatch::FillKG2Patch(QvDocPatch& patch)
{
    struct NewSlot {
        u32 slot;
        u32 model;
        bool enabled;
        bool visible;
    };
    const NewSlot kSlots[] = {
        {kKG2System, 0x3E700003, true, true}, {kKG2Gate, kModelGate, false, true}, {kKG2Amp, kNoModel, false, false},
        {kKG2VOR, kModelVOR, false, true},    {kKG2Cab, 0x1020000, true, true},    {kKG2PreAmp, kNoModel, false, false},
    };
    auto addSlot = [&patch](const NewSlot& add) {
        // An existing slot is left exactly as it is, model and flags included, even when it holds
        // no model.
        if (patch.GetModelPtr(add.slot) != nullptr)
            return;
        patch.LoadModel(add.slot, add.model, 0);
        patch.EnableModel(add.slot, add.enabled);
        // Visibility is set last because enabling a slot also makes it visible.
        patch.SetSlotVisible(add.slot, add.visible);
    };
    for (const NewSlot& add : kSlots)
        addSlot(add);
    // The effect slots are 0x4000000 to 0x4000009. They are created without a model so that the
    // values below have a slot to go into.
    for (u32 k = 0; k < kKG2FxCount; ++k)
        addSlot({kKG2FxFirst + k, kNoModel, false, false});

    // Values the tone has already set are kept, and slots that existed before the call are filled
    // up too. All slots must exist by now, since a parameter cannot be set in an absent one.
    auto setFloat = [&patch](u32 slot, u32 param, float number) {
        SetParamIfUnset(patch, slot, param, Float(number));
    };
    for (const u32 param : {0x3F200028u, 0x3F200029u, 0x3F20002Eu, 0x3F20002Cu, 0x3F20002Du})
        setFloat(kKG2System, param, 0.0f);
    setFloat(kKG2System, 0x3F20002A, 1.0f);
    setFloat(kKG2Gate, 0x3F000000, -58.0f);
    setFloat(kKG2Gate, 0x3F000003, 0.04f);
    for (const u32 param : {0x3F100003u, 0x3F100000u, 0x3F100001u, 0x3F100002u, 0x3F100004u, 0x3F100005u})
        setFloat(kKG2Amp, param, 0.5f);
    SetParamIfUnset(patch, kKG2Cab, 0x3F000000, {kInteger, 0});
    setFloat(kKG2VOR, 0x3F100000, 0.0f);
    for (u32 param = 0x3F100000; param <= 0x3F100005; ++param)
        setFloat(kKG2PreAmp, param, 0.0f);
    for (u32 k = 0; k < kKG2FxCount; ++k) {
        const u32 fx = kKG2FxFirst + k;
        setFloat(fx, 0x3F20002B, 0.0f);
        SetParamIfUnset(patch, fx, 0x3F200000, {kInteger, 0});
        for (u32 param = 0x3F100000; param <= 0x3F100005; ++param)
            setFloat(fx, param, 0.0f);
        setFloat(fx, 0x3F010001, 0.0f);
    }
    return kQvOK;
}

QvResult QvDocPatch::RemoveEmptyKG2Slots(QvDocPatch& patch)
{
    // The System slot is not on this list, so it stays even if it holds no model.
    std::vector<u32> slots = {kKG2Gate, kKG2Amp, kKG2VOR, kKG2Cab, kKG2PreAmp};
    for (u32 k = 0; k < kKG2FxCount; ++k)
        slots.push_back(kKG2FxFirst + k);
    for (const u32 slot : slots) {
        // The record is looked up anew on each pass, because removing a slot may move the records
        // of others.
        const MODEL* model = patch.GetModelPtr(slot);
        // A slot without a model goes together with the parameters FillKG2Patch gave it; an absent
        // slot is passed over.
        if (model != nullptr && model->id == kNoModel)
            patch.UnloadModel(slot);
    }
    return kQvOK;
}
