// QvKDirectMidiServiceMac_ch: the kernel direct MIDI service the driver-served
// control makes, wired to the device's driver message pipe. From the first
// OpenMidiIn or OpenMidiOut on, it holds one use of the pipe until it goes:
// its output goes out as driver message 0x70002, and while input is open it
// is registered with the driver for MIDI (flag 1), whose messages then come
// through the pipe and reach the user's callbacks on the pipe's I/O thread
// (without a pipe, input comes from the MIDI sub-service as in the base).
// Owned by the device's control, which hands it the pipe with InitDrvMsg and
// makes it the pipe's kernel MIDI sink; the pipe outlives it or detaches it
// first. The callbacks must not open or close input.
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
    // Leaves the pipe (kernel sink cleared, registration withdrawn, its use
    // of the pipe closed), then as the base.
    ~QvKDirectMidiServiceMac_ch() override;

    // The pipe to send and receive through; null forgets it. Call before
    // opening input or output.
    void InitDrvMsg(QvDrvMsgServiceMac* service);

    // The base steps; then, with a pipe, opens this object's use of it and
    // registers for MIDI once while input stays open. A failure there is
    // traced, and the result is the base's.
    [[nodiscard]] QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                      QvMidiSysExCallback sysExCallback, void* context) override;
    // The base steps; then, with a pipe, opens this object's use of it (a
    // failure is traced; sends then answer it).
    [[nodiscard]] QvResult OpenMidiOut() override;
    // Stops delivery and withdraws the registration; the pipe stays in use
    // for output. Always 0.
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
    // With pipeMutex held: the pipe when this object holds a use of it,
    // opening one first when needed; null without a pipe or when it did not open.
    QvDrvMsgServiceMac* UsePipe();

    // Opening, registering, withdrawing and closing on the pipe, one at a time.
    std::mutex pipeMutex;
    // Guards the pipe pointer, the two flags and the message buffer; held
    // across a send, never while calling the pipe's open, close or
    // registration (the pipe detaches its sinks under its own lock).
    std::mutex serviceMutex;
    QvDrvMsgServiceMac* service = nullptr;
    bool pipeOpened = false;  // this object holds one use of the pipe
    bool registered = false;  // and its MIDI registration
    // One marshalled message: id, count, size, then the bytes.
    std::array<u8, 12 + kMaxSendLength> message{};
};
