// The requests the session sends to the server: each one hump, built and
// queued under the session lock on the caller's thread.
#include "IQvFile.h"
#include "QvTolvexNameSanitizer.h"
#include "QvTolvexSystem.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A slice of the wait for the session lock: between slices the request
// looks whether an authentication took the lock meanwhile.
constexpr u32 kRequestLockSliceMs = 200;

using Attribute = QvTolvexRequestAttribute;

// Only the pointer is kept here; Add measures the text with strlen. With present false,
// SendRequest skips the attribute, which is how an optional field stays off the hump.
Attribute Text(const char* tag, const char* text, bool present = true)
{
    return {tag, Attribute::kText, text, 0, present};
}

Attribute Word(const char* tag, u32 value, bool present = true)
{
    return {tag, Attribute::kWord, nullptr, value, present};
}

// Add prints the value, so 1234 becomes the four characters "1234" with no terminator counted.
// Word hands its number to the u32 overload of AddAttribute instead, so the two are not
// interchangeable for a tag.
Attribute Decimal(const char* tag, u32 value, bool present = true)
{
    return {tag, Attribute::kDecimal, nullptr, value, present};
}

// The length rides in the value field, which Word and Decimal use for their number. The bytes are
// borrowed and must stay valid until SendRequest returns.
Attribute Bytes(const char* tag, const u8* data, u32 length)
{
    return {tag, Attribute::kBytes, data, length, true};
}

// Picks the AddAttribute overload by kind. A false return, also given for a kind outside the
// switch, makes SendRequest give up the hump and report kQvErrOutOfMemory.
bool Add(QvTolvexHump& hump, const Attribute& attribute)
{
    const QvTOLVEXTAG tag(attribute.tag);
    switch (attribute.kind) {
    case Attribute::kText: {
        // strlen may not be given null, so null text is replaced by an empty string; the attribute
        // is still added, with length 0.
        const char* text = attribute.bytes != nullptr ? static_cast<const char*>(attribute.bytes) : "";
        return hump.AddAttribute(tag, reinterpret_cast<const u8*>(text), static_cast<u32>(std::strlen(text)));
    }
    case Attribute::kWord:
        return hump.AddAttribute(tag, attribute.value);
    case Attribute::kDecimal: {
        // The largest u32, 4294967295, has ten digits and needs 11 characters with its terminator,
        // so the text is never cut.
        char digits[16];
        const int length = std::snprintf(digits, sizeof digits, "%u", attribute.value);
        return hump.AddAttribute(tag, reinterpret_cast<const u8*>(digits), static_cast<u32>(length));
    }
    case Attribute::kBytes:
        return hump.AddAttribute(tag, static_cast<const u8*>(attribute.bytes), attribute.value);
    }
    return false;
}

bool HasText(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// The locker's path and name cleaned; false when either is empty after.
bool CleanLockerNames(const char* path, const char* name, QvStringEx& cleanPath, QvStringEx& cleanName)
{
    cleanPath = path;
    cleanName = VerifyFixTolvexString(name);
    // The path is cleaned in place and judged by the returned status, the name by what is left of
    // it. On false both outputs may already have changed.
    return QvSucceeded(VerifyFixTolvexPath(cleanPath)) && !cleanName.IsEmpty();
}

}  // namespace

// Waits without limit while no authentication is in progress, but gives up within about one slice
// once there is one, since that may hold the session lock for its whole conversation. On true the
// caller must release the lock.
bool QvTolvexSystem::TakeRequestLock()
{
    while (!AuthInProgress())
        if (sessionLock.TryWaitSem(kRequestLockSliceMs))
            return true;
    return false;
}

// The common path of the requests below. Success only means that the request was written and
// queued; the server's answer comes through the callback on the read thread, possibly before this
// returns.
QvResult QvTolvexSystem::SendRequest(REQTYPE type, const char* system, const char* command,
                                     std::initializer_list<QvTolvexRequestAttribute> attributes, REQUESTCALLBACK callback,
                                     void* context)
{
    if (!TakeRequestLock())
        return kQvTolvexErrAuthInProgress;
    std::unique_ptr<QvTolvexHump> hump(new (std::nothrow) QvTolvexHump(
        appId, appVersion, QvTOLVEXTAG(system), QvTOLVEXTAG(command), tolvexVersion));
    bool built = hump != nullptr;
    // Once built is false the && skips Add, so a null hump is never dereferenced and nothing is
    // added after a failure. Attributes keep the order of the list.
    for (const QvTolvexRequestAttribute& attribute : attributes)
        built = built && (!attribute.present || Add(*hump, attribute));
    QvResult result = kQvErrOutOfMemory;
    if (built) {
        result = QueueRequest(type, callback, context, hump.get());
        if (QvSucceeded(result))
            static_cast<void>(hump.release());  // the session owns it now
    }
    static_cast<void>(sessionLock.ReleaseSem());
    return result;
}

// The type matters beyond the send: when a session shuts down, DiscardRecord still makes a final
// call to a login's callback, while an ordinary dropped request ends without one.
QvResult QvTolvexSystem::TNDRLoginUser(const char* userId, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqLogin, "TNDR", "LOGN", {Text("USID", userId)}, callback, context);
}

QvResult QvTolvexSystem::TNDRLoginUser(const char* userName, const char* password, REQUESTCALLBACK callback,
                                       void* context)
{
    return SendRequest(kReqLogin, "TNDR", "LOGN", {Text("USER", userName), Text("PASS", password)}, callback,
                       context);
}

QvResult QvTolvexSystem::TNDRPing2(const char* userId, u32 esn, const char* serialText, REQUESTCALLBACK callback,
                                   void* context)
{
    // The device is named in one way at most, and a non-zero esn wins. With esn 0 and the text
    // "A17" the hump holds USID and XUSN; with esn 0 and no text, USID alone.
    return SendRequest(kReqPingUser, "TNDR", "PING",
                       {Text("USID", userId), Word("XESN", esn, esn != 0),
                        Text("XUSN", serialText, esn == 0 && HasText(serialText))},
                       callback, context);
}

QvResult QvTolvexSystem::TNDRPing(u32 esn, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqPingDevice, "TNDR", "NOOP", {Word("XESN", esn, esn != 0)}, callback, context);
}

QvResult QvTolvexSystem::SendDriverLog(const char* text, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqDriverLog, "DLOG", "RPRT", {Text("DATA", text)}, callback, context);
}

QvResult QvTolvexSystem::SendErrorLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqCrashLog, "SLOG", "CRSH", {Bytes("DATA", data, length)}, callback, context);
}

QvResult QvTolvexSystem::ReportRIAA(const u8* data, u32 length, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqRIAAReport, "SLOG", "RIAA", {Bytes("DATA", data, length)}, callback, context);
}

QvResult QvTolvexSystem::ReportLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqLockerUpload, "SLOG", "RPRT", {Bytes("DATA", data, length)}, callback, context);
}

QvResult QvTolvexSystem::GetTrackName(const char* albumId, u32 track, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTrackName, "CDFO", "GTTK", {Text("QvID", albumId), Word("TKID", track)}, callback,
                       context);
}

QvResult QvTolvexSystem::GetQuorvelAlbumInfo(const char* albumId, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqAlbumInfo, "CDFO", "GTMD", {Text("QvID", albumId)}, callback, context);
}

QvResult QvTolvexSystem::GetCDDBAlbumInfo(const char* discId, REQUESTCALLBACK callback, void* context)
{
    // Type, system and command are those of GetQuorvelAlbumInfo; only the tag differs. A callback
    // serving both cannot tell them apart by the record's type.
    return SendRequest(kReqAlbumInfo, "CDFO", "GTMD", {Text("CDID", discId)}, callback, context);
}

QvResult QvTolvexSystem::LockerList(const char* path, REQUESTCALLBACK callback, void* context)
{
    QvStringEx clean = path;
    // The path is checked before the session lock is touched, so a bad path fails at once, even
    // while an authentication is in progress.
    if (QvFailed(VerifyFixTolvexPath(clean)))
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerList, "LCKR", "LIST", {Text("PATH", clean)}, callback, context);
}

QvResult QvTolvexSystem::LockerMkDir(const char* path, const char* name, REQUESTCALLBACK callback, void* context)
{
    QvStringEx cleanPath, cleanName;
    if (!CleanLockerNames(path, name, cleanPath, cleanName))
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerMkDir, "LCKR", "MKDR", {Text("PATH", cleanPath), Text("NAME", cleanName)},
                       callback, context);
}

QvResult QvTolvexSystem::LockerDelete(const char* path, const char* name, REQUESTCALLBACK callback, void* context)
{
    QvStringEx cleanPath, cleanName;
    if (!CleanLockerNames(path, name, cleanPath, cleanName))
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerDelete, "LCKR", "DELE", {Text("PATH", cleanPath), Text("NAME", cleanName)},
                       callback, context);
}

QvResult QvTolvexSystem::LockerRename(const char* path, const char* name, const char* newName,
                                      REQUESTCALLBACK callback, void* context)
{
    QvStringEx cleanPath, cleanName;
    const QvStringEx cleanNewName = VerifyFixTolvexString(newName);
    if (!CleanLockerNames(path, name, cleanPath, cleanName) || cleanNewName.IsEmpty())
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerRename, "LCKR", "RENM",
                       {Text("PATH", cleanPath), Text("NAME", cleanName), Text("DEST", cleanNewName)}, callback,
                       context);
}

// Reads the whole stream into memory before SendRequest takes the session lock, so that a slow
// file does not hold up other requests. The content stays allocated until SendRequest has
// returned.
QvResult QvTolvexSystem::LockerUpload(const char* path, const char* name, IQvFile& stream, REQUESTCALLBACK callback,
                                      void* context)
{
    QvStringEx cleanPath, cleanName;
    if (!CleanLockerNames(path, name, cleanPath, cleanName))
        return kQvErrInvalidParameter;
    if (QvFailed(stream.Open(true, 0, false, false)))
        return kQvFileErrRead;
    i64 size = 0;
    std::unique_ptr<u8[]> content;
    // An attribute length is a u32, so 4294967295 bytes is the largest size accepted; a larger or
    // negative size, or a failed GetSize, ends as kQvFileErrRead.
    bool whole = QvSucceeded(stream.GetSize(size)) && size >= 0 && size <= i64(0xFFFFFFFFu);
    // An empty file skips the buffer and the loop and leaves whole true, so it goes to SendRequest
    // with a null pointer and length 0.
    if (whole && size > 0) {
        content.reset(new (std::nothrow) u8[static_cast<size_t>(size)]);
        if (content == nullptr) {
            static_cast<void>(stream.Close());
            return kQvErrOutOfMemory;
        }
        size_t done = 0;
        // A read may return less than asked, so the loop runs until the size is reached or a read
        // gives 0; moved starts at 1 only to allow the first pass. Ten bytes read as 6 and 4 end
        // with done at 10; 6 and then 0 leave it at 6, and the upload is refused.
        for (size_t moved = 1; done < static_cast<size_t>(size) && moved != 0; done += moved)
            moved = stream.Read(content.get() + done, static_cast<size_t>(size) - done);
        whole = done == static_cast<size_t>(size);
    }
    static_cast<void>(stream.Close());
    if (!whole)
        return kQvFileErrRead;
    return SendRequest(kReqLockerUpload, "LCKR", "XFER",
                       {Text("PATH", cleanPath), Text("NAME", cleanName),
                        Bytes("DATA", content.get(), static_cast<u32>(size))},
                       callback, context);
}

QvResult QvTolvexSystem::LockerDownload(const char* path, const char* name, REQUESTCALLBACK callback, void* context)
{
    QvStringEx cleanPath, cleanName;
    if (!CleanLockerNames(path, name, cleanPath, cleanName))
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerDownload, "LCKR", "XFER", {Text("PATH", cleanPath), Text("NAME", cleanName)},
                       callback, context);
}

QvResult QvTolvexSystem::LockerToneCount(const char* path, REQUESTCALLBACK callback, void* context)
{
    QvStringEx clean = path;
    if (QvFailed(VerifyFixTolvexPath(clean)))
        return kQvErrInvalidParameter;
    return SendRequest(kReqLockerToneCount, "LCKR", "GETC", {Text("PATH", clean)}, callback, context);
}

QvResult QvTolvexSystem::GetLatestTesterSoftware(u32 version, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterSoftware, "TSTR", "SOFT", {Decimal("VERS", version)}, callback, context);
}

QvResult QvTolvexSystem::GetLatestTesterFirmware(u32 version, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterFirmware, "TSTR", "FIRM", {Decimal("VERS", version)}, callback, context);
}

QvResult QvTolvexSystem::GetTesterPurchaseOrder(u32 number, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterPurchaseOrder, "TSTR", "SRNG", {Decimal("PONM", number)}, callback, context);
}

QvResult QvTolvexSystem::GetTesterLogCount(REQUESTCALLBACK callback, void* context)
{
    // The empty list skips the attribute loop, and the hump is queued with its system and command
    // alone.
    return SendRequest(kReqTesterLogCount, "TSTR", "LGCT", {}, callback, context);
}

QvResult QvTolvexSystem::AddTesterLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterLogAdd, "TSTR", "LGAD", {Bytes("DATA", data, length)}, callback, context);
}

QvResult QvTolvexSystem::GetTesterLog(const char* serialText, u32 first, u32 last, REQUESTCALLBACK callback,
                                      void* context)
{
    return SendRequest(kReqTesterLogGet, "TSTR", "LGGT",
                       {Text("XUSN", serialText), Decimal("TSBE", first), Decimal("TSFI", last)}, callback, context);
}

QvResult QvTolvexSystem::GetTesterLog(u32 esn, u32 first, u32 last, REQUESTCALLBACK callback, void* context)
{
    // XESN is written as decimal digits here, while TNDRPing and TNDRPing2 write the same tag as a
    // word, so the kind has to be chosen per request and not per tag.
    return SendRequest(kReqTesterLogGet, "TSTR", "LGGT",
                       {Decimal("XESN", esn), Decimal("TSBE", first), Decimal("TSFI", last)}, callback, context);
}

QvResult QvTolvexSystem::GetTesterLogStats(REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterLogStats, "TSTR", "STAT", {}, callback, context);
}

QvResult QvTolvexSystem::GetTesterUnit(u32 esn, u32 stamp, REQUESTCALLBACK callback, void* context)
{
    // A zero stamp counts as none given: TSTP is left off the hump rather than sent as "0".
    return SendRequest(kReqTesterUnitGet, "TSTR", "UTGT", {Decimal("XESN", esn), Decimal("TSTP", stamp, stamp != 0)},
                       callback, context);
}

QvResult QvTolvexSystem::SetTesterUnit(const u8* data, u32 length, REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterUnitSet, "TSTR", "UTST", {Bytes("DATA", data, length)}, callback, context);
}

QvResult QvTolvexSystem::VerifyTesterUnit(u32 esn, REQUESTCALLBACK callback, void* context)
{
    // The esn is added even when it is 0, unlike in TNDRPing, where 0 leaves the tag out.
    return SendRequest(kReqTesterVerify, "TSTR", "VRFY", {Decimal("XESN", esn)}, callback, context);
}

QvResult QvTolvexSystem::DoTesterLink(REQUESTCALLBACK callback, void* context)
{
    return SendRequest(kReqTesterLink, "TSTR", "LINK", {}, callback, context);
}
