/*
 * Passes finished packets on, but keeps F5 03 back and makes 3 the current cable.
 */
#include "MIDIParser.h"

void MIDIParser::EmitPacket()
{
    const MIDIPacket& packet = Packet();
    if (packet.data[0] == 0xF5) {
        if (packet.length >= 2)
            currentCable = packet.data[1];
        return;
    }
    EmitPacketList(currentCable, packetList);
}
