// The main window suites' fixture, over the updater's application fixture:
// a simulated world, the window test driver, the dialog layer over a copy of
// the program's interface files, the main window (MainWindow: QvDialogTndr_Main
// or a suite's subclass of it) shown and registered with the application,
// and the hooks a suite answers the window with (its IQvTndrUi, its engine
// maker, its alert runner). A suite's SetUp takes the steps it needs, in the
// order it needs them; TearDown ends what they started, in reverse: the
// hooks, the window, the application, the world. The steps answer an
// AssertionResult, so that the benchmarks drive the same fixture without a
// test. UI thread.
#pragma once

#include "DeviceNameTable.h"
#include "IQvTndrEngineMaker.h"
#include "IQvTndrUi.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvListedUsbDevice.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvMainWindowResources.h"
#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

template <typename MainWindow>
class QvMainWindowTestOf : public QvTndrAppTest {
protected:
    // The simulated world of scenario: its text, or a QvSimScenarioFile.
    // With modelNames, devices are named by the program's model names, as
    // its entry point sets them (a device's MIDI ports are found by its USB
    // MIDI name), until the world ends.
    template <typename Scenario>
    ::testing::AssertionResult StartWorld(const Scenario& scenario, bool modelNames = false)
    {
        if (modelNames) {
            QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
            namesSet = true;
        }
        world.emplace(scenario);
        if (!world->Started())
            return ::testing::AssertionFailure() << "the simulated world did not start: " << world->Error();
        return ::testing::AssertionSuccess();
    }

    // The window test driver, then the dialog layer over a copy of the
    // program's interface files, icons and pictures in the test bundle.
    // With countQuits the layer's quit requests are counted in quits;
    // without, a quit ends the running GTK loop as in the program.
    ::testing::AssertionResult StartDialogLayer(bool countQuits = false)
    {
        driver.emplace();
        QvDialogLayerSettings settings;
        settings.interfaceFolder = QvCopyMainWindowResources(BundlePath());
        if (countQuits)
            settings.quitHook = [this] { ++quits; };
        const QvResult started = QvDialogLayer::Start(std::move(settings));
        if (started != kQvOK)
            return ::testing::AssertionFailure() << "the dialog layer did not start: " << started;
        return ::testing::AssertionSuccess();
    }

    // The device on the MIDI port pair (as the host names its ports) made
    // current, as the port scan finds it: its identity reply within waitMs;
    // with usb, the device's USB device object.
    ::testing::AssertionResult ConnectPortDevice(const QvStringEx& in, const QvStringEx& out, u32 deviceId,
                                                 u32 waitMs = 1000, QvUSBDevice* usb = nullptr)
    {
        _QvMIDI_DEVICE record;
        {
            QvMIDIDeviceIO io(kQvMIDISysExRingSize);
            const QvResult attached = io.AttachSysIOPorts(&out, &in);
            if (attached != kQvOK)
                return ::testing::AssertionFailure() << "the device's ports did not open: " << attached;
            const QvResult queried = QueryMIDIDevice(io, waitMs, deviceId, false);
            if (queried != kQvOK)
                return ::testing::AssertionFailure() << "the device did not answer its identity: " << queried;
            record = io.GetCurDetectedDevice();
            static_cast<void>(io.ReleaseIOPorts());  // the answer is read
        }
        if (record.deviceId != deviceId)
            return ::testing::AssertionFailure() << "another device answered: " << record.deviceId;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(usb, in, out, &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
        if (app.GetHWMgr().GetDevice().GetMIDIInPort() == nullptr)
            return ::testing::AssertionFailure() << "the device took no input port";
        return ::testing::AssertionSuccess();
    }

    // The USB list's device object of the product, or null.
    static QvUSBDevice* ListedUSBDevice(u16 product)
    {
        return QvListedUsbDevice(*PzDevice::GetUSBDeviceManager(), product);
    }
    // The USB device of the product made current once the list holds it, as
    // a scan finds a device without MIDI ports: its id from the product.
    ::testing::AssertionResult ConnectUSBDevice(u16 product, u32 deviceId)
    {
        if (!driver->WaitUntil([product] { return ListedUSBDevice(product) != nullptr; }))
            return ::testing::AssertionFailure() << "the USB list never held product " << product;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(
            ListedUSBDevice(product), QvStringEx(), QvStringEx(), nullptr, PzMIDI::eMIDISys_CoreMIDI));
        if (app.GetHWMgr().GetDevice().GetDeviceID() != deviceId)
            return ::testing::AssertionFailure() << "the device is " << app.GetHWMgr().GetDevice().GetDeviceID();
        return ::testing::AssertionSuccess();
    }

    // The application's windows and questions answered by ui until the
    // application ends.
    void UseUi(IQvTndrUi* ui)
    {
        app.SetUi(ui);
        uiSet = true;
    }

    // The main window over devices (null: the window's own, which has
    // none), opened and registered with the application as its main window.
    ::testing::AssertionResult OpenWindow(IQvTndrDeviceSource* devices)
    {
        window.emplace(app, devices);
        const QvResult opened = window->DoModeless(false);
        if (opened != kQvOK)
            return ::testing::AssertionFailure() << "the main window did not open: " << opened;
        app.SetMainWindow(&*window);
        return ::testing::AssertionSuccess();
    }
    // The same, until the driver sees it mapped.
    ::testing::AssertionResult ShowWindow(IQvTndrDeviceSource* devices)
    {
        if (::testing::AssertionResult opened = OpenWindow(devices); !opened)
            return opened;
        if (!driver->WaitUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(Window())) != 0; }))
            return ::testing::AssertionFailure() << "the main window was never shown";
        return ::testing::AssertionSuccess();
    }

    // The window's engines made by maker until the window ends.
    void UseEngineMaker(IQvTndrEngineMaker* maker)
    {
        QvTndrSetEngineMaker(maker);
        makerSet = true;
    }
    // The system alerts shown through run until the window ends.
    void RunAlerts(QvAlertRunner run)
    {
        previousRunner = QvSetAlertRunner(run);
        runnerSet = true;
    }

    // The hooks given back, then the window unregistered and ended, its
    // last events run by the driver, and both deleted.
    void EndWindow()
    {
        if (runnerSet)
            static_cast<void>(QvSetAlertRunner(previousRunner));
        runnerSet = false;
        if (makerSet)
            QvTndrSetEngineMaker(nullptr);
        makerSet = false;
        app.SetMainWindow(nullptr);
        if (window)
            window->EndDlg(kQvDlgResultCancel);
        if (driver)
            driver->PumpFor(50);
        // The window's link, then the device, hold the world's ports.
        window.reset();
        driver.reset();
    }
    // The application ended, its ui taken back, then the world and its
    // device names.
    void EndApplication()
    {
        app.ExitInstance();
        if (uiSet)
            app.SetUi(nullptr);
        uiSet = false;
        world.reset();
        if (namesSet)
            QvSystemUtils::SetDeviceNameProvider(nullptr);
        namesSet = false;
    }

    void TearDown() override
    {
        EndWindow();
        EndApplication();
    }

    GtkWindow* Window() const { return window->GetWndRef(); }
    GtkWidget* Control(const std::string& id) const { return driver->FindControl(Window(), id); }
    // The text of a label of the window; "" for another control or none.
    std::string LabelOf(const std::string& id) const
    {
        GtkWidget* control = Control(id);
        return control != nullptr && GTK_IS_LABEL(control) ? gtk_label_get_text(GTK_LABEL(control)) : "";
    }
    // The text of a text pane, as its wrapper reads it.
    std::string PaneText(const std::string& id) const
    {
        QvDlgCtrl_Edit pane;
        pane.Attach(Control(id));
        QvStringEx text;
        static_cast<void>(pane.GetText(text));
        pane.Detach();
        return static_cast<const char*>(text);
    }
    // The progress panel's status line and bar.
    std::string StatusText() const { return LabelOf("7PN1.5"); }
    i32 Progress() const
    {
        QvDlgCtrl_Progress bar;
        bar.Attach(Control("7PN1.6"));
        i32 value = 0;
        static_cast<void>(bar.GetValue(value));
        bar.Detach();
        return value;
    }
    // Downloads left in the program's private temporary folder; -1 when it
    // cannot be named.
    static int DownloadLeftovers()
    {
        QvStringEx folder;
        if (QvFailed(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems,
                                                                QvFileSystem::kUserDomain, folder)))
            return -1;
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(static_cast<const char*>(folder)))
            count += entry.path().filename().string().rfind(QvFileDownload::kTempPrefix, 0) == 0 ? 1 : 0;
        return count;
    }
    // No job running and none queued.
    bool Idle() const { return window->GetCurrentJob() == nullptr && window->GetJobQueue().empty(); }

    std::optional<QvSimTestWorld> world;
    std::optional<QvWindowTestDriver> driver;
    std::optional<MainWindow> window;
    int quits = 0;  // the dialog layer's quit requests, when counted

private:
    bool namesSet = false;
    bool uiSet = false;
    bool makerSet = false;
    bool runnerSet = false;
    QvAlertRunner previousRunner = nullptr;
};

using QvMainWindowTest = QvMainWindowTestOf<QvDialogTndr_Main>;
