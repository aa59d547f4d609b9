/*
 * Keeps the list of downloadable software releases and supported models, read from an XML file
 * that comes from a local cache, a fallback file or the server. Loading parses the file into an
 * element tree, picks out the releases and models that fit this computer's system, and swaps the
 * result in under one lock, so readers see the old list or the new one, never a mixture. An update
 * runs on its own thread, which waits for the network's callback through a shared record, then
 * loads the file and puts it in the cache's place. Init must come before the first update.
 */
#include "QvTndrReleaseDB.h"

#include "QvClock.h"
#include "QvFile.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvSystemUtils.h"
#include "QvTndrCore.h"
#include "QvTndrDevice.h"
#include "QvTndrReleaseCodes.h"
#include "QvTrace.h"
#include "QvURIQuery.h"
#include "QvXMLParser.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace codes = QvTndrReleaseCodes;

// One download of the list: the download thread and the network's callback
// share it, and a download abandoned after the wait keeps only this record
// alive, so its late end touches nothing of the reader or of a later
// download.
struct QvTndrReleaseDB::Download {
    // Guards the fields below. The callback and the download thread both decide under it who
    // disposes of the transfer, so finished and abandoned are never judged from a stale view.
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    // Set by Terminate to end the wait early; the download thread itself then cancels the
    // transfer.
    bool cancelRequested = false;
    QvResult result = kQvErrFailure;
    QvFileDownload* transfer = nullptr;
    QvTndrReleaseDB* reader = nullptr;  // null once abandoned
    std::shared_ptr<Download> self;     // held until the final callback of a started transfer

    static void Callback(QvFileDownload* transfer, long status, unsigned long done, unsigned long total, void* context);
};

namespace {

constexpr const char* kLocalName = "default.cfg";
constexpr long kBlockStatus = 2;  // a download's progress notice
constexpr const char* kRootName = "tandrel";

// The first child with the tag; null when there is none or no parent.
QvReleaseListElement* FirstChild(const QvReleaseListElement* parent, QvReleaseTag tag)
{
    // Accepting a null parent lets calls be nested: a missing outer list simply yields null, or no
    // visits when the result goes to ForEachChild.
    if (parent == nullptr)
        return nullptr;
    for (u32 i = 0; i < parent->GetNumChildren(); ++i) {
        QvReleaseListElement* child = parent->GetListChild(i);
        if (child->GetTag() == tag)
            return child;
    }
    return nullptr;
}

// Calls visit with every child that has the tag, in order.
template <typename Visit>
void ForEachChild(const QvReleaseListElement* parent, QvReleaseTag tag, Visit visit)
{
    if (parent == nullptr)
        return;
    for (u32 i = 0; i < parent->GetNumChildren(); ++i) {
        QvReleaseListElement* child = parent->GetListChild(i);
        if (child->GetTag() == tag)
            visit(*child);
    }
}

// An attribute's number, read in place; 0 when the attribute is absent.
u32 NumberAttribute(QvReleaseListElement& element, const char* key, int base)
{
    // Parsing stops at the first character that is no digit of the base, and text without a
    // leading number gives 0, so callers can't tell "absent" from "zero". In base 16 a "0x" prefix
    // is optional: "30002" and "0x30002" both give 0x30002.
    const char* value = element.FindAttribute(key);
    return value != nullptr ? static_cast<u32>(std::strtoul(value, nullptr, base)) : 0;
}

u32 HexAttribute(QvReleaseListElement& element, const char* key)
{
    return NumberAttribute(element, key, 16);
}

// An attribute's text in place; "" when it is absent.
const char* TextAttribute(QvReleaseListElement& element, const char* key)
{
    const char* value = element.FindAttribute(key);
    return value != nullptr ? value : "";
}

QvStringEx DataOf(const QvReleaseListElement* element)
{
    // A missing element reads as empty text, so optional parts such as notes need no test in
    // MakeRelease.
    return element != nullptr ? element->GetDataInPlace() : QvStringEx();
}

// The first child of each tag a release reads, found in one pass over its
// children, with the count of its hardware list's "hardware" elements.
struct ReleaseParts {
    // These pointers reach into the parsed tree and own nothing. The parts are usable only while
    // that tree lives, which holds during BuildSoftware because its caller keeps the root.
    QvReleaseListElement* release = nullptr;
    QvReleaseListElement* hardwareList = nullptr;
    QvReleaseListElement* osList = nullptr;
    QvReleaseListElement* version = nullptr;
    QvReleaseListElement* date = nullptr;
    QvReleaseListElement* filename = nullptr;
    QvReleaseListElement* buildString = nullptr;
    QvReleaseListElement* notes = nullptr;
    u32 hardwareCount = 0;

    explicit ReleaseParts(QvReleaseListElement& element) : release(&element)
    {
        for (u32 i = 0; i < element.GetNumChildren(); ++i) {
            QvReleaseListElement* child = element.GetListChild(i);
            switch (child->GetTag()) {
            case QvReleaseTag::kHardwareList: Keep(hardwareList, child); break;
            case QvReleaseTag::kOsList: Keep(osList, child); break;
            case QvReleaseTag::kVersion: Keep(version, child); break;
            case QvReleaseTag::kReleaseDate: Keep(date, child); break;
            case QvReleaseTag::kFilename: Keep(filename, child); break;
            case QvReleaseTag::kBuildString: Keep(buildString, child); break;
            case QvReleaseTag::kNotes: Keep(notes, child); break;
            default: break;
            }
        }
        // Counted after the loop, when the hardware list is known; with no list the count stays 0.
        // MakeRelease also uses the count to reserve room.
        ForEachChild(hardwareList, QvReleaseTag::kHardware, [this](QvReleaseListElement&) { ++hardwareCount; });
    }

    // Let through: a hardware list with at least one "hardware" element or
    // no children at all, or none.
    bool HardwareListCounts() const
    {
        // With a count of 0, a list that has children holds nothing but other tags, and that
        // release is refused. An empty list passes and gives a release without models.
        return hardwareList == nullptr || hardwareCount != 0 || hardwareList->GetNumChildren() == 0;
    }

    u32 Version() const { return version != nullptr ? version->GetDerived() : 0; }

private:
    static void Keep(QvReleaseListElement*& slot, QvReleaseListElement* child)
    {
        // The first element of a tag wins; later repeats are ignored.
        if (slot == nullptr)
            slot = child;
    }
};

QvTndrReleaseDB::RELEASE MakeRelease(const ReleaseParts& parts)
{
    QvReleaseListElement& element = *parts.release;
    QvTndrReleaseDB::RELEASE release;
    release.id = NumberAttribute(element, "id", 10);
    release.date = parts.date != nullptr ? parts.date->GetDerived() : 0;
    release.notes = DataOf(parts.notes);
    release.version = parts.Version();
    release.filename = DataOf(parts.filename);
    release.buildString = DataOf(parts.buildString);
    release.action = codes::ActionCode(TextAttribute(element, "action"));
    release.appQuit = codes::QuitMode(TextAttribute(element, "app_quit"));
    release.hardware.reserve(parts.hardwareCount);
    ForEachChild(parts.hardwareList, QvReleaseTag::kHardware, [&release](QvReleaseListElement& device) {
        // An entry whose id is missing, unreadable or 0 is left out, so hardware may end up
        // shorter than hardwareCount.
        if (const u32 id = HexAttribute(device, "midi_id"); id != 0)
            release.hardware.push_back(id);
    });
    return release;
}

// The address as the trace shows it: the server user id's value hidden,
// whoever is logged in now.
QvStringEx MaskUserId(const QvStringEx& url)
{
    const std::string text(url);
    // For example "...?usid=42&page=defs" becomes "...?usid=*&page=defs". When the id is the last
    // attribute, nothing follows the star.
    const size_t at = text.find("usid=");
    if (at == std::string::npos)
        return url;
    const size_t end = text.find('&', at);
    // The value is empty when "&" follows the "=" directly or the text ends there. Returning the
    // address unchanged keeps a trace without an id distinguishable from one whose id was hidden.
    if (end == at + 5 || at + 5 == text.size())
        return url;  // no id to hide
    std::string masked = text.substr(0, at + 5);
    masked += '*';
    if (end != std::string::npos)
        masked += text.substr(end);
    return QvStringEx(masked.c_str());
}

}  // namespace

// A starting value from a constant; Init replaces it with the answer of GetOSVersion.
QvTndrReleaseDB::QvTndrReleaseDB() : fOSID(OwnOSId(QvSystemUtils::kOSVersionCode)) {}

QvTndrReleaseDB::~QvTndrReleaseDB()
{
    Terminate();
}

u32 QvTndrReleaseDB::OwnOSId(int code)
{
    // Codes 19 to 30 map to ids 13 to 24 by subtracting 6. A code outside that range falls back to
    // the first named system, so the id is always one of these values.
    return code >= 19 && code <= 30 ? static_cast<u32>(code - 6) : codes::kFirstNamedMacOSX;
}

QvResult QvTndrReleaseDB::Init(QvTndrCore* core, const char* webHost, const char* defaultListPath)
{
    fCore = core;
    fDispatchURL = QvStringEx("https://") << webHost << "/dispatch/tandrel.html";
    ResetDB();
    // Must be set before the first LoadXML: releases and models are filtered against this id while
    // the list is built, not when it is read.
    fOSID = OwnOSId(QvSystemUtils::GetOSVersion(nullptr, nullptr, nullptr));
    // The path stays the cache's even if the fallback file is loaded below, since ReplaceCache
    // later writes a downloaded list there.
    fLocalPath = core->GetDataPath(true) << kLocalName;
    _Trace(QvStringEx("Loading local config file: ") << fLocalPath << "\n", 1);
    QvResult result = LoadXML(fLocalPath);
    if (QvSucceeded(result))
        return result;
    _Trace(QvStringEx("Loading config file from resource: ") << defaultListPath << "\n", 1);
    result = LoadXML(defaultListPath);
    if (QvFailed(result))
        _Trace("Embedded XML Load failed!\n", 2);
    return result;
}

void QvTndrReleaseDB::ResetDB()
{
    std::lock_guard<std::mutex> hold(fDataLock);
    // Also drops the element tree, so HasList answers false until a load succeeds. The
    // process-wide list of supported models in QvTndrDevice is not touched.
    fData = ListData();
}

bool QvTndrReleaseDB::HasList()
{
    std::lock_guard<std::mutex> hold(fDataLock);
    return fData.root != nullptr;
}

std::vector<QvTndrReleaseDB::SOFTWARE> QvTndrReleaseDB::GetSoftware()
{
    std::lock_guard<std::mutex> hold(fDataLock);
    // Returns a copy made under the lock, so the caller can go on using it while an update swaps
    // the list.
    return fData.software;
}

u32 QvTndrReleaseDB::GetReleasesSince(u32 date, std::vector<u32>& releaseIds, std::vector<u32>& deviceIds)
{
    std::lock_guard<std::mutex> hold(fDataLock);
    u32 found = 0;
    for (const SOFTWARE& software : fData.software)
        for (const RELEASE& release : software.releases) {
            // Strictly later: with date 100, a release of date 100 is skipped and one of 120
            // counts. Passing the answer of GetMostRecentReleaseDate therefore finds nothing until
            // a newer release is loaded.
            if (release.date <= date)
                continue;
            ++found;
            // Both vectors are appended to, not cleared. Release ids go in as they come, while a
            // device id is added only if the vector, including what the caller put there, lacks
            // it.
            releaseIds.push_back(release.id);
            for (u32 id : release.hardware)
                if (std::find(deviceIds.begin(), deviceIds.end(), id) == deviceIds.end())
                    deviceIds.push_back(id);
        }
    return found;
}

u32 QvTndrReleaseDB::GetMostRecentReleaseDate()
{
    std::lock_guard<std::mutex> hold(fDataLock);
    // Stays 0 when no list is loaded or no release has a date.
    u32 newest = 0;
    for (const SOFTWARE& software : fData.software)
        for (const RELEASE& release : software.releases)
            newest = std::max(newest, release.date);
    return newest;
}

bool QvTndrReleaseDB::ValidateOSID(u32 id, bool allowGeneric) const
{
    const bool ownIsNamed = fOSID >= codes::kFirstNamedMacOSX && fOSID <= codes::kLastNamedMacOSX;
    // The generic id is accepted only on request, and only when this computer's own id lies in the
    // named range.
    return id == fOSID || (allowGeneric && id == codes::kGenericMacOSX && ownIsNamed);
}

QvResult QvTndrReleaseDB::LoadXML(const QvStringEx& path)
{
    QvFile file(path);
    QvResult result = file.Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    i64 size = 0;
    result = file.GetSize(size);
    // The size is checked before parsing, so an oversized file is refused without building a tree
    // from it. A file of exactly kLargestListBytes still passes.
    if (QvFailed(result) || size > kLargestListBytes) {
        static_cast<void>(file.Close());  // read-only: nothing to lose
        return QvFailed(result) ? result : kQvReleaseErrTooLarge;
    }
    QvReleaseListFactory factory;
    QvXMLObject* parsed = nullptr;
    result = QvXMLParser::ParseStream(&file, &factory, parsed, true, true);
    static_cast<void>(file.Close());  // read-only: nothing to lose
    if (QvFailed(result))
        return result;
    ListData data;
    data.root.reset(static_cast<QvReleaseListElement*>(parsed));  // the factory made every element
    // From the opening of the file down to this test, each failure returns before fData is
    // touched, so the previous list stays in use.
    if (std::strcmp(data.root->GetType(), kRootName) != 0)
        return kQvReleaseErrBadRoot;
    // The new list is built without the data lock, so readers are held up only for the swap.
    BuildSoftware(*data.root, data);
    BuildSupported(*data.root, data);
    std::lock_guard<std::mutex> hold(fDataLock);
    // After the swap, data holds the old list. It was declared before the lock guard and so is
    // destroyed after the lock is released, which keeps the freeing of a whole tree out of the
    // locked part.
    std::swap(fData, data);
    // Done while fDataLock is held, so that two loads can't leave the models of one beside the
    // releases of the other. The model list has its own lock, which is thus taken inside this one.
    QvTndrDevice::ReplaceSupportedDevices(fData.supported);
    return result;
}

bool QvTndrReleaseDB::MatchesOS(const QvReleaseListElement& list, QvReleaseTag entryTag) const
{
    // Each element's id is read once: the counts decide, then any match.
    bool own = false;
    u32 generic = 0, named = 0;
    ForEachChild(&list, entryTag, [&](const QvReleaseListElement& os) {
        const u32 id = os.GetDerived();
        own = own || id == fOSID;
        generic += id == codes::kGenericMacOSX ? 1 : 0;
        named += (id > codes::kGenericMacOSX && id <= codes::kLastNamedMacOSX) ? 1 : 0;
    });
    // A lone generic list stands for every named release.
    const bool loneGeneric = generic > 0 && generic + named == 1;
    const bool ownIsNamed = fOSID >= codes::kFirstNamedMacOSX && fOSID <= codes::kLastNamedMacOSX;
    return own || (generic > 0 && ownIsNamed && loneGeneric);
}

void QvTndrReleaseDB::BuildSupported(const QvReleaseListElement& root, ListData& data) const
{
    const auto& local = QvTndrDevice::LocalSupportedDevices();
    ForEachChild(FirstChild(&root, QvReleaseTag::kHardwareDefList), QvReleaseTag::kHardwareDef,
                 [&](QvReleaseListElement& definition) {
                     const QvReleaseListElement* osList = FirstChild(&definition, QvReleaseTag::kHwOsList);
                     // A model without a system list is taken as fitting any system, unlike a
                     // release, which BuildSoftware refuses when it has none.
                     if (osList != nullptr && !MatchesOS(*osList, QvReleaseTag::kHwOs))
                         return;
                     const u32 id = HexAttribute(definition, "midi_id");
                     // An id must be non-zero, be in the built-in table and not be in the list
                     // yet; the first definition of an id fixes its place.
                     if (id != 0 && std::find(local.begin(), local.end(), id) != local.end() &&
                         std::find(data.supported.begin(), data.supported.end(), id) == data.supported.end())
                         data.supported.push_back(id);
                 });
    // With no fitting model, this single id stands in, so the supported list handed on by LoadXML
    // is never empty.
    if (data.supported.empty())
        data.supported.push_back(0x30002);
}

void QvTndrReleaseDB::BuildSoftware(const QvReleaseListElement& root, ListData& data) const
{
    const QvReleaseListElement* definitions = FirstChild(&root, QvReleaseTag::kSoftwareDefList);
    if (definitions == nullptr)
        return;
    data.software.reserve(definitions->GetNumChildren());
    // The releases let through, sorted before they are made: the sort then
    // moves the parts' pointers instead of whole releases.
    std::vector<ReleaseParts> accepted;
    ForEachChild(definitions, QvReleaseTag::kSoftwareDef, [&](QvReleaseListElement& definition) {
        // The vector is shared by the definitions to reuse its memory, so it has to be emptied
        // before each one.
        accepted.clear();
        ForEachChild(FirstChild(&definition, QvReleaseTag::kReleaseList), QvReleaseTag::kRelease,
                     [&](QvReleaseListElement& element) {
                         const ReleaseParts parts(element);
                         if (parts.HardwareListCounts() && parts.osList != nullptr &&
                             MatchesOS(*parts.osList, QvReleaseTag::kOs))
                             accepted.push_back(parts);
                     });
        // A definition without a fitting release gets no entry, so each SOFTWARE in the list has
        // at least one release.
        if (accepted.empty())
            return;
        // Highest version first, so the front release is the newest by version. Releases of equal
        // version, including those without one, which count as 0, keep the file's order.
        std::stable_sort(accepted.begin(), accepted.end(),
                         [](const ReleaseParts& a, const ReleaseParts& b) { return a.Version() > b.Version(); });
        // The reference holds until the next emplace_back, which comes only with the next
        // definition.
        SOFTWARE& software = data.software.emplace_back();
        software.name = TextAttribute(definition, "name");
        software.type = definition.GetDerived();
        software.releases.reserve(accepted.size());
        for (const ReleaseParts& parts : accepted)
            software.releases.push_back(MakeRelease(parts));
    });
    // Ascending by type; entries of the same type stay in the file's order.
    std::stable_sort(data.software.begin(), data.software.end(),
                     [](const SOFTWARE& a, const SOFTWARE& b) { return a.type < b.type; });
}

QvStringEx QvTndrReleaseDB::MakeTandrelURL(i32 deviceId, const char* page, u32 value, u32 flag, const char* group)
{
    QvURIQuery query(fDispatchURL);
    const auto number = [](u32 n) { return QvStringEx() << n; };
    query.SetAttr("appid", number(fCore != nullptr ? fCore->GetAppID() : 0));
    // A device id of -1 means no device, and the attribute is left out.
    if (deviceId != -1)
        query.SetAttr("deviceid", QvStringEx() << deviceId);
    if (fCore != nullptr)
        query.SetAttr("usid", fCore->GetAcctMgr().GetUserID());
    const QvStringEx pageName(page);
    query.SetAttr("page", pageName);
    // What value and flag mean depends on the page: a release id and the download mode, a number
    // for "purchase", or a product id and an ESN for "support". A page not named here gets just
    // the common attributes above.
    if (pageName == "releases" || pageName == "defs") {
        query.SetAttr("lang", "en_US");
        query.SetAttr("group", QvStringEx(group));
    } else if (pageName == "download") {
        query.SetAttr("releaseid", number(value));
        query.SetAttr("action", flag != 0 ? "direct" : "browser");
    } else if (pageName == "purchase") {
        query.SetAttr("pbn", number(value));
    } else if (pageName == "support") {
        query.SetAttr("productid", number(value));
        if (flag != 0) {
            char esn[16];
            // The ESN is written in decimal, padded to eight digits: 1234 gives "00001234". The
            // largest u32 has ten digits and still fits the buffer. A flag of 0 means no ESN.
            std::snprintf(esn, sizeof esn, "%08u", flag);
            query.SetAttr("esn", esn);
        }
    }
    return query.GenerateURI();
}

QvResult QvTndrReleaseDB::StartUpdate(const char* group, u32 value)
{
    std::lock_guard<std::mutex> hold(fThreadLock);
    // One update at a time: while one runs, the call answers 1 and leaves its group and value
    // alone.
    if (fRunning.load())
        return 1;
    // A thread can't join itself, so a call made on the download thread needs its own path.
    // JoinEnded has to run before the move, because assigning to a std::thread that is still
    // joinable ends the program.
    if (fThread.get_id() == std::this_thread::get_id()) {
        // A retry from the final event's callback: this thread ends once the
        // callback returns, so it is joined later instead of here.
        JoinEnded();
        fEnded = std::move(fThread);
    } else if (fThread.joinable()) {
        // The earlier thread has cleared fRunning but may still be inside its final event; joining
        // waits for that and frees fThread for the assignment below.
        fThread.join();
    }
    // Written only after the earlier thread has been joined or is the caller itself, so no other
    // download thread is reading them. The new thread sees them because they are set before it
    // starts.
    fGroup = group;
    fValue = value;
    auto download = std::make_shared<Download>();
    download->reader = this;
    fDownload = download;
    // Raised before the thread exists, because the thread clears it at its end; raised afterwards,
    // it could overwrite that and block later updates.
    fRunning = true;
    try {
        fThread = std::thread(&QvTndrReleaseDB::ThreadStart, this, download);
    } catch (const std::system_error&) {
        // No thread will clear the flag in this case, so it is taken back here and a later call
        // can try again.
        fRunning = false;
        fDownload.reset();
        return kQvErrThread;
    }
    return kQvOK;
}

void QvTndrReleaseDB::ThreadStart(std::shared_ptr<Download> download)
{
    QvNetwork* network = fCore->GetNetwork();
    // This result stands, and is reported in the final event, when the core has no network object.
    QvResult final = kQvReleaseErrNoNetwork;
    if (network != nullptr) {
        const QvStringEx url = MakeTandrelURL(-1, "defs", fValue, 0, fGroup);
        _Trace(QvStringEx("Downloading config file: ") << MaskUserId(url) << "\n", 1);
        auto transfer = std::make_unique<QvFileDownload>(network, url, QvStringEx(), true);
        {
            std::lock_guard<std::mutex> hold(download->lock);
            download->transfer = transfer.get();
            // The record holds itself because the callback gets only a raw pointer. This must be
            // in place before Start, since the final callback may come before Start returns.
            download->self = download;
        }
        final = transfer->Start(&Download::Callback, download.get(), 0);
        if (QvFailed(final)) {
            std::lock_guard<std::mutex> hold(download->lock);
            // After a failed start no final callback will release the self-reference, so it is
            // dropped here. The record outlives this step through the download parameter.
            download->self.reset();
            download->transfer = nullptr;
        } else {
            Signal(kQvTC_EventReleaseDownload, kQvTC_Started);
            std::unique_lock<std::mutex> hold(download->lock);
            // The condition is checked under the lock first, so an end that came before this wait
            // isn't missed. The wait stops at the transfer's end, at a cancel from Terminate or
            // after kDownloadWaitMs.
            if (!download->changed.wait_until(hold, QvClock::After(kDownloadWaitMs),
                                              [&] { return download->finished || download->cancelRequested; }))
                QvClock::BookTimedOutWait(kDownloadWaitMs);
            if (!download->finished && download->cancelRequested) {
                // Not under the record's lock: the final notice takes it.
                hold.unlock();
                transfer->CancelDownload();
                hold.lock();
                // Unbounded on purpose: the transfer belongs to this thread and is destroyed on
                // leaving the block, so its final notice must have arrived first.
                download->changed.wait(hold, [&] { return download->finished; });
            }
            if (download->finished) {
                final = download->result;
                // Released before loading, which takes other locks and raises events; the record
                // is no longer needed once the result is copied.
                hold.unlock();
                if (QvSucceeded(final)) {
                    const QvStringEx file = transfer->GetDestination();
                    static_cast<void>(UpdateFromFile(file, true));  // a bad list is traced and changes nothing
                    static_cast<void>(QvFileSystem::GetInstance()->DelFile(file));  // gone when moved
                }
            } else {
                // The late end deletes the transfer and its file by itself.
                download->abandoned = true;
                // Cleared under the lock, so a progress notice either finishes with the reader
                // before this or finds null afterwards.
                download->reader = nullptr;
                // Ownership passes to the final callback, which sees abandoned and deletes the
                // transfer. Without the release it would be destroyed here while still running.
                static_cast<void>(transfer.release());
                final = kQvReleaseErrTimeout;
            }
        }
    }
    // Cleared first, so a retry made on the final event starts.
    fRunning = false;
    // Sent for each outcome, including no network, a failed start, a cancel and a timeout, so a
    // listener can count on one closing event per started thread.
    Signal(kQvTC_EventReleaseDownload, final);
}

void QvTndrReleaseDB::JoinEnded()
{
    if (fEnded.joinable())
        fEnded.join();
}

void QvTndrReleaseDB::Download::Callback(QvFileDownload* transfer, long status, unsigned long done, unsigned long total,
                                         void* context)
{
    auto* download = static_cast<Download*>(context);
    if (status == kBlockStatus) {
        // The lock is held across the signal, so the reader can't be detached between the test and
        // the call. The percentage is whole: 50 of 200 bytes gives 25, and an unknown total of 0
        // gives 0.
        std::lock_guard<std::mutex> hold(download->lock);
        if (download->reader != nullptr)
            download->reader->Signal(kQvTC_EventReleaseDownload, kQvTC_Progress,
                                     total == 0 ? 0 : static_cast<u32>(done * 100 / total));
        return;
    }
    // Declared before the lock, so it is destroyed after it: dropping the last reference while the
    // record's mutex is still held would destroy a locked mutex.
    std::shared_ptr<Download> keep;
    std::unique_lock<std::mutex> hold(download->lock);
    // Moving the self-reference out breaks the cycle that kept the record alive; it can now go
    // when this function returns.
    keep = std::move(download->self);
    download->finished = true;
    download->result = static_cast<QvResult>(status);
    // The download thread sets abandoned only while finished is false, under this same lock, so
    // exactly one side disposes of the transfer. If it is still waiting, it is woken and the
    // transfer is left to it.
    if (!download->abandoned) {
        download->changed.notify_all();
        return;
    }
    hold.unlock();
    // Nobody will load the file of an abandoned download, so a completed one is deleted. The path
    // has to be read before the transfer goes.
    if (status >= 0)
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(transfer->GetDestination()));
    delete transfer;
}

void QvTndrReleaseDB::Terminate()
{
    // The record is copied out first, so the cancel reaches the download thread before the join
    // below; without it the join could last the whole download wait. Flagging a download that has
    // already ended does no harm.
    std::shared_ptr<Download> running;
    {
        std::lock_guard<std::mutex> hold(fThreadLock);
        running = fDownload;
    }
    if (running) {
        std::lock_guard<std::mutex> hold(running->lock);
        running->cancelRequested = true;
        running->changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(fThreadLock);
    // Because of this join, Terminate must not be called on the download thread, for instance from
    // one of its events.
    if (fThread.joinable())
        fThread.join();
    JoinEnded();
    fDownload.reset();
}

QvResult QvTndrReleaseDB::UpdateFromFile(const QvStringEx& path, bool fromServer)
{
    _Trace(fromServer ? "Loading server XML\n" : "Loading local XML\n", 1);
    // The list is loaded before the cache is replaced, so a download that can't be read never
    // displaces a good cached file.
    const QvResult result = LoadXML(path);
    if (QvFailed(result)) {
        // Eight hexadecimal digits and the closing NUL fill the nine bytes exactly.
        char code[9];
        std::snprintf(code, sizeof code, "%08X", static_cast<u32>(result));
        _Trace(QvStringEx("XML Load failed! Error: ") << code << "\n", 2);
        return result;
    }
    // A failure here is only traced: the new list is already in use, and just the next start will
    // read the older cache.
    if (fromServer && QvFailed(ReplaceCache(path)))
        _Trace("Could not replace the cached release list\n", 2);
    Signal(kQvTC_EventReleasesLoaded, 0);
    return result;
}

QvResult QvTndrReleaseDB::ReplaceCache(const QvStringEx& downloaded)
{
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    const QvStringEx folder = fCore->GetDataPath(false);
    if (folder.IsEmpty())
        return kQvFsErrNotFound;
    // Moved beside the cache, then put in its place in one step.
    QvResult result = fileSystem->MvFile(downloaded, folder);
    if (QvFailed(result))
        return result;
    const std::string path(downloaded);
    // Without a "/" rfind answers npos, and adding 1 wraps it to 0, so the whole text is the name.
    // "/tmp/a.xml" gives "a.xml", which is then looked for in the data folder.
    const std::string name = path.substr(path.rfind('/') + 1);
    const QvStringEx moved = QvStringEx(folder) << "/" << name.c_str();
    result = fileSystem->ReplaceFile(moved, fLocalPath);
    // The moved copy is removed when it can't take the cache's place, so failed updates don't pile
    // up files in the data folder.
    if (QvFailed(result))
        static_cast<void>(fileSystem->DelFile(moved));
    return result;
}

void QvTndrReleaseDB::Signal(u32 type, i32 code, u32 param)
{
    // Before Init there is no core, and events are dropped silently.
    if (fCore != nullptr)
        fCore->SignalEvent({type, code, param, nullptr, nullptr});
}
