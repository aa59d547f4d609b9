// QvTndrReleaseDB's side towards the web server: the dispatch addresses, the
// release list's download with its cache and fallbacks, and the list named
// on the command line.
#include "QvClock.h"
#include "QvErrorText.h"
#include "QvFileDownload.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvSyncEvent.h"
#include "QvTndrReleaseDB.h"
#include "QvTrace.h"
#include "QvURIQuery.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr u32 kWaitMsPerTimeoutSecond = 3000;
// The callback fires the event right after its compare-exchange, so this
// wait ends at once unless that thread is stuck.
constexpr u32 kHandoverWaitMs = 1000;
constexpr long kDownloadProgress = 2;

QvStringEx Decimal(u32 value)
{
    QvStringEx text;
    text << value;
    return text;
}

void TraceLoadFailure(QvResult result)
{
    QvStringEx line("XML Load failed!");
    line << QvErrorToString(result) << "\n";
    _Trace(line, 2);
}

}  // namespace

// One fetch's record, shared by the waiting fetch and the download's
// callback. Whoever of the two comes second frees it: the fetch after a
// download that ended in time, the callback after a download that the fetch
// gave up on.
struct QvTndrReleaseDB::FetchContext {
    enum State : u8 { kWaiting, kEnded, kAbandoned };

    QvSyncEvent ended;
    std::atomic<long> status{0};
    std::atomic<State> state{kWaiting};
};

QvStringEx QvTndrReleaseDB::GetCachePath() const
{
    QvStringEx path(host != nullptr ? host->GetCacheFolder() : QvStringEx());
    path << kCacheName;
    return path;
}

QvStringEx QvTndrReleaseDB::MakeTandrelURL(const char* page, u32 number, const QvStringEx& text)
{
    return MakeAddress(page, number, text, 0);
}

QvStringEx QvTndrReleaseDB::MakeTandrelURL(const char* page, u32 number, u32 value)
{
    return MakeAddress(page, number, QvStringEx(), value);
}

QvStringEx QvTndrReleaseDB::MakeAddress(const char* page, u32 number, const QvStringEx& text, u32 value)
{
    QvURIQuery query(dispatchBase);
    query.SetAttr("appid", Decimal(host != nullptr ? host->GetAppId() : 0));
    query.SetAttr("deviceid", Decimal(currentDeviceId));
    if (host != nullptr)
        query.SetAttr("usid", host->GetServerUserId());
    query.SetAttr("page", page);
    if (std::strcmp(page, "releases") == 0) {
        query.SetAttr("lang", "en_US");
        query.SetAttr("group", text);
        // The "os" pair names Windows versions only: this computer never sends it.
    } else if (std::strcmp(page, "download") == 0) {
        query.SetAttr("releaseid", Decimal(number));
        query.SetAttr("action", value != 0 ? "direct" : "browser");
    } else if (std::strcmp(page, "support") == 0) {
        query.SetAttr("productid", Decimal(number));
        if (value != 0) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "%08u", value);
            query.SetAttr("esn", serial);
        }
    }
    return query.GenerateURI();
}

QvResult QvTndrReleaseDB::UpdateFromServer(const char* group, u32 number, bool fallback)
{
    // Without its application the database knows no network, cache or bundle.
    if (host == nullptr)
        return kQvTndrErrNoNetwork;
    QvResult result = FetchServerList(group, number);
    if (QvFailed(result) && fallback)
        result = LoadFallbacks();
    if (QvFailed(result))
        return result;
    BuildHardwareList();
    return result;
}

QvResult QvTndrReleaseDB::FetchServerList(const char* group, u32 number)
{
    QvNetwork* network = host->GetReleaseNetwork();
    if (network == nullptr)
        return kQvTndrErrNoNetwork;
    const QvStringEx address = MakeTandrelURL("releases", number, QvStringEx(group));
    QvStringEx line("Downloading config file: ");
    line << QvTndrReleaseDB::HideUserId(address) << "\n";
    _Trace(line, 1);

    auto context = std::make_unique<FetchContext>();
    if (!context->ended.InitManualReset())
        return kQvErrOutOfMemory;
    auto download = std::make_unique<QvFileDownload>(network, address, QvStringEx(), true);
    const QvResult started = download->Start(XMLDownloadCallback, context.get(), 0);
    if (QvFailed(started)) {
        // Mostly a temporary file that cannot be made: say so, for the
        // fallback that follows.
        QvStringEx failure("XML download could not start: ");
        failure << QvErrorToString(started) << "\n";
        _Trace(failure, 2);
        return started;
    }

    const u64 bound = u64{host->GetNetworkTimeoutSeconds()} * kWaitMsPerTimeoutSecond;
    const u32 waitMs = static_cast<u32>(std::min<u64>(bound, QvClock::kForever - 1));
    if (!context->ended.Wait(waitMs)) {
        FetchContext::State expected = FetchContext::kWaiting;
        if (context->state.compare_exchange_strong(expected, FetchContext::kAbandoned)) {
            // The callback frees the record and the download itself.
            context.release();
            download.release()->SetSelfDelete();
            return kQvTndrErrListTimeout;
        }
        // The download ended just as the wait ran out; its callback fires
        // the event as its next step.
        if (!context->ended.Wait(QvClock::GiveUpMs(kHandoverWaitMs))) {
            // The callback may still touch the record and the download:
            // leaking both is safer than freeing them under it.
            context.release();
            download.release();
            return kQvTndrErrListTimeout;
        }
    }
    const QvResult status = static_cast<QvResult>(context->status.load());
    if (QvFailed(status)) {
        QvStringEx failure("XML download failed!");
        failure << QvErrorToString(status) << "\n";
        _Trace(failure, 2);
        return status;
    }
    return LoadDownloadedList(*download);
}

QvResult QvTndrReleaseDB::LoadDownloadedList(QvFileDownload& download)
{
    const QvStringEx path = download.GetDestination();
    _Trace("Loading server XML\n", 1);
    const QvResult result = LoadXML(path);
    if (QvFailed(result)) {
        TraceLoadFailure(result);
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));  // a temporary file nobody reads
        return result;
    }
    serverListLoaded = true;
    ReplaceCache(path);
    return result;
}

void QvTndrReleaseDB::ReplaceCache(const QvStringEx& downloadedPath)
{
    const QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    const QvStringEx folder = host->GetCacheFolder();
    if (QvFailed(fileSystem->MvFile(downloadedPath, folder))) {
        // The list is in use all the same; the cache stays as it was.
        static_cast<void>(fileSystem->DelFile(downloadedPath));
        return;
    }
    QvStringEx moved(folder);
    moved << QvFilePath::GetFileNameFromPath(downloadedPath);
    // One rename puts the new list over the old: the cache is never missing.
    if (QvFailed(fileSystem->ReplaceFile(moved, GetCachePath())))
        static_cast<void>(fileSystem->DelFile(moved));
}

QvResult QvTndrReleaseDB::LoadFallbacks()
{
    const QvStringEx cachePath = GetCachePath();
    QvStringEx line("Loading local config file: ");
    line << cachePath << "\n";
    _Trace(line, 1);
    QvResult result = LoadXML(cachePath);
    if (QvFailed(result)) {
        const QvStringEx builtInPath = host->GetBuiltInListPath();
        QvStringEx why("The local config file could not be loaded: ");
        why << QvErrorToString(result) << "\nLoading built-in config file: " << builtInPath << "\n";
        _Trace(why, 2);
        result = LoadXML(builtInPath);
    }
    if (QvFailed(result))
        _Trace("XML Load failed!\n", 2);
    return result;
}

void QvTndrReleaseDB::XMLDownloadCallback(QvFileDownload* download, long status, unsigned long /*done*/,
                                          unsigned long /*total*/, void* context)
{
    if (status == kDownloadProgress || context == nullptr)
        return;
    auto* fetch = static_cast<FetchContext*>(context);
    fetch->status.store(status);
    FetchContext::State expected = FetchContext::kWaiting;
    if (fetch->state.compare_exchange_strong(expected, FetchContext::kEnded)) {
        // The fetch frees the record once woken: firing is the last touch.
        static_cast<void>(fetch->ended.Fire());
        return;
    }
    // The fetch gave up on this download: its list is never loaded.
    if (status >= 0)
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(download->GetDestination()));
    delete fetch;
}

QvResult QvTndrReleaseDB::LoadLocalXML(const QvStringEx& path)
{
    _Trace("Loading local XML\n", 1);
    const QvResult result = LoadXML(path);
    if (QvFailed(result)) {
        TraceLoadFailure(result);
        return result;
    }
    BuildHardwareList();
    return result;
}

QvStringEx QvTndrReleaseDB::HideUserId(const QvStringEx& address)
{
    const std::string_view text(address, address.LengthBytes());
    for (const std::string_view key : {"?usid=", "&usid="}) {
        const size_t start = text.find(key);
        if (start == std::string_view::npos)
            continue;
        const size_t valueStart = start + key.size();
        const size_t valueEnd = std::min(text.find('&', valueStart), text.size());
        QvStringEx hidden;
        hidden.SetFromChars(text.data(), static_cast<u32>(valueStart));
        hidden << "*" << std::string(text.substr(valueEnd)).c_str();
        return hidden;
    }
    return address;
}
