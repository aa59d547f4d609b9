// Start-up's device steps over the shipped scenarios: one unit on USB is
// taken without a dialog and described in the log, the software lists are
// built for it, and a world without the maker's devices ends start-up with
// kQvTndrErrNoDevice after the teardown. The exit sequence remembers the
// device.
#include "QvSimTestWorld.h"
#include "QvTandrelDevice.h"
#include "QvTndrLogFiles.h"
#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Asks the device list and the no-device dialog nothing; counts the asking.
class CountingUi : public QvTndrNoUi {
public:
    i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                   QvTandrelDevice*& selection) override
    {
        ++asked;
        return QvTndrNoUi::RunDevices(candidates, startUp, selection);
    }
    i32 RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device) override
    {
        ++asked;
        return QvTndrNoUi::RunNoDevices(startUp, device);
    }
    int asked = 0;
};

class TandrelDeviceStartUpTest : public QvTndrAppTest {
protected:
    TandrelDeviceStartUpTest()
    {
        app.ScanDevices();
        app.SetUi(&ui);
    }
    ~TandrelDeviceStartUpTest() override { app.SetUi(nullptr); }

    CountingUi ui;
};

TEST_F(TandrelDeviceStartUpTest, OneUSBDeviceIsTakenWithoutADialogAndLogged)
{
    // The unit answers its identity inquiry within the inquiry's time at this scale.
    const QvScopedTimeScale scale(kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1);
    QvSimTestWorld world(ReadText(QV_SIM_SCENARIOS_DIR "/one-usb-device.xml"));
    ASSERT_TRUE(world.Started()) << world.Error();
    u32 listedFor = 0;
    app.AfterStep(24, [&] { listedFor = app.GetHWMgr().GetDevice().GetDeviceID(); });
    ASSERT_EQ(StartUp(app), kQvOK);
    EXPECT_EQ(ui.asked, 0);
    ASSERT_NE(app.GetHWMgr().GetCurrentDevice(), nullptr);
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice()->GetDeviceID(), 0xC0001u);
    EXPECT_EQ(listedFor, 0xC0001u);
    app.ExitInstance();

    const std::string log = ReadText(LogPath());
    EXPECT_NE(log.find("##########################\nDevice: Palomir P6\nAttributes:\n   USB Connection\n"),
              std::string::npos)
        << log;
    const std::string prefs = ReadText(PrefsPath());
    EXPECT_NE(prefs.find("<connection>usb</connection>"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("<id>000C0001</id>"), std::string::npos) << prefs;
}

TEST_F(TandrelDeviceStartUpTest, NoDeviceAndNoAnswerEndsStartUpAfterTheTeardown)
{
    QvSimTestWorld world(ReadText(QV_SIM_SCENARIOS_DIR "/no-device.xml"));
    ASSERT_TRUE(world.Started()) << world.Error();
    EXPECT_EQ(StartUp(app), kQvTndrErrNoDevice);
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice(), nullptr);
    EXPECT_EQ(app.GetSplash(), nullptr);
    // The exit sequence ran: the log ends with its trailer.
    const std::string log = ReadText(LogPath());
    EXPECT_NE(log.find(std::string(QvTndrLogFiles::Trailer())), std::string::npos) << log;
}

}  // namespace
