/*
 * Picks a printf format for a result code by rule, table row or sign, in that order, and prints
 * the code's bits into it.
 */
#include "QvErrorText.h"

#include <algorithm>

namespace {

constexpr u32 kServerRuleMask = 0x80003800;
constexpr const char kUnknownServerError[] = "(Code %08X) Unknown server error occurred.";
constexpr const char kSuccessDefault[] = "(Code %08X) Success.";
constexpr const char kUndefinedDefault[] = "(Code %08X) An undefined error occurred: ";

const char* FormatOf(u32 code)
{
    // All four mask bits must be set: 0x80003800 matches, 0x80003000 lacks bit 11 and goes on to
    // the table.
    if ((code & kServerRuleMask) == kServerRuleMask)
        return kUnknownServerError;
    const std::span<const QvErrorTextRow> rows = QvErrorTextRows();
    // The binary search relies on ascending rows and yields the first row not below code, hence
    // the equality test after it.
    const auto row = std::ranges::lower_bound(rows, code, {}, &QvErrorTextRow::code);
    if (row != rows.end() && row->code == code)
        return row->format;
    // Codes from 0x80000000 up are negative as i32.
    return static_cast<i32>(code) >= 0 ? kSuccessDefault : kUndefinedDefault;
}

}  // namespace

QvStringEx QvErrorToString(QvResult code)
{
    const u32 bits = static_cast<u32>(code);
    QvStringEx text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Every format comes from the constant tables above and in the table
    // source; a format without "%08X" ignores the code.
    text.FormatSPrint(FormatOf(bits), bits);
#pragma GCC diagnostic pop
    return text;
}
