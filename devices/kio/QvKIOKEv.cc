/*
 * Reads and writes key actions through two shared helpers, SetAction and GetAction. The four
 * public methods differ only in the selector they pass, which picks both the table and the
 * direction. No action is cached here, so each read asks the driver again.
 */
#include "kio/QvKIOKEv.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"

QvResult QvKIOKEv::SetRDKEvAction(u32 key, const _QvKEvActionStruct& action)
{
    return SetAction(kSetRDKEvAction, key, action);
}

QvResult QvKIOKEv::GetRDKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return GetAction(kGetRDKEvAction, key, action);
}

QvResult QvKIOKEv::Set3rdPartyKEvAction(u32 key, const _QvKEvActionStruct& action)
{
    return SetAction(kSet3rdPartyKEvAction, key, action);
}

QvResult QvKIOKEv::Get3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return GetAction(kGet3rdPartyKEvAction, key, action);
}

QvResult QvKIOKEv::SetAction(u32 selector, u32 key, const _QvKEvActionStruct& action)
{
    // The key travels as the one scalar, while the 264-byte action goes beside it as a block.
    const u64 in[] = {key};
    return QvErrorTranslatorMac(
        CallMethod(selector, {.scalarsIn = in, .blockIn = &action, .blockInSize = sizeof action}), kQvDevErrFailed);
}

QvResult QvKIOKEv::GetAction(u32 selector, u32 key, _QvKEvActionStruct& action)
{
    const u64 in[] = {key};
    // The driver fills this local, so action keeps its old content when the call fails.
    _QvKEvActionStruct reply;
    const QvResult result =
        QvErrorTranslatorMac(CallMethod(selector, {.scalarsIn = in, .blockOut = &reply, .blockOutSize = sizeof reply}),
                             kQvDevErrFailed);
    if (QvSucceeded(result))
        action = reply;
    return result;
}
