// The device command channel of the J4 generation (QvRDCIComm) and of the
// generation after it (QvRDCICommJ5): reads and writes the device's 4096-byte
// memory blocks through the maker's driver, over the driver message interface
// of one USB device. A request is sent as driver message 0x90000 and waits
// for the device's reply, which the interface delivers as driver message 3 on
// its own thread. Each request carries a fresh sequence number from its
// class's process-wide counter (0 is skipped: it marks blocks the device
// sends unasked), so a late reply to an earlier request never completes a
// later one. The pending result and the reply block are guarded by a small
// lock, so a reply arriving as a request ends never writes what the caller
// copies.
//
// Calling order: construct, Open, block reads and writes one at a time,
// Close, destroy (the destructor closes a channel left open). One thread
// makes the requests; replies come on the interface's thread.
#pragma once

#include "QvRDCIProtocol.h"

#include "QvDeviceCodes.h"
#include "QvLock.h"
#include "QvSyncEvent.h"

class QvDriverMsgItf;
class QvUSBDevice;

// A request on a closed channel, or a device without driver messages.
constexpr QvResult kQvRDCIErrClosed = kQvDevErrDriverCall;
// The J5 generation refused a block write (status kQvRDCIStatusRefusedJ5).
constexpr QvResult kQvRDCIErrBlockRefused = QvFailureCode(0x80007413u);

// The behaviour both generations share.
class QvRDCIChannel {
public:
    static constexpr u32 kReadWaitMs = 500;
    static constexpr u32 kWriteWaitMs = 2000;

    QvRDCIChannel(const QvRDCIChannel&) = delete;
    QvRDCIChannel& operator=(const QvRDCIChannel&) = delete;

    // 0 and nothing more on an open channel; a closed one answers 0.
    [[nodiscard]] QvResult Close();
    bool IsOpen() const { return messages != nullptr; }

    // Block n into block (kQvRDCIBlockBytes). kQvMIDIErrTimeout without a
    // matching reply in time; kQvErrInvalidParameter for a reply of another
    // length; block is written on success only.
    [[nodiscard]] QvResult ReadBlock(u32 blockNumber, u8* block);
    // block (kQvRDCIBlockBytes) to block n. kQvErrFailure for a non-zero
    // status (J5: kQvRDCIErrBlockRefused for kQvRDCIStatusRefusedJ5).
    [[nodiscard]] QvResult WriteBlock(u32 blockNumber, const u8* block);

    // Builds and sends one request; the reply is not awaited. Exposed for
    // the packet limits: kQvErrInvalidParameter for a block write without
    // data, kQvErrOutOfMemory for a packet of more than
    // kQvRDCIMaxPacketBytes.
    [[nodiscard]] QvResult SendCommand(u8 command, u8 sequence, const u32* arguments, u32 argumentCount,
                                       const u8* data);

protected:
    explicit QvRDCIChannel(bool j5Generation);
    ~QvRDCIChannel();

    [[nodiscard]] QvResult OpenChannel(QvUSBDevice* device, u8 ownAddress, u8 deviceAddress);

    QvDriverMsgItf* messages = nullptr;

private:
    static void OnDriverMessage(u32 id, void* context, u32 count, const void* const* params, const u32* sizes) noexcept;
    void Reply(const u8* packet, u32 size);
    [[nodiscard]] u8 NextSequence();
    [[nodiscard]] QvResult Request(u8 command, u32 blockNumber, const u8* data, u32 waitMs);

    const bool j5;
    u8 ownAddress = 0;
    u8 deviceAddress = kQvRDCIDeviceAddress;
    QvSyncEvent replied;
    u32 callbackId = 0;

    // Guarded by lock: the request the channel waits for, and its outcome.
    QvLock lock;
    bool awaiting = false;
    u8 awaitedCommand = 0;
    u8 awaitedSequence = 0;
    QvResult pendingResult = kQvErrFailure;
    u8 replyBlock[kQvRDCIBlockBytes] = {};
};

class QvRDCIComm final : public QvRDCIChannel {
public:
    QvRDCIComm() : QvRDCIChannel(false) {}
    ~QvRDCIComm() = default;

    // The channel on the device's driver messages; the device is always
    // addressed as kQvRDCIDeviceAddress and the third argument is ignored.
    // kQvRDCIErrClosed without driver messages; else the interface's open
    // result. An open channel answers 0 and changes nothing.
    [[nodiscard]] QvResult Open(QvUSBDevice* device, u8 ownAddress, u32 unused = 0);
    // The device's packed DSP firmware version (driver message 0x10007).
    [[nodiscard]] QvResult GetDSPVersion(u32& version);
};

class QvRDCICommJ5 : public QvRDCIChannel {
public:
    QvRDCICommJ5() : QvRDCIChannel(true) {}
    virtual ~QvRDCICommJ5() = default;

    // As QvRDCIComm::Open, the device addressed as deviceAddress.
    [[nodiscard]] QvResult Open(QvUSBDevice* device, u8 ownAddress, u8 deviceAddress);
};
