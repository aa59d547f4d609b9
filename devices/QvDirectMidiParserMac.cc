/*
 * Sorts MIDI packets into short messages and SysEx chunks and hands them to the two callbacks. A
 * packet passes the identity check, which can end OTP mode, then the test for a SysEx
 * continuation, the OTP filter, and last the split by status and length. deliveringSysEx carries
 * over between calls, so packets must come in the order received.
 */
#include "QvDirectMidiParserMac.h"

#include "QvMidiManufacturerId.h"

namespace {

bool IsDataByte(u8 byte)
{
    return byte < 0x80;
}

// A packet that carries on a chunked SysEx: only those begin with a data
// byte, and the closing 0xF7 can come as a chunk of its own.
bool ContinuesChunkedMessage(const MIDIPacket& packet)
{
    return IsDataByte(packet.data[0]) || (packet.length == 1 && packet.data[0] == 0xF7);
}

// The packet must not be empty; EmitPacketList has checked that.
bool EndsMessage(const MIDIPacket& packet)
{
    return packet.data[packet.length - 1] == 0xF7;
}

}  // namespace

QvDirectMidiParserMac::QvDirectMidiParserMac(QvMidiShortMessageCallback shortCallback, QvMidiSysExCallback sysEx,
                                             void* callbackContext, bool startInOtpMode)
    : shortMessageCallback(shortCallback), sysExCallback(sysEx), context(callbackContext), otpMode(startInOtpMode)
{
}

void QvDirectMidiParserMac::EmitPacketList(u8 /*cable*/, MIDIPacketList& list)
{
    const MIDIPacket& packet = list.packet[0];
    if (packet.length == 0 || packet.length > MIDIPacket::kCapacity)
        return;
    // Comes before the filter, so the identity reply that ends OTP mode is itself delivered.
    CheckForOTPMode(packet);

    if (ContinuesChunkedMessage(packet)) {
        // Chunks whose start was filtered out or cut off by another status are dropped here.
        if (deliveringSysEx && sysExCallback != nullptr)
            sysExCallback(packet.data, packet.length, context);
        if (EndsMessage(packet))
            deliveringSysEx = false;
        return;
    }

    u8 status = packet.data[0];
    // Real-time bytes from 0xF8 up may fall between the chunks of a SysEx, so they do not end it.
    if (status < 0xF8)
        deliveringSysEx = false;
    if (otpMode) {
        // Only channel messages on MIDI channel 3 pass, as channel 1.
        if (status < 0x80 || status > 0xEF || (status & 0x0F) != 2)
            return;
        // Clears the channel: 0x92 becomes 0x90.
        status &= 0xF0;
    }

    if (status == 0xF0) {
        if (sysExCallback != nullptr)
            sysExCallback(packet.data, packet.length, context);
        deliveringSysEx = !EndsMessage(packet);
        return;
    }

    // 0x90 0x3C 0x64 is packed as 0x903C6400. Other lengths than 2 and 3 leave 0, which is not
    // delivered.
    u32 message = 0;
    if (packet.length == 2)
        message = u32(status) << 24 | u32(packet.data[1]) << 16;
    else if (packet.length == 3)
        message = u32(status) << 24 | u32(packet.data[1]) << 16 | u32(packet.data[2]) << 8;
    if (message != 0 && shortMessageCallback != nullptr)
        shortMessageCallback(message, context);
}

void QvDirectMidiParserMac::CheckForOTPMode(const MIDIPacket& packet)
{
    const u8* bytes = packet.data;
    // Bytes 2 and 12 to 15, the device id and software revision of an identity reply, are not
    // compared.
    const bool isIdentityReply = packet.length == 17 && bytes[0] == 0xF0 && bytes[1] == 0x7E && bytes[3] == 0x06 &&
                                 bytes[4] == 0x02 && bytes[5] == QvMIDI_MANUFACTURER_ID[0] &&
                                 bytes[6] == QvMIDI_MANUFACTURER_ID[1] && bytes[7] == QvMIDI_MANUFACTURER_ID[2] &&
                                 bytes[8] == 0x03 && bytes[9] == 0x00 && bytes[10] == 0x02 && bytes[11] == 0x00 &&
                                 bytes[16] == 0xF7;
    if (isIdentityReply)
        otpMode = false;
}
