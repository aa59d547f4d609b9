// QvDeviceManagerMac: the device manager over the IOKit-shaped device
// registry. On a run-loop thread of its own it watches for three kinds of
// arrival (a USB device of the maker with a watched product id, an instance
// of the maker's kernel driver, a modelling-guitar interface), makes the
// control that fits each, finds or makes the device's description, attaches
// the control and watches the device for removal; every arrival and removal
// is reported to the device-change callbacks on that thread. It also tags the
// driver's platform MIDI devices (QvRelatedMidiTagging) and knows the
// installed driver versions. Made by QvDeviceMgrBase::GetInstance over the
// process's registry and MIDI system; Init and Destroy come from one user
// thread at a time.
#pragma once

#include "QvDMRunLoopThread.h"
#include "QvDeviceControlChoice.h"
#include "QvDeviceMgrBase.h"
#include "QvRelatedMidiTagging.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QvDeviceControlBaseMac;
class QvIOIterator;
class QvIONotification;
class QvIONotificationPort;
class QvIORegistry;
class QvIORegistryEntry;
class QvLQControlMac;
class QvMidiPlatform;
class QvRunLoop;
class QvZRAudioControlMac;

class QvDeviceManagerMac final : public QvDeviceMgrBase {
public:
    // The USB product ids watched as plain USB devices, in order.
    static constexpr u16 kWatchedProductIds[] = {0x534D, 0x5044, 0x5050, 0x4250, 0x4252};
    // The guitar interfaces watched, in order.
    static constexpr u16 kGuitarInterfaceProductIds[] = {0x4650, 0x4642, 0x414B, 0x414C,
                                                         0x414D, 0x4157, 0x4159, 0x415A};

    QvDeviceManagerMac();
    // registry and midi outlive the manager.
    QvDeviceManagerMac(QvIORegistry& registry, QvMidiPlatform& midi);
    // Destroy.
    ~QvDeviceManagerMac() override;

    // Starts the manager's thread and sets up the watches there; answers when
    // the devices present have been reported. kQvDevErrIOFailed when the
    // registry has no backend or a watch cannot be set up; kQvErrThread when
    // the thread does not confirm its start. Once only: a started manager
    // answers 0 at once.
    [[nodiscard]] QvResult Init(u32 appId) override;
    // Stops the manager's thread first, so that nothing is reported any more;
    // then lets go of the watches and deletes the descriptions with their
    // controls, and takes the tags off the platform MIDI devices. 0.
    QvResult Destroy() override;

    // For tests that order the manager's notifications against another
    // port's: the port of the manager's thread, between Init and Destroy.
    std::shared_ptr<QvIONotificationPort> NotificationPort() const { return port; }

protected:
    void FillDriverVersionMap() override;

private:
    // What the manager keeps of a control that another control may need: a
    // driver control whose pipe a guitar interface uses, or a guitar
    // interface still waiting for its driver.
    template <class Control>
    struct Pairing {
        std::weak_ptr<Control> control;
        QvDeviceDescription* description;
        u32 location;
    };

    // On the manager's thread from here on.
    [[nodiscard]] QvResult InitCallbacks(u32 appId);
    // The arrival watches, each kind's devices present reported.
    [[nodiscard]] QvResult AddWatches(u32 appId);
    // Takes the tags off the platform MIDI devices and tags no more.
    void StopTagging();
    // A first-match watch for the arrival's class (and, for USB entries, the
    // maker's vendor id and productId) whose handler runs on this thread.
    [[nodiscard]] QvResult AddMatching(QvDeviceArrival arrival, u16 productId, std::shared_ptr<QvIOIterator>& iterator);
    void ReleaseWatches();
    void TagRelatedMIDIDevices(i32 value);
    void RemoveNonDriverNotifications();

    void DeviceAdded(const std::shared_ptr<QvIOIterator>& iterator);
    void DriverAdded(const std::shared_ptr<QvIOIterator>& iterator);
    void InterfaceAdded(const std::shared_ptr<QvIOIterator>& iterator);
    void Drain(QvDeviceArrival arrival, const std::shared_ptr<QvIOIterator>& iterator);
    void Arrived(QvDeviceArrival arrival, const std::shared_ptr<QvIORegistryEntry>& service);
    // The description of the control's unique id, made when none exists; a
    // connected one is first reported disconnected and loses its control.
    QvDeviceDescription* GetDescription(QvDeviceControlBaseMac& control);
    // Pairs a guitar interface that carries its MIDI in driver messages with
    // the driver control of the same USB device, whichever arrived first.
    void PairWithDriver(const std::shared_ptr<QvLQControlMac>& guitar, QvDeviceDescription* description);
    void PairWithGuitars(const std::shared_ptr<QvZRAudioControlMac>& driver, QvDeviceDescription* description);
    void WatchRemoval(QvDeviceArrival arrival, const std::shared_ptr<QvIORegistryEntry>& service,
                      QvDeviceDescription* description);
    void DeviceNotification(QvDeviceDescription* description, const QvIORegistryEntry& service, u32 messageType);

    QvIORegistry& registry;
    QvMidiPlatform& midi;
    QvDMRunLoopThread thread;
    bool tagRelated = true;
    u32 threadAppId = 0;

    // Touched on the manager's thread, and by Destroy once it has stopped.
    std::optional<QvRelatedMidiTagging> tagging;  // only while tagging is on
    std::shared_ptr<QvIONotificationPort> port;
    std::vector<std::shared_ptr<QvIOIterator>> deviceNotifications;  // by place in kWatchedProductIds
    std::shared_ptr<QvIOIterator> driverNotification;
    std::vector<std::shared_ptr<QvIOIterator>> interfaceNotifications;
    std::map<QvDeviceDescription*, std::shared_ptr<QvIONotification>> removalNotifications;
    std::vector<Pairing<QvZRAudioControlMac>> driverControls;
    std::vector<Pairing<QvLQControlMac>> waitingGuitars;
};
