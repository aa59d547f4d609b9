// The names under which the ALSA backend lists a sequencer client's MIDI
// device and port endpoints. A client whose sound card is a USB device of
// the maker gets the programs' own name for the product as its device name,
// and its first port the same text, so that its composed port name is that
// name alone, as the Mac lists it; further ports keep their own names, and
// other clients keep theirs. The card's USB ids come from sysfs, whose root
// is a parameter so that tests can use a fake tree. Immutable; any thread.
#pragma once

#include "QvMidiPlatform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct QvAlsaUsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The USB ids of sound card `card` read below sysfsRoot (normally "/sys"):
// class/sound/card<N>/device leads to the USB interface, whose parent USB
// device holds idVendor and idProduct. Nothing for a card that is not a USB
// device, or for texts that are missing, too long or not four hex digits.
std::optional<QvAlsaUsbIds> QvAlsaReadCardUsbIds(const std::string& sysfsRoot, int card);

struct QvAlsaClientNames {
    std::string device;
    std::vector<std::string> endpoints;  // one per port, in the order given
};

class QvAlsaNaming {
public:
    QvAlsaNaming(std::string sysfsRoot, const QvMidiPlatform::UsbNaming& naming);

    // The names of a client with its ports' own names; card is the client's
    // sound card number, or negative for a client without one.
    QvAlsaClientNames Name(const std::string& clientName, int card, const std::vector<std::string>& portNames) const;

private:
    std::string sysfsRoot;
    QvMidiPlatform::UsbNaming naming;
};
