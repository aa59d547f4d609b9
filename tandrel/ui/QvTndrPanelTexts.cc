/*
 * Turns facts about the device, the login and the server into the texts, titles and icons of the
 * main window's panels. The functions touch no controls and keep no state: each works from its
 * arguments alone and returns a string or a small struct, which the window then copies into its
 * controls. Names come from the device name table, with a few models handled separately, and go
 * into the longer texts through ReplaceName.
 */
#include "QvTndrPanelTexts.h"

#include "DeviceNameTable.h"
#include "QvDeviceIds.h"

#include <string>

namespace QvTndrPanelTexts {

namespace {

constexpr u32 kModellingGuitar = 0x70005;
constexpr u32 kGuitarBoxProduct = 0x534D;

// Compares only the bits under the mask, so the low 16 bits don't matter: 0xC0003 gives 0xC0000
// and belongs to the family, while 0x70005 gives 0x70000 and doesn't.
bool InFamily0C(u32 id)
{
    return (id & 0x7F0000) == 0xC0000;
}

}  // namespace

// Puts name in place of each "%s" by plain text search, so one argument serves any number of them
// and other percent signs stay as they are. Null counts as empty for both arguments.
QvStringEx ReplaceName(const char* format, const char* name)
{
    std::string text(format != nullptr ? format : "");
    const std::string replacement(name != nullptr ? name : "");
    // The search goes on behind the inserted name, so a name that itself contains "%s" can't cause
    // an endless loop. In "A %s file" with "KEL", the match is at 2 and the search resumes at 5.
    for (size_t at = 0; (at = text.find("%s", at)) != std::string::npos; at += replacement.size())
        text.replace(at, 2, replacement);
    return QvStringEx(text.c_str());
}

// Editions 5 to 7 of this one model have names of their own; its other editions, and other
// devices, take the table's name.
QvStringEx PanelModelName(const QvTndrDeviceFacts& device)
{
    if (device.deviceId == kModellingGuitar) {
        switch (device.edition) {
        case 5: return "Lyrant Standard";
        case 6: return "Pellam Lyrant QS270";
        case 7: return "Pellam Lyrant QS250";
        default: break;
        }
    }
    return GetMIDIDeviceName(device.deviceId);
}

DevicePanel DevicePanelOf(const QvTndrDeviceFacts& device)
{
    DevicePanel panel;
    panel.connected = device.connected;
    if (device.deviceId == QvTndrDeviceFacts::kNoDevice) {
        panel.name = "No device";
    } else {
        panel.name = PanelModelName(device);
        if (!device.connected) {
            panel.name += "\n(Not Connected)";
        } else if (device.lastQueryResult < 0) {
            panel.name += "\n(Communications Error)";
            // The device is attached but doesn't answer, so the panel treats it as not connected:
            // the connection below becomes "None" and the button offers to connect.
            panel.connected = false;
        }
    }
    if (!device.Has(QvTndrDeviceFacts::kAttrSerialNumber)) {
        panel.serial = "None";
    } else if (device.esn == 0) {
        panel.serial = "Unknown";
    } else {
        // Padded to eight digits: 1234 shows as 00001234. A number with all bits set shows as
        // 00000000, unlike 0, which shows as "Unknown" above.
        panel.serial.FormatSPrint("%08u", device.esn == 0xFFFFFFFFu ? 0u : device.esn);
    }
    if (!panel.connected) {
        panel.connection = "None";
    } else if (device.Has(QvTndrDeviceFacts::kAttrUSB)) {
        // A device reached through another one shows that other device's name, found from its USB
        // product id. Without a USB description there is no such id to look up, so plain "USB" is
        // shown.
        panel.connection = device.Has(QvTndrDeviceFacts::kAttrThroughOtherDevice) && device.hasUSBDevice
                               ? QvStringEx(GetMIDIDeviceName(USBID_To_MIDIID(device.usbProductId)))
                               : QvStringEx("USB");
    } else {
        panel.connection = device.Has(QvTndrDeviceFacts::kAttrMIDI) ? "MIDI" : "None";
    }
    panel.connectTitle = panel.connected && device.deviceId != QvTndrDeviceFacts::kNoDevice ? "Change Device..."
                                                                                            : "Connect To Device...";
    return panel;
}

QvStringEx WelcomeText(u32 loginState, const QvStringEx& userName, u32 groupIndex, const QvStringEx& groupName)
{
    switch (loginState) {
    case kLoggedIn: {
        QvStringEx text = QvStringEx("Welcome, ") + userName + "!";
        // Group 0 means no group. Otherwise the name follows the greeting, as in "Welcome, user!
        // (Beta access)".
        if (groupIndex != 0)
            text += QvStringEx(" (") + groupName + " access)";
        return text;
    }
    case kNoUser: return "You'll need a Quorvel account to get updates or add-ons.";
    default: return "";
    }
}

// Separates two questions: shown says whether the device knows bundles at all, available whether
// they can be used now. The texts are filled in either way, so a disconnected device still gets
// its page, with the buttons disabled.
BundlePage BundlePageOf(const QvTndrDeviceFacts& device)
{
    BundlePage page;
    if (!device.Has(QvTndrDeviceFacts::kAttrBundles))
        return page;
    page.shown = true;
    // All three conditions must hold: the same device with another firmware version, or on another
    // connection, isn't blocked.
    const bool blocked = device.deviceId == 0x30002 && device.firmwareVersion == 0x01020000u && device.onMakersUSBPort;
    page.available = device.connected && device.lastQueryResult >= 0 && !blocked;
    const char* name = GetMIDIDeviceName(device.deviceId);
    if (InFamily0C(device.deviceId)) {
        page.saveText = ReplaceName("A %s memory file contains all the User tones from your %s.\n\nWe recommend that "
                                    "you keep an up to date memory file so you'll have a backup of any user tones "
                                    "that you've created.",
                                    name);
        page.loadText = ReplaceName("When you load a previously saved %s memory file here, you replace the User tones "
                                    "in your %s with the tones from the memory file.\n\nWe recommend you create a "
                                    "current memory file, since all User tones currently in your %s will be replaced.",
                                    name);
        page.infoText = "Click this Advanced button to load selected tones from an existing KEL J4 or KELzr tone "
                        "file, into your KEL J4\n\nWorks with files that contain an individual tone or bundle of "
                        "tones, created with Tandrel, Quorvel Edit or Rigdeck.";
        page.infoTitle = "Advanced...";
    } else {
        page.saveText = ReplaceName("A Bundle file contains all the tone data from your %s.  It is a complete backup "
                                    "of your %s Memory.\n\nWe recommend that you keep an up to date Bundle so you'll "
                                    "have a backup of any custom sounds that you've created.",
                                    name);
        page.loadText = ReplaceName("When you load a previously saved Bundle here, you replace the data in your %s "
                                    "with the data from the Bundle.\n\nWe recommend you save a current Bundle, since "
                                    "all sounds currently in your %s will be replaced.",
                                    name);
        page.infoText = "Bundle files can also be created and saved by Rigdeck.  It lets you work with the individual "
                        "tones within Bundles, with visual controls for tone editing.\n\nLearn more about Rigdeck and "
                        "Quorvel's vast online tone library by clicking below.";
        page.infoTitle = "Rigdeck Info...";
    }
    return page;
}

// The first case that applies wins: a running request, a missing server list, an unknown firmware
// version, then the result of the update check. The order matters, since "no new updates" would
// mean nothing without a server list.
StatusLine StatusLineOf(const QvStringEx& requestDescription, bool serverList, bool firmwareVersionUnknown,
                        bool allUpToDate, const QvTndrDeviceFacts& device)
{
    StatusLine line;
    if (!requestDescription.IsEmpty()) {
        line.text = requestDescription;
        line.icon = kIconServer;
    } else if (!serverList) {
        line.text = "Could not connect to the Quorvel server to determine if updates are available.\nMake sure you "
                    "are connected to the Internet and click 'Check for Updates'.";
    } else if (firmwareVersionUnknown) {
        line.text = QvStringEx("Please click the 'Updates' tab below to get updates for your ") +
                    GetMIDIDeviceName(device.deviceId);
    } else if (allUpToDate) {
        line.text = "There are no new updates available.";
        line.icon = kIconServer;
    } else {
        line.text = QvStringEx("There are updates available for your ") + GetMIDIDeviceName(device.deviceId) +
                    ".\nUse the 'Updates' tab below to see what updates are available.";
    }
    return line;
}

QvStringEx FormatDeviceText(const char* format, const QvTndrDeviceFacts& device, bool usbFirmwareJob)
{
    const char* name = GetMIDIDeviceName(device.deviceId);
    // Tested before the guitar's own id, so that in a USB firmware job a guitar attached through
    // this product is called by the name of the interface, which is what gets written.
    if (usbFirmwareJob && device.hasUSBDevice && device.usbProductId == kGuitarBoxProduct)
        name = GetMIDIDeviceName(0x700001);
    else if (device.deviceId == kModellingGuitar)
        name = "Lyrant";
    return ReplaceName(format, name);
}

}  // namespace QvTndrPanelTexts
