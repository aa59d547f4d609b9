// The rules by which an edit field's key filter takes or refuses inserted
// text (typed or pasted), as plain functions of text for any thread. An
// insertion is taken or refused whole.
#pragma once

#include "QvTypes.h"

#include <cstddef>
#include <string_view>

enum class QvEditKeyFilter : u8 { kNone, kDigitsOnly, kMaxLength };

// Digits, '-' and the keys that move or end a line: tab, line feed,
// carriage return, backspace and the arrow codes 28 to 31.
bool QvDigitsOnlyTakes(std::string_view inserted);

// Whether the field's text of currentBytes UTF-8 bytes may grow by inserted
// and stay within limit bytes. Inserting nothing always passes.
bool QvMaxLengthTakes(size_t currentBytes, std::string_view inserted, u32 limit);
