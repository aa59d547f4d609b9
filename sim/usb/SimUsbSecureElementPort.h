// The device side of the secure element behind vendor request 0x67 of a
// directly served device: start a read, poll the status (0xFF while busy,
// for busy-polls polls or for good when stuck), fetch the bytes read, write,
// and version and status in three bytes. Owned by the device's model; calls
// come from any thread and are taken one at a time.
#pragma once

#include "QvIOUSB.h"
#include "SimFaultSwitches.h"
#include "SimScenario.h"
#include "SimSecureElementModels.h"

#include <mutex>

inline constexpr u8 kSimSecureElementRequest = 0x67;

class SimUsbSecureElementPort {
public:
    explicit SimUsbSecureElementPort(const SimSecureElementEntry& settings);

    // request is a vendor request 0x67; answers its result and fills lengthDone.
    [[nodiscard]] QvIOReturn Request(QvIOUSBDeviceRequest& request, SimSecureElementModel& element,
                                     SimFaultSwitches& faults);

private:
    static constexpr u8 kBusy = 0xFF;

    void StartBusy(SimFaultSwitches& faults);

    const SimSecureElementEntry settings;
    std::mutex mutex;
    u8 status = 0;
    u32 busyLeft = 0;
    bool stuck = false;
    u16 readAddress = 0;
    u8 readCount = 0;
};
