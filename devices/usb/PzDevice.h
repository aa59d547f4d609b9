// PzDevice: the USB device library unit. The program's start-up calls Init
// and its exit Terminate; the first Init initialises the one
// QvUSBDeviceManager and the last Terminate terminates it, calls in between
// only count. One thread at a time calls Init and Terminate.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class QvUSBDeviceManager;

class PzDevice {
public:
    // The application id the updater passes.
    static constexpr u32 kUpdaterAppId = 0x7D010006;

    // One user more; the first initialises the manager. 0.
    static QvResult Init(u32 appId);
    // One user fewer, never below none; the last terminates the manager. 0.
    static QvResult Terminate();
    static QvUSBDeviceManager* GetUSBDeviceManager();
    // 3.90.
    static QvVersion GetVersion();
};
