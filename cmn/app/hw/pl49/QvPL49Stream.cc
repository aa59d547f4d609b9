#include "QvHWUpdateCodes.h"
#include "QvPL49Protocol.h"

QvResult QvWalkPL49Stream(const u8* payload, size_t size, size_t offset, u16& checksum, IQvPL49PacketWriter& write)
{
    // The offset comes from the downloaded file's record.
    if (offset > size)
        return kQvHWErrCorruptFile;
    size_t at = offset;
    // One packet only is kept back, even when it holds 0.
    bool keptBack = checksum != 0;
    while (at < size) {
        const u32 length = payload[at];
        if (length > size - at - 1)
            return kQvHWErrCorruptFile;
        const u8* packet = payload + at + 1;
        at += 1 + length;
        if (length == 2 && !keptBack) {
            keptBack = true;
            checksum = u16(packet[0] << 8 | packet[1]);
            continue;
        }
        const QvResult written = write.WritePacket(packet, length, at);
        if (QvFailed(written))
            return written;
    }
    return kQvOK;
}
