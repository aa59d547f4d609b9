// The flash device suites' rig: the host's own encoding of the device's
// messages, a world with one flash device and a host on its ports, and the
// memory a dump shows. For the simulator's tests; one test thread.
#pragma once

#include "SimMidiWorld.h"

#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "SimMidiHost.h"
#include "SimServerPassed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<u8>;

inline const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
inline const Bytes kBootRequest = {0xF0, 0x00, 0x7F, 0x01, 0xF7};
inline constexpr u32 kRebootMs = 10000;

// The host's own encoding of the device's messages.
inline Bytes Data(u8 family, u8 model, u32 address, const Bytes& bytes)
{
    Bytes message = {0xF0,
                     0x00,
                     0x3F,
                     0x2A,
                     family,
                     model,
                     0x60,
                     u8(address >> 21 & 0x7F),
                     u8(address >> 14 & 0x7F),
                     u8(address >> 7 & 0x7F),
                     u8(address & 0x7F),
                     u8(bytes.size())};
    for (const u8 byte : bytes) {
        message.push_back(byte >> 4);
        message.push_back(byte & 0x0F);
    }
    message.push_back(0xF7);
    return message;
}

inline Bytes Status(u8 family, u8 model, u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, family, model, 0x5E, 0x00, status, 0xF7};
}

inline Bytes Mode(u8 family, u8 model, u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, family, model, 0x5D, 0x00, mode, 0xF7};
}

inline Bytes Handshake(u8 model, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x11, model, 0x09, value, 0xF7};
}

inline Bytes Identity(u8 family, u8 model, bool bootCode, u8 letter, u8 major, u8 tens, u8 units)
{
    return {0xF0,   0x7E,  0x00, 0x06,  0x02, 0x00, 0x3F, 0x2A, family, 0x00, model, u8(bootCode ? 0x40 : 0x00),
            letter, major, tens, units, 0xF7};
}

// The older KEL form: no family and model, 9-byte status replies.
inline Bytes KelData(u32 address, const Bytes& bytes)
{
    Bytes message = Data(0x01, 0x60, address, bytes);
    message.erase(message.begin() + 6);  // the host's Data puts its command after a model byte
    return message;
}

inline Bytes KelStatus(u8 status)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5E, status, 0x00, 0xF7};
}

inline Bytes KelMode(u8 mode)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x5D, 0x00, mode, 0xF7};
}

// A family-0 identity reply: the id's low byte, then its high byte.
inline Bytes KelIdentity(u16 id, u8 letter, u8 major, u8 tens, u8 units)
{
    return {0xF0, 0x7E,          0x00,        0x06,   0x02,  0x00, 0x3F,  0x2A, 0x00,
            0x00, u8(id & 0x7F), u8(id >> 8), letter, major, tens, units, 0xF7};
}

inline Bytes Counting(size_t count, u8 first = 0)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(u8(first + i * 7));
    return bytes;
}

inline std::string Scenario(const std::string& midi, const std::string& faults = "", const std::string& port = "")
{
    return "<quorvel-sim>\n<device id=\"flash\">\n<midi model=\"flash-family\" " + midi +
           ">\n<platform-port device=\"Flash\" source=\"Flash Out\" destination=\"Flash In\" " + port +
           "/>\n</midi>\n" + faults + "</device>\n</quorvel-sim>\n";
}

// A world with one flash device and a host on its ports; the dump goes to a
// folder of the test's, read once the world has stopped.
class FlashRig {
public:
    explicit FlashRig(const std::string& midi, const std::string& faults = "", const std::string& port = "")
        : sim(std::make_unique<QvSimTestWorld>(Scenario(midi + " reboot-ms=\"" + std::to_string(kRebootMs) +
                                                            "\" dump=\"" + (dump / "dump") + "\"",
                                                        faults, port))),
          midiWorld(std::make_unique<SimMidiWorld>()),
          host(std::make_unique<SimMidiHost>(*midiWorld))
    {
    }

    testing::AssertionResult Ready()
    {
        if (!sim->Started())
            return testing::AssertionFailure() << sim->Error();
        return host->Connect("Flash In", "Flash Out");
    }

    SimWorld& World() { return sim->World(); }

    // A new host on the ports found again by their names. The old one stays
    // until the platform has gone, as its input port may still be delivered to.
    testing::AssertionResult Reconnect()
    {
        retired.push_back(std::move(host));
        host = std::make_unique<SimMidiHost>(*midiWorld);
        seen = 0;
        return host->Connect("Flash In", "Flash Out");
    }

    // Whether the platform lists the device's destination and source.
    bool PortsListed()
    {
        const auto named = [&](u32 count, QvMidiRef (QvMidiPlatform::*at)(u32), const std::string& name) {
            for (u32 i = 0; i < count; ++i) {
                std::string found;
                if (midiWorld->GetStringProperty(((*midiWorld).*at)(i), kQvMidiPropertyName, found) == kQvMidiOK &&
                    found == name)
                    return true;
            }
            return false;
        };
        return named(midiWorld->GetNumberOfDestinations(), &QvMidiPlatform::GetDestination, "Flash In") &&
               named(midiWorld->GetNumberOfSources(), &QvMidiPlatform::GetSource, "Flash Out");
    }

    // Sends and answers what came back once the world has passed: exactly
    // the expected count of bytes, or fewer when the device stayed silent.
    Bytes Exchange(const Bytes& request, size_t expected)
    {
        EXPECT_TRUE(host->Send(request));
        if (expected > 0) {
            EXPECT_TRUE(host->WaitForBytes(seen + expected));
        }
        EXPECT_TRUE(SimServerPassed(World(), 0));
        const Bytes received = host->Received();
        Bytes fresh(received.begin() + std::ptrdiff_t(seen), received.end());
        seen = received.size();
        return fresh;
    }

    // Waits until a reboot begun now is over.
    testing::AssertionResult RebootPassed() { return SimServerPassed(World(), kRebootMs); }

    // Stops the world, so the device writes its dump, and reads a file of it.
    std::string DumpFile(const std::string& name)
    {
        Stop();
        return QvReadTestFile(DumpFolder() + "/" + name).value_or("(missing)");
    }

    std::string DumpFolder() const { return dump / "dump"; }

    ~FlashRig() { Stop(); }

private:
    // The platform goes first: after it no delivery reaches the host.
    void Stop()
    {
        midiWorld.reset();
        host.reset();
        retired.clear();
        sim.reset();
    }

    QvTempFolder dump;
    std::unique_ptr<QvSimTestWorld> sim;
    std::unique_ptr<SimMidiWorld> midiWorld;
    std::unique_ptr<SimMidiHost> host;
    std::vector<std::unique_ptr<SimMidiHost>> retired;
    size_t seen = 0;
};

inline std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Memory as the dump shows it: 0xFF where nothing was written.
inline std::string Image(size_t size, u32 at, const Bytes& bytes)
{
    std::string image(size, '\xFF');
    image.replace(at, bytes.size(), Text(bytes));
    return image;
}

// Memory the device never wrote, as the dump shows it.
inline const std::string kUntouched(16, '\xFF');
// The model's status reply that takes a block, and its identity in boot code.
inline const Bytes kOk = Status(0x0E, 0x01, 0);
inline const Bytes kBootIdentity = Identity(0x0E, 0x01, true, 0, '1', '0', '2');
