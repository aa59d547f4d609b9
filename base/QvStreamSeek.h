// The seek arithmetic every stream shares: where a SetPosition lands.
#pragma once

#include "IQvFile.h"

// The target of a seek of offset from position, from 0 or from end. A target
// before 0 (or one that overflows) answers kQvFileErrSeek, an unknown type
// kQvErrInvalidParameter.
[[nodiscard]] inline QvResult QvSeekTarget(i64 position, i64 end, i64 offset, IQvFile::QvFILE_SEEK_TYPE type,
                                           i64& target)
{
    i64 from = 0;
    switch (type) {
    case IQvFile::QvFILE_SEEK_CURRENT:
        from = position;
        break;
    case IQvFile::QvFILE_SEEK_START:
        break;
    case IQvFile::QvFILE_SEEK_END:
        from = end;
        break;
    default:
        return kQvErrInvalidParameter;
    }
    if (__builtin_add_overflow(from, offset, &target) || target < 0)
        return kQvFileErrSeek;
    return kQvOK;
}
