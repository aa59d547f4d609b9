// For the MIDI models' suites: a world with one device whose <midi> element
// the test gives (its dump folder added), and a host on its ports "Dev In"
// and "Dev Out". Exchanges bytes and reads the dump once the world has
// stopped. Test thread only.
#pragma once

#include "SimMidiWorld.h"

#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "SimMidiHost.h"
#include "SimServerPassed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class SimDumpRig {
public:
    using Bytes = std::vector<u8>;

    // midi: the attributes of <midi>; faults: <fault> elements.
    explicit SimDumpRig(const std::string& midi, const std::string& faults = "")
        : sim(std::make_unique<QvSimTestWorld>("<quorvel-sim>\n<device id=\"dev\">\n<midi " + midi + " dump=\"" +
                                               (dump / "dump") +
                                               "\">\n<platform-port device=\"Dev\" source=\"Dev Out\" "
                                               "destination=\"Dev In\"/>\n</midi>\n" +
                                               faults + "</device>\n</quorvel-sim>\n")),
          midiWorld(std::make_unique<SimMidiWorld>()),
          host(std::make_unique<SimMidiHost>(*midiWorld))
    {
    }

    ~SimDumpRig() { Stop(); }

    testing::AssertionResult Ready()
    {
        if (!sim->Started())
            return testing::AssertionFailure() << sim->Error();
        return host->Connect("Dev In", "Dev Out");
    }

    SimWorld& World() { return sim->World(); }

    // Sends and answers what came back once the world has run everything
    // due within passMs clock milliseconds: exactly the expected count of
    // bytes, or fewer when the device stayed silent.
    Bytes Exchange(const Bytes& request, size_t expected, u32 passMs = 0)
    {
        EXPECT_TRUE(host->Send(request));
        if (expected > 0) {
            EXPECT_TRUE(host->WaitForBytes(seen + expected));
        }
        EXPECT_TRUE(SimServerPassed(World(), passMs));
        const Bytes received = host->Received();
        Bytes fresh(received.begin() + std::ptrdiff_t(seen), received.end());
        seen = received.size();
        return fresh;
    }

    // Stops the world, so the device writes its dump, and reads a file of it.
    std::string DumpFile(const std::string& name)
    {
        Stop();
        return QvReadTestFile(dump / ("dump/" + name)).value_or("(missing)");
    }

private:
    // The platform goes first: after it no delivery reaches the host.
    void Stop()
    {
        midiWorld.reset();
        host.reset();
        sim.reset();
    }

    QvTempFolder dump;
    std::unique_ptr<QvSimTestWorld> sim;
    std::unique_ptr<SimMidiWorld> midiWorld;
    std::unique_ptr<SimMidiHost> host;
    size_t seen = 0;
};
