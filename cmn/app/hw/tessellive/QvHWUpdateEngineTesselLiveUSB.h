// QvHWUpdateEngineTesselLiveUSB: the USB firmware of the floor units 0x140000
// and 0x140001, written from address 0 of their secure element in verified
// pieces of 8 bytes. The secure element belongs to the device object. Open,
// Close and Detect on the owner's thread; DoUpdate on the update thread.
#pragma once

#include "QvHWUsbPartEngine.h"

class QvStelkoHW;

class QvHWUpdateEngineTesselLiveUSB final : public QvHWUsbPartEngine<QvStelkoHW> {
public:
    // The largest firmware: the element's addresses are 16 bits wide.
    static constexpr u32 kMostFirmwareBytes = 0x10000;
    static constexpr u32 kPieceBytes = 8;

    explicit QvHWUpdateEngineTesselLiveUSB(QvStelkoHW* secureElement);
    ~QvHWUpdateEngineTesselLiveUSB() override;

    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;

private:
    // The USB product's device id whatever is forced; the firmware version.
    void DetectThroughPart(u32 forcedDeviceID) override;
};
