// QvTndrPanelTexts: the texts of the main window's device panel, account
// panel, bundles page and status line, and the device-name substitution that
// every flow's messages use. Pure functions of the device's facts and the
// window's state; the window writes their answers into its controls on the
// UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrDeviceFacts.h"
#include "QvTypes.h"

namespace QvTndrPanelTexts {

constexpr u32 kIconServer = QvFourCC("TNDR");
constexpr u32 kIconCaution = QvFourCC("caut");

struct DevicePanel {
    QvStringEx name;  // model name with "(Not Connected)" or "(Communications Error)"
    QvStringEx serial;
    QvStringEx connection;  // "None", "USB", "MIDI" or the device it goes through
    QvStringEx connectTitle;
    bool connected = false;  // false also after a failed version query
};
DevicePanel DevicePanelOf(const QvTndrDeviceFacts& device);

// The model name the panels and messages use (the Lyrant editions by name).
QvStringEx PanelModelName(const QvTndrDeviceFacts& device);

// Login states of the main window.
enum LoginState : u32 { kLoggedIn = 0, kLoginForm = 1, kNoUser = 2 };
// groupName is used only for a group index above 0.
QvStringEx WelcomeText(u32 loginState, const QvStringEx& userName, u32 groupIndex, const QvStringEx& groupName);

struct BundlePage {
    bool shown = false;  // the device saves bundles: three pages
    bool available = false;
    QvStringEx saveText;
    QvStringEx loadText;
    QvStringEx infoText;
    QvStringEx infoTitle;
};
BundlePage BundlePageOf(const QvTndrDeviceFacts& device);

struct StatusLine {
    QvStringEx text;
    u32 icon = kIconCaution;
};
// requestDescription: the first waiting server request's, or "".
StatusLine StatusLineOf(const QvStringEx& requestDescription, bool serverList, bool firmwareVersionUnknown,
                        bool allUpToDate, const QvTndrDeviceFacts& device);

// format with every "%s" replaced by the device's model name as plain text;
// a running USB firmware job on the guitar box (product 0x534D) names that
// box instead, and the modelling guitar reads "Lyrant".
QvStringEx FormatDeviceText(const char* format, const QvTndrDeviceFacts& device, bool usbFirmwareJob);

// Every "%s" of format replaced by name.
QvStringEx ReplaceName(const char* format, const char* name);

}  // namespace QvTndrPanelTexts
