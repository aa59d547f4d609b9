// QvZRAudioControlMac: the control of a device served by the maker's kernel
// driver, made for an instance of the driver class "com_quorvel_audio". Its
// name and unique id are the registry's ("USB Product Name", "UniqueID",
// searched from the driver instance up), its USB ids and location too; it
// never opens the USB device. Each service is made at its first use over the
// driver's sub-service of that number and deleted at its last release, except
// service 4, which stays until the control goes. Service 1, the kernel MIDI
// object, is wired to service 11, the driver message pipe, which it holds
// while it lives. Threads as QvDeviceControlBaseMac.
#pragma once

#include "QvDeviceControlBaseMac.h"
#include "QvDeviceFactory.h"

#include <memory>
#include <optional>
#include <string>

class QvDrvMsgServiceMac;

class QvZRAudioControlMac final : public QvDeviceControlBaseMac {
public:
    static constexpr char kDriverClass[] = "com_quorvel_audio";
    static constexpr char kUniqueIDProperty[] = "UniqueID";
    static constexpr u32 kDefaultAppId = 0x7D010000;

    // The registry name of the driver's sub-service of a service number;
    // null for a number without one.
    static const char* SubServiceName(u32 id);

    // driverService: the driver instance's entry; appId: the program's.
    QvZRAudioControlMac(std::shared_ptr<QvIORegistryEntry> driverService, u32 appId = kDefaultAppId);

    // Name and unique id from the registry (kQvDevErrNoDevice when either
    // is missing or not a text); the factory record is filled in any case.
    [[nodiscard]] QvResult Init() override;
    // Nothing to do: the driver holds the device, and each service stays
    // until its last release. 0.
    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;
    [[nodiscard]] QvResult Destroy() override;

    // "idVendor", "idProduct" and "locationID" searched from the driver
    // instance up; 0 when absent.
    u32 GetUSBLocation() override;
    u16 GetUSBVendorID() override;
    u16 GetUSBProductID() override;

    // By product id: 0, 7 and 11 for all; 1, 2, 3, 5 and 6 by their
    // tables; 4 when the factory record says so.
    bool IsServiceSupported(u32 id) override;
    // Makes the service at its first use; kQvDevErrUnavailable when its
    // sub-service is missing or its Init fails.
    QvBaseService* AcquireService(u32 id, QvResult* status) override;
    // Deletes the service at its last release (not service 4); the last
    // release of service 1 also releases service 11.
    [[nodiscard]] QvResult ReleaseService(u32 id) override;

    // Service 11, acquired: the caller releases it with ReleaseService(11).
    // Null when it cannot be made.
    QvDrvMsgServiceMac* GetDrvMsgService();

    // The first driver instance whose "UniqueID" equals this control's
    // becomes its entry; nothing changes when none does.
    void FindDriverService();
    // The last entry below the control's entry whose registry name is name;
    // null when none.
    std::shared_ptr<QvIORegistryEntry> FindServiceNamed(const char* name);
    // The unique id from the registry: 0, or kQvDevErrNoDevice with it empty.
    [[nodiscard]] QvResult GetUniqueIDfromDevice();

    u32 AppId() const { return appId; }
    const QvDeviceFactory& Factory() const { return factory; }

private:
    std::optional<std::string> SearchText(const char* key);
    u64 SearchNumber(const char* key);
    // Under the lock: the service object of that number over its
    // sub-service, or null when it cannot be made.
    std::unique_ptr<QvBaseService> MakeService(u32 id, const std::shared_ptr<QvIORegistryEntry>& subService);
    // Under the lock: the new kernel MIDI object hooked to service 11.
    std::unique_ptr<QvBaseService> MakeKernelMidi(const std::shared_ptr<QvIORegistryEntry>& subService);

    const u32 appId;
    QvDeviceFactory factory;
    // Service 11 was acquired for the MIDI object of slot 1.
    bool midiHoldsDriverMessages = false;
};
