// QvHWUpdateEngineSeaTandrel: the Lyrant USB interface's firmware, written
// through its hardware object, whose phases become the engine's progress
// stages. The hardware object belongs to the device object. Open, Close and
// Detect on the owner's thread; DoUpdate on the update thread.
#pragma once

#include "QvHWUsbPartEngine.h"

class QvSeaTandrelHW;

class QvHWUpdateEngineSeaTandrel final : public QvHWUsbPartEngine<QvSeaTandrelHW> {
public:
    static constexpr u32 kDeviceID = 0x700001;

    explicit QvHWUpdateEngineSeaTandrel(QvSeaTandrelHW* hardware);
    ~QvHWUpdateEngineSeaTandrel() override;

    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;

    // The stage of the hardware object's phase: 0 → 3, 1 → 6, 2 → 0, else 0xFFFFFFFF.
    static u32 StageOfPhase(u32 phase);

private:
    // Device id 0x700001 and the active firmware's version.
    void DetectThroughPart(u32 forcedDeviceID) override;
    static void PhaseProgress(u32 phase, u32 percent, void* engine);
};
