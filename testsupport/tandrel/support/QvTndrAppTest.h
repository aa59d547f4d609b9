// The updater's application fixture, for the core's and the windows'
// suites: a private home with its XDG folders, the test time scale, a
// calendar pinned to 2024-03-15 12:00:00 UTC, a copy of the fixture bundle
// (the core's test data) in the home, and a TandrelApp of the test that theApp
// points at. QvTndrTestApp can fail a start-up step or act while one runs;
// it leaves out the agreement step (a window) and the device scan (the MIDI
// port scan's window) unless a test asks for them.
// Suites run with TZ=UTC and their own semaphore namespace (CMake).
#pragma once

#include "QvBundle.h"
#include "QvClockScale.h"
#include "QvSecretsMemory.h"
#include "QvTempFolder.h"
#include "TandrelApp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class QvTndrTestApp : public TandrelApp {
public:
    // Server user ids go to serverIds, by default a store of the test's own
    // memory, never the user's keyring.
    explicit QvTndrTestApp(
        std::shared_ptr<qvsecrets::SecretStore> serverIds = std::make_shared<qvsecrets::MemoryStore>())
        : TandrelApp(std::move(serverIds))
    {
    }

    // Fails step `number` with result after running it.
    void FailAfterStep(u32 number, QvResult result)
    {
        failStep = number;
        failResult = result;
    }
    // Makes the network object's start fail.
    void FailNetworkInit(QvResult result) { networkInitResult = result; }
    // Runs the agreement step, whose window a test then answers.
    void AskAgreement() { askAgreement = true; }
    // Runs the device scan, whose port scan window then shows.
    void ScanDevices() { scanDevices = true; }
    // Runs action after every step, with the step's number.
    void AfterEachStep(std::function<void(u32 number)> action) { eachStepAction = std::move(action); }
    // Runs action after step `number` ran.
    void AfterStep(u32 number, std::function<void()> action)
    {
        actionStep = number;
        stepAction = std::move(action);
    }

protected:
    QvResult RunStartUpStep(const StartUpStep& step, const QvBundle& bundle) override
    {
        if ((step.number == kAgreementStep && !askAgreement) || (step.number == kScanStep && !scanDevices))
            return kQvOK;
        const QvResult result = TandrelApp::RunStartUpStep(step, bundle);
        if (step.number == actionStep && stepAction)
            stepAction();
        if (eachStepAction)
            eachStepAction(step.number);
        return step.number == failStep ? failResult : result;
    }
    QvResult InitNetwork(QvNetwork& starting) override
    {
        return QvSucceeded(networkInitResult) ? TandrelApp::InitNetwork(starting) : networkInitResult;
    }

private:
    static constexpr u32 kAgreementStep = 18;
    static constexpr u32 kScanStep = 23;
    bool askAgreement = false;
    bool scanDevices = false;
    u32 failStep = 0;
    QvResult failResult = kQvOK;
    QvResult networkInitResult = kQvOK;
    u32 actionStep = 0;
    std::function<void()> stepAction;
    std::function<void(u32)> eachStepAction;
};

class QvTndrAppTest : public QvClockScaleTest {
protected:
    // 2024-03-15 12:00:00 UTC.
    static constexpr i64 kPinnedTime = 1710504000;
    static constexpr const char* kLogName = "Tandrel-03-15-2024.log";

    QvTndrAppTest();
    ~QvTndrAppTest() override;

    // StartUp with the fixture bundle and the arguments after the program
    // name. Unless they name a server ("-http") or a list ("-localxml"), the
    // bundle's list is named, so that no start-up reaches out to a server.
    QvResult StartUp(QvTndrTestApp& application, std::vector<std::string> arguments = {});
    std::string LocalListArgument() const { return "-localxml=" + BuiltInListPath(); }

    std::string DataFolder() const { return home / "xdg-data/Quorvel/Quorvel Tandrel/"; }
    std::string LogPath() const { return DataFolder() + kLogName; }
    std::string PrefsPath() const { return DataFolder() + "tandrel.prefs"; }
    std::string BundlePath() const { return home / "Quorvel Tandrel.app"; }
    std::string BuiltInListPath() const { return BundlePath() + "/Contents/Resources/default.cfg"; }
    std::string CachePath() const { return DataFolder() + "default.cfg"; }

    QvTempHome home{QvTempHome::Xdg::kSet};
    std::unique_ptr<QvBundle> bundle;
    QvTndrTestApp app;
};
