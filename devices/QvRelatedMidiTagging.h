// Marks the platform MIDI devices that the maker's driver publishes for the
// devices it serves (its "driver" property names the driver, and it carries
// no "Quorvel UniqueID") with an in-use value, so that the platform MIDI layer
// leaves them alone while the device manager runs (1) and takes them back
// after it (0); restarts the platform MIDI server when that is needed for the
// change to take effect. Owned by the device manager and used by one thread
// at a time (the manager's thread, then Destroy's caller).
#pragma once

#include "QvTypes.h"

class QvMidiPlatform;

class QvRelatedMidiTagging {
public:
    static constexpr char kDriverName[] = "com.quorvel.midi.driver.KELzr";

    explicit QvRelatedMidiTagging(QvMidiPlatform& platform) : platform(platform) {}

    // Sets the in-use value of every related device whose value differs (or
    // cannot be read). Restarts the MIDI server when an online device was
    // tagged with 1, or when a device was changed back to 0 after such a
    // restart.
    void Tag(i32 value);
    bool HasRestarted() const { return restarted; }

private:
    QvMidiPlatform& platform;
    bool restarted = false;
};
