/*
 * Serves name and id lookups from one static table whose scrambled names are decoded in place on
 * first use. Both lookups take their rows from GetDeviceNameRows, whose call_once also makes
 * concurrent first callers wait until decoding is done. Code reading DeviceNameTable directly
 * could meet a null name.
 */
#include "DeviceNameTable.h"

#include "DeviceNameRows.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr const char kUnknownDeviceName[] = "Unknown Quorvel Device";
constexpr u32 kNoDeviceId = 0xFFFFFFFF;

std::once_flag gRowsPlain;

// Unscrambles every scrambled name in place; runs once, before any lookup
// reads a name.
void MakeRowsPlain()
{
    for (DeviceNameRow& row : std::span(DeviceNameTable, kDeviceNameRowCount)) {
        if (row.block != nullptr)
            row.name = QvStringDecode(row.block, row.blockLength);
    }
}

}  // namespace

std::span<const DeviceNameRow> GetDeviceNameRows()
{
    std::call_once(gRowsPlain, MakeRowsPlain);
    return {DeviceNameTable, kDeviceNameRowCount};
}

const char* GetMIDIDeviceName(u32 deviceId)
{
    const std::span<const DeviceNameRow> rows = GetDeviceNameRows();
    // The binary search depends on ascending ids. It stops at the first id not below deviceId, so
    // the equality test below tells a hit from a gap.
    const auto row = std::ranges::lower_bound(rows, deviceId, {}, &DeviceNameRow::id);
    return row != rows.end() && row->id == deviceId ? row->name : kUnknownDeviceName;
}

u32 GetMIDIIDFromName(const char* name)
{
    if (name == nullptr)
        return kNoDeviceId;
    // Names follow no order, hence the scan from the front.
    for (const DeviceNameRow& row : GetDeviceNameRows()) {
        if (std::strcmp(row.name, name) == 0)
            return row.id;
    }
    return kNoDeviceId;
}
