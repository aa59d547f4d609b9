/*
 * Makes the panels' small decisions, from picture lookup to animation timing, as functions that
 * keep no state. The caller passes in the clock values and the previous frame or time, and stores
 * what comes back.
 */
#include "QvKxPanelRules.h"

#include <cstdio>

namespace {

// Both ends belong to the range; a single id has firstId equal to lastId.
struct ImageRow {
    u32 firstId;
    u32 lastId;
    u32 firstImage;  // the ids of a range map to consecutive images
};

constexpr ImageRow kImages[] = {
    {0x00030002, 0x00030002, 0x10019}, {0x00030005, 0x00030005, 0x1001B}, {0x0003000A, 0x0003000A, 0x1001A},
    {0x00080001, 0x00080001, 0x1000C}, {0x00080002, 0x00080002, 0x10012}, {0x00080003, 0x00080003, 0x10014},
    {0x00080004, 0x00080004, 0x10010}, {0x00080005, 0x00080005, 0x1000B}, {0x00080006, 0x00080006, 0x1000B},
    {0x00080008, 0x00080008, 0x1000E}, {0x00080009, 0x00080009, 0x10015}, {0x0008000A, 0x0008000A, 0x10011},
    {0x0008000B, 0x0008000B, 0x10013}, {0x0008000C, 0x0008000C, 0x1000F}, {0x0008000D, 0x0008000D, 0x1000D},
    {0x000C0000, 0x000C0000, 0x10016}, {0x000C0001, 0x000C0001, 0x10017}, {0x000C0002, 0x000C0002, 0x10018},
    {0x00140002, 0x00140006, 0x1001C}, {0x80000001, 0x80000001, 0x1000A},
};

constexpr u32 kBlankStoreEsn = 0xFFFFFFFFu;
constexpr u32 kNewestOldFirmware = 0x01030060u;  // 1.03.00 with the letters below 'a'
constexpr u32 kFrameSpacingMs = 33;

}  // namespace

// Returns 0 for an id in no row. 0x00140004 lies two past the start of its range, so it gives
// 0x1001C + 2 = 0x1001E.
u32 DeviceIDToImageID(u32 deviceId)
{
    for (const ImageRow& row : kImages) {
        if (deviceId >= row.firstId && deviceId <= row.lastId)
            return row.firstImage + (deviceId - row.firstId);
    }
    return 0;
}

std::string QvKxEsnText(u32 esn)
{
    if (esn == 0 || esn == kBlankStoreEsn)
        return {};
    char text[16];
    // Pads to at least eight digits, so 1234 becomes "00001234"; the ten digits of the largest
    // values still fit.
    std::snprintf(text, sizeof(text), "%08u", esn);
    return text;
}

bool QvKxIsOldFirmware(u32 deviceId, u32 fwVersion)
{
    // The limit itself counts as old: 0x01030060 is old, 0x01030061 is not.
    return deviceId >= 0x00140002 && deviceId <= 0x00140006 && fwVersion <= kNewestOldFirmware;
}

bool QvKxPingDue(u32 nowSeconds, u32 lastPingSeconds, u32 intervalSeconds)
{
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFFE to 5 is 7 seconds. An
    // interval of 60 is due at 61, not at 60.
    return nowSeconds - lastPingSeconds > intervalSeconds;
}

u32 QvKxScanSelectionRow(const std::vector<u32>& rows, i64 firstDevice, i64 remembered, bool selectedOnce)
{
    // Both values are signed and wider than a row's u32, so a negative one matches no row. Then,
    // as with an empty list, the answer is row 0.
    const i64 wanted = selectedOnce ? remembered : firstDevice;
    for (u32 row = 0; row < rows.size(); ++row) {
        if (static_cast<i64>(rows[row]) == wanted)
            return row;
    }
    return 0;
}

QvKxAnimationStep QvKxNextFrame(u32 frame, u32 frameCount, u32 nowMs, u32 lastStepMs)
{
    if (nowMs - lastStepMs <= kFrameSpacingMs)
        return {false, frame};
    // A count of 0 is taken as 1 to avoid a division by zero. With 4 frames, frame 3 goes to (3 +
    // 1) % 4 = 0.
    const u32 count = frameCount == 0 ? 1 : frameCount;
    return {true, (frame + 1) % count};
}
