// Authentication of the session against the bound device: the start and wait
// on the caller's thread, the AUTH handlers and the end on the read thread.
#include "QvNetwork.h"
#include "QvSemaphoreHold.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <string>

QvStringEx QvTolvexSystem::DeviceVersionText(QvVersion version)
{
    if (version.GetVersion() == 0)
        return QvStringEx();
    char text[QvVersion::kTextSize] = {};
    static_cast<void>(version.GetVersion(text, 0));
    if (text[4] >= 'a' && text[4] <= 'f')
        text[4] = static_cast<char>(text[4] - 'a' + 'A');
    return QvStringEx(text);
}

QvResult QvTolvexSystem::StartAuthentication(bool withDevice, bool serverSide)
{
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr)
        return kQvTolvexErrNoDevice;
    if (network != nullptr && network->IsOffline())
        return kQvNetErrOffline;
    // A re-authentication holds the session lock for its whole conversation.
    if (reauthenticating.load())
        return kQvTolvexErrAuthInProgress;
    // Taken before the device is asked anything: a second start leaves the
    // device alone.
    if (!authenticationLock.TryWaitSem(0)) {
        _Trace("Attempting double authentication! You already got one going....\n", 2);
        return kQvTolvexErrSecondOperation;
    }
    if (!device->TolvexIsHWPresent()) {
        static_cast<void>(authenticationLock.ReleaseSem());
        return kQvTolvexErrNoDevice;
    }
    static_cast<void>(authenticationDone.Reset());
    QvResult started = kQvTolvexErrDeviceLock;
    if (device->TolvexLockHW(kDeviceLockMs)) {
        if (IQvTolvexClientApp* app = listener.load())
            app->TolvexAuthenticationStarted();
        started = Authenticate(AuthTolvexCallback, this, withDevice, serverSide);
        if (QvSucceeded(started))
            return kQvOK;  // runs on; AuthTolvexCallback ends it
        device->TolvexUnlockHW();
    }
    authenticationResult = started;
    static_cast<void>(authenticationLock.ReleaseSem());
    static_cast<void>(authenticationDone.Fire());
    return started;
}

QvResult QvTolvexSystem::Authenticate(REQUESTCALLBACK callback, void* context, bool withDevice, bool serverSide)
{
    // Taken in slices: a re-authentication that begins meanwhile keeps the
    // lock for its whole conversation, and the caller is answered at once.
    while (!sessionLock.TryWaitSem(kWaitSliceMs))
        if (reauthenticating.load())
            return kQvTolvexErrAuthInProgress;
    sessionLockHeldByAuthentication = true;
    const QvResult queued = InternalAuthenticate(callback, context, withDevice, serverSide);
    if (QvFailed(queued))
        ReleaseSessionLockOfAuthentication();
    return queued;
}

QvResult QvTolvexSystem::WaitAuthenticationComplete(bool)
{
    if (network == nullptr)
        return kQvNetErrNetwork;
    while (!authenticationDone.Wait(kWaitSliceMs))
        if (IQvTolvexClientApp* app = listener.load())
            app->TolvexWaiting();
    return authenticationResult.load();
}

void QvTolvexSystem::AuthTolvexCallback(i32 result, TOLVEXREQUEST* request, void* context)
{
    if (result == kProgress || request == nullptr || request->type != kReqAuthenticate)
        return;
    static_cast<QvTolvexSystem*>(context)->EndAuthentication(result, request);
}

void QvTolvexSystem::EndAuthentication(QvResult result, TOLVEXREQUEST* request)
{
    if (QvSucceeded(result))
        _Trace("Authentication successful. ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n", 1);
    else
        _Trace("Authentication failed. ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n", 2);
    authenticationResult = result;
    if (IQvTolvexClientStelkoHW* device = hardware.load())
        device->TolvexUnlockHW();
    static_cast<void>(authenticationLock.ReleaseSem());
    QvResult code = result;
    std::string text;
    if (result == kQvTolvexErrAuthRefused && request->buffer1.GetDataSize() > 0) {
        QvExpandingBuffer& message = request->buffer1;
        code = kQvTolvexErrAuthRefusedWithText;
        text.assign(reinterpret_cast<const char*>(message.GetBufferPtr()), message.GetDataSize());
    }
    // Told before the waiter wakes, so that a returned wait implies it.
    if (IQvTolvexClientApp* app = listener.load())
        app->TolvexAuthenticationCompleted(code, code == kQvTolvexErrAuthRefusedWithText ? text.c_str() : nullptr);
    static_cast<void>(authenticationDone.Fire());
}

QvResult QvTolvexSystem::AuthBeginFunc(const QvTolvexHump& hump)
{
    if (const QvTolvexAttrib* message = hump.GetAttributeByName(QvTOLVEXTAG("SRVS"))) {
        QvSemaphoreHold hold(queueLock);
        if (queue != nullptr && !queue->buffer1.AddData(message->GetData(), message->GetDataLength()))
            return kQvErrOutOfMemory;
    }
    return MappedResult(hump);
}

QvResult QvTolvexSystem::AuthFinishFunc(const QvTolvexHump& hump)
{
    const QvTolvexAttrib* textAttribute = hump.GetAttributeByName(QvTOLVEXTAG("TEXT"));
    QvStringEx text;
    if (textAttribute != nullptr && textAttribute->GetData() != nullptr)
        text = std::string(reinterpret_cast<const char*>(textAttribute->GetData()), textAttribute->GetDataLength())
                   .c_str();
    // The network keeps no text holding a control character: only a kept
    // cookie counts as received, so such an answer ends without a session.
    bool kept = false;
    if (!text.IsEmpty() && network != nullptr) {
        network->SetSessionIdString(serverUrl, text);
        kept = network->GetSessionIdString() == text;
    }
    QvSemaphoreHold hold(queueLock);
    if (queue != nullptr) {
        if (textAttribute != nullptr)
            queue->string1 = text;
        if (kept) {
            queue->cookieReceived = 1;
            if (queue->successor != nullptr)
                queue->successor->cookieReceived = 1;
        }
    }
    return MappedResult(hump);
}

QvResult QvTolvexSystem::AuthReadResponseFunc(const QvTolvexHump& hump)
{
    return MappedResult(hump);
}

QvTolvexSystem::TOLVEXREQUEST* QvTolvexSystem::Head()
{
    QvSemaphoreHold hold(queueLock);
    return queue;
}
