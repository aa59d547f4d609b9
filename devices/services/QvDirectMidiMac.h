// QvDirectMidiMac: service 1 of a device whose MIDI runs over the interrupt
// pipes of one of its USB interfaces (the secure-element devices, alternate
// setting 5). Init finds the pipes; the first OpenMidiIn or OpenMidiOut
// opens: an I/O thread of its own whose run loop keeps two reads outstanding
// on the in pipe, and feeds what they bring to the input parser, which calls
// the user's callbacks on that thread. Writes are synchronous on the caller's
// thread. Owned by the device's control, which owns the interface as well and
// calls one operation at a time; CloseMidiIn may come from any thread and
// returns once no callback is running any more.
#pragma once

#include "services/QvDirectMidiService.h"

#include "QvDMRunLoopThread.h"
#include "QvDirectMidiParserMac.h"
#include "QvIOReturn.h"

#include <atomic>
#include <memory>
#include <mutex>

class QvIOUSBInterface;

class QvDirectMidiMac : public QvDirectMidiService {
public:
    // After Open arms its reads it leaves the device this long to settle.
    static constexpr u32 kSettleMs = 300;
    static constexpr u8 kOtpRequest = 0x67;
    static constexpr u16 kOtpEnter = 0x0101;
    static constexpr u16 kOtpLeave = 0x0001;

    // Products reached through driver messages instead of pipes: Init, Open
    // and Close leave their interface alone.
    static bool IsSerialInterfaceProduct(u16 productId);
    // Products whose device switches to OTP output while opened here.
    static bool IsOtpProduct(u16 productId);

    // interface belongs to the caller and outlives this object.
    QvDirectMidiMac(QvIOUSBInterface* interface, u8 alternateSetting);
    // Closes when opened, then gives the interface back (setting 0, closed).
    ~QvDirectMidiMac() override;

    // Opens the interface, selects the setting and finds the interrupt pipes:
    // kQvDevErrNoMidiPipe when there is none; the last failure met, else 0.
    // Once it has succeeded, or once opened, it returns 0 and does nothing.
    [[nodiscard]] QvResult Init();

    // Opens when not yet opened; the parser (OTP mode for OTP products)
    // replaces the one before, which input in flight may still be using.
    [[nodiscard]] QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                      QvMidiSysExCallback sysExCallback, void* context) override;
    [[nodiscard]] QvResult OpenMidiOut() override;
    // Input is still read, but no more delivered. Always 0.
    [[nodiscard]] QvResult CloseMidiIn() override;
    [[nodiscard]] QvResult CloseMidiOut() override;
    // Channel messages go out on channel 1, in pieces of the out pipe's
    // maximum packet: kQvDevErrNotOpen before OpenMidiOut,
    // kQvMIDIErrSendFailed when a write fails.
    [[nodiscard]] QvResult SendMIDIBytes(const u8* bytes, u32 length) override;

protected:
    // One read buffer of the in pipe's maximum packet size.
    class IOBuffer {
    public:
        void Allocate(QvDirectMidiMac* owner, u32 size);
        QvDirectMidiMac& Owner() const { return *owner; }
        u8* Data() const { return block.get(); }
        u32 Size() const { return size; }

    private:
        QvDirectMidiMac* owner = nullptr;
        std::unique_ptr<u8[]> block;
        u32 size = 0;
    };

    // False without an out pipe or when a write fails.
    virtual bool DoSyncWrite(const u8* bytes, u32 length);
    // On the I/O thread: hands the bytes to the parser while input is open.
    virtual void HandleInput(IOBuffer& buffer, u32 count);

    // Ends I/O: the thread is gone when it returns. A subclass whose
    // HandleInput uses its own members calls it from its destructor.
    [[nodiscard]] QvResult Close();
    bool IsMidiInOpen() const { return midiInOpen.load(); }
    // Holds input delivery back; HandleInput of a subclass delivers under it.
    std::recursive_mutex& DeliveryLock() { return deliveryLock; }

private:
    [[nodiscard]] QvResult Open();
    [[nodiscard]] QvResult Destroy();
    [[nodiscard]] QvResult ProductId(u16& productId) const;
    [[nodiscard]] QvResult FindPipes(QvResult& recorded);
    [[nodiscard]] QvResult VendorRequest(u16 value);
    void DoRead(IOBuffer& buffer);
    static void ReadCallback(IOBuffer& buffer, QvIOReturn result, u32 count);
    void ReplaceParser(std::unique_ptr<QvDirectMidiParserMac> replacement);

    QvIOUSBInterface* const interface;
    const u8 alternateSetting;

    bool opened = false;
    std::atomic<bool> midiInOpen{false};
    bool midiOutOpen = false;
    bool initialised = false;
    bool interfaceOpen = false;  // by Init; Destroy closes it even when Init failed later
    std::atomic<bool> stopping{false};

    u8 inPipe = 0;  // 0: none found
    u16 inMaxPacket = 0;
    u8 outPipe = 0;
    u16 outMaxPacket = 0;
    IOBuffer readBuffers[2];
    std::unique_ptr<u8[]> outputBuffer;

    QvDMRunLoopThread ioThread;

    // Guards the parser and the delivery through it on the I/O thread.
    std::recursive_mutex deliveryLock;
    std::unique_ptr<QvDirectMidiParserMac> parser;
    bool delivering = false;
    // A parser replaced from inside one of its own callbacks, deleted once
    // that delivery has ended.
    std::unique_ptr<QvDirectMidiParserMac> retired;
};
