// Operating-system helpers of both programs: the system version, opening web
// addresses and local files with the desktop's opener, launching application
// bundles (the updater in particular), bundle information, the names under
// which the maker's USB devices appear as MIDI devices, and two float-table
// helpers. Static functions, any thread, except SetDeviceNameProvider (once at
// start-up, before other threads run). Opening waits on the calling thread at
// most for the opener's grace; launching never waits for the program.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <string>
#include <vector>

class QvBundle;

// OpenLocalFile results besides kQvOK and kQvErrFailure (a path that is not
// absolute): the path does not exist, the opener failed, no opener was found.
constexpr QvResult kQvErrOpenMissing = QvFailureCode(0x80000008u);
constexpr QvResult kQvErrOpenRefused = QvFailureCode(0x80000009u);
constexpr QvResult kQvErrOpenerMissing = QvFailureCode(0x8000000Bu);

// The form of a device's display name; any other value gives the name
// without the maker's prefix.
enum eQv_DEVNAME_SELECT : int {
    eQv_DEVNAME_DISPLAY = 0,  // with the prefix where the product takes one
    eQv_DEVNAME_MIDI = 1,     // as 0; the form the MIDI port lookups use
    eQv_DEVNAME_NONE = 2,     // always empty
};

class QvSystemUtils {
public:
    // The system code the programs test against: the newest their tables
    // know, whatever the kernel. The non-null pointers receive the kernel's
    // release numbers (0 where they cannot be read).
    static constexpr int kOSVersionCode = 30;
    static int GetOSVersion(int* major, int* minor, int* bugFix);
    // "Linux <release> <machine>", for log lines and User-Agent tokens.
    static QvStringEx GetOSDescription();

    // Opens an http or https address (any letter case, a non-empty host, no
    // space or control byte) with the opener: the program named by
    // $QUORVEL_URL_OPENER, else xdg-open, given the address as its one
    // argument. True when the opener exits with 0 within a grace of 2 s of
    // clock time, or still runs then; false for any other address (nothing
    // is started), an opener that cannot start or one that fails. An opener
    // that is missing or fails leaves a trace line saying so (never the
    // address, which may carry the user's session). The flag has no effect.
    static bool OpenExternalHTML(const QvStringEx& url, bool unused);
    // The same, answering why an address was not opened: kQvOK,
    // kQvErrFailure for an address that is not http or https,
    // kQvErrOpenerMissing when no opener program is found,
    // kQvErrOpenRefused when it cannot start or fails.
    [[nodiscard]] static QvResult OpenWebAddress(const QvStringEx& url);

    // Opens a file or folder at an absolute path with the same opener:
    // kQvOK, kQvErrOpenMissing, kQvErrOpenerMissing when no opener program
    // is found, kQvErrOpenRefused when it cannot start or fails,
    // kQvErrFailure for a path that is not absolute.
    [[nodiscard]] static QvResult OpenLocalFile(const QvStringEx& path);

    // Starts, detached, the program of a pseudo-bundle folder
    // (Contents/MacOS/<CFBundleExecutable>) or a regular executable file, with
    // arguments after its name. True once the program's exec succeeded; false
    // for anything else, among them a bundle whose Info.plist is missing or
    // damaged, whose executable name is empty or holds "/" or "..", or whose
    // executable is not a regular executable file inside Contents/MacOS.
    static bool LaunchApplication(const QvStringEx& path, const std::vector<std::string>& arguments = {});

    // The folder of the maker's programs: $QUORVEL_APPLICATIONS_DIR when set,
    // else the folder that holds the running program's bundle, else
    // <prefix>/lib/quorvel. Creates nothing.
    static QvStringEx GetApplicationsFolder();

    // LaunchApplication of "Quorvel Tandrel.app" in GetApplicationsFolder().
    // The arguments have no effect.
    static bool LaunchTandrel(u32 unused1, const char* unused2, u32 unused3);
    // The same with arguments for the updater (the hand-over's server options).
    static bool LaunchTandrel(const std::vector<std::string>& arguments);

    // Path of the bundle (null: the running program's) without a trailing
    // "/"; "" when there is none or it is longer than 1023 bytes.
    static QvStringEx GetModulePath(const QvBundle* bundle);
    // Kind 0 CFBundleName, 1 QvAppCopyright, 2 QvAppCompany, 3
    // CFBundleIdentifier; "" for a null bundle, another kind, a missing value
    // or one that is not a text.
    static QvStringEx GetModuleInfoString(const QvBundle* bundle, int kind);
    // Kind 0: QvAppID, an integer from 0 to 0xFFFFFFFF, else 0. Kind 1:
    // CFBundleSignature, four ASCII characters as a four-character code, else
    // 'QUOR'. Other kinds and a null bundle: 0.
    static u32 GetModuleInfoInt(const QvBundle* bundle, int kind);
    // CFBundleShortVersionString (ASCII, at most 255 bytes) as a packed
    // QvVersion; 0 for a null bundle or a missing or unusable value.
    static u32 GetModuleVersion(const QvBundle* bundle);

    // Installs the model-name lookup of the program (null restores the
    // default: "Computer" for 0x80000001, "Unknown Quorvel Device" for any
    // other id). The lookup answers constant texts.
    using DeviceNameProvider = const char* (*)(u32 deviceId);
    static void SetDeviceNameProvider(DeviceNameProvider provider);
    // The name under which the system lists the USB device with productId
    // among its MIDI devices: the model name of the device id the product
    // maps to (the unknown device's for an unknown product), with "Quorvel "
    // in front for some products in forms 0 and 1; "" for form 2 and the
    // product 0x5036.
    static QvStringEx GetAudioMIDIUSBName(u16 productId, eQv_DEVNAME_SELECT form);

    // --- Kept for completeness; nothing calls them ----------------------------
    // No preference panes or file associations exist here: all answer false.
    static bool OpenAudioMIDIPreferencePane();
    static bool OpenSystemPreferencePane(int kind);
    static bool RegisterFileExtension(const QvStringEx& extension);
    static bool IsFileExtensionRegistered(const QvStringEx& extension);
    static bool RemoveFileExtension(const QvStringEx& extension);
    // Milliseconds of the monotonic clock.
    static u64 GetTickMs();
    static bool Is64BitProcess();
    static bool Is64BitOS();
    // Multiplies samples[i] by 0.56 - 0.46 cos(2 pi i / count).
    static void ApplyRaisedCosineWindow(float* samples, u32 count);
};

// The value at position (0 to 1) of count equally spaced points, linearly
// interpolated: 0 for no points, the only one for one. With x = (count - 1) *
// position: x at or above count - 1 gives the last point, x at or below -1 or
// NaN the first; otherwise i = x truncated toward zero and table[i] +
// (table[i + 1] - table[i]) * (x - i).
float InterpolateTable(float position, const float* table, u32 count);

// The inverse for a rising table (last point not below the first) or a
// falling one: the position 0 to 1 at which it takes value, interpolated
// between the first pair of points that encloses it. Values beyond an end
// give that end's position; fewer than two points or a NaN value give 0.
float FindTablePosition(const float* table, u32 count, float value);
