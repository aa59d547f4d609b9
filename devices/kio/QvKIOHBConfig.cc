/*
 * Turns each configuration request into a single driver call. Setters widen their arguments into
 * an array of 64-bit scalars, and getters receive into a local that reaches the caller only after
 * success. Translate ends every path, so callers see QvResult codes rather than raw driver codes.
 */
#include "kio/QvKIOHBConfig.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"

QvResult QvKIOHBConfig::Translate(QvIOReturn result)
{
    return QvErrorTranslatorMac(result, kQvDevErrCallFailed);
}

QvResult QvKIOHBConfig::SelectInput(u8 input)
{
    const u64 in[] = {input};
    return Translate(CallScalar(kSelectInput, in));
}

QvResult QvKIOHBConfig::GetInputSelection(u8& input)
{
    u64 answer[1] = {};
    const QvResult result = Translate(CallScalar(kGetInputSelection, {}, answer));
    // A failed call leaves input as the caller had it; on success an answer of 0x102 would be
    // stored as 2.
    if (QvSucceeded(result))
        input = u8(answer[0]);
    return result;
}

QvResult QvKIOHBConfig::MuteLineOuts(bool mute)
{
    const u64 in[] = {mute};
    return Translate(CallScalar(kMuteLineOuts, in));
}

QvResult QvKIOHBConfig::MuteDigitalOuts(bool mute)
{
    const u64 in[] = {mute};
    return Translate(CallScalar(kMuteDigitalOuts, in));
}

QvResult QvKIOHBConfig::SelectHWMeters(u32 first, u32 second)
{
    const u64 in[] = {first, second};
    return Translate(CallScalar(kSelectHWMeters, in));
}

QvResult QvKIOHBConfig::GetSelectedHWMeters(HB2VUMeterSelection* selection)
{
    if (selection == nullptr)
        return kQvErrInvalidParameter;
    // Received locally so that a failed call cannot leave a half-written selection with the
    // caller.
    HB2VUMeterSelection reply;
    const QvResult result =
        Translate(CallMethod(kGetSelectedHWMeters, {.blockOut = &reply, .blockOutSize = sizeof reply}));
    if (QvSucceeded(result))
        *selection = reply;
    return result;
}
