// QvDeviceControlBase: the device manager's handle on one arrived device, as
// its device description sees it: twelve service slots with their use
// counts, handed out by number under the control's recursive lock. A
// subclass creates a service on its first acquisition and then calls this
// base's AcquireService, which counts the use. Controls are made and
// initialised on the device manager's thread and shared (std::shared_ptr)
// by the description; services are acquired and released from any thread.
#pragma once

#include "QvDMLock.h"
#include "QvTypes.h"
#include "services/QvBaseService.h"

#include <atomic>
#include <memory>

// The service numbers every control uses.
enum eQvDeviceService : u32 {
    kQvServiceSecureElement = 0,
    kQvServiceDirectMidi = 1,
    kQvServiceAudioEngine = 2,
    kQvServiceDSP = 3,
    kQvServiceRecordingConfig = 4,
    kQvServiceLevelMeters = 5,
    kQvServiceKeyEvents = 6,
    kQvServiceDSPFactory = 7,
    kQvServiceDriverMessages = 11,
};
inline constexpr u32 kQvServiceSlots = 12;

class QvDeviceControlBase {
public:
    QvDeviceControlBase();
    virtual ~QvDeviceControlBase();
    QvDeviceControlBase(const QvDeviceControlBase&) = delete;
    QvDeviceControlBase& operator=(const QvDeviceControlBase&) = delete;

    // False in this base.
    virtual bool IsServiceSupported(u32 id);
    // For a supported id whose slot holds a service: one use more, status 0,
    // the service. Otherwise null with kQvDevErrUnavailable (ids of 12 and
    // more included). status may be null.
    virtual QvBaseService* AcquireService(u32 id, QvResult* status);
    // One use fewer: 0, or kQvDevErrUnavailable when the id has no use to
    // give back (ids of 12 and more included).
    [[nodiscard]] virtual QvResult ReleaseService(u32 id);
    // The identity text of the physical device; kQvErrNotImplemented here.
    [[nodiscard]] virtual QvResult GetUniqueID(char* buffer, u32 size);

    // The use count of a slot; 0 for ids of 12 and more.
    i32 UseCount(u32 id);
    // How many controls exist in this process (for leak checks).
    static i64 LiveCount();

protected:
    // Every slot and count is read and changed under this lock.
    QvDMLock lock;
    std::unique_ptr<QvBaseService> services[kQvServiceSlots];
    i32 useCounts[kQvServiceSlots] = {};

    // With the lock held: one use fewer, never below 0; true when this took
    // the count from 1 to 0 (the service's last release).
    bool DropUse(u32 id);
    // With the lock held: whether the slot has a use to give back.
    bool HasUse(u32 id) const;
    // With the lock held: deletes the service of a slot and clears its count.
    void DeleteService(u32 id);

private:
    static std::atomic<i64> live;
};
