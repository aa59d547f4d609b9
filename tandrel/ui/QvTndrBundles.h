// QvTndrBundles: what the main window's bundle save and load flows decide
// without a window: which devices have bundles and over which transport,
// the file kind of each (a bundle, or a J4 device's memory file), the file
// dialogs' filters, the engine options of each flow and the default name a
// save proposes. Plain functions; any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <ctime>
#include <functional>
#include <optional>

namespace QvTndrBundles {

// How the flows reach a device's tones.
struct DeviceRow {
    bool overMIDI;    // the engine runs on the window's MIDI link, else on the USB device
    bool memoryFile;  // a J4 memory file (".j4m"), else a bundle (".qvb")
};

// The row of the device id; nothing for a device without bundles.
std::optional<DeviceRow> FindDevice(u32 deviceId);

// The J4 family (id AND 0x7F0000 equal to 0xC0000) uses memory files.
bool IsMemoryFileFamily(u32 deviceId);

inline constexpr const char* kBundleFileFilter =
    "Bundle Files (*.qvb,*.qvt,*.cwt)|*.qvb;*.qvt;*.cwt|All Files (*.*)|*.*||";
inline constexpr const char* kMemoryFileFilter = "KEL J4 Memory Files (*.j4m)|*.j4m|All Files (*.*)|*.*||";

// The engine options a flow sets when the job brings none.
inline constexpr u32 kLoadOptions = 0xD2;  // no detection, other tones, silent, no code
inline constexpr u32 kSaveOptions = 0xCA;  // no detection, save tones, silent, no code

// The English abbreviation of the month 0..11 of a broken-down time; the
// empty text for 12 or more.
const char* MonthAbbreviations(u32 month);

// The n-th proposal (n from 1) for model's tones saved on day local:
// "Alpha-2018-Nov-01.qvb", then "Alpha-2018-Nov-01(2).qvb" and so on.
QvStringEx DefaultName(const char* model, const std::tm& local, u32 n, bool memoryFile);

// The first proposal no file in folder (ending with a separator) has, as
// exists answers; after 9998 proposals the last one stands.
QvStringEx ProposeName(const char* model, const std::tm& local, bool memoryFile, const QvStringEx& folder,
                       const std::function<bool(const QvStringEx& path)>& exists);

}  // namespace QvTndrBundles
