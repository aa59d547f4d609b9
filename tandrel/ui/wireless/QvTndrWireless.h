// QvTndrWireless: what the wireless dialogs share: the application's view
// they read (product name, folders, network, release list, user, devices),
// the unit classes of the two generations, their texts, the receiver
// controller's restore file (checked before it is installed, installed by
// copy and rename) and the worker run the choice dialogs wait for behind a
// wait window. UI thread, except where noted.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvWirelessProtocol.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

class QvNetwork;
class QvTndrHWMgr;
class QvTndrReleaseDB;

// The application as the wireless dialogs see it; QvTndrUi fills it from the
// application object, tests fill it themselves. Nothing in it is owned.
struct QvTndrWirelessHost {
    QvStringEx productName;      // the message boxes' title
    QvStringEx dataFolder;       // ends with "/"
    QvStringEx resourcesFolder;  // the bundle's resources, ends with "/"
    QvNetwork* network = nullptr;
    QvTndrReleaseDB* releaseDB = nullptr;
    std::function<QvStringEx()> userName;  // empty: nobody is logged in
    QvTndrHWMgr* devices = nullptr;        // the current device's manager; null: none
    GtkWindow* mainWindow = nullptr;

    // The data folder's restore file of the receiver controller.
    QvStringEx RestorePath() const;
    // Sets the current device's (else the default device's) USB device to
    // null after a failed connection.
    void ForgetUSBDevice() const;
    bool LoggedIn() const { return userName && !userName().IsEmpty(); }
};

namespace QvTndrWireless {

constexpr u32 kController = qvwl::kController;
constexpr u32 kBeltpack = qvwl::kPassThruReceiver;  // programmed as the pass-thru unit
constexpr u32 kLinkUnit = qvwl::kPairedLinkUnit;
constexpr u32 kNoId = 0xFFFFFFFF;
constexpr const char* kRestoreName = "R63Restore.wuf";
constexpr const char* kBuiltInRestoreName = "R63RXMCURestore.bin";

// The alert kinds of the message boxes.
constexpr i32 kNote = -2;
constexpr i32 kCaution = -3;
constexpr i32 kStop = -4;

// The options words of the engine runs.
constexpr u32 kSeverOptions = 0x400C2;
constexpr u32 kPrepareOptions = 0x100C2;
constexpr u32 kRestoreOptions = 0x200C2;

bool IsFirstGeneration(u32 id);
bool IsSecondGeneration(u32 id);
bool IsTransmitter(u32 id);

// text with every "%s" replaced by the model name of id.
QvStringEx WithModel(const char* text, u32 id);

// The status text of an engine stage; "" for the stages without one.
const char* StageText(u32 stage);

// Checks a restore file of the receiver controller: it loads, names the
// controller, is at least requiredVersion (unsigned; 0 takes any) and its
// first block is an image block. 0; the load's failure;
// kQvHWErrOtherDevice for another product; kQvTndrErrRestoreTooOld;
// kQvHWErrCorruptFile for a first block of another kind. version: the
// file's when it names the controller.
[[nodiscard]] QvResult CheckRestoreFile(const QvStringEx& path, u32 requiredVersion, u32* version = nullptr);

// Installs source as the data folder's restore file: copied into a file
// created exclusively in that folder, flushed and renamed over the target,
// so the source stays where it was and the old restore file survives any
// failure. A source that is the target installs nothing: 0.
[[nodiscard]] QvResult InstallRestoreFile(const QvStringEx& source, const QvStringEx& dataFolder);
// The same from bytes in memory.
[[nodiscard]] QvResult InstallRestoreBytes(const std::string& bytes, const QvStringEx& dataFolder);

// Runs work on a worker thread while the UI thread shows a wait window with
// text above parent and keeps drawing, waiting in steps of kWaitStepMs;
// work's result.
constexpr u32 kWaitStepMs = 250;
[[nodiscard]] QvResult RunBehindWait(const char* text, GtkWindow* parent, const std::function<QvResult()>& work);

}  // namespace QvTndrWireless

// A restore file older than the controller needs.
constexpr QvResult kQvTndrErrRestoreTooOld = QvFailureCode(0x8000820Au);
