// QvKDirectMidiServiceMac_ch: the kernel direct MIDI service the driver-served
// control makes, wired to the device's driver message pipe. Its output goes
// out as driver message 0x70002; while input is open it registers with the
// driver for MIDI (flag 1), whose messages then come through the pipe and
// reach the user's callbacks on the pipe's I/O thread (before InitDrvMsg, or
// without a pipe, input comes from the MIDI sub-service as in the base). Owned
// by the device's control, which hands it the pipe with InitDrvMsg and makes it
// the pipe's kernel MIDI sink; the pipe outlives it or detaches it first.
#pragma once

#include "services/QvKernelDirectMidiServiceMac.h"

#include "QvDrvMsgServiceMac.h"

#include <array>
#include <mutex>

class QvKDirectMidiServiceMac_ch final : public QvKernelDirectMidiServiceMac, public QvDrvMsgMidiSink {
public:
    // The registration flag under which the driver sends device MIDI as message 1.
    static constexpr u8 kMidiRegistrationFlag = 1;

    QvKDirectMidiServiceMac_ch(const std::shared_ptr<QvIORegistryEntry>& subService, u32 appId);
    // Leaves the pipe (kernel sink cleared, input registration withdrawn, its
    // use of the pipe closed), then as the base.
    ~QvKDirectMidiServiceMac_ch() override;

    // The pipe to send and receive through; null forgets it. Call before
    // opening input or output.
    void InitDrvMsg(QvDrvMsgServiceMac* service);

    // The base steps; then, with a pipe, opens the pipe and registers for
    // MIDI once while input stays open (a failure there is traced: the
    // result is the base's).
    [[nodiscard]] QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                      QvMidiSysExCallback sysExCallback, void* context) override;
    // Stops delivery, withdraws the registration and closes this object's
    // use of the pipe, then the driver's input. Always 0.
    [[nodiscard]] QvResult CloseMidiIn() override;
    // kQvMIDIErrInvalidParameter above kMaxSendLength bytes (checked first);
    // 0 when the pipe took the message; kQvMIDIErrSendFailed when it did not,
    // for null or empty bytes, or when there is no pipe.
    [[nodiscard]] QvResult SendMIDIBytes(const u8* bytes, u32 length) override;

    // Message 0x70002 with the bytes as its one parameter: kQvErrOutOfMemory
    // for null or empty bytes, kQvMIDIErrInvalidParameter above
    // kMaxSendLength, kQvErrFailure without a pipe or when the pipe refuses.
    [[nodiscard]] QvResult BuildAndSendMidi(const u8* bytes, u32 length);

    // From the pipe, on its I/O thread.
    void DriverMidiInput(const u8* bytes, u32 count) override;
    void DriverMessagesDetached() override;

private:
    // The pipe, taken under serviceMutex; null once detached.
    QvDrvMsgServiceMac* Service();
    void LeavePipe();

    // OpenMidiIn and CloseMidiIn on the pipe, one at a time.
    std::mutex inputMutex;
    // Guards the pipe pointer, pipeOpened and the message buffer; held
    // across a send, never while calling the pipe's open, close or
    // registration (the pipe detaches its sinks under its own lock).
    std::mutex serviceMutex;
    QvDrvMsgServiceMac* service = nullptr;
    bool pipeOpened = false;  // this object holds one use of the pipe and its registration
    // One marshalled message: id, count, size, then the bytes.
    std::array<u8, 12 + kMaxSendLength> message{};
};
