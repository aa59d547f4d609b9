/*
 * Starts and stops the core's parts in a fixed order and turns Tolvex notices into events for the
 * single callback. Init stores the identity and the callback first, because the parts are given a
 * pointer to this object and the user agent line is built from those fields. A part that fails to
 * start is traced and the rest go on, so GetNetwork and GetTolvex can answer null. Terminate takes
 * the Tolvex session down before the network object it was built on.
 */
#include "QvTndrCore.h"

#include "PzCore.h"
#include "QvFileSystem.h"
#include "QvPrefStorage.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "RiDezavid.h"

namespace {

constexpr const char* kCoreDomain = "com.quorvel.tandrelcore";
constexpr const char* kTolvexTag = "TNDR";
constexpr u32 kTolvexVersion = 3;
constexpr u32 kTolvexTimeoutSeconds = 60;

}  // namespace

QvTndrCore::QvTndrCore(std::shared_ptr<qvsecrets::SecretStore> serverIds, NetworkFactory makeNetwork)
    : fMakeNetwork(std::move(makeNetwork)), fAcctMgr(std::move(serverIds))
{
}

QvTndrCore::~QvTndrCore()
{
    // Covers an owner that did not call Terminate; after an explicit call fStarted is false and
    // the teardown is not repeated.
    if (fStarted)
        static_cast<void>(Terminate());  // the members go either way
}

QvResult QvTndrCore::Init(const char* appName, u32 appVersion, u32 appID, const QvTC_OPTIONS& options)
{
    fAppName = appName;
    fAppVersion = appVersion;
    fAppID = appID;
    fCallback = options.callback;
    fContext = options.context;
    // Set before the first part starts, so the destructor also tears down a core whose start went
    // only halfway.
    fStarted = true;
    if (QvFailed(PzCore::Init(0)))
        _Trace("Core units failed to start\n", 2);
    if (QvFailed(RiDezavid::Init()))
        _Trace("Dezavid failed to start\n", 2);
    _Trace(GetHTTPUserAgentString() << "\n", 2);
    fPrefs = std::make_unique<QvPrefStorage>(kCoreDomain);
    StartNetwork(options);
    static_cast<void>(fReleaseDB.Init(this, options.httpHost, options.defaultListPath));  // traced inside
    fAcctMgr.Init(this);
    if (QvFailed(fHWMgr.Init(this)))
        _Trace("Device worker failed to start\n", 2);
    return kQvOK;
}

void QvTndrCore::StartNetwork(const QvTC_OPTIONS& options)
{
    // An empty factory counts as no network, since calling an empty std::function would throw.
    fNetwork = fMakeNetwork ? fMakeNetwork() : nullptr;
    if (fNetwork == nullptr || QvFailed(fNetwork->Init(this))) {
        _Trace("Network init failed\n", 2);
        QvNetwork::Release(fNetwork);
        fNetwork = nullptr;
        return;
    }
    try {
        // A throw here leaves fTolvex null while fNetwork stays up, which is why Terminate tests
        // the two separately.
        fTolvex =
            std::make_unique<QvTolvexSystem>(fNetwork, kTolvexTag, fAppVersion, kTolvexVersion, kTolvexTimeoutSeconds);
    } catch (const QvTolvexSystemError&) {
        _Trace("Tolvex session could not be made\n", 2);
        return;
    }
    fTolvex->SetClientApp(this);
    QvStringEx url(options.secure ? "tolvexs://" : "tolvex://");
    url << options.tolvexHost << "/tolvex/";
    // A failed Initialize keeps the session object, so a non-null GetTolvex does not prove a
    // working connection.
    if (QvFailed(fTolvex->Initialize(url)))
        _Trace("Tolvex init with command line server failed\n", 2);
}

QvResult QvTndrCore::Terminate()
{
    fStarted = false;
    // Comes while fPrefs still exists; a failed write is traced and does not stop the teardown.
    if (!fAcctMgr.UnInit())
        _Trace("Core preferences could not be written\n", 2);
    fHWMgr.UnInit();
    fReleaseDB.Terminate();
    if (fTolvex) {
        static_cast<void>(fTolvex->UnInitialize());  // answers 0
        fTolvex.reset();
    }
    if (fNetwork != nullptr) {
        static_cast<void>(fNetwork->UnInit());  // the object goes either way
        QvNetwork::Release(fNetwork);
        fNetwork = nullptr;
    }
    fPrefs.reset();
    static_cast<void>(RiDezavid::Terminate());  // nothing left to do if it fails
    return PzCore::Terminate();
}

void QvTndrCore::SignalEvent(const QvTC_EVENT& event)
{
    if (fCallback != nullptr)
        fCallback(&event, fContext);
}

QvStringEx QvTndrCore::GetDataPath(bool withSeparator)
{
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx path;
    if (QvFailed(fileSystem->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, path)))
        return QvStringEx();
    path << "/Quorvel/TandrelCore";
    if (QvFailed(fileSystem->CreateDirTree(path)))
        return QvStringEx();
    if (withSeparator)
        path << "/";
    return path;
}

QvStringEx QvTndrCore::GetHTTPUserAgentString()
{
    char version[QvVersion::kTextSize];
    static_cast<void>(QvVersion(fAppVersion).GetVersion(version, 4));
    // The result is a whole header line, field name included, so a caller must not put another
    // "User-Agent: " in front.
    QvStringEx line("User-Agent: ");
    line << fAppName << "/" << version << " (" << QvSystemUtils::GetOSDescription() << ") Quorvel_WWW/0.1";
    return line;
}

void QvTndrCore::TolvexMessageBox(const char* text)
{
    SignalEvent({kQvTC_EventServerMessage, 0, 0, text, nullptr});
}

void QvTndrCore::TolvexCommandRequest(u32 kind, u32 flags, const char* url, const char* buttons, const char* message)
{
    // A local is enough because SignalEvent calls back before it returns; a callback that needs
    // the request later must copy it.
    const QvTC_COMMANDREQUEST request{kind, flags, url, buttons, message};
    SignalEvent({kQvTC_EventServerCommand, 0, 0, nullptr, &request});
}

void QvTndrCore::TolvexSetPingWait(u32 seconds)
{
    SignalEvent({kQvTC_EventPingWait, static_cast<i32>(seconds), 0, nullptr, nullptr});
}
