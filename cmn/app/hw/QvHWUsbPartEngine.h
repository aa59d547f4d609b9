// QvHWUsbPartEngine: the base of the USB firmware engines that reach their
// device through one hardware part of the device object (a secure element,
// the Lyrant USB interface's hardware object); the part belongs to the device
// object and may be null, which Open refuses. Open opens the part and
// detects the device through it; Close closes it. Each engine names its
// file filter as data. Owner's thread.
#pragma once

#include "QvDeviceCodes.h"
#include "QvHWUpdateEngine.h"

// The description and extension an engine's firmware files are offered under.
struct QvUsbFileFilter {
    const char* description;
    const char* extension;
};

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

    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override
    {
        description = fileFilter.description;
        extension = fileFilter.extension;
    }

    // Without a part the answer is kQvDevErrNoDevice; else the engine reads
    // the device's id and version through it.
    void Detect(u32, u32 forcedDeviceID) override
    {
        deviceInfo = {0, kUnknownDevice, 0, 0};
        if (part == nullptr) {
            deviceInfo.detectResult = kQvDevErrNoDevice;
            return;
        }
        DetectThroughPart(forcedDeviceID);
    }

protected:
    QvHWUsbPartEngine(Part* hardwarePart, QvUsbFileFilter filter) : part(hardwarePart), fileFilter(filter) {}

    // Fills deviceInfo's id and version from the part, which is present.
    virtual void DetectThroughPart(u32 forcedDeviceID) = 0;

    // The most-derived destructor's first step: the update thread may still
    // use the engine's own members, so it is waited for before they go, and
    // the part is closed after it.
    void StopAndClose()
    {
        WaitForUpdateThread();
        static_cast<void>(Close());
    }

    Part* const part;

private:
    const QvUsbFileFilter fileFilter;
};
