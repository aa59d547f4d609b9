// QvANSTextLimitFormatter: the rule of a text field with a length limit:
// an edit is refused when the edited text would be longer than the limit,
// counted in UTF-16 units as the user sees characters (0 or less: no
// limit). A plain value; any thread.
#pragma once

#include "QvTypes.h"

#include <string_view>

class QvANSTextLimitFormatter {
public:
    explicit QvANSTextLimitFormatter(i32 numLimitChars = 0) : numLimitChars(numLimitChars) {}

    i32 Limit() const { return numLimitChars; }
    // Whether the text (UTF-8) may stand in the field.
    bool IsPartialStringValid(std::string_view text) const;

    // Its length in UTF-16 units.
    static u32 Utf16Length(std::string_view text);

private:
    i32 numLimitChars;
};
