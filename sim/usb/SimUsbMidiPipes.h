// The device side of a USB interface that carries a device's MIDI: alternate
// setting 0 without pipes and the device's own setting with an interrupt in
// pipe (pipe 1) and an interrupt out pipe (pipe 2). Writes reach the unit's
// MIDI model in maximum-packet pieces; the model's output fills pending reads
// in maximum-packet pieces, through the OTP rule while the device is in OTP
// mode. The device holds at most 64 KiB of output that nobody has read yet,
// counting what its model has still to answer: past that a write waits, as a
// device refusing packets makes it, and after 5000 clock ms answers
// kQvIOReturnNotResponding. What the model answers to a write it took is kept
// whole up to 2 MiB, however slowly the host reads. Under stall-in, reads
// answer kQvIOUSBPipeStalled until the halt is cleared. Owned by its registry
// entry; calls from any thread, the model's output on the world's server
// thread.
#pragma once

#include "QvIOBackend.h"
#include "SimUsbDeviceModel.h"
#include "SimUsbOtpFilter.h"
#include "SimUsbPlug.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

struct SimUsbPipeLayout {
    u8 alternateSetting = 0;
    u8 inEndpoint = 0;  // with bit 7 set; the out endpoint is its number alone
    u16 maxPacket = 64;
    bool otpRule = false;  // a secure-element device's OTP output rule applies
};

class SimUsbMidiPipes : public QvIOUSBInterfaceTarget, public std::enable_shared_from_this<SimUsbMidiPipes> {
public:
    // unit: the world's MIDI unit behind the pipes, or null.
    SimUsbMidiPipes(std::shared_ptr<SimUsbPlug> plug, std::shared_ptr<SimUsbDeviceModel> device,
                    const SimMidiEntry* unit, SimUsbPipeLayout layout);

    QvIOReturn Open(std::uint64_t client) override;
    void Close(std::uint64_t client) override;
    QvIOReturn CreatePlugIn() override;
    QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request) override;
    QvIOReturn SetAlternateInterface(std::uint8_t setting) override;
    std::vector<QvIOUSBPipeProperties> Pipes() override;
    QvIOReturn ReadPipeAsync(std::uint64_t client, std::uint8_t pipe, std::uint32_t size, ReadDone done) override;
    QvIOReturn WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size) override;
    QvIOReturn AbortPipe(std::uint64_t client, std::uint8_t pipe) override;
    QvIOReturn ClearPipeStall(std::uint8_t pipe) override;

    const SimMidiEntry* Unit() const { return unit; }
    // The model's output, on the world's server thread.
    void Output(std::span<const u8> bytes);
    // The device went: pending reads answer kQvIOReturnNoDevice.
    void Unplugged();

private:
    static constexpr std::uint8_t kInPipe = 1;
    static constexpr std::uint8_t kOutPipe = 2;
    static constexpr size_t kMostWaiting = 0x10000;  // bytes the device holds for reads not yet made
    // The model's output the device keeps when the host reads slower than the
    // model answers: the largest reply a model makes, with its real-time bytes.
    static constexpr size_t kMostOutput = 0x200000;
    static constexpr u32 kWriteTimeoutMs = 5000;
    static constexpr size_t kMarkEvery = 4096;

    struct Read {
        std::uint64_t client = 0;
        std::uint32_t size = 0;
        ReadDone done;
    };
    struct Completion {
        ReadDone done;
        QvIOReturn result = kQvIOReturnSuccess;
        std::vector<u8> bytes;
    };

    bool HasPipes() const;  // under the mutex
    // Posts, behind the pieces sent so far, the note that the model has taken
    // them, which frees their room; under the mutex.
    void MarkTaken(SimWorld& world);
    // Fills pending reads from the waiting bytes; under the mutex.
    void Dispatch(std::vector<Completion>& completions);
    void Complete(std::unique_lock<std::mutex>& state, std::vector<Completion>& completions);

    const std::shared_ptr<SimUsbPlug> plug;
    const std::shared_ptr<SimUsbDeviceModel> device;
    const SimMidiEntry* const unit;
    const SimUsbPipeLayout layout;
    std::mutex mutex;
    std::mutex completing;  // taken before mutex is let go; see Complete
    std::uint64_t owner = 0;
    u8 setting = 0;
    std::deque<Read> reads;
    std::deque<u8> waiting;
    size_t inFlight = 0;  // bytes written that the model has not yet taken
    size_t unmarked = 0;  // of those, bytes no posted note covers yet
    std::condition_variable room;
    SimUsbOtpFilter otpFilter;
    u32 otpEntriesSeen = 0;
};
