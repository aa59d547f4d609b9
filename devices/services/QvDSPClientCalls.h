// The DSP calls the DSP service and each DSP processing instance make alike
// on their kqvsp or kqvspf user client, and the rule that turns the DSP's
// 32-bit version value into a QvVersion. Plain functions; the caller's
// thread, on a client only it uses.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class QvKIODSP;
struct QvC_MESSAGE;

// The version value a device without a DSP answer stands for.
inline constexpr u32 kQvDSPNoVersion = 0xFFFFFFFF;
// Values from here on are packed versions already.
inline constexpr u32 kQvDSPFirstPackedVersion = 0x2500000;

// A value of kQvDSPFirstPackedVersion or more as it stands; a smaller one's
// four bytes, most significant first, as major, minor tens, minor units and
// build (each held to its field), no letter.
QvVersion QvDSPVersionFromDriver(u32 value);

// The client's version (kQvDSPNoVersion for a null client or a failed call)
// through QvDSPVersionFromDriver.
QvVersion QvDSPGetVersion(QvKIODSP* client);
// The driver's reply, 1 for a null client or a failed call.
u32 QvDSPSendCMessage(QvKIODSP* client, const QvC_MESSAGE& message);
u32 QvDSPSendBlock(QvKIODSP* client, const void* data, u32 length);
