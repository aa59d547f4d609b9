// QvTolvexSystem: one client session with the maker's Tolvex server. It owns
// one Tolvex client opened through the network object, a FIFO queue of
// outstanding requests (each a hump chain written at once as one POST and
// matched to the answers in order) and a message thread for retries and
// re-authentication. The application creates it and queues requests from any
// thread; every request ends with exactly one final call of its callback,
// made on the client's socket read thread (or on the message thread when a
// retry cannot be made). The firmware engine binds its listener and device.
#pragma once

#include "QvExpandingBuffer.h"
#include "QvSemaphore.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvThreadMsgQueue.h"
#include "QvTolvexFirmwareLog.h"
#include "QvTolvexCodes.h"
#include "QvTolvexHump.h"
#include "QvVersion.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <span>
#include <stdexcept>

class IQvFile;
class IQvNetClient;
class QvNetwork;

// What the session tells the application; the firmware engine binds it.
// Called on the socket read thread unless said otherwise, never while the
// session holds its queue lock.
class IQvTolvexClientApp {
public:
    virtual ~IQvTolvexClientApp() = default;
    // About every 250 ms while a caller waits (on the waiting thread).
    virtual void TolvexWaiting() = 0;
    // On the starting caller's thread.
    virtual void TolvexAuthenticationStarted() = 0;
    virtual void TolvexAuthenticationCompleted(QvResult result, const char* text) = 0;
    virtual void TolvexFirmwareAccessRequest(u32 operation, const char* notice) = 0;
    virtual void TolvexFirmwareAccessDone(QvResult result) = 0;
    virtual void TolvexMessageBox(const char* text) = 0;
    virtual void TolvexCommandRequest(u32 kind, u32 flags, const char* operand, const char* buttonLabel,
                                      const char* text) = 0;
    virtual void TolvexSetPingWait(u32 value) = 0;
};

// The bound device, as the session reaches it.
class IQvTolvexClientStelkoHW {
public:
    // (bytes just done, two further counts, context)
    using ProgressCallback = void (*)(u32 bytes, u32 count1, u32 count2, void* context);

    virtual ~IQvTolvexClientStelkoHW() = default;
    virtual void TolvexCloseHW() = 0;
    virtual QvVersion TolvexGetHWVersion() = 0;
    // 0 when unknown.
    virtual u32 TolvexGetHWESN() = 0;
    virtual bool TolvexHWHasValidESN() = 0;
    virtual bool TolvexIsHWPresent() = 0;
    virtual bool TolvexLockHW(u32 ms) = 0;
    virtual void TolvexUnlockHW() = 0;
    virtual bool TolvexIsHWLocked() = 0;
    virtual QvResult TolvexWriteFirmware(u32 address, const u8* data, u32 length, u32& written,
                                         ProgressCallback progress, void* context) = 0;
    virtual QvResult TolvexWriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& written,
                                                  ProgressCallback progress, void* context) = 0;
    virtual QvResult TolvexReadFirmware(u32 address, u8* buffer, u32 length, u32& read,
                                        ProgressCallback progress, void* context) = 0;
};

// One attribute of a request the session builds, in its encoding; one that
// is not present is left out.
struct QvTolvexRequestAttribute {
    enum Kind : u8 {
        kText,     // the text's bytes without NUL
        kWord,     // four bytes, little-endian
        kDecimal,  // the value as decimal text
        kBytes,    // a block as it is
    };
    const char* tag;
    Kind kind;
    const void* bytes;  // kText: a NUL-ended text (null: empty); kBytes: the block
    u32 value;          // kWord and kDecimal: the value; kBytes: the block's length
    bool present = true;
};

// Thrown by the constructor when its locks cannot be made; code is
// kQvErrOutOfMemory. The programs treat it as a failed Initialize.
class QvTolvexSystemError : public std::runtime_error {
public:
    QvTolvexSystemError() : std::runtime_error("Tolvex session locks could not be created") {}
    QvResult Code() const { return kQvErrOutOfMemory; }
};

class QvTolvexSystem {
public:
    enum REQTYPE : u32 {
        kReqAuthenticate = 0,
        kReqFirmwareUpdate = 1,
        kReqFirmwareQuery = 35,
        kReqServerFirmwareAccess = 36,
        kReqFirmwareAccessFailed = 37,
        kReqLogin = 40,
        kReqPingUser = 44,
        kReqNone = 45,
    };
    // The callback's result while the device is read or written for the
    // request; any other value is final and comes once.
    static constexpr i32 kProgress = 2;

    struct TOLVEXREQUEST;
    using REQUESTCALLBACK = void (*)(i32 result, TOLVEXREQUEST* request, void* context);

    // One outstanding request; the session owns it from queuing until the
    // call of its final result returns.
    struct TOLVEXREQUEST {
        TOLVEXREQUEST* successor = nullptr;  // continues this request after sent-back answers
        REQTYPE type = kReqNone;
        REQUESTCALLBACK callback = nullptr;
        void* context = nullptr;
        QvTolvexHump* humps = nullptr;  // owned chain
        QvResult firstError = kQvOK;
        u8 cookieReceived = 0;
        u8 authenticationReported = 0;
        u8 resentAfterAuthentication = 0;
        QvResult result = kQvOK;
        u32 bytesDone = 0;
        u32 bytesExpected = 0;
        u32 value1 = 0;
        u32 value2 = 0;
        QvStringEx string1, string2, string3, string4;
        QvExpandingBuffer buffer1{256, QvExpandingBuffer::kExpandDouble};
        QvExpandingBuffer buffer2{256, QvExpandingBuffer::kExpandDouble};
        QvExpandingBuffer buffer3{256, QvExpandingBuffer::kExpandDouble};
        u32 packetNumber = 0;
        u8 retried = 0;
        QvTolvexSystem* session = nullptr;
        TOLVEXREQUEST* next = nullptr;
    };

    // Throws QvTolvexSystemError when a lock cannot be made.
    QvTolvexSystem(QvNetwork* network, const char* appId, u32 appVersion, u32 tolvexVersion, u32 timeoutSeconds);
    // Runs UnInitialize.
    virtual ~QvTolvexSystem();
    QvTolvexSystem(const QvTolvexSystem&) = delete;
    QvTolvexSystem& operator=(const QvTolvexSystem&) = delete;

    // Starts the message thread and opens the client for the URL; connects
    // with the first request.
    [[nodiscard]] QvResult Initialize(const QvStringEx& url);
    // Frees the client and every queued request without calling back, and
    // stops the message thread. Answers 0.
    QvResult UnInitialize();
    // Writes the chain and queues the request; on success the session owns
    // the humps, on failure the caller still does.
    [[nodiscard]] QvResult QueueRequest(REQTYPE type, REQUESTCALLBACK callback, void* context, QvTolvexHump* humps);

    bool IsConnected() const { return connected.load(); }
    QvStringEx GetServerUrl() const;
    bool AuthInProgress();
    void DropReadResponses();

    // Queues AUTH BEGN for the bound device (ESN as BARC, firmware version
    // text as FWVR, SRVS = 1 with serverSide); with deviceFlavour the packet
    // carries app id "CWTI" and app version 10.
    [[nodiscard]] QvResult InternalAuthenticate(REQUESTCALLBACK callback, void* context, bool deviceFlavour,
                                                bool serverSide);
    // True when there is a network object without a session cookie.
    bool NeedsAuth();
    void ClearSessionId();

    // Runs the server command of a hump; 0 for an unknown one.
    [[nodiscard]] QvResult ProcessHump(QvTolvexHump* hump);
    // The device bytes a hump will move (for progress).
    u32 EstimateHumpTime(const QvTolvexHump* hump);
    // The rows ProcessHump tries, in order (QvTolvexCommands.*).
    using CommandHandler = QvResult (QvTolvexSystem::*)(const QvTolvexHump& hump);
    struct TOLVEXCOMMAND;
    static std::span<const TOLVEXCOMMAND> CommandTable();

    // ---- Requests to the server (QvTolvexRequests.cc) ----
    // Each builds one hump and queues it, answering at once:
    // kQvTolvexErrAuthInProgress while an authentication or a
    // re-authentication runs, kQvErrOutOfMemory when the hump cannot be
    // made, else what QueueRequest answers. The answer's data reaches the
    // callback (which may be null) in the record's strings, buffers and
    // values. No argument is ever traced.
    static constexpr REQTYPE kReqTesterSoftware = REQTYPE(3);
    static constexpr REQTYPE kReqTesterFirmware = REQTYPE(4);
    static constexpr REQTYPE kReqTesterPurchaseOrder = REQTYPE(5);
    static constexpr REQTYPE kReqTesterLogCount = REQTYPE(6);
    static constexpr REQTYPE kReqTesterLogAdd = REQTYPE(7);
    static constexpr REQTYPE kReqTesterLogGet = REQTYPE(8);
    static constexpr REQTYPE kReqTesterLogStats = REQTYPE(9);
    static constexpr REQTYPE kReqTesterUnitGet = REQTYPE(10);
    static constexpr REQTYPE kReqTesterUnitSet = REQTYPE(11);
    static constexpr REQTYPE kReqTesterVerify = REQTYPE(13);
    static constexpr REQTYPE kReqTesterLink = REQTYPE(14);
    static constexpr REQTYPE kReqLockerList = REQTYPE(15);
    static constexpr REQTYPE kReqLockerMkDir = REQTYPE(16);
    static constexpr REQTYPE kReqLockerDelete = REQTYPE(17);
    static constexpr REQTYPE kReqLockerRename = REQTYPE(18);
    static constexpr REQTYPE kReqLockerUpload = REQTYPE(19);  // also the log report
    static constexpr REQTYPE kReqLockerDownload = REQTYPE(20);
    static constexpr REQTYPE kReqLockerToneCount = REQTYPE(21);
    static constexpr REQTYPE kReqAlbumInfo = REQTYPE(22);
    static constexpr REQTYPE kReqTrackName = REQTYPE(23);
    static constexpr REQTYPE kReqRIAAReport = REQTYPE(25);
    static constexpr REQTYPE kReqDriverLog = REQTYPE(26);
    static constexpr REQTYPE kReqCrashLog = REQTYPE(27);
    static constexpr REQTYPE kReqPingDevice = REQTYPE(31);

    // TNDR LOGN: a remembered server user id, or a user name and password
    // (their UTF-8 bytes). The answer: string 1 the server user id, string 2
    // the MGCK text, buffer 1 the group names, each ending in a NUL, then one
    // more NUL.
    [[nodiscard]] QvResult TNDRLoginUser(const char* userId, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult TNDRLoginUser(const char* userName, const char* password, REQUESTCALLBACK callback,
                                         void* context);
    // TNDR PING with the user id and the ESN, or the serial text when the
    // ESN is 0 (neither when both are missing). The server's WAIT reaches
    // the listener's TolvexSetPingWait.
    [[nodiscard]] QvResult TNDRPing2(const char* userId, u32 esn, const char* serialText, REQUESTCALLBACK callback,
                                     void* context);
    // TNDR NOOP, with the ESN when it is not 0.
    [[nodiscard]] QvResult TNDRPing(u32 esn, REQUESTCALLBACK callback, void* context);

    [[nodiscard]] QvResult SendDriverLog(const char* text, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult SendErrorLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult ReportRIAA(const u8* data, u32 length, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult ReportLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context);

    [[nodiscard]] QvResult GetTrackName(const char* albumId, u32 track, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetQuorvelAlbumInfo(const char* albumId, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetCDDBAlbumInfo(const char* discId, REQUESTCALLBACK callback, void* context);

    // The locker's paths and names are cleaned first (VerifyFixTolvexString);
    // one that is empty after cleaning answers kQvErrInvalidParameter and
    // nothing is sent.
    [[nodiscard]] QvResult LockerList(const char* path, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult LockerMkDir(const char* path, const char* name, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult LockerDelete(const char* path, const char* name, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult LockerRename(const char* path, const char* name, const char* newName,
                                        REQUESTCALLBACK callback, void* context);
    // Sends the stream's whole content, read here (it is opened and closed
    // again); a short read answers kQvFileErrRead and nothing is sent.
    [[nodiscard]] QvResult LockerUpload(const char* path, const char* name, IQvFile& stream, REQUESTCALLBACK callback,
                                        void* context);
    [[nodiscard]] QvResult LockerDownload(const char* path, const char* name, REQUESTCALLBACK callback,
                                          void* context);
    [[nodiscard]] QvResult LockerToneCount(const char* path, REQUESTCALLBACK callback, void* context);

    [[nodiscard]] QvResult GetLatestTesterSoftware(u32 version, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetLatestTesterFirmware(u32 version, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetTesterPurchaseOrder(u32 number, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetTesterLogCount(REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult AddTesterLog(const u8* data, u32 length, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetTesterLog(const char* serialText, u32 first, u32 last, REQUESTCALLBACK callback,
                                        void* context);
    [[nodiscard]] QvResult GetTesterLog(u32 esn, u32 first, u32 last, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult GetTesterLogStats(REQUESTCALLBACK callback, void* context);
    // The stamp is sent when it is not 0.
    [[nodiscard]] QvResult GetTesterUnit(u32 esn, u32 stamp, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult SetTesterUnit(const u8* data, u32 length, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult VerifyTesterUnit(u32 esn, REQUESTCALLBACK callback, void* context);
    [[nodiscard]] QvResult DoTesterLink(REQUESTCALLBACK callback, void* context);

    // ---- Lists of NUL-ended names in a buffer, ended by one more NUL ----
    // The entries before the list's end or the buffer's (0 for null or empty).
    static u32 GetNumberASCIIZEntries(QvExpandingBuffer* buffer);
    // Entry index, counted from 0; empty when there are fewer.
    static QvStringEx GetEntry(QvExpandingBuffer* buffer, u32 index);

    // For a system and command with no handler of its own: traces the pair
    // and answers the hump's mapped result byte.
    QvResult NoopTolvexFunc(const QvTolvexHump& hump);

    void SetClientApp(IQvTolvexClientApp* app) { listener.store(app); }
    IQvTolvexClientApp* GetClientApp() const { return listener.load(); }
    void SetHWClient(IQvTolvexClientStelkoHW* device) { hardware.store(device); }
    IQvTolvexClientStelkoHW* GetHWClient() const { return hardware.load(); }
    // The bound device's id; kNoDevice when none.
    static constexpr u32 kNoDevice = 0xFFFFFFFF;
    void SetDeviceWord(u32 word) { deviceWord.store(word); }
    u32 GetDeviceWord() const { return deviceWord.load(); }
    u32 GetTimeout() const { return timeoutSeconds; }

    // ---- Authentication against the bound device (QvTolvexAuth.cc) ----
    // Locks the device, tells the listener and queues AUTH BEGN on the
    // caller's thread; the conversation runs on the read thread and ends in
    // AuthTolvexCallback, which unlocks the device and fires the done event.
    [[nodiscard]] QvResult StartAuthentication(bool deviceFlavour, bool serverSide);
    // Takes the session lock, held until the authentication request ends,
    // and queues AUTH BEGN.
    [[nodiscard]] QvResult Authenticate(REQUESTCALLBACK callback, void* context, bool deviceFlavour,
                                        bool serverSide);
    // Waits for the authentication to end (250 ms slices, the listener's
    // TolvexWaiting between them) and answers its result. pump is unused.
    QvResult WaitAuthenticationComplete(bool pump);
    static void AuthTolvexCallback(i32 result, TOLVEXREQUEST* request, void* context);
    // The device's firmware version as AUTH BEGN and FIRM GETL carry it:
    // the default text form, a letter a..f right after the minor digits
    // upper-cased ("2.10B", "2.10.3"); empty for version 0.
    static QvStringEx DeviceVersionText(QvVersion version);

    // ---- Server firmware access (QvTolvexFirmware.cc) ----
    // (percent, context), on the socket read thread.
    using FirmwareAccessProgress = void (*)(u32 percent, void* context);
    // Waits (ms < 0: for ever) for the server's FIRM SKRU since the last
    // firmware query and hands out its operation and notice.
    [[nodiscard]] QvResult WaitForServerFirmwareAccessRequest(i32 ms, u32& operation, QvStringEx& notice);
    // Locks the device and answers FIRM SKRU "ack"; the server then reads
    // and writes the device through this session.
    [[nodiscard]] QvResult AllowServerFirmwareAccess(FirmwareAccessProgress progress, void* context);
    // Waits for the access to end and reports a device failure with FIRM
    // SKRD; answers that failure (kQvTolvexErrDeviceRead,
    // kQvTolvexErrDeviceWrite) when there was one, else the access result.
    // pump is unused.
    QvResult WaitServerFirmwareAccess(bool pump);
    static void FirmAccessTolvexCallback(i32 result, TOLVEXREQUEST* request, void* context);
    // The device's progress: context is the request being answered.
    static void TolvexFirmwareRWCallback(u32 bytes, u32 count1, u32 count2, void* context);

    // ---- Firmware requests (QvTolvexFirmware.cc) ----
    struct FirmwareUpdateFlags {
        bool deviceFlavour = false;  // humps with app id "CWTI" and app version 10
        bool log = false;            // keep a firmware log at the given path
        bool writesDisabled = false;  // log the server's writes without making them
        bool logData = false;        // the log also holds the bytes moved
    };
    // TNDR GTFW (type 35) with the version as four characters ("2100"). Once
    // it is queued, WaitForServerFirmwareAccessRequest waits for the server's
    // next request; a refused query leaves the stored request as it was.
    [[nodiscard]] QvResult TNDRUpdateFirmware(QvVersion version, REQUESTCALLBACK callback, void* context);
    // FIRM GETL (type 1) for the bound device's ESN and firmware version.
    [[nodiscard]] QvResult UpdateFirmware(const FirmwareUpdateFlags& flags, const QvStringEx& logPath,
                                          REQUESTCALLBACK callback, void* context);
    // FIRM GETV (type 1) for the bound device's ESN and the given version text.
    [[nodiscard]] QvResult UpdateFirmwareByVer(const QvStringEx& version, const FirmwareUpdateFlags& flags,
                                               const QvStringEx& logPath, REQUESTCALLBACK callback, void* context);
    // The version as TNDR GTFW carries it: three digits and the build
    // (0-9, a-z) or else the letter or else '0'.
    static QvStringEx FirmwareQueryVersionText(QvVersion version);

    // The client callback; context is the session.
    [[nodiscard]] static i32 TolvexCallback(i32 event, IQvNetClient* client, void* context, u8* data, u32 length);

protected:
    // Every client event, on the socket read thread; the answer goes back.
    [[nodiscard]] virtual i32 OnResponse(i32 event, IQvNetClient* client, u8* data, u32 length);

private:
    enum : u32 {
        kMsgRetry = 3,          // (error, record): re-send, re-authenticating first for server refusals
        kMsgResendAfterAuth = 4,  // (0, record): the re-authentication ended; send once more
    };

    // The header of humps in the device flavour, how long the device lock
    // is waited for, and the slice of the waits that keep the caller's
    // window alive.
    static constexpr u32 kDeviceAppVersion = 10;
    static constexpr u32 kDeviceTolvexVersion = 3;
    static constexpr u32 kDeviceLockMs = 5000;
    static constexpr u32 kWaitSliceMs = 250;

    // ---- The server command table (QvTolvexCommands.*) ----
    // The hump's result byte as a result code.
    static QvResult MappedResult(const QvTolvexHump& hump);

    // ---- Handlers of authentication and firmware access ----
    QvResult AuthBeginFunc(const QvTolvexHump& hump);
    QvResult AuthFinishFunc(const QvTolvexHump& hump);
    QvResult AuthReadResponseFunc(const QvTolvexHump& hump);
    QvResult FirmReadFunc(const QvTolvexHump& hump);
    QvResult FirmWriteFunc(const QvTolvexHump& hump);
    QvResult FirmWriteVFunc(const QvTolvexHump& hump);
    QvResult WaitFunc(const QvTolvexHump& hump);
    QvResult FirmGetLatestFunc(const QvTolvexHump& hump);
    QvResult FirmAccessReqFunc(const QvTolvexHump& hump);
    QvResult FirmAccessDoneFunc(const QvTolvexHump& hump);
    QvResult GetFirmwareFunc(const QvTolvexHump& hump);
    // The device write of WRTE and WRTV.
    QvResult WriteDevice(const QvTolvexHump& hump, bool verify);
    // Appends an AUTH RRSP to the answer chain; null when memory runs out.
    QvTolvexHump* AppendReadResponse(const QvTolvexHump& received);
    // The head request, read on the socket read thread, which alone takes
    // heads off the queue while it delivers.
    TOLVEXREQUEST* Head();
    // Ends a started authentication or firmware access (any thread).
    void EndAuthentication(QvResult result, TOLVEXREQUEST* request);
    void EndFirmwareAccess(QvResult result);
    // Takes the session lock and queues a built hump (the firmware requests).
    [[nodiscard]] QvResult QueueFirmwareRequest(REQTYPE type, QvTolvexHump* hump, REQUESTCALLBACK callback,
                                                void* context);
    [[nodiscard]] QvResult QueueFirmwareUpdate(bool byVersion, const QvStringEx& version,
                                               const FirmwareUpdateFlags& flags, const QvStringEx& logPath,
                                               REQUESTCALLBACK callback, void* context);
    bool InitAccessEvents();
    // A firmware update query that ends (not one continued) ends its log.
    void NoteFirmwareUpdateEnd(const TOLVEXREQUEST* record, QvResult result);

    static void MessageHandler(void* context, u32 message, void* param1, void* param2);
    static void DropMessage(void* context, u32 message, void* param1, void* param2);
    static void ReAuthCallback(i32 result, TOLVEXREQUEST* authentication, void* context);

    void ErrorMsgHandler(QvResult error, TOLVEXREQUEST* record);
    // Takes the session lock and re-sends (message thread).
    void ResendAfterAuthentication(TOLVEXREQUEST* record);
    // Writes the record again; a re-send that cannot be made ends it with
    // its first error.
    void ReQueueRequest(TOLVEXREQUEST* record);
    // Under the queue lock: makes sure a connection is under way.
    [[nodiscard]] QvResult BeginConnect();
    // Before the queue lock, off the read thread: closes a dropped connection.
    void CloseDroppedConnection();
    // Under the queue lock: writes the record's humps and appends it.
    [[nodiscard]] QvResult WriteAndAppend(TOLVEXREQUEST* record);
    [[nodiscard]] QvResult HandleReadResponses();
    void ResponseComplete(QvResult result);
    void ResponseError(QvResult error);
    // Every queued request, in order, takes the path of error.
    void FailQueued(QvResult error);
    // The retry rules for one record off the queue.
    void HandleFailure(TOLVEXREQUEST* record, QvResult error);
    void PostRetry(u32 message, QvResult error, TOLVEXREQUEST* record);
    // Calls back with the final result and frees the record.
    void EndRequest(TOLVEXREQUEST* record, QvResult result);
    TOLVEXREQUEST* TakeHead();
    // The whole queue, oldest first, taken out under the queue lock.
    TOLVEXREQUEST* TakeQueue();
    // At the tail; under the queue lock.
    void Append(TOLVEXREQUEST* record);
    void ReleaseSessionLockOfAuthentication();
    static void FreeRecord(TOLVEXREQUEST* record);
    // Frees a record that leaves without its callback, with what it carries.
    static void DiscardRecord(TOLVEXREQUEST* record);
    bool OnReadThread() const;

    // ---- Building and queuing the requests (QvTolvexRequests.cc) ----
    [[nodiscard]] QvResult SendRequest(REQTYPE type, const char* system, const char* command,
                                       std::initializer_list<QvTolvexRequestAttribute> attributes,
                                       REQUESTCALLBACK callback, void* context);
    // The session lock for building and queuing a request; false, nothing
    // taken, while an authentication or re-authentication runs.
    [[nodiscard]] bool TakeRequestLock();

    // ---- Handlers of messages, logins, pings, testers, lockers, CD
    // information and logs (QvTolvexCommandHandlers.cc) ----
    QvResult AppMsgBoxFunc(const QvTolvexHump& hump);
    QvResult TesterFirmwareFunc(const QvTolvexHump& hump);
    QvResult TesterSoftwareFunc(const QvTolvexHump& hump);
    QvResult TesterLogCountFunc(const QvTolvexHump& hump);
    QvResult TesterLogAddFunc(const QvTolvexHump& hump);
    QvResult TesterLogGetFunc(const QvTolvexHump& hump);
    QvResult TesterLogStatsFunc(const QvTolvexHump& hump);
    QvResult TesterUnitGetFunc(const QvTolvexHump& hump);
    QvResult TesterUnitSetFunc(const QvTolvexHump& hump);
    QvResult TesterPurchOrderFunc(const QvTolvexHump& hump);
    QvResult TesterVerifyUnitFunc(const QvTolvexHump& hump);
    QvResult LockerListFunc(const QvTolvexHump& hump);
    QvResult LockerMkDirFunc(const QvTolvexHump& hump);
    QvResult LockerDelFunc(const QvTolvexHump& hump);
    QvResult LockerRenameFunc(const QvTolvexHump& hump);
    QvResult LockerXferFunc(const QvTolvexHump& hump);
    QvResult LockerToneCountFunc(const QvTolvexHump& hump);
    QvResult CDInfoAlbumFunc(const QvTolvexHump& hump);
    QvResult CDInfoTrackFunc(const QvTolvexHump& hump);
    QvResult CDMultiAlbumFunc(const QvTolvexHump& hump);
    QvResult DriverLogFunc(const QvTolvexHump& hump);
    QvResult ErrorLogFunc(const QvTolvexHump& hump);
    QvResult RIAALogFunc(const QvTolvexHump& hump);
    QvResult TandrelDoFunction(const QvTolvexHump& hump);
    QvResult NOOPFunc(const QvTolvexHump& hump);
    QvResult UserLoginFunc(const QvTolvexHump& hump);
    QvResult PINGFunc(const QvTolvexHump& hump);

    QvSemaphore sessionLock;
    QvThreadMsgQueue messageThread;
    std::atomic<bool> reconnect{false};
    std::atomic<bool> connected{false};
    QvSemaphore queueLock;
    TOLVEXREQUEST* queue = nullptr;  // guarded by queueLock
    std::atomic<IQvNetClient*> client{nullptr};
    QvNetwork* network;
    std::atomic<IQvTolvexClientApp*> listener{nullptr};
    std::atomic<IQvTolvexClientStelkoHW*> hardware{nullptr};
    std::atomic<u32> deviceWord{kNoDevice};
    QvStringEx serverUrl;
    QvTOLVEXTAG appId;
    u32 appVersion;
    u32 tolvexVersion;
    u32 packetCounter = 0;                 // guarded by queueLock
    QvTolvexHump* answerChain = nullptr;   // read thread
    QvTolvexHump* answerTail = nullptr;    // read thread; the last of answerChain while it is set
    std::atomic<bool> deviceFlavour{false};
    std::atomic<bool> deviceLockedForRetry{false};
    QvSemaphore authenticationLock;
    std::atomic<QvResult> authenticationResult{kQvTolvexErrNoResult};
    // Set while the session lock is held for an authentication, which
    // releases it when it ends.
    std::atomic<bool> sessionLockHeldByAuthentication{false};
    // Set from the moment a re-authentication of the retry path is decided
    // until it ends: requests are refused meanwhile, as during any other
    // authentication, instead of waiting for the session lock it holds.
    std::atomic<bool> reauthenticating{false};
    std::atomic<u64> activityMs{0};
    u32 timeoutSeconds;
    std::atomic<bool> stopping{false};

    // Authentication and server firmware access.
    QvSyncEvent authenticationDone;       // manual reset, created signalled
    QvSyncEvent firmwareAccessRequested;  // manual reset, created signalled
    QvSemaphore firmwareAccessLock;
    QvSyncEvent firmwareAccessDone;       // manual reset, created signalled
    std::atomic<QvResult> firmwareAccessResult{kQvTolvexErrNoResult};
    std::atomic<bool> firmwareAccessActive{false};
    std::atomic<QvResult> firmwareAccessDeviceError{kQvOK};
    std::atomic<FirmwareAccessProgress> firmwareAccessProgress{nullptr};
    std::atomic<void*> firmwareAccessContext{nullptr};
    std::mutex accessRequestMutex;  // guards the three below and the firing of firmwareAccessRequested
    u32 requestedOperation = 0;
    QvStringEx requestedNotice;
    u64 accessRequestsStored = 0;  // FIRM SKRU requests stored so far
    QvTolvexFirmwareLog firmwareLog;
};
