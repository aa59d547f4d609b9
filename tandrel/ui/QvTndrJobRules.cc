/*
 * Works out, from values handed in, which selected rows are installed and in what order, which
 * file is fetched first, and what the progress display shows. Nothing here keeps state or changes
 * its arguments. KeptCandidates and OrderByType both return positions into the caller's list, not
 * entries, so the list must stay as it was until those positions have been used. The remaining
 * functions turn an entry, a byte count or an engine stage into a single answer.
 */
#include "QvTndrJobRules.h"

#include "QvHWUpdateOptions.h"
#include "QvTndrItemState.h"
#include "QvTndrReleaseCodes.h"

#include <algorithm>
#include <numeric>

namespace QvTndrJobRules {

namespace {

namespace States = QvTndrItemState;

constexpr u32 kIntermediateDevice = 0x30002;
constexpr u32 kVersion102 = 0x01020000;
constexpr u32 kVersion105 = 0x01050000;

}  // namespace

std::vector<size_t> KeptCandidates(const std::vector<u32>& states)
{
    std::vector<size_t> kept;
    size_t remaining = states.size();
    for (size_t position = 0; position < states.size(); ++position) {
        const u32 state = states[position];
        // The count falls with each dropped row, so the order matters: states 0, 0, 1 drop the
        // first two and keep position 2, while 0, 0 drops the first and keeps position 1.
        if (state == States::kNotOverThisConnection || (state == States::kUpToDate && remaining >= 2)) {
            --remaining;
            continue;
        }
        kept.push_back(position);
    }
    return kept;
}

std::vector<size_t> OrderByType(const std::vector<u32>& types)
{
    std::vector<size_t> order(types.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The sort must be stable: types 3, 1, 3 give positions 1, 0, 2, with the equal ones in list
    // order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return types[a] < types[b]; });
    return order;
}

i32 IntermediateRelease(const QvTndrReleaseDB::SOFTWARE& entry, const QvTndrDeviceFacts& device)
{
    // The count is tested first because Get(0) needs an entry. Index 0 is taken as the newest
    // release.
    if (entry.releases.GetCount() == 0 || entry.type != States::kFlashFirmware ||
        device.deviceId != kIntermediateDevice || device.firmwareVersion != kVersion102 ||
        entry.releases.Get(0)->version <= kVersion105 || !device.onMakersUSBPort)
        return -1;
    for (u32 index = 0; index < entry.releases.GetCount(); ++index) {
        // With releases listed newest first, the first match is the newest in range: 1.06, 1.05,
        // 1.04 gives index 1.
        const u32 version = entry.releases.Get(index)->version;
        if (version > kVersion102 && version <= kVersion105)
            return static_cast<i32>(index);
    }
    return -1;
}

bool DownloadsFirst(u32 softwareType, u32 action, const QvTndrDeviceFacts& device)
{
    switch (softwareType) {
    case States::kDriver:
    case States::kApplication: return action != QvTndrReleaseCodes::kActionLink;
    case States::kUSBFirmware: return !device.Has(QvTndrDeviceFacts::kAttrUSBFirmwareFromServer);
    case States::kFlashFirmware: return true;
    default: return false;
    }
}

i32 DownloadPercent(unsigned long done, unsigned long total)
{
    if (total == 0)
        return done > 0 ? -1 : 0;
    if (done >= total)
        return 100;
    // Wide enough for any byte counts; below total it stays under 100.
    const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100 / total;
    return static_cast<i32>(percent);
}

bool DownloadReachedEnd(unsigned long done, unsigned long total)
{
    return total > 0 ? done >= total : done > 0;
}

QvStringEx StageText(i32 stage)
{
    // A negative stage would become a huge number in the cast below.
    if (stage < 0)
        return "";
    switch (static_cast<u32>(stage)) {
    case QvHWUPDATESTAGE_DONE: return "Done.";
    case QvHWUPDATESTAGE_ERROR: return "Error.";
    case QvHWUPDATESTAGE_WRITING:
    case QvHWUPDATESTAGE_WRITINGUSB: return "Writing...";
    case QvHWUPDATESTAGE_INITIALIZING: return "Initializing...";
    case QvHWUPDATESTAGE_CONNECTING: return "Connecting to Quorvel Server...";
    case QvHWUPDATESTAGE_REQUESTING: return "Requesting Firmware...";
    case QvHWUPDATESTAGE_REINITIALIZING: return "Reinitializing device...please wait";
    case QvHWUPDATESTAGE_MODELDEFAULTS: return "Writing Model Defaults...";
    case QvHWUPDATESTAGE_FACTORYPRESETS: return "Writing Factory Presets...";
    case QvHWUPDATESTAGE_USERPRESETS: return "Writing User Presets...";
    case QvHWUPDATESTAGE_READINGPATCHES: return "Reading Existing Patches...";
    case QvHWUPDATESTAGE_SAVINGPATCHES: return "Saving patches...";
    case QvHWUPDATESTAGE_LOADINGPATCHES: return "Loading patches...";
    case QvHWUPDATESTAGE_FPGA: return "Writing FPGA...";
    case QvHWUPDATESTAGE_CPLD: return "Writing CPLD...";
    default: return "";
    }
}

}  // namespace QvTndrJobRules
