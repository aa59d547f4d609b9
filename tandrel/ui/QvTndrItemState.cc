/*
 * Works out how each software entry stands against the device and turns that into what the updates
 * list shows. Decide comes first: it may trim the entry's releases, then stores the installed
 * version and the status in the entry. The text and icon functions afterwards only read those two
 * fields and the newest release, so they are meaningful only once Decide has returned from its
 * full pass. Release 0 is taken as the newest throughout, and an installed version of 0 means
 * unknown.
 */
#include "QvTndrItemState.h"

#include "QvInstalledSoftware.h"
#include "QvTndrReleaseCodes.h"
#include "QvVersion.h"

#include <cstring>

namespace QvTndrItemState {

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;

// Indexed by the result of CategoryOf, so the order must match its return values.
constexpr const char* kCategoryNames[kCategoryCount] = {"Driver", "Device Firmware", "Applications", "Internal Tools",
                                                        "Data"};

u32 PackedVersion(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

// Needs at least one release, which Decide ensures. The order of the tests matters: an unknown
// installed version wins over a newest release without an id, and only then are versions compared.
// An installed version above the newest release counts as up to date.
u32 StateByVersion(const SOFTWARE& entry, u32 installed)
{
    const QvTndrReleaseDB::RELEASE& newest = *entry.releases.Get(0);
    if (installed == 0)
        return kVersionUnknown;
    if (newest.id == 0)
        return kNoReleaseId;
    return installed < newest.version ? kOlder : kUpToDate;
}

// The text form of versions of this entry.
u32 VersionForm(const SOFTWARE& entry)
{
    switch (entry.type) {
    case kDriver: return 5;
    case kUSBFirmware:
    case kFlashFirmware: return 0;
    // This one application is written in the firmware's form; the others use form 3.
    case kApplication: return std::strcmp(entry.name, "Quorvel Edit") == 0 ? 0 : 3;
    default: return 3;
    }
}

QvStringEx VersionText(const SOFTWARE& entry, u32 packed)
{
    char text[QvVersion::kTextSize];
    QvVersion(packed).GetVersion(text, VersionForm(entry));
    return QvStringEx(text);
}

bool Answers(const QvTndrDeviceFacts& device, u32 attributes)
{
    // One matching attribute is enough when several are passed, but the device must also be
    // connected.
    return (device.attributes & attributes) != 0 && device.connected;
}

// The notes come with a blank line before them, ready to be added to a sentence; without releases
// the result is empty.
QvStringEx ReleaseNotes(const SOFTWARE& entry)
{
    QvStringEx notes;
    if (entry.releases.GetCount() > 0) {
        notes = "\n\n";
        notes += entry.releases.Get(0)->notes;
    }
    return notes;
}

}  // namespace

u32 CategoryOf(u32 type)
{
    switch (type) {
    case kDriver: return 0;
    case kUSBFirmware:
    case kFlashFirmware: return 1;
    case kApplication: return 2;
    case kInternalTool: return 3;
    // Data and unknown types both end up in the last category.
    default: return 4;
    }
}

const char* CategoryName(u32 category)
{
    return category < kCategoryCount ? kCategoryNames[category] : "";
}

bool IsListable(const SOFTWARE& entry)
{
    return entry.type >= kDriver && entry.type <= kData && entry.releases.GetCount() > 0;
}

bool Decide(SOFTWARE& entry, const QvTndrDeviceFacts& device)
{
    // Done before the count is tested, because trimming may leave no release at all.
    if (entry.type == kFlashFirmware && device.deviceId == 0x70005 && (device.edition == 6 || device.edition == 7))
        entry.KeepReleasesSince(PackedVersion("2.21.1"));
    // Returns with installedVersion and status untouched, so a false result does not promise fresh
    // values in the entry.
    if (entry.releases.GetCount() == 0)
        return false;
    u32 installed = 0;
    // The state that stands when no case below finds anything: a driver that is absent, an
    // application that is not found, or a tool or data item, whose installation is not looked up.
    u32 state = kNotInstalled;
    bool listed = true;
    switch (entry.type) {
    case kDriver:
        if (device.hasUSBDevice && device.driverVersion != 0) {
            // The facts use -1 for a driver whose version cannot be told. It becomes 0 here, which
            // StateByVersion reports as kVersionUnknown, so the row reads "Unknown" and not "No".
            installed = device.driverVersion == -1 ? 0 : static_cast<u32>(device.driverVersion);
            state = StateByVersion(entry, installed);
        }
        break;
    case kUSBFirmware:
        // The version is recorded even when the connection does not allow the update;
        // InstalledText then shows "-" because it goes by the status.
        installed = device.usbFirmwareVersion;
        state =
            Answers(device, QvTndrDeviceFacts::kAttrUSB) ? StateByVersion(entry, installed) : kNotOverThisConnection;
        break;
    case kFlashFirmware:
        // In boot code the firmware version is set aside as unknown, so a connected device gives
        // kVersionUnknown, which IconOf marks with the caution icon.
        installed = device.Has(QvTndrDeviceFacts::kAttrBootCode) ? 0 : device.firmwareVersion;
        state = Answers(device, QvTndrDeviceFacts::kAttrUSBMIDI | QvTndrDeviceFacts::kAttrMIDI |
                                    QvTndrDeviceFacts::kAttrFlashOverUSB)
                    ? StateByVersion(entry, installed)
                    : kNotOverThisConnection;
        // Hides the row for id 0x300 from 2.00 up to but not including 2.51: 2.50 is hidden, 2.51
        // is listed. A device in boot code has 0 here and stays listed. The status is still stored
        // for a hidden row.
        listed = !(device.deviceId == 0x300 && installed >= PackedVersion("2.00") && installed < PackedVersion("2.51"));
        break;
    case kApplication:
        if (GetInstalledVersion(entry.name, installed))
            state = StateByVersion(entry, installed);
        else
            installed = 0;
        // Clears whatever the failed lookup may have left in the variable.
        break;
    default: break;
    }
    entry.installedVersion = installed;
    entry.status = state;
    return listed;
}

QvStringEx InstalledText(const SOFTWARE& entry)
{
    switch (entry.status) {
    case kUpToDate:
    case kOlder:
    // These are the states StateByVersion reaches with a known version, so there is always a
    // number to show.
    case kNoReleaseId: return VersionText(entry, entry.installedVersion);
    case kNotInstalled: return "No";
    case kVersionUnknown: return "Unknown";
    default: return "-";
    }
}

QvStringEx NewestText(const SOFTWARE& entry)
{
    // A release without an id shows "-", whatever version it carries.
    if (entry.releases.GetCount() == 0 || entry.releases.Get(0)->id == 0)
        return "-";
    return VersionText(entry, entry.releases.Get(0)->version);
}

u32 IconOf(const SOFTWARE& entry, bool& attention)
{
    const bool firmware = entry.type == kUSBFirmware || entry.type == kFlashFirmware;
    // Attention depends on the type as well. An unknown version matters for firmware but not for a
    // driver or an application, and a missing driver matters while a missing application does not.
    attention = entry.status == kOlder || (entry.status == kVersionUnknown && firmware) ||
                (entry.status == kNotInstalled && entry.type == kDriver);
    if (attention)
        return kIconCaution;
    if (entry.status == kNotInstalled)
        return kIconNotInstalled;
    // What is left for kIconOther is a newest release without an id, an unknown version of
    // something other than firmware, and a device that cannot be updated over this connection.
    return entry.status == kUpToDate ? kIconUpToDate : kIconOther;
}

// The state is passed apart from the entry and is used instead of entry->status. The entry
// supplies the type, the release notes and the action, and for a category row only the type has
// any effect on the text.
QvStringEx DescriptionOf(const SOFTWARE* entry, u32 state, bool categoryRow)
{
    if (entry == nullptr)
        return "";
    constexpr const char* kWillUpdate = "Clicking the 'Update Selection' button will update this selected item.";
    switch (state) {
    case kUpToDate:
        return categoryRow ? QvStringEx("All items in this group are up to date.")
                           : QvStringEx("This item is up to date.") + ReleaseNotes(*entry);
    case kOlder:
    case kNotInstalled:
    case kNoReleaseId:
        if (entry->type == kApplication) {
            if (categoryRow)
                return "There are items in this group that are out of date. Select the item you wish to update and "
                       "click the 'Update Selection' button.";
            // The newest release's action decides whether the button is described as opening a web
            // page or as doing the update itself.
            const bool link =
                entry->releases.GetCount() > 0 && entry->releases.Get(0)->action == QvTndrReleaseCodes::kActionLink;
            return QvStringEx(link ? "Clicking the 'Update Selection' button will bring you to a web page containing "
                                     "a download link for this update."
                                   : kWillUpdate) +
                   ReleaseNotes(*entry);
        }
        // Tools and data get no sentence about the button, only the notes of their newest release.
        if (entry->type == kInternalTool || entry->type == kData)
            return categoryRow ? QvStringEx() : ReleaseNotes(*entry);
        return categoryRow ? QvStringEx("There are items in this group that are out of date. Clicking the 'Update "
                                        "Selection' button will update any items that are out of date.")
                           : QvStringEx(kWillUpdate) + ReleaseNotes(*entry);
    case kVersionUnknown:
        return categoryRow ? QvStringEx()
                           : QvStringEx("This item is installed, but its version could not be determined.");
    case kNotOverThisConnection:
        if (categoryRow)
            return "";
        // Only the two firmware types have advice on the connection; other types get an empty
        // text.
        if (entry->type == kUSBFirmware)
            return "This item can only be upgraded using a USB connection.  If you are currently connected using "
                   "MIDI cables, please connect the USB cable and click the 'Change Device...' button, or restart "
                   "Quorvel Tandrel.";
        if (entry->type == kFlashFirmware)
            return "To update this item, you must be connected to the device using a USB connection (if available) "
                   "or standard MIDI cables.\n\nIf you are using USB, make sure you have upgraded to the latest USB "
                   "firmware before attempting this update, and that no other Quorvel applications are accessing "
                   "the device.";
        return "";
    default: return "";
    }
}

}  // namespace QvTndrItemState
