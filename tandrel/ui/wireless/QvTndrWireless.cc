/*
 * Gives the wireless dialogs their common rules: how ids are classed, how model names enter texts,
 * and when a restore file fits the controller. Installing and checking are separate calls, and
 * InstallRestoreFile does not judge what it copies. Both install functions end in WriteAndReplace,
 * which fills a temporary file before the restore file is touched. RunBehindWait moves slow work
 * to a thread while the window keeps responding.
 */
#include "QvTndrWireless.h"

#include "DeviceNameTable.h"
#include "QvDialog_Wait.h"
#include "QvDocFlash.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvTandrelDevice.h"
#include "QvThreadManager.h"
#include "QvTndrHWMgr.h"
#include "QvWirelessImage.h"

#include <string>

QvStringEx QvTndrWirelessHost::RestorePath() const
{
    // No separator is added between the parts, so they must already make a valid path when joined.
    QvStringEx path = dataFolder;
    path += QvTndrWireless::kRestoreName;
    return path;
}

void QvTndrWirelessHost::ForgetUSBDevice() const
{
    if (devices == nullptr)
        return;
    QvTandrelDevice* device = devices->GetCurrentDevice();
    if (device == nullptr)
        device = &devices->GetDefaultDevice();
    device->SetUSBDevice(nullptr);
}

namespace QvTndrWireless {

namespace {

// Writes bytes into a new, exclusively created file of the data folder and
// renames it over the restore file; the new file goes on any failure.
QvResult WriteAndReplace(const std::string& bytes, const QvStringEx& dataFolder)
{
    QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx temporary;
    // Made in the data folder itself, so that replacing the restore file stays within one file
    // system.
    QvResult result = files->GetTempFilePath(dataFolder, "mcu", temporary);
    if (QvFailed(result))
        return result;
    {
        QvFile out(temporary);
        result = out.Open(false, 0, false, true);
        if (QvSucceeded(result)) {
            if (out.Write(bytes.data(), bytes.size()) != bytes.size())
                result = out.GetLastRWError();
            // Buffered bytes may fail only at the close, so its result counts too, though an
            // earlier write error takes precedence.
            const QvResult closed = out.Close();
            if (QvSucceeded(result) && QvFailed(closed))
                result = closed;
        }
    }
    if (QvSucceeded(result)) {
        QvStringEx target = dataFolder;
        target += kRestoreName;
        result = files->ReplaceFile(temporary, target);
    }
    if (QvFailed(result))
        static_cast<void>(files->DelFile(temporary));  // the failure is what counts
    return result;
}

QvResult ReadWhole(const QvStringEx& path, std::string& bytes)
{
    QvFile in(path);
    QvResult result = in.Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    i64 size = 0;
    result = in.GetSize(size);
    if (QvSucceeded(result)) {
        // bytes is assigned only after a full read, so a failure leaves the caller's string as it
        // was.
        std::string read(size_t(size), '\0');
        if (in.Read(read.data(), read.size()) != read.size())
            result = in.GetLastRWError();
        else
            bytes = std::move(read);
    }
    static_cast<void>(in.Close());  // read-only: nothing to lose
    return QvFailed(result) ? result : kQvOK;
}

}  // namespace

bool IsFirstGeneration(u32 id)
{
    return qvwl::IsFirstGen(id);
}

bool IsSecondGeneration(u32 id)
{
    return (id >= 0x190016 && id <= 0x19001A) || id == kLinkUnit;
}

bool IsTransmitter(u32 id)
{
    return qvwl::IsTransmitter(id);
}

QvStringEx WithModel(const char* text, u32 id)
{
    const std::string model = GetMIDIDeviceName(id);
    std::string out = text;
    // The search resumes behind the inserted name, so a name containing "%s" cannot make the loop
    // endless. Only "%s" is replaced; other percent signs stay as they are.
    for (size_t at = out.find("%s"); at != std::string::npos; at = out.find("%s", at + model.size()))
        out.replace(at, 2, model);
    return QvStringEx(out.c_str());
}

const char* StageText(u32 stage)
{
    switch (stage) {
    case QvHWUPDATESTAGE_REINITIALIZING: return "Reinitializing device...please wait";
    case QvHWUPDATESTAGE_WRITING: return "Programming MCU...";
    default: return "";
    }
}

QvResult CheckRestoreFile(const QvStringEx& path, u32 requiredVersion, u32* version)
{
    QvDocFlash document(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    const QvResult loaded = document.Load(path);
    if (QvFailed(loaded))
        return loaded;
    if (document.GetProductID() != kController)
        return kQvHWErrOtherDevice;
    const u32 fileVersion = document.GetVersion().GetVersion();
    // Handed out before the age test, so the caller also learns the version of a file that is too
    // old. With 15 required, 12 is refused and 15 passes; 0 refuses none.
    if (version != nullptr)
        *version = fileVersion;
    if (fileVersion < requiredVersion)
        return kQvTndrErrRestoreTooOld;
    QvDocFlash::DINF_CK first{};
    if (QvFailed(document.GetDINF(&first, 0)) || first.type != qvwl::kBlockTypeImage)
        return kQvHWErrCorruptFile;
    return kQvOK;
}

QvResult InstallRestoreFile(const QvStringEx& source, const QvStringEx& dataFolder)
{
    QvStringEx target = dataFolder;
    target += kRestoreName;
    if (source.Compare(target) == 0)
        return kQvOK;
    // Reading the source whole first lets even another spelling of the target's path, which the
    // comparison above misses, be installed over itself.
    std::string bytes;
    const QvResult result = ReadWhole(source, bytes);
    return QvFailed(result) ? result : WriteAndReplace(bytes, dataFolder);
}

QvResult InstallRestoreBytes(const std::string& bytes, const QvStringEx& dataFolder)
{
    return WriteAndReplace(bytes, dataFolder);
}

QvResult RunBehindWait(const char* text, GtkWindow* parent, const std::function<QvResult()>& work)
{
    // The worker writes into this stack frame, so the function must not return before the thread
    // has ended. work runs on that thread, or on the caller's when none starts, and must suit
    // both.
    struct Run {
        const std::function<QvResult()>* work;
        QvResult result = kQvOK;
        static i32 Entry(void* context)
        {
            auto* run = static_cast<Run*>(context);
            run->result = (*run->work)();
            return 0;
        }
    } run{&work};
    QvThreadManager* threads = QvThreadManager::GetInstance();
    u32 id = 0;
    if (QvFailed(threads->StartThread(&Run::Entry, &run, &id)))
        return work();  // no worker: the window freezes for this once, the work still runs
    QvDialog_Wait wait(text, parent);
    static_cast<void>(wait.DoModeless(true));  // without a window the wait goes on unseen
    // At most 64 main-loop turns follow a timed-out wait, so a steady stream of events cannot hold
    // off the next look at the thread. Other UI handlers can run here before the result is known.
    while (threads->WaitForThreadExit(id, kWaitStepMs) == kQvErrWaitTimeout) {
        for (int i = 0; i < 64 && g_main_context_pending(nullptr); ++i)
            g_main_context_iteration(nullptr, FALSE);
    }
    wait.EndDlg(kQvDlgResultOK);
    return run.result;
}

}  // namespace QvTndrWireless
