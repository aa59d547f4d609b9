/*
 * Updates a device through a server session: the server asks for access to the secure element, and
 * the engine grants it instead of writing a file itself. Open ties the proxy and the client app to
 * the session and fills the device record; Close unties them. In between, DoUpdate opens the
 * proxy's access window around RunUpdate, which authenticates if needed, queues the firmware
 * query, waits for its completion and for the server's request, then allows access and waits for
 * the end. The session reports back through two static callbacks, one for the query and one for
 * the progress of the access.
 */
#include "QvHWUpdateEngineTolvexUSB.h"

#include "QvDeviceCodes.h"
#include "QvStelkoHW.h"
#include "QvSyncEvent.h"
#include "QvTolvexCodes.h"

#include <atomic>

// What the firmware query's completion leaves for the update thread. The
// session holds one reference as its context until the query's final call,
// so a completion that comes after the update gave up touches no freed
// engine.
struct QvHWUpdateEngineTolvexUSB::Completion {
    Completion() { static_cast<void>(done.InitManualReset()); }

    std::atomic<QvResult> result{kQvErrFailure};
    QvSyncEvent done;  // manual reset
};

QvHWUpdateEngineTolvexUSB::QvHWUpdateEngineTolvexUSB(std::unique_ptr<IQvTolvexUSBSession> tolvexSession,
                                                     QvStelkoHW* element, IQvTolvexClientApp* app)
    : session(std::move(tolvexSession)), secureElement(element), clientApp(app)
{
    // The proxy exists exactly when there is an element, so the null checks on the element in Open
    // and DoUpdate cover the proxy too.
    if (secureElement != nullptr)
        proxy = std::make_unique<QvTolvexHWProxy>(*secureElement);
}

QvHWUpdateEngineTolvexUSB::~QvHWUpdateEngineTolvexUSB()
{
    // Must come first: the update thread uses the session and the proxy, which Close detaches and
    // the member destructors then free.
    WaitForUpdateThread();
    static_cast<void>(Close());
}

QvResult QvHWUpdateEngineTolvexUSB::Open(u32 forcedDeviceID)
{
    if (secureElement == nullptr)
        return kQvDevErrNoDevice;
    const QvResult opened = secureElement->Open();
    if (QvFailed(opened))
        return opened;
    Detect(0, forcedDeviceID);
    if (session) {
        session->SetClientApp(clientApp);
        // Device word and session ID belong to the previous client, so they are reset only on a
        // change; opening again with the same proxy keeps them.
        if (session->GetHWClient() != proxy.get()) {
            session->SetHWClient(proxy.get());
            session->SetDeviceWord(QvTolvexSystem::kNoDevice);
            session->ClearSessionId();
        }
    }
    return opened;
}

QvResult QvHWUpdateEngineTolvexUSB::Close()
{
    const QvResult closed = secureElement != nullptr ? secureElement->Close() : kQvOK;
    if (session) {
        session->SetClientApp(nullptr);
        if (session->GetHWClient() != nullptr) {
            session->SetHWClient(nullptr);
            session->SetDeviceWord(QvTolvexSystem::kNoDevice);
            session->ClearSessionId();
        }
    }
    return closed;
}

void QvHWUpdateEngineTolvexUSB::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    description = "";
    extension = "";
}

void QvHWUpdateEngineTolvexUSB::Detect(u32, u32)
{
    deviceInfo = {0, kUnknownDevice, 0, 0};
    if (secureElement == nullptr) {
        deviceInfo.detectResult = kQvDevErrNoDevice;
        return;
    }
    deviceInfo.flags = kDeviceThroughServer;
    deviceInfo.deviceID = secureElement->ProductId();
    deviceInfo.version = secureElement->GetVersion(false).GetVersion();
}

bool QvHWUpdateEngineTolvexUSB::IsSupportedDevice(u32)
{
    return true;
}

QvResult QvHWUpdateEngineTolvexUSB::DoUpdate()
{
    if (secureElement == nullptr || !session)
        return kQvErrInvalidParameter;
    // RunUpdate reports 0 for the access step itself, so a first 0 from the server is dropped as a
    // repeat.
    previousPercent = 0;
    // The server reaches the device only during this update.
    proxy->OpenAccessWindow();
    // RunUpdate has many early returns; calling it from here closes the window after each of them.
    const QvResult result = RunUpdate();
    proxy->CloseAccessWindow();
    return result;
}

QvResult QvHWUpdateEngineTolvexUSB::RunUpdate()
{
    ReportProgress(kStageAuthenticate, 0);
    if (session->NeedsAuth()) {
        QvResult authenticated = session->StartAuthentication(false, false);
        if (QvSucceeded(authenticated))
            authenticated = session->WaitAuthenticationComplete(true);
        if (QvFailed(authenticated))
            return authenticated;
    }
    const auto completion = std::make_shared<Completion>();
    ReportProgress(kStageQuery, 0);
    // The query's final callback owns this reference and deletes it. If queueing fails it is
    // deleted here, so the callback must not run for that request.
    auto* reference = new std::shared_ptr<Completion>(completion);
    const QvResult queued = session->TNDRUpdateFirmware(targetVersion, &QueryCompleted, reference);
    if (QvFailed(queued)) {
        delete reference;
        return queued;
    }
    const u32 timeoutMs = session->GetTimeout() * 1000;
    if (!completion->done.Wait(timeoutMs))
        return kQvTolvexErrNoAccessRequest;
    if (QvFailed(completion->result.load()))
        return completion->result.load();

    u32 operation = 0;
    QvStringEx notice;
    const QvResult requested = session->WaitForServerFirmwareAccessRequest(i32(timeoutMs), operation, notice);
    if (QvFailed(requested))
        return requested;
    ReportProgress(kStageQuery, 0);
    const QvResult allowed = session->AllowServerFirmwareAccess(&AccessProgress, this);
    if (QvFailed(allowed))
        return allowed;
    return session->WaitServerFirmwareAccess(true);
}

void QvHWUpdateEngineTolvexUSB::QueryCompleted(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
{
    // Progress calls and other requests leave before the reference is touched; it is freed once,
    // by the final call.
    if (result == QvTolvexSystem::kProgress || request == nullptr || request->type != QvTolvexSystem::kReqFirmwareQuery)
        return;
    auto* reference = static_cast<std::shared_ptr<Completion>*>(context);
    (*reference)->result = result;
    // The result is stored before this, as the waiting thread reads it as soon as it wakes.
    static_cast<void>((*reference)->done.Fire());
    delete reference;
}

void QvHWUpdateEngineTolvexUSB::AccessProgress(u32 percent, void* context)
{
    auto& engine = *static_cast<QvHWUpdateEngineTolvexUSB*>(context);
    if (percent == engine.previousPercent)
        return;
    engine.previousPercent = percent;
    engine.ReportProgress(kStageAccess, percent);
}
