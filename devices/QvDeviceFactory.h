// QvDeviceFactory: the capability record of a device served by the maker's
// driver, filled from its USB product id. The driver control holds one;
// plain data, read on any thread once filled.
#pragma once

#include "QvTypes.h"

class QvDeviceFactory {
public:
    // Fills the record. A product outside the factory's table (0x4146
    // included) has the known flag and every capability clear.
    void Init(u16 productId);

    u16 ProductId() const { return productId; }
    bool IsKnownProduct() const { return known; }
    // The device id with its halves swapped: model << 16 | family.
    u32 SwappedDeviceId() const { return swappedDeviceId; }
    u32 SampleRate() const { return sampleRate; }
    // Gates service 4, the recording interface configuration.
    bool HasRecordingConfig() const { return recordingConfig; }

private:
    u16 productId = 0;
    bool known = false;
    u32 swappedDeviceId = 0;
    u32 sampleRate = 0;
    bool recordingConfig = false;
};
