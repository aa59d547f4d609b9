// QvHWUsbPartEngine: the base of the USB firmware engines that reach their
// device through one hardware part of the device object (a secure element,
// the Lyrant USB interface's hardware object); the part belongs to the device
// object and may be null, which Open refuses. Open opens the part and
// detects the device through it; Close closes it. Owner's thread.
#pragma once

#include "QvDeviceCodes.h"
#include "QvHWUpdateEngine.h"

template <typename Part>
class QvHWUsbPartEngine : public QvHWUpdateEngine {
public:
    // The part's answer; kQvDevErrNoDevice without a part.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override
    {
        if (part == nullptr)
            return kQvDevErrNoDevice;
        const QvResult opened = part->Open();
        if (QvFailed(opened))
            return opened;
        Detect(0, forcedDeviceID);
        return opened;
    }
    [[nodiscard]] QvResult Close() override { return part != nullptr ? part->Close() : kQvOK; }

protected:
    explicit QvHWUsbPartEngine(Part* hardwarePart) : part(hardwarePart) {}

    Part* const part;
};
