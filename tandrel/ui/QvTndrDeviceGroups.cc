/*
 * Answers two yes-or-no questions about a device id for the flash flow: whether an engine exists
 * for it, by a scan of inclusive id ranges, and whether the preset warning is skipped, by family
 * first and then by single ids.
 */
#include "QvTndrDeviceGroups.h"

namespace QvTndrDeviceGroups {

namespace {

// The flash flow's device ids, first to last inclusive.
struct IdRange {
    u32 first;
    u32 last;
};
// The ranges need no order, as the scan may visit them all. Gaps count: 0x30004 falls between
// 0x30003 and 0x30005 and so has no engine.
constexpr IdRange kFlashEngineIds[] = {
    {0x300, 0x300},       {0x500, 0x500},       {0x600, 0x600},       {0x30002, 0x30003},   {0x30005, 0x3000B},
    {0x70000, 0x70002},   {0x70004, 0x70006},   {0x80004, 0x80004},   {0x80007, 0x80007},   {0x8000C, 0x8000C},
    {0x80009, 0x80009},   {0x8000E, 0x8000E},   {0xC0000, 0xC0002},   {0x140002, 0x140006}, {0xE0001, 0xE0002},
    {0x110001, 0x110002}, {0x120000, 0x120008}, {0x140000, 0x140001}, {0x150000, 0x150004}, {0x170006, 0x170007},
    {0x190000, 0x19001D},
};

}  // namespace

bool HasFlashEngine(u32 deviceID)
{
    for (const IdRange& range : kFlashEngineIds) {
        if (deviceID >= range.first && deviceID <= range.last)
            return true;
    }
    return false;
}

bool IsPresetWarningExempt(u32 deviceID)
{
    const u32 family = FamilyOf(deviceID);
    return family == kLyrantFamily || family == kPDXFamily || family == kWirelessFamily ||
           Contains(kPresetWarningExemptIds, deviceID);
}

}  // namespace QvTndrDeviceGroups
