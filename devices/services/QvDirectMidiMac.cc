/*
 * Moves MIDI bytes between a USB interface's interrupt pipes and a parser that calls the client
 * back. Init finds the pipes and makes the buffers; Open, run by the first OpenMidiIn or
 * OpenMidiOut, starts the I/O thread and one read per buffer. Each completed read is parsed on
 * that thread under deliveryLock and then started again until stopping is set. Output is written
 * synchronously on the caller's thread. Close ends the reads and the thread, and Destroy also
 * gives the interface back.
 */
#include "services/QvDirectMidiMac.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"
#include "QvIOUSB.h"
#include "QvMIDICodes.h"
#include "QvRunLoop.h"
#include "QvStringEx.h"
#include "QvTrace.h"

#include <algorithm>
#include <new>

namespace {

// For these products Init looks for no pipes, and Open starts the thread but sends no request and
// starts no read.
constexpr u16 kSerialInterfaceProducts[] = {0x414B, 0x414C, 0x414D, 0x4156, 0x4157, 0x4159, 0x415A};
// These products get kOtpEnter when opened and kOtpLeave when closed, and their parser is told of
// it by a flag.
constexpr u16 kOtpProducts[] = {0x4250, 0x4252, 0x5044, 0x5050, 0x5057, 0x5058};

// The endpoint of the device's MIDI input, whose halt Open clears.
u16 MidiInEndpoint(u16 productId)
{
    if (productId == 0x534D)
        return 0x82;
    if (productId == 0x4650 || productId == 0x4642)
        return 0x86;
    // Bit 7 of a USB endpoint address means IN, so 0x84 is IN endpoint 4.
    return 0x84;
}

bool IsChannelStatus(u8 byte)
{
    // Data bytes lie below this range, and system messages from 0xF0 up carry no channel.
    return byte >= 0x80 && byte <= 0xEF;
}

}  // namespace

bool QvDirectMidiMac::IsSerialInterfaceProduct(u16 productId)
{
    return std::find(std::begin(kSerialInterfaceProducts), std::end(kSerialInterfaceProducts), productId) !=
           std::end(kSerialInterfaceProducts);
}

bool QvDirectMidiMac::IsOtpProduct(u16 productId)
{
    return std::find(std::begin(kOtpProducts), std::end(kOtpProducts), productId) != std::end(kOtpProducts);
}

// Frees any earlier block, so it must not run while a read into this buffer is outstanding.
void QvDirectMidiMac::IOBuffer::Allocate(QvDirectMidiMac* ownerIn, u32 sizeIn)
{
    owner = ownerIn;
    block = std::make_unique<u8[]>(sizeIn);
    size = sizeIn;
}

QvDirectMidiMac::QvDirectMidiMac(QvIOUSBInterface* interfaceIn, u8 setting)
    : interface(interfaceIn), alternateSetting(setting)
{
}

QvDirectMidiMac::~QvDirectMidiMac()
{
    static_cast<void>(Destroy());  // nobody is left to tell
}

QvResult QvDirectMidiMac::ProductId(u16& productId) const
{
    // Init and OpenMidiIn come here before they touch the interface, so a null one ends them with
    // kQvDevErrNotOpen.
    if (interface == nullptr)
        return kQvDevErrNotOpen;
    return QvErrorTranslatorMac(interface->GetDeviceProduct(productId), kQvDevErrIOFailed);
}

QvResult QvDirectMidiMac::Init()
{
    // Reads outstanding use the buffers, so they are found and made once.
    if (initialised || opened)
        return kQvOK;
    u16 productId = 0;
    if (const QvResult result = ProductId(productId); QvFailed(result))
        return result;
    if (IsSerialInterfaceProduct(productId))
        return kQvOK;
    // A failed interface open does not stop the setup; it is kept here and answered at the end.
    // initialised is then left false, so a later Init runs the setup again, without reopening an
    // interface that did open.
    QvResult recorded = kQvOK;
    if (!interfaceOpen) {
        recorded = QvErrorTranslatorMac(interface->Open(), kQvDevErrIOFailed);
        interfaceOpen = QvSucceeded(recorded);
    }
    if (const QvResult result =
            QvErrorTranslatorMac(interface->SetAlternateInterface(alternateSetting), kQvDevErrIOFailed);
        QvFailed(result))
        return result;
    if (const QvResult result = FindPipes(recorded); QvFailed(result))
        return result;
    if (recorded == kQvOK)
        initialised = true;
    return recorded;
}

QvResult QvDirectMidiMac::FindPipes(QvResult& recorded)
{
    u8 endpoints = 0;
    if (const QvResult result = QvErrorTranslatorMac(interface->GetNumEndpoints(endpoints), kQvDevErrIOFailed);
        QvFailed(result))
        recorded = result;
    // Pipe 0 is the control pipe, so the search starts at 1. When several interrupt pipes share a
    // direction, the last one found is used.
    for (u8 pipe = 1; endpoints >= 2 && pipe <= endpoints; ++pipe) {
        QvIOUSBPipeProperties properties;
        if (const QvResult result =
                QvErrorTranslatorMac(interface->GetPipeProperties(pipe, properties), kQvDevErrIOFailed);
            QvFailed(result)) {
            // One unreadable pipe makes Init report a failure, but the remaining pipes are still
            // examined.
            recorded = result;
            continue;
        }
        // A pipe without room for a byte cannot carry MIDI.
        if (properties.transferType != kQvUSBTransferInterrupt || properties.maxPacketSize == 0)
            continue;
        if (properties.direction == kQvUSBDirectionOut) {
            outPipe = pipe;
            outMaxPacket = properties.maxPacketSize;
            outputBuffer = std::make_unique<u8[]>(outMaxPacket);
        } else if (properties.direction == kQvUSBDirectionIn) {
            inPipe = pipe;
            inMaxPacket = properties.maxPacketSize;
            for (IOBuffer& buffer : readBuffers)
                buffer.Allocate(this, inMaxPacket);
        }
    }
    // One direction is enough; the missing one keeps pipe 0, which DoRead and DoSyncWrite test
    // for.
    return inPipe == 0 && outPipe == 0 ? kQvDevErrNoMidiPipe : kQvOK;
}

QvResult QvDirectMidiMac::VendorRequest(u16 value)
{
    QvIOUSBDeviceRequest request;
    request.requestType = kQvUSBRequestVendorDeviceOut;
    request.request = kOtpRequest;
    request.value = value;
    return QvErrorTranslatorMac(interface->ControlRequest(request), kQvDevErrIOFailed);
}

QvResult QvDirectMidiMac::Open()
{
    stopping = false;
    // Runs on the new thread, so Current() is that thread's run loop and read completions arrive
    // there.
    QvResult result = ioThread.Open([this](QvRunLoop&) {
        return QvErrorTranslatorMac(interface->AddToRunLoop(QvRunLoop::Current()), kQvDevErrIOFailed);
    });
    if (QvFailed(result))
        return result;
    u16 productId = 0;
    result = ProductId(productId);
    if (QvSucceeded(result) && IsSerialInterfaceProduct(productId)) {
        opened = true;
        return kQvOK;
    }
    if (QvSucceeded(result)) {
        QvIOUSBDeviceRequest clearHalt;
        clearHalt.requestType = kQvUSBRequestStandardEndpointOut;
        clearHalt.request = kQvUSBRequestClearFeature;
        clearHalt.index = MidiInEndpoint(productId);
        result = QvErrorTranslatorMac(interface->ControlRequest(clearHalt), kQvDevErrIOFailed);
    }
    // Sent before the first read is started, and a failure here undoes the open.
    if (QvSucceeded(result) && IsOtpProduct(productId))
        result = VendorRequest(kOtpEnter);
    if (QvFailed(result)) {
        // Nothing reads yet: the thread goes again.
        ioThread.Stop();
        interface->RemoveFromRunLoop();
        return result;
    }
    // Set before the reads start; from now on Init returns early and cannot replace the buffers
    // they fill.
    opened = true;
    for (IOBuffer& buffer : readBuffers)
        DoRead(buffer);
    QvClock::SleepMs(kSettleMs);
    return kQvOK;
}

void QvDirectMidiMac::DoRead(IOBuffer& buffer)
{
    if (inPipe == 0)
        return;
    IOBuffer* const to = &buffer;
    const QvIOReturn result =
        interface->ReadPipeAsync(inPipe, buffer.Data(), buffer.Size(),
                                 [to](QvIOReturn done, u32 count) { ReadCallback(*to, done, count); });
    // A read that fails to start is not tried again, so this buffer takes no further part until
    // the next Open.
    if (result != kQvIOReturnSuccess) {
        QvStringEx line;
        line.FormatSPrint("Direct MIDI: a read could not start (0x%08X)\n", unsigned(result));
        _Trace(line, 2);
    }
}

void QvDirectMidiMac::ReadCallback(IOBuffer& buffer, QvIOReturn result, u32 count)
{
    if (result != kQvIOReturnSuccess) {
        // That buffer's reads end here; an abort is how Close ends them.
        if (result != kQvIOReturnAborted) {
            QvStringEx line;
            line.FormatSPrint("Direct MIDI: a read ended with 0x%08X\n", unsigned(result));
            _Trace(line, 2);
        }
        return;
    }
    QvDirectMidiMac& owner = buffer.Owner();
    owner.HandleInput(buffer, count);
    // The buffer is reused only after the parser has finished with its bytes. Once Close has set
    // stopping, no new read is started.
    if (!owner.stopping)
        owner.DoRead(buffer);
}

void QvDirectMidiMac::HandleInput(IOBuffer& buffer, u32 count)
{
    // The lock is recursive so that a client callback, run inside FeedBytes, can call CloseMidiIn
    // or OpenMidiIn on this thread without deadlock.
    const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
    if (!midiInOpen || !parser)
        return;
    delivering = true;
    parser->FeedBytes(0, buffer.Data(), count);
    delivering = false;
    // A parser replaced by its own callback is deleted only here, after FeedBytes has returned
    // from it.
    retired.reset();
}

void QvDirectMidiMac::ReplaceParser(std::unique_ptr<QvDirectMidiParserMac> replacement)
{
    // Declared outside the locked block, so a parser that need not be retired is deleted after the
    // lock is released.
    std::unique_ptr<QvDirectMidiParserMac> old;
    {
        const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
        old = std::exchange(parser, std::move(replacement));
        // Called from a callback of the parser that is delivering, which is
        // still on the stack: only the first replacement can be that one.
        if (delivering && !retired)
            retired = std::move(old);
    }
}

QvResult QvDirectMidiMac::OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback, QvMidiSysExCallback sysExCallback,
                                     void* context)
{
    u16 productId = 0;
    if (const QvResult result = ProductId(productId); QvFailed(result)) {
        ReplaceParser(nullptr);
        return result;
    }
    std::unique_ptr<QvDirectMidiParserMac> made(new (std::nothrow) QvDirectMidiParserMac(
        shortMessageCallback, sysExCallback, context, IsOtpProduct(productId)));
    if (!made) {
        ReplaceParser(nullptr);
        return kQvErrOutOfMemory;
    }
    // Replaces the parser of an earlier OpenMidiIn, so new callbacks take effect even when the
    // device is already open.
    ReplaceParser(std::move(made));
    if (!opened) {
        if (const QvResult result = Open(); QvFailed(result)) {
            ReplaceParser(nullptr);
            return result;
        }
    }
    // Set last: on a first open, HandleInput drops bytes that arrive before this, including those
    // during Open's settling sleep.
    midiInOpen = true;
    return kQvOK;
}

QvResult QvDirectMidiMac::OpenMidiOut()
{
    // Input and output share one Open, so whichever side comes second finds the device running.
    const QvResult result = opened ? kQvOK : Open();
    if (QvSucceeded(result))
        midiOutOpen = true;
    return result;
}

QvResult QvDirectMidiMac::CloseMidiIn()
{
    // The reads go on and the parser stays; HandleInput just drops the bytes. Clearing the flag
    // before taking the lock means that no delivery is running on return, unless the call comes
    // from a callback itself.
    midiInOpen = false;
    // Waits for a delivery in progress on the I/O thread.
    const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
    return kQvOK;
}

QvResult QvDirectMidiMac::CloseMidiOut()
{
    // The device stays open, since input may still be using it; Close ends both.
    midiOutOpen = false;
    return kQvOK;
}

QvResult QvDirectMidiMac::SendMIDIBytes(const u8* bytes, u32 length)
{
    if (!midiOutOpen)
        return kQvDevErrNotOpen;
    if (bytes == nullptr && length > 0)
        return kQvErrInvalidParameter;
    return DoSyncWrite(bytes, length) ? kQvOK : kQvMIDIErrSendFailed;
}

bool QvDirectMidiMac::DoSyncWrite(const u8* bytes, u32 length)
{
    if (outPipe == 0)
        return false;
    u32 filled = 0;
    // Bytes collect until a packet is full: with a 64-byte packet, 150 bytes go out as 64, 64 and
    // 22. Status 0x93 becomes 0x90, while 0xF8 stays as it is. If a write fails, earlier packets
    // have already been sent.
    for (u32 i = 0; i < length; ++i) {
        // Every channel message goes out on MIDI channel 1.
        outputBuffer[filled++] = IsChannelStatus(bytes[i]) ? u8(bytes[i] & 0xF0) : bytes[i];
        if (filled == outMaxPacket) {
            if (interface->WritePipe(outPipe, outputBuffer.get(), filled) != kQvIOReturnSuccess)
                return false;
            filled = 0;
        }
    }
    // With nothing left over, no empty packet is written, and a length of 0 succeeds.
    return filled == 0 || interface->WritePipe(outPipe, outputBuffer.get(), filled) == kQvIOReturnSuccess;
}

QvResult QvDirectMidiMac::Close()
{
    if (!opened)
        return kQvOK;
    // Set before the pipes are aborted, so that a read completing meanwhile does not start
    // another.
    stopping = true;
    u16 productId = 0;
    if (QvSucceeded(ProductId(productId)) && !IsSerialInterfaceProduct(productId)) {
        // The device leaves OTP output and the reads end; the device may have
        // gone already, and nothing more is asked of it.
        if (IsOtpProduct(productId))
            static_cast<void>(VendorRequest(kOtpLeave));
        if (inPipe != 0)
            static_cast<void>(interface->AbortPipe(inPipe));
        if (outPipe != 0)
            static_cast<void>(interface->AbortPipe(outPipe));
    }
    ioThread.Stop();
    // The thread is gone, so the interface is no longer used there.
    interface->RemoveFromRunLoop();
    opened = false;
    return kQvOK;
}

QvResult QvDirectMidiMac::Destroy()
{
    // Comes first because the I/O thread must be gone before the parser and the interface are
    // given up.
    static_cast<void>(Close());  // always 0
    midiInOpen = false;
    midiOutOpen = false;
    ReplaceParser(nullptr);
    // Also after a failed Init or with the device gone, so that the next
    // object can open the interface.
    if (!interfaceOpen)
        return kQvOK;
    QvResult result = kQvOK;
    // Both steps run even if the first fails, and the later failure is the one reported. A device
    // that has gone counts as success.
    for (const QvIOReturn step : {interface->SetAlternateInterface(0), interface->Close()}) {
        if (step != kQvIOReturnSuccess && step != kQvIOReturnNoDevice)
            result = QvErrorTranslatorMac(step, kQvDevErrIOFailed);
    }
    interfaceOpen = false;
    outputBuffer.reset();
    // Lets a later Init select the setting and find the pipes again.
    initialised = false;
    return result;
}
