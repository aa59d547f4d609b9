// A MIDI link over the platform ports of a simulated world, for the tests
// that detect devices: the world starts from a scenario text, the MIDI unit is
// initialised, and the names of the maker's USB ports are known through a
// test device-name provider. Lines of the world's host log that show what
// the host sent are filtered out for comparison. Test main thread only.
#pragma once

#include "PzMIDI.h"
#include "QvClockScale.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDITestWorld.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The time scale of the suites whose devices must answer within the link's
// own reply time-outs (1000 clock ms for a probe or a scan's detection).
inline constexpr double kQvMIDIReplyTimeScale = kQvDeviceTimeScale;

// A product id of the maker's USB devices that the test name provider names.
inline constexpr u16 kTestQvUSBProduct = 0x5050;

// The name under which the platform lists the maker's USB test device.
inline std::string TestQvUSBPortName()
{
    return std::string(QvSystemUtils::GetAudioMIDIUSBName(kTestQvUSBProduct, eQv_DEVNAME_DISPLAY));
}

// A platform port of the scenario: device "Interface" unless named.
inline std::string PlatformPort(const std::string& device = "Interface")
{
    return "<platform-port device=\"" + device + "\" source=\"" + device + " Out\" destination=\"" + device + " In\"/>";
}

// The port names the host sees for PlatformPort(device).
inline QvStringEx OutPortName(const std::string& device = "Interface")
{
    return (device + ":" + device + " In").c_str();
}
inline QvStringEx InPortName(const std::string& device = "Interface")
{
    return (device + ":" + device + " Out").c_str();
}

inline std::string Scenario(const std::string& devices)
{
    return "<quorvel-sim>\n" + devices + "</quorvel-sim>\n";
}

// What the host sent, as the world logged it ("to amp: F0 7E ...").
inline std::vector<std::string> SentToDevices(SimWorld& world)
{
    std::vector<std::string> sent;
    for (const std::string& line : world.HostLog())
        if (line.rfind("to ", 0) == 0)
            sent.push_back(line);
    return sent;
}

class MIDIUnitUser {
public:
    MIDIUnitUser()
    {
        QvSystemUtils::SetDeviceNameProvider(QvMIDITestDeviceNames);
        EXPECT_EQ(PzMIDI::Init(), kQvOK);
    }
    ~MIDIUnitUser() { EXPECT_EQ(PzMIDI::Terminate(), kQvOK); }
    MIDIUnitUser(const MIDIUnitUser&) = delete;
    MIDIUnitUser& operator=(const MIDIUnitUser&) = delete;
};
