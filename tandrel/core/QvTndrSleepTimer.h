// QvTndrSleepTimer: the check, once after start-up, that the computer does
// not sleep after less than 20 minutes idle, on mains or on battery power,
// which would cut a firmware update short. Reads the desktop's power
// settings (GSettings) and warns with an alert that can open the desktop's
// power settings. UI thread.
#pragma once

#include "QvPlatformAlert.h"
#include "QvTypes.h"

#include <gio/gio.h>

#include <functional>

class QvTndrSleepTimer {
public:
    static constexpr const char* kSchema = "org.gnome.settings-daemon.plugins.power";
    static constexpr u32 kShortestMinutes = 20;

    // Shows an alert and answers the chosen button's index.
    using ShowAlert = std::function<int(const QvPlatformAlert& alert)>;

    // Seconds of idle before the computer sleeps, the shorter of the mains
    // and the battery timer; 0 when it never does or the settings cannot be
    // read (no schema in source, a null source, values of another type).
    static u32 ReadSeconds(GSettingsSchemaSource* source);

    // Warns through show when the timer is set below kShortestMinutes; the
    // alert's second button opens the power settings, and when that fails a
    // message box titled productName says so.
    static void Check(GSettingsSchemaSource* source, const char* productName, const ShowAlert& show);

    // Starts "gnome-control-center power" when the program is on PATH; false
    // when it is missing or cannot start.
    static bool OpenPowerSettings();
};
