// QvHWUpdateEngine: the base of every firmware or flash update engine. It
// holds the loaded flash image, the record of the detected device, the
// options word, the caller's callbacks and the update thread; subclasses
// supply the transport, detection and the update itself (DoUpdate).
//
// The owner (a flow of the main window) constructs an engine, and calls
// LoadFlashFile, Open, GetDeviceInfo, StartUpdate, Close and the destructor on
// its user-interface thread. StartUpdate asks its confirm questions on that
// thread, then runs DoUpdate on the engine's own update thread, which sends
// every progress report and, as its last act, one final report. The owner
// calls nothing else between a successful StartUpdate and the final report;
// from the final report on it may delete the engine from any thread but the
// update thread itself (the destructor waits for that thread to return), or
// start it again from any thread but the update thread.
#pragma once

#include "QvDocFlash.h"
#include "QvHWUpdateOptions.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvThread.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

class QvUSBDevice;

class QvHWUpdateEngine {
public:
    // What Detect found. Written by Detect on the caller's thread.
    struct DEVICE_INFO {
        u32 flags;
        u32 deviceID;      // family << 16 | model; kUnknownDevice while unknown
        u32 version;       // the device's firmware, packed like QvVersion
        i32 detectResult;  // of the last detection: 0 or more found
    };
    static_assert(sizeof(DEVICE_INFO) == 16);

    // DEVICE_INFO flags.
    static constexpr u32 kDeviceInBootCode = 0x1;
    static constexpr u32 kDeviceForcedNoAnswer = 0x2;  // nobody answered; the forced id is assumed
    static constexpr u32 kDeviceForced = 0x4;
    static constexpr u32 kDeviceThroughServer = 0x8;
    static constexpr u32 kUnknownDevice = 0xFFFFFFFF;

    // Questions of the confirm callback.
    static constexpr u32 kQuestionOlderFile = 0;  // the file is older than the device's firmware
    static constexpr u32 kQuestionStartUpdate = 1;

    // A progress report (QvHWUPDATE_PROGRESS, stage, percent of the stage) or
    // the final report (result, 1 when it is negative else 0, 0 on failure
    // else 100). Called on the update thread.
    using ProgressCallback = void (*)(QvHWUpdateEngine* engine, i32 kindOrResult, u32 stageOrFailed, u32 percent,
                                      void* context);
    // True goes on. Called on the thread that calls StartUpdate.
    using ConfirmCallback = bool (*)(u32 question, void* context);

    // With allowOtherDevice a file made for another device id may be written.
    explicit QvHWUpdateEngine(bool allowOtherDevice = false);
    // Waits, without a limit, for a started update thread to return.
    virtual ~QvHWUpdateEngine();
    QvHWUpdateEngine(const QvHWUpdateEngine&) = delete;
    QvHWUpdateEngine& operator=(const QvHWUpdateEngine&) = delete;

    // Connects the transport and runs Detect with the forced id (or
    // kUnknownDevice).
    [[nodiscard]] virtual QvResult Open(u32 forcedDeviceID) = 0;
    // Releases the transport.
    [[nodiscard]] virtual QvResult Close() = 0;
    // The open-file dialog's description and extension of this engine's
    // files; also on an engine built without a transport.
    virtual void GetFileFilter(QvStringEx& description, QvStringEx& extension) = 0;
    // The cause behind a failed patch step; 0 here.
    [[nodiscard]] virtual QvResult GetInnerResult();
    // True when going to the loaded file's version needs the presets
    // rewritten; false here.
    virtual bool RequiresPresetUpdate(u32 deviceID, u32 deviceVersion);
    // Fills deviceInfo, waiting up to timeoutMs for the device.
    virtual void Detect(u32 timeoutMs, u32 forcedDeviceID) = 0;
    virtual bool IsSupportedDevice(u32 deviceID) = 0;
    // The whole update, on the update thread.
    [[nodiscard]] virtual QvResult DoUpdate() = 0;

    // Loads a flash image file; on success it replaces the loaded one. A
    // failure (kQvDocErrBadFile for a file without an image) keeps the old.
    [[nodiscard]] QvResult LoadFlashFile(const QvStringEx& path);

    // Stores the options and the progress callback, detects the device unless
    // told not to, checks the file against it, asks the questions, and starts
    // the update thread: 1 when it runs. A failure starts nothing and reports
    // nothing: kQvHWErrNotDetected, kQvHWErrNoFlashFile, kQvHWErrOtherDevice,
    // kQvErrCancelled (a question answered no) or kQvHWErrThreadStart. It
    // first waits for the previous update thread to return, so on that
    // thread (from inside its final report) it is refused with
    // kQvHWErrThreadStart and changes nothing.
    [[nodiscard]] QvResult StartUpdate(u32 options, ConfirmCallback confirm, void* confirmContext,
                                       ProgressCallback progress, void* progressContext);

    // The device record; Detect(timeoutMs, kUnknownDevice) runs first when
    // the device id is unknown or redetect is set.
    DEVICE_INFO GetDeviceInfo(u32 timeoutMs, bool redetect);

    // Whether the record's block lies inside the image payload: 0, else
    // kQvHWErrCorruptFile; kQvErrInvalidParameter without a document,
    // kQvErrFailure without an image, or the stream's failure. Engines call
    // it before allocating record.length bytes for ReadFlashBlock.
    [[nodiscard]] QvResult CheckFlashBlock(const QvDocFlash::DINF_CK& record) const;
    // Copies the record's block of the image payload into buffer (room for
    // record.length bytes). The answers of CheckFlashBlock (nothing copied
    // on a failure), else the stream's answer.
    [[nodiscard]] QvResult ReadFlashBlock(const QvDocFlash::DINF_CK& record, void* buffer) const;
    // The whole image payload in one piece, as large as its stream says:
    // kQvErrInvalidParameter without a document, kQvErrFailure without an
    // image, kQvErrOutOfMemory when it cannot be held, else the stream's
    // failure (bytes unchanged on every failure).
    [[nodiscard]] QvResult ReadFlashImage(std::vector<u8>& bytes) const;

    // The loaded file's packed version (0 without a document); with a text
    // buffer (QvVersion::kTextSize bytes) also its text ("1.02b"; "" without
    // a document).
    u32 GetFileVersion(char* text = nullptr) const;
    // The same for the file's preset version.
    u32 GetFilePresetVersion(char* text = nullptr) const;
    // The loaded document's path; empty without one.
    QvStringEx GetFilePath() const;
    // The options word of the last StartUpdate, with any bits the engine left.
    u32 GetOptions() const { return options; }

    // A USB device was added: only one with the maker's vendor id ends the
    // wait for the device to come back after the update. Any thread.
    void OnUSBDeviceAdded(u16 vendorID);

    // How long the update thread waits for the device to come back.
    static constexpr u32 kRebootWaitMs = 10000;
    // Detect's time-out in StartUpdate.
    static constexpr u32 kStartDetectMs = 1000;

protected:
    // A progress report, when there is a progress callback. Update thread.
    void ReportProgress(u32 stage, u32 percent);
    // Sets or clears bits of the options word for the rest of the update.
    // Update thread.
    void SetOptionBits(u32 bits, bool on) { options = on ? options | bits : options & ~bits; }
    // Waits, without a limit, for a started update thread to return. A
    // subclass whose DoUpdate uses its own members calls it first in its
    // destructor, so that an owner who deletes the engine before the final
    // report does not pull those members from under the thread.
    void WaitForUpdateThread();

    // The loaded flash image; null until LoadFlashFile succeeds.
    const QvDocFlash* FlashDocument() const { return flashDocument.get(); }
    // The device id StartUpdate checks the file's product against: the
    // detected one, unless the engine knows it under another id.
    virtual u32 FileCheckDeviceID() const { return deviceInfo.deviceID; }

    // Filled by the subclass's Detect.
    DEVICE_INFO deviceInfo{0, kUnknownDevice, 0, 0};

private:
    static i32 UpdateThreadEntry(void* engine);
    void RunUpdate();
    // DoUpdate, with whatever it throws turned into a result.
    [[nodiscard]] QvResult GuardedDoUpdate();
    // With a callback registered with the program's USB device list, which
    // hands its arrivals to OnUSBDeviceAdded; unregistered before it returns.
    void WaitForDeviceReturn();
    static void USBDeviceCallback(QvUSBDevice* device, bool added, void* engine);
    [[nodiscard]] QvResult CheckFileAndAsk(ConfirmCallback confirm, void* confirmContext) const;
    // The loaded image opened for reading, for the caller to close; the
    // failures as CheckFlashBlock answers them.
    [[nodiscard]] QvResult OpenImage(IQvFile*& image) const;
    [[nodiscard]] static QvResult CheckBlockInImage(IQvFile& image, const QvDocFlash::DINF_CK& record);

    std::unique_ptr<QvThread> updateThread;
    std::unique_ptr<QvDocFlash> flashDocument;
    ProgressCallback progressCallback = nullptr;
    void* progressContext = nullptr;
    u32 options = 0;
    // Manual reset: fired by a maker's device arriving during the reboot wait.
    QvSyncEvent deviceArrived;
    // Manual reset: fired by StartUpdate once it has stored the thread; the
    // update thread begins with waiting for it.
    QvSyncEvent startReturning;
    // Manual reset: fired by the update thread as its last act.
    QvSyncEvent threadReturned;
    const bool allowOtherDevice;
};
