// A core without network on a simulated device world, for the device
// suites: the scenario comes from the suites' data folder (the floor unit's
// port name filled in), the release list names the models the suites list,
// and scans are waited for through the core's events.
#pragma once

#include "KwEventLog.h"
#include "QvClockScale.h"
#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvSecretsMemory.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTempFolder.h"
#include "QvTndrCore.h"

#include "DeviceNameTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

inline std::string KwData(const std::string& name)
{
    return std::string(QV_KW_TEST_DATA_DIR) + "/" + name;
}

// The port name the device list looks for the 0x5058 unit under, with the
// model names the program shows.
inline QvStringEx FloorPortName()
{
    QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
    return QvSystemUtils::GetAudioMIDIUSBName(0x5058, eQv_DEVNAME_MIDI);
}

inline std::string KwScenario(const std::string& name)
{
    std::ifstream file(name.find('/') != std::string::npos ? name : KwData(name));
    std::stringstream read;
    read << file.rdbuf();
    std::string text = read.str();
    const std::string port(static_cast<const char*>(FloorPortName()));
    for (size_t at = text.find("@FLOOR_PORT@"); at != std::string::npos; at = text.find("@FLOOR_PORT@"))
        text.replace(at, 12, port);
    return text;
}

class KwDeviceWorld : public QvClockScaleTest {
protected:
    // A scenario of the suites' data folder, or one named by its path.
    void Start(const std::string& scenario, bool withCore = true)
    {
        world = std::make_unique<QvSimTestWorld>(KwScenario(scenario));
        ASSERT_TRUE(world->Started()) << world->Error();
        if (!withCore)
            return;
        core = std::make_unique<QvTndrCore>(std::make_shared<qvsecrets::MemoryStore>(), [] { return nullptr; });
        QvTC_OPTIONS options;
        options.callback = &KwEventLog::Record;
        options.context = &log;
        options.httpHost = "www.quorvel.invalid";
        const std::string list = KwData("releases_devices.cfg");
        options.defaultListPath = list.c_str();
        ASSERT_EQ(core->Init("Keyward", 0x01000000, 0x7D010007, options), kQvOK);
    }

    void TearDown() override
    {
        if (core) {
            static_cast<void>(core->Terminate());  // answers how the units ended; nothing to check here
            core.reset();
        }
        world.reset();
    }

    // One scan, waited for until its last event.
    void Scan()
    {
        log.Clear();
        core->GetHWMgr().ScanDevices(false);
        ASSERT_TRUE(log.WaitFinal(kQvTC_EventDeviceScan, {kQvTC_Started, kQvTC_EntryAdded}));
    }

    // The device library's description of that name, or null.
    static QvDeviceDescription* DescriptionNamed(const char* name)
    {
        QvDeviceMgrBase* manager = QvDeviceMgrBase::GetInstance();
        for (u32 i = 0; QvDeviceDescription* description = manager->GetDeviceDesc(i); ++i) {
            if (std::string(name) == static_cast<const char*>(description->GetName()))
                return description;
        }
        return nullptr;
    }

    // A firmware word as the device list shows it: major in bits 12-15, the
    // minor digits in bits 4-11, the build below.
    static u32 Word(u16 word)
    {
        QvVersion version;
        version.SetVersionNum(u8(word >> 12), (word >> 8) & 0xF, (word >> 4) & 0xF, word & 0xF, 0);
        return version.GetVersion();
    }
    // An I/O-processor word without a letter: major in bits 8-11.
    static u32 Iop(u16 word)
    {
        QvVersion version;
        version.SetVersionNum((word >> 8) & 0xF, (word >> 4) & 0xF, word & 0xF, 0, 0);
        return version.GetVersion();
    }

    QvTempHome home{QvTempHome::Xdg::kSet};
    KwEventLog log;
    // Declared after the log and before the core: the world outlives the
    // core, which ends the device library.
    std::unique_ptr<QvSimTestWorld> world;
    std::unique_ptr<QvTndrCore> core;
};
