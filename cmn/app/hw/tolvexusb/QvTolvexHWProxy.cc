/*
 * Passes the session's device calls on to one secure element and carries its transfer progress
 * back. Lock, read and write test the window flag first and are refused while it is clear; the
 * other slots go straight through. A transfer stores the caller's callback and context, then hands
 * the element Forward with the proxy as context.
 */
#include "QvTolvexHWProxy.h"

#include "QvDeviceCodes.h"
#include "QvStelkoHW.h"

void QvTolvexHWProxy::CloseAccessWindow()
{
    // Cleared before the unlock: in the reverse order a lock request could still pass the window
    // check after the unlock and leave the device locked.
    windowOpen = false;
    static_cast<void>(element.TolvexUnlock());
}

void QvTolvexHWProxy::TolvexCloseHW()
{
    static_cast<void>(element.Close());
}

QvVersion QvTolvexHWProxy::TolvexGetHWVersion()
{
    return element.GetVersion(true);
}

u32 QvTolvexHWProxy::TolvexGetHWESN()
{
    return element.GetESN(true);
}

bool QvTolvexHWProxy::TolvexHWHasValidESN()
{
    return element.GetESN(false) != 0;
}

bool QvTolvexHWProxy::TolvexIsHWPresent()
{
    return element.IsPresent();
}

bool QvTolvexHWProxy::TolvexLockHW(u32 ms)
{
    if (!IsAccessWindowOpen())
        return false;
    return element.TolvexLock(i32(ms));
}

void QvTolvexHWProxy::TolvexUnlockHW()
{
    static_cast<void>(element.TolvexUnlock());
}

bool QvTolvexHWProxy::TolvexIsHWLocked()
{
    return element.IsTolvexLocked();
}

void QvTolvexHWProxy::Keep(Pair& pair, ProgressCallback callback, void* context)
{
    const std::lock_guard<std::mutex> hold(pairs);
    pair = {callback, context};
}

QvTolvexHWProxy::Pair QvTolvexHWProxy::Kept(const Pair& pair)
{
    const std::lock_guard<std::mutex> hold(pairs);
    return pair;
}

// The context is taken up by the proxy, so the template argument tells which direction's pair a
// report goes to.
template <QvTolvexHWProxy::Pair QvTolvexHWProxy::*kept>
void QvTolvexHWProxy::Forward(u32 block, u32 done, u32 total, void* proxy)
{
    auto& self = *static_cast<QvTolvexHWProxy*>(proxy);
    // Copied under the mutex but called without it, so a callback that starts another transfer
    // does not deadlock in Keep.
    const Pair pair = self.Kept(self.*kept);
    if (pair.callback != nullptr)
        pair.callback(block, done, total, pair.context);
}

QvResult QvTolvexHWProxy::TolvexWriteFirmware(u32 address, const u8* data, u32 length, u32& written,
                                              ProgressCallback progress, void* context)
{
    // Stored even if the window check then refuses; a null callback replaces the earlier one, and
    // Forward then reports nothing.
    Keep(writePair, progress, context);
    if (!IsAccessWindowOpen())
        return kQvDevErrUnavailable;
    return element.WriteFirmware(address, data, length, written, &Forward<&QvTolvexHWProxy::writePair>, this, true);
}

QvResult QvTolvexHWProxy::TolvexWriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& written,
                                                       ProgressCallback progress, void* context)
{
    Keep(writePair, progress, context);
    if (!IsAccessWindowOpen())
        return kQvDevErrUnavailable;
    return element.WriteFirmwareAndVerify(address, data, length, written, &Forward<&QvTolvexHWProxy::writePair>, this,
                                          true);
}

QvResult QvTolvexHWProxy::TolvexReadFirmware(u32 address, u8* buffer, u32 length, u32& read, ProgressCallback progress,
                                             void* context)
{
    Keep(readPair, progress, context);
    if (!IsAccessWindowOpen())
        return kQvDevErrUnavailable;
    return element.ReadFirmware(address, buffer, length, read, &Forward<&QvTolvexHWProxy::readPair>, this, true);
}
