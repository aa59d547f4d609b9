// QvDeviceMgrBase: the process-wide device manager as its users see it: the
// descriptions of the devices seen so far, in the order they first arrived,
// the device-change callbacks, and the installed driver versions by product
// id. One instance, made by the first GetInstance and ended by
// FullExitDestroy. Callbacks run on the manager's own thread, one at a time,
// under the manager's recursive callback lock: a callback may register
// others but must not unregister any. The description list and the driver
// versions are read from any thread under a mutex of their own that never
// waits for the manager's thread.
#pragma once

#include "QvDMLock.h"
#include "QvTypes.h"
#include "QvVersion.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QvDeviceDescription;
class QvStringEx;

class QvDeviceMgrBase {
public:
    using DevChangeCallback = void (*)(QvDeviceDescription* description, bool connected, void* context);
    using DbgTraceCallback = void (*)(const char* text, u32 level, void* userParam);

    // The application id of the program that leaves platform MIDI devices
    // untagged.
    static constexpr u32 kUntaggedAppId = 0x7D010011;

    // The manager, made at the first call. Any thread.
    static QvDeviceMgrBase* GetInstance();
    // Destroys and deletes the manager when it exists, then ends the device
    // library's thread layer.
    static void FullExitDestroy();
    // The device library's version: each program that calls it builds
    // QvDeviceMgrVersion.cc with its own value (qv_device_mgr_version in CMake).
    static QvVersion GetDeviceMgrVersion();
    // 0x00070000 for the guitar box (0x534D), else USBID_To_MIDIID.
    static u32 USBDeviceToTargetDevInterface(u16 productId);

    // The manager's traces go to this callback; without one they are dropped.
    static void SetDbgTraceCallback(DbgTraceCallback callback, void* userParam);
    static void DbgTrace(u32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    virtual ~QvDeviceMgrBase();
    QvDeviceMgrBase(const QvDeviceMgrBase&) = delete;
    QvDeviceMgrBase& operator=(const QvDeviceMgrBase&) = delete;

    // Keeps the application id and fills the driver versions. 0.
    [[nodiscard]] virtual QvResult Init(u32 appId);
    // Deletes every description (and so its control) and forgets the
    // callbacks and driver versions. 0.
    virtual QvResult Destroy();

    // A null callback, or one already registered with the same context, is
    // not added. 0.
    [[nodiscard]] QvResult RegisterDevChangeNotification(DevChangeCallback callback, void* context);
    // Removes every registration of that callback with that context. When it
    // returns from another thread, no notice runs it any more. 0.
    QvResult UnregisterDevChangeNotification(DevChangeCallback callback, void* context);

    // The driver version of the first description with both ids; else, for
    // the maker's vendor id, the installed version for the product id; else 0.
    QvVersion GetUSBDriverVersion(u16 vendorId, u16 productId) const;
    u32 GetAppID() const;
    // The description at that place in arrival order; null past the end.
    QvDeviceDescription* GetDeviceDesc(u32 index) const;

protected:
    QvDeviceMgrBase() = default;

    // Runs every callback in registration order with the description.
    void DeviceChangeNotice(QvDeviceDescription* description, bool connected);
    // Fills the driver versions through SetDriverVersion.
    virtual void FillDriverVersionMap() = 0;
    void ClearDriverVersions();
    void SetDriverVersion(u16 productId, QvVersion version);
    // The installed version for the product id, when known.
    bool FindDriverVersion(u16 productId, QvVersion& version) const;

    // The description whose unique id equals uniqueId byte for byte, or null.
    QvDeviceDescription* FindDescription(const QvStringEx& uniqueId) const;
    // Appends a description; the manager owns it until Destroy.
    QvDeviceDescription* AddDescription(std::unique_ptr<QvDeviceDescription> description);
    // Every description, in arrival order.
    std::vector<QvDeviceDescription*> Descriptions() const;

private:
    struct Registration {
        DevChangeCallback callback;
        void* context;
    };

    // Guards the descriptions, the driver versions and the app id.
    mutable std::mutex listMutex;
    u32 appId = 0;
    std::vector<std::unique_ptr<QvDeviceDescription>> descriptions;
    std::map<u16, QvVersion> driverVersions;

    // Guards the callbacks and every notice.
    QvDMLock callbackLock;
    std::vector<Registration> callbacks;
};
