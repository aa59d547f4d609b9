/*
 * Recognition runs in two steps: the container id picks the family and tells whether the head is
 * stored byte-reversed, then the type word, turned back if needed, is matched against that
 * family's known types. The byte-order output is written only on a match, so the caller's value
 * survives an unknown head. No state is kept between calls.
 */
#include "QvDocIFFUtil.h"

#include "QvDocFileType.h"

namespace {

struct FormType {
    u32 type;
    u32 code;
};

// Several types may share one code, as AIFC and AIFF do, so a code cannot be turned back into a
// type.
constexpr FormType kFormTypes[] = {
    {QvFourCC("QvP2"), kQvFileTypeQvP2},
    {QvFourCC("QvBA"), kQvFileTypePatchBundle},
    {QvFourCC("QvPA"), kQvFileTypeFullPatch},
    {QvFourCC("SSLB"), kQvFileTypeSoundDiver},
    {QvFourCC("QvRB"), kQvFileTypeQvRB},
    {QvFourCC("AIFC"), kQvFileTypeAIFF},
    {QvFourCC("AIFF"), kQvFileTypeAIFF},
    {QvFourCC("QvFF"), kQvFileTypeFlashQvFF},
    {QvFourCC("QvFL"), kQvFileTypeFlashQvFF},
    {QvFourCC("ZRFL"), kQvFileTypeFlashZRFL},
    {QvFourCC("QvCO"), kQvFileTypePatchCollection},
    {QvFourCC("QvCW"), kQvFileTypeCWPatch},
    {QvFourCC("QvAS"), kQvFileTypeAmpSetupPatch},
    {QvFourCC("QvFS"), kQvFileTypeFXSetupPatch},
};

void Store(u32* target, u32 value)
{
    if (target != nullptr)
        *target = value;
}

}  // namespace

u32 QvDocIFFUtil::IdentifyIFFHead(const _QvIFF_Container& head, u32* bigEndian)
{
    switch (head.id) {
    case QvFourCC("FORM"):
        return IdentifyIFFType_FORM(false, head.type, bigEndian);
    case QvFourCC("MROF"):
        return IdentifyIFFType_FORM(true, head.type, bigEndian);
    case QvFourCC("RIFF"):
        return IdentifyIFFType_RIFF(false, head.type, bigEndian);
    case QvFourCC("FFIR"):
        return IdentifyIFFType_RIFF(true, head.type, bigEndian);
    // Matched on the id alone: in a MIDI file the next bytes are a header length and format data,
    // not a form type.
    case QvFourCC("MThd"):
        Store(bigEndian, 1);
        return kQvFileTypeMIDIFile;
    default:
        return kQvFileTypeUnknown;
    }
}

u32 QvDocIFFUtil::IdentifyIFFType_FORM(bool swapped, u32 type, u32* bigEndian)
{
    const u32 wanted = swapped ? __builtin_bswap32(type) : type;
    for (const FormType& form : kFormTypes) {
        if (form.type == wanted) {
            Store(bigEndian, swapped ? 0 : 1);
            return form.code;
        }
    }
    return kQvFileTypeUnknown;
}

u32 QvDocIFFUtil::IdentifyIFFType_RIFF(bool swapped, u32 type, u32* bigEndian)
{
    const u32 wanted = swapped ? __builtin_bswap32(type) : type;
    if (wanted != QvFourCC("WAVE"))
        return kQvFileTypeUnknown;
    Store(bigEndian, swapped ? 1 : 0);
    return kQvFileTypeWAVE;
}
