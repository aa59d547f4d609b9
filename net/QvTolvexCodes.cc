/*
 * Maps a result byte to a result code through a table of byte ranges.
 */
#include "QvTolvexCodes.h"

QvResult TolvexResponseToQvResult(u8 response)
{
    struct Range {
        u8 first, last;
        u32 firstCode;
    };
    static constexpr Range kRanges[] = {
        {1, 10, 0x80003015u}, {15, 15, 0x8000301Fu}, {161, 168, 0x80003020u},
        {176, 178, 0x80003028u}, {192, 198, 0x80003038u}, {250, 255, 0x8000302Bu},
    };
    if (response == 0)
        return kQvOK;
    // Both ends count: byte 163 gives 0x80003020 + 2 = 0x80003022.
    for (const Range& range : kRanges)
        if (response >= range.first && response <= range.last)
            return QvFailureCode(range.firstCode + (response - range.first));
    // Byte 20 is in no range and gives 0x80003814.
    return QvFailureCode(0x80003800u | response);
}
