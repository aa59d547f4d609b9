// QvStelkoServiceMac: service 0 of a USB device opened directly (the guitar
// box and the secure-element devices), whose secure element answers vendor
// request 0x67 on the default pipe. The device and its open flag belong to
// the device's control, which owns this service; requests are made only
// while that flag is true. No lock is taken: the caller serialises, one call
// at a time on the caller's thread.
#pragma once

#include "services/QvStelkoService.h"

class QvIOUSBDevice;

class QvStelkoServiceMac final : public QvStelkoService {
public:
    static constexpr u8 kRequest = 0x67;
    // The guitar box keeps its version, high byte first, and its status in
    // its memory instead of answering the three-byte request.
    static constexpr u16 kGuitarBoxProductId = 0x534D;
    static constexpr u32 kGuitarBoxVersionAddress = 0xFF00;
    static constexpr u32 kGuitarBoxStatusAddress = 0xFF02;

    // device may be null; deviceOpen points at the control's open flag.
    QvStelkoServiceMac(QvIOUSBDevice* device, const bool* deviceOpen);

    // kQvErrInvalidParameter for more than 8 bytes, a null count or null
    // data (even for 0 bytes), before any request; kQvDevErrNotOpen without
    // an open device; kQvDevErrReadRefused when the device stays busy,
    // reports another count or refuses the request.
    [[nodiscard]] QvResult ReadEEProm(u32 address, u8* data, u32* count) override;
    // As ReadEEProm, with kQvDevErrWriteRefused when the device stays busy
    // before or after the write or takes fewer bytes. *count stays.
    [[nodiscard]] QvResult WriteEEProm(u32 address, const u8* data, u32* count) override;
    [[nodiscard]] QvResult GetStatus(u8& status) override;
    [[nodiscard]] QvResult GetVersion(u16& version) override;

    // The three-byte request: version low byte, high byte, status.
    // kQvDevErrIOFailed when it fails or answers fewer bytes.
    [[nodiscard]] QvResult GetVersionAndStatus(u16& version, u8& status);

private:
    bool IsOpen() const;
    // One vendor request 0x67; the transferred count in *done.
    [[nodiscard]] QvResult Request(bool toHost, u16 value, u16 index, u16 length, void* data, u32* done,
                                   QvResult failure);
    // The bounded busy poll.
    u8 Poll();
    [[nodiscard]] QvResult IsGuitarBox(bool& guitarBox) const;

    QvIOUSBDevice* const device;
    const bool* const deviceOpen;
};
