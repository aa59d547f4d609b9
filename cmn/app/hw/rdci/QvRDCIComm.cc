/*
 * Sends commands to a device as driver messages and pairs each with its reply. Request notes under
 * the lock which reply it awaits, sends the packet and sleeps on an event. The driver interface
 * delivers packets to OnDriverMessage, and Reply checks them, stores the result and any block, and
 * wakes the sleeper. There is room for one awaited reply per channel, so requests on it go one
 * after another. A channel must be opened first, and Close ends the deliveries before it gives the
 * interface back.
 */
#include "QvRDCIComm.h"

#include "QvDriverMessageService.h"
#include "QvLockHold.h"
#include "itf/QvDriverMsgItf.h"
#include "midi/QvMIDICodes.h"
#include "usb/QvUSBDevice.h"

#include <atomic>
#include <cstring>

namespace {

// The next sequence number of a counter that starts at 1 and skips 0.
u8 TakeSequence(std::atomic<u8>& counter)
{
    // The counter wraps from 255 to 0, and Reply ignores sequence 0. After 255 the loop therefore
    // passes over 0 and takes 1.
    u8 taken = counter.fetch_add(1, std::memory_order_relaxed);
    while (taken == 0)
        taken = counter.fetch_add(1, std::memory_order_relaxed);
    return taken;
}

// Shared by all channels of a generation, so two channels open at once draw from the same run of
// numbers.
std::atomic<u8> j4Sequence{1};
std::atomic<u8> j5Sequence{1};

}  // namespace

QvRDCIChannel::QvRDCIChannel(bool j5Generation) : j5(j5Generation)
{
    static_cast<void>(replied.InitManualReset());  // an unusable event makes every wait time out
}

QvRDCIChannel::~QvRDCIChannel()
{
    static_cast<void>(Close());  // a caller that forgot to close has nothing to hear
}

u8 QvRDCIChannel::NextSequence()
{
    return TakeSequence(j5 ? j5Sequence : j4Sequence);
}

QvResult QvRDCIChannel::OpenChannel(QvUSBDevice* device, u8 ownAddressIn, u8 deviceAddressIn)
{
    // A second open keeps the existing channel and its addresses; the new arguments are ignored.
    if (messages != nullptr)
        return kQvOK;
    if (device == nullptr || !device->IsInterfaceSupported(QvUSBDevice::kItfDriverMsg))
        return kQvRDCIErrClosed;
    QvDeviceItf* itf = nullptr;
    if (QvFailed(device->QueryInterface(QvUSBDevice::kItfDriverMsg, &itf)) || itf == nullptr)
        return kQvRDCIErrClosed;
    // Set before the callback is registered, because Reply compares incoming packets with both
    // addresses.
    ownAddress = ownAddressIn;
    deviceAddress = deviceAddressIn;
    const QvResult opened = itf->Open();
    if (QvFailed(opened)) {
        // Gives back the reference from QueryInterface. messages is still null, so the channel
        // counts as closed and can be opened again.
        itf->Release();
        return opened;
    }
    messages = static_cast<QvDriverMsgItf*>(itf);
    // Registered last, when all that a delivery uses is in place. An id of 0 means no callback,
    // and Close then skips the unregistering.
    callbackId = messages->RegisterCallback(&QvRDCIChannel::OnDriverMessage, this);
    return opened;
}

QvResult QvRDCIChannel::Close()
{
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (messages == nullptr)
        return kQvOK;
    if (callbackId != 0) {
        // Returns after a delivery under way on the interface's thread.
        messages->UnregisterCallback(callbackId);
        callbackId = 0;
    }
    const QvResult closed = messages->Close();
    messages->Release();
    messages = nullptr;
    return closed;
}

QvResult QvRDCIChannel::SendCommand(u8 command, u8 sequence, const u32* arguments, u32 argumentCount, const u8* data)
{
    if (messages == nullptr)
        return kQvRDCIErrClosed;
    const bool withData = command == kQvRDCIWriteBlock;
    if (withData && data == nullptr)
        return kQvErrInvalidParameter;
    // Computed in 64 bits so that a huge argument count cannot wrap round to a small length and
    // pass the limit below.
    const u64 length = sizeof(QvRDCIPacketHead) + u64(argumentCount) * 4 + (withData ? kQvRDCIBlockBytes : 0);
    if (length > kQvRDCIMaxPacketBytes)
        return kQvErrOutOfMemory;
    // Assembled on the stack: a request uses no heap memory.
    u8 packet[kQvRDCIMaxPacketBytes];
    // The header counts the words after itself. A read request has an 8-byte head and one
    // argument, 12 bytes, so the count is 12 / 4 - 1 = 2.
    QvRDCIPutWord(packet, QvRDCIHeaderWord(j5 ? deviceAddress : kQvRDCIDeviceAddress, u32(length / 4 - 1)));
    QvRDCIPutWord(packet + 4, QvRDCICommandWord(command, ownAddress, sequence));
    u32 at = sizeof(QvRDCIPacketHead);
    for (u32 i = 0; i < argumentCount; ++i, at += 4)
        QvRDCIPutWord(packet + at, arguments[i]);
    if (withData)
        std::memcpy(packet + at, data, kQvRDCIBlockBytes);
    const void* params[] = {packet};
    const u32 sizes[] = {u32(length)};
    return messages->SendMsg(kQvDrvMsgDevicePacketOut, 1, params, sizes);
}

QvResult QvRDCIChannel::Request(u8 command, u32 blockNumber, const u8* data, u32 waitMs)
{
    if (messages == nullptr)
        return kQvRDCIErrClosed;
    const u8 sequence = NextSequence();
    {
        // The event is reset and fired under the lock, so the wake-up of an
        // earlier reply never ends this wait early.
        QvLockHold hold(lock);
        static_cast<void>(replied.Reset());  // a failed reset leaves a wake-up the state below sees through
        // The expectation is in place before the packet is sent, because the reply can arrive on
        // the interface's thread before SendCommand returns.
        awaiting = true;
        // Only a read is answered with a block; a write gets a status word.
        awaitedCommand = command == kQvRDCIReadBlock ? kQvRDCIBlockReply : kQvRDCIStatusReply;
        awaitedSequence = sequence;
        pendingResult = kQvErrFailure;
        std::memset(replyBlock, 0, sizeof replyBlock);
    }
    const QvResult sent = SendCommand(command, sequence, &blockNumber, 1, data);
    if (QvFailed(sent)) {
        QvLockHold hold(lock);
        // Nothing is awaited any more, so a stray reply cannot touch the state of a request that
        // was never sent.
        awaiting = false;
        return sent;
    }
    static_cast<void>(replied.Wait(waitMs));  // the state below says whether the reply came
    QvLockHold hold(lock);
    // The flag decides, not the wait's result, so a reply that lands just after the time-out but
    // before the lock is taken still counts. Clearing the flag makes Reply drop one that comes
    // later.
    if (awaiting) {
        awaiting = false;
        return kQvMIDIErrTimeout;
    }
    return pendingResult;
}

QvResult QvRDCIChannel::ReadBlock(u32 blockNumber, u8* block)
{
    const QvResult result = Request(kQvRDCIReadBlock, blockNumber, nullptr, kReadWaitMs);
    if (QvFailed(result))
        return result;
    // The block is still the one for this request although the lock was released in between,
    // because Reply stores nothing while no reply is awaited.
    QvLockHold hold(lock);
    std::memcpy(block, replyBlock, kQvRDCIBlockBytes);
    return result;
}

QvResult QvRDCIChannel::WriteBlock(u32 blockNumber, const u8* block)
{
    return Request(kQvRDCIWriteBlock, blockNumber, block, kWriteWaitMs);
}

void QvRDCIChannel::OnDriverMessage(u32 id, void* context, u32 count, const void* const* params,
                                    const u32* sizes) noexcept
{
    if (context == nullptr || id != kQvDrvMsgDevicePacket || count < 1 || params == nullptr || sizes == nullptr ||
        params[0] == nullptr)
        return;
    static_cast<QvRDCIChannel*>(context)->Reply(static_cast<const u8*>(params[0]), sizes[0]);
}

void QvRDCIChannel::Reply(const u8* packet, u32 size)
{
    // Both the header word and the command word are read below, so fewer than 8 bytes cannot be
    // examined.
    if (size < 8)
        return;
    const u32 header = QvRDCIGetWord(packet);
    const u32 wordsAfter = header & 0xFFFF;
    // The stated length must match the delivered size exactly. A status reply of 12 bytes states 2
    // words, and 2 * 4 + 4 = 12. The packet must also be addressed to this channel.
    if (u64(wordsAfter) * 4 + 4 != size || u8(header >> 16) != kQvRDCIPort || u8(header >> 24) != ownAddress)
        return;
    const u32 commandWord = QvRDCIGetWord(packet + 4);
    const u8 command = u8(commandWord >> 24);
    const u8 source = u8(commandWord >> 8);
    const u8 sequence = u8(commandWord);
    if (source != (j5 ? deviceAddress : kQvRDCIDeviceAddress) || sequence == 0)
        return;
    const u8* payload = packet + 8;
    // Cannot wrap below 0: a packet of at least 8 bytes whose length matched has at least one word
    // after the header.
    const u32 payloadWords = wordsAfter - 1;
    {
        QvLockHold hold(lock);
        // Drops late replies to a request that timed out, duplicates of one already taken, and
        // replies meant for another channel's sequence.
        if (!awaiting || command != awaitedCommand || sequence != awaitedSequence)
            return;
        if (command == kQvRDCIBlockReply) {
            if (payloadWords == kQvRDCIBlockWords) {
                std::memcpy(replyBlock, payload, kQvRDCIBlockBytes);
                pendingResult = kQvOK;
            } else {
                // A reply of the wrong size ends the wait at once with an error and does not leave
                // the caller to time out.
                pendingResult = kQvErrInvalidParameter;
            }
        } else if (payloadWords != 1) {
            pendingResult = kQvErrInvalidParameter;
        } else {
            const u32 status = QvRDCIGetWord(payload);
            if (status == 0)
                pendingResult = kQvOK;
            else if (j5 && status == kQvRDCIStatusRefusedJ5)
                pendingResult = kQvRDCIErrBlockRefused;
            else
                pendingResult = kQvErrFailure;
        }
        // Cleared after the result is stored and under the same lock, so the caller sees either no
        // reply or a complete one.
        awaiting = false;
        static_cast<void>(replied.Fire());  // a failed fire leaves the caller to its time-out
    }
}

QvResult QvRDCIComm::Open(QvUSBDevice* device, u8 ownAddressIn, u32)
{
    // The third argument is ignored, since a J4 device is always reached at the fixed address.
    return OpenChannel(device, ownAddressIn, kQvRDCIDeviceAddress);
}

QvResult QvRDCIComm::GetDSPVersion(u32& version)
{
    // This goes to the driver as a message with a direct answer, not as a packet, so it needs no
    // sequence number and no wait for Reply.
    if (messages == nullptr)
        return kQvRDCIErrClosed;
    u8 answer[4] = {};
    const QvResult result = messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, answer, sizeof answer);
    // Copied in host byte order, and only on success, so a failure leaves the caller's value as it
    // was.
    if (QvSucceeded(result))
        std::memcpy(&version, answer, sizeof version);
    return result;
}

QvResult QvRDCICommJ5::Open(QvUSBDevice* device, u8 ownAddressIn, u8 deviceAddressIn)
{
    return OpenChannel(device, ownAddressIn, deviceAddressIn);
}
