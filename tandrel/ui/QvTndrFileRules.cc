/*
 * Pure decisions for updating from a file and for rolling back; nothing here changes an entry or a
 * device.
 */
#include "QvTndrFileRules.h"

#include "QvHWEngineFactory.h"
#include "QvTndrDeviceGroups.h"
#include "QvTndrItemState.h"
#include "QvVersion.h"

namespace QvTndrFileRules {

namespace {

namespace States = QvTndrItemState;

constexpr const char* kAllFiles = "All Files (*.*)|*.*||";
constexpr u32 kKELzrId = 0x30002;
constexpr u32 kVersion102 = 0x01020000;  // 1.02
constexpr u32 kFirmwareVersionForm = 0;
constexpr u32 kOtherVersionForm = 4;

}  // namespace

// Description "Flash" and extension "abc" give "Flash (*.abc)|*.abc|All Files (*.*)|*.*||". The
// extension is passed without its dot, and kAllFiles supplies the closing "||".
QvStringEx FilterText(const QvStringEx& description, const QvStringEx& extension)
{
    if (description.IsEmpty() || extension.IsEmpty())
        return kAllFiles;
    return description + " (*." + extension + ")|*." + extension + "|" + kAllFiles;
}

bool FlashFlowRefuses(u32 deviceID)
{
    // An id unknown to both tables is not refused here, only one the engine table has and the
    // flash flow lacks.
    return FindFlashEngineChoice(deviceID).has_value() && !QvTndrDeviceGroups::HasFlashEngine(deviceID);
}

bool RefusesFileOverUSB(u32 softwareType, const QvTndrDeviceFacts& device)
{
    return softwareType == States::kFlashFirmware && device.deviceId == kKELzrId &&
           device.firmwareVersion == kVersion102 && device.onMakersUSBPort;
}

std::vector<u32> RollbackCandidates(const QvTndrReleaseDB::SOFTWARE& entry)
{
    std::vector<u32> candidates;
    for (u32 index = 0; index < entry.releases.GetCount(); ++index) {
        // Equality counts: with releases 3.0, 2.5 and 2.0 and 2.5 installed, the result is indices
        // 1 and 2. The indices point into entry.releases and go stale if that list changes.
        if (entry.releases.Get(index)->version <= entry.installedVersion)
            candidates.push_back(index);
    }
    return candidates;
}

QvStringEx RollbackItemText(u32 version, u32 softwareType)
{
    const bool firmware = softwareType == States::kUSBFirmware || softwareType == States::kFlashFirmware;
    char text[QvVersion::kTextSize];
    QvVersion(version).GetVersion(text, firmware ? kFirmwareVersionForm : kOtherVersionForm);
    return text;
}

}  // namespace QvTndrFileRules
