/*
 * Keeps a growing list of device ids beside a constant table of the supported ones.
 * AddKnownHardwareID admits an id only when the table has it and the list does not, so the list
 * holds no duplicates and keeps the order of adding. The other list calls read or empty that same
 * list, which is shared by the whole program and not locked.
 */
#include "QvKnownHardware.h"

#include "QvArray.h"

#include <algorithm>
#include <iterator>

namespace {

// Family in the upper 16 bits, model in the lower.
constexpr u32 kSupportedIds[] = {
    0x000100, 0x000200, 0x000300, 0x000400, 0x000500, 0x000600,                                //
    0x030001, 0x030002, 0x030003, 0x030004, 0x030005, 0x030006, 0x030007, 0x030008, 0x030009,  //
    0x03000A, 0x03000B,                                                                        //
    0x070000, 0x070001, 0x070002, 0x070004, 0x070005, 0x070006,                                //
    0x080000, 0x080001, 0x080002, 0x080003, 0x080004, 0x080005, 0x080006, 0x080007, 0x080008,  //
    0x080009, 0x08000A, 0x08000B, 0x08000C, 0x08000D, 0x08000E,                                //
    0x0C0000, 0x0C0001, 0x0C0002,                                                              //
    0x0E0001, 0x0E0002,                                                                        //
    0x110001, 0x110002,                                                                        //
    0x120000, 0x120001, 0x120002, 0x120003, 0x120004, 0x120005, 0x120006, 0x120007, 0x120008,  //
    0x140000, 0x140001, 0x140002, 0x140003, 0x140004, 0x140005, 0x140006,                      //
    0x150000, 0x150001, 0x150002, 0x150003, 0x150004,                                          //
    0x170006, 0x170007,                                                                        //
    0x190000, 0x190001, 0x190002, 0x190003, 0x190004, 0x190005, 0x190006, 0x190007, 0x190008,  //
    0x190009, 0x19000A, 0x19000B, 0x19000C, 0x19000D, 0x19000E, 0x19000F, 0x190010, 0x190011,  //
    0x190012, 0x190013, 0x190014, 0x190015, 0x190016, 0x190017, 0x190018, 0x190019, 0x19001A,  //
    0x19001B, 0x19001C, 0x19001D,                                                              //
    0x700001,
};
// The binary search in AddKnownHardwareID needs ascending order, so an id entered out of place
// stops the build. The count has to be changed together with the table.
static_assert(std::size(kSupportedIds) == 99 && std::ranges::is_sorted(kSupportedIds));

constexpr u32 kNoId = 0xFFFFFFFF;

QvArray<u32>& KnownIds()
{
    // Built at the first call, so it is ready even for a caller that runs while other static
    // objects are being set up.
    static QvArray<u32> ids(8, 8);
    return ids;
}

}  // namespace

std::span<const u32> GetSupportedHardwareIDs()
{
    return kSupportedIds;
}

void AddKnownHardwareID(u32 id)
{
    if (!std::ranges::binary_search(kSupportedIds, id) || IsKnownHardwareID(id))
        return;
    KnownIds().Append(id);
}

bool IsKnownHardwareID(u32 id)
{
    return KnownIds().Find(id) >= 0;
}

u32 GetKnownHardwareIDCount()
{
    return KnownIds().GetCount();
}

u32 GetKnownHardwareID(u32 index)
{
    // The index is checked first, so an empty list answers kNoId for index 0 too.
    return index < KnownIds().GetCount() ? *KnownIds().Get(index) : kNoId;
}

void ClearKnownHardwareIDs()
{
    KnownIds().Clear();
}
