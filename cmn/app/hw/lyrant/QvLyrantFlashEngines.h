// The members of the Lyrant flash engine family for the Acoustic 700 and the
// basses: their devices, their preset rule, erases and tone writers. Made by
// the engine choice; threads as for QvHWUpdateEngineLYFlash.
#pragma once

#include "QvHWUpdateEngineLYFlash.h"

// The Acoustic 700 (0x70001): every code record, then 32 tones of 2841 bytes.
class QvHWUpdateEngineLYAcoustic700Flash final : public QvHWUpdateEngineLYFlash {
public:
    QvHWUpdateEngineLYAcoustic700Flash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
    bool IsSupportedDevice(u32 deviceID) override { return deviceID == qvly::kAcoustic700; }
    bool RequiresPresetUpdate(u32 deviceID, u32 deviceVersion) override;
    [[nodiscard]] QvResult DoUpdate() override;
    // Detects again; firmware below 1.0.0 has its tone sectors 64 to 95
    // erased one by one, else as the base.
    [[nodiscard]] QvResult ErasePatches(bool factory) override;
};

// The Bass 700 (0x70002; also 0x70006): the first code record, then 48
// tones of 3795 bytes after an erase.
class QvHWUpdateEngineLYBass700Flash : public QvHWUpdateEngineLYFlash {
public:
    QvHWUpdateEngineLYBass700Flash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
    bool IsSupportedDevice(u32 deviceID) override { return deviceID == qvly::kBass700 || deviceID == qvly::kBass705; }
    bool RequiresPresetUpdate(u32, u32) override { return false; }
    [[nodiscard]] QvResult DoUpdate() override;
    // 07 00 63 whatever the argument; silence fails.
    [[nodiscard]] QvResult ErasePatches(bool factory) override;
    [[nodiscard]] virtual QvResult WritePatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                                u64& counter);
};

// The Bass 705 (0x70006): as the Bass 700, 48 tones of 3825 bytes without
// an erase or pauses.
class QvHWUpdateEngineLYBass705Flash final : public QvHWUpdateEngineLYBass700Flash {
public:
    QvHWUpdateEngineLYBass705Flash(QvMIDIDeviceIO* link, u32 chosenForDeviceID);
    [[nodiscard]] QvResult WritePatches(std::span<const u8> image, const QvDocFlash::DINF_CK& record, u64 total,
                                        u64& counter) override;
};
