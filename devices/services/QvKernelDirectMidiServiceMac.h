// QvKernelDirectMidiServiceMac: service 1 of a driver-served device over the
// kernel driver's MIDI sub-service, on the port its application id selects.
// The first OpenMidiIn or OpenMidiOut opens: an I/O thread of its own
// (QvDMRunLoopThread) on whose loop the user client's notifications arrive,
// one whole message each, and reach the user's callbacks there. Sends run on
// the caller's thread. Owned by the device's control; CloseMidiIn may come
// from any thread and returns once no callback is running any more.
#pragma once

#include "services/QvDirectMidiService.h"

#include "QvDMRunLoopThread.h"
#include "QvIOReturn.h"
#include "kio/QvKIOMIDI.h"

#include <atomic>
#include <memory>
#include <mutex>

class QvIORegistryEntry;

class QvKernelDirectMidiServiceMac : public QvDirectMidiService {
public:
    // The most bytes one SendMIDIBytes takes.
    static constexpr u32 kMaxSendLength = 256;
    // The application id a program without one of its own goes by.
    static constexpr u32 kDefaultAppId = 0x7D010000;

    // The driver's MIDI port (0-4) for a program's application id.
    static u8 PortForAppId(u32 appId);

    // Connects a client for appId's port to the midi sub-service's entry
    // (null: not connected, so opening fails).
    QvKernelDirectMidiServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService, u32 appId);
    // Closes when opened, then disconnects the client.
    ~QvKernelDirectMidiServiceMac() override;

    // Opens when not yet opened, then the driver's input: kQvErrFailure when
    // the driver refuses it, kQvDevErrIOFailed when the client does not
    // open, kQvErrThread when the I/O thread does not start.
    [[nodiscard]] QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                      QvMidiSysExCallback sysExCallback, void* context) override;
    // Opens when not yet opened, then the driver's output; codes as OpenMidiIn.
    [[nodiscard]] QvResult OpenMidiOut() override;
    // Nothing is delivered from its return on. Always 0.
    [[nodiscard]] QvResult CloseMidiIn() override;
    [[nodiscard]] QvResult CloseMidiOut() override;
    // kQvMIDIErrInvalidParameter above kMaxSendLength bytes,
    // kQvMIDIErrSendFailed when the driver refuses the bytes.
    [[nodiscard]] QvResult SendMIDIBytes(const u8* bytes, u32 length) override;

    u8 Port() const { return client->Port(); }

protected:
    // Delivers one whole message while input is open: a SysEx to the SysEx
    // callback, a short message of 2 or 3 bytes packed into a word to the
    // short-message callback. Shorter input, and other lengths that do not
    // begin a SysEx, deliver nothing. Any thread; one delivery at a time.
    void HandleInput(const u8* bytes, u32 length);
    bool IsMidiInOpen() const { return midiInOpen.load(); }

    // Ends I/O: the thread is gone when it returns.
    [[nodiscard]] QvResult Close();

private:
    [[nodiscard]] QvResult Open();
    static void MIDIInputCallback(void* self, QvIOReturn result, void** args, u32 count);

    const std::unique_ptr<QvKIOMIDI> client;
    bool opened = false;
    bool midiOutOpen = false;
    std::atomic<bool> midiInOpen{false};
    QvDMRunLoopThread ioThread;

    // Guards the callbacks and every delivery through them.
    std::recursive_mutex deliveryLock;
    QvMidiShortMessageCallback shortMessageCallback = nullptr;
    QvMidiSysExCallback sysExCallback = nullptr;
    void* callbackContext = nullptr;
};
