/*
 * Walks the platform's MIDI devices, writes the in-use value on those that need it, and restarts
 * the MIDI server if the change calls for it. The restarted flag lasts between calls, linking a
 * tagging with 1 to the later return to 0.
 */
#include "QvRelatedMidiTagging.h"

#include "QvDeviceMgrBase.h"
#include "QvMidiPlatform.h"

#include <string>

void QvRelatedMidiTagging::Tag(i32 value)
{
    bool changed = false;
    bool onlineChanged = false;
    const std::uint32_t count = platform.GetNumberOfDevices();
    for (std::uint32_t i = 0; i < count; ++i) {
        const QvMidiRef device = platform.GetDevice(i);
        std::string text;
        if (platform.GetStringProperty(device, kQvMidiPropertyDriver, text) != kQvMidiOK || text != kDriverName)
            continue;
        // A device that has the unique id property is skipped; success in reading it is the reason
        // to pass over.
        if (platform.GetStringProperty(device, kQvMidiPropertyUniqueId, text) == kQvMidiOK)
            continue;
        std::int32_t held = 0;
        if (platform.GetIntegerProperty(device, kQvMidiPropertyInUse, held) == kQvMidiOK && held == value)
            continue;
        if (platform.SetIntegerProperty(device, kQvMidiPropertyInUse, value) != kQvMidiOK)
            QvDeviceMgrBase::DbgTrace(2, "Could not tag MIDI device %u\n", device);
        changed = true;
        // Preset to offline, so a device whose state cannot be read does not cause a restart.
        std::int32_t offline = 1;
        if (platform.GetIntegerProperty(device, kQvMidiPropertyOffline, offline) == kQvMidiOK && offline == 0)
            onlineChanged = true;
    }
    if ((onlineChanged && value == 1) || (changed && value == 0 && restarted)) {
        QvDeviceMgrBase::DbgTrace(0, "Calling MIDIRestart().\n");
        if (platform.Restart() != kQvMidiOK)
            QvDeviceMgrBase::DbgTrace(2, "MIDIRestart() failed\n");
    }
    if (onlineChanged && value == 1)
        restarted = true;
}
