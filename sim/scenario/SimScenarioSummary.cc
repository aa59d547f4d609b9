/*
 * Builds the one-line description of a device by appending pieces in a fixed order.
 * SimDescribeDevice writes id, plug state and USB, then the parts that are present, and calls
 * MidiText for the guitar interface's MIDI and for the device's own. The small helpers turn
 * numbers and enum values into text.
 */
#include "SimScenarioSummary.h"

#include <cstdio>

namespace {

// format must take exactly one unsigned. The longest result here, from 0x%08X, has 10 characters.
std::string Format(const char* format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* ServedText(SimServed served)
{
    switch (served) {
    case SimServed::kDirect:
        return "direct";
    case SimServed::kDriver:
        return "driver";
    case SimServed::kClassCompliant:
        return "class-compliant";
    }
    return "?";
}

// Encoding and channel appear only beside a device id or version. Without those, options or ports
// the text is "; midi identity, endpoints none".
std::string MidiText(const char* title, const SimMidiEntry& midi)
{
    std::string text = std::string("; ") + title + " " + midi.model;
    if (midi.deviceId)
        text += " " + Format("0x%06X", *midi.deviceId);
    if (midi.version)
        text += " " + SimFormatVersion(*midi.version);
    if (midi.deviceId || midi.version)
        text += std::string(" (") + (midi.encoding == SimEncoding::kAscii ? "ascii" : "raw") + ", channel " +
                std::to_string(midi.channel) + ")";
    if (midi.options)
        text += midi.options->Describe();
    text += ", endpoints";
    if (midi.ports.empty())
        text += " none";
    // The destination is shown as in, the source as out; a side left out shows as empty quotes.
    for (const SimPlatformPort& port : midi.ports)
        text += " [" + port.device + ": in \"" + port.destination + "\", out \"" + port.source + "\"]";
    return text;
}

}  // namespace

std::string SimDescribeDevice(const SimDeviceEntry& device)
{
    std::string line = device.id + ": " + (device.present ? "plugged" : "unplugged");
    if (device.usb) {
        line += ", usb " + Format("%04X", device.usb->vendor) + ":" + Format("%04X", device.usb->product) + " at " +
                Format("0x%08X", device.usb->location) + ", served " + ServedText(device.usb->served);
    } else {
        line += ", no usb";
    }
    if (device.secureElement)
        line += ", secure element";
    if (device.hid)
        line += ", hid " + device.hid->model;
    if (device.guitarInterface && device.guitarInterface->midi)
        line += MidiText("guitar midi", *device.guitarInterface->midi);
    if (device.midi)
        line += MidiText("midi", *device.midi);
    return line;
}
