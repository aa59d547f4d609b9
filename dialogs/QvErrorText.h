// The one-line user text of a result code, as message boxes and trace lines
// show it: mostly "(Code XXXXXXXX) " and a message; HTTP and server status
// texts stand alone. Pure functions over constant tables; any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <span>

// The text of code: the server rule first (bit 31 and bits 11 to 13 all set
// give "Unknown server error occurred."), then the code's row, else the
// success default for codes of 0 or more and the undefined-error default for
// the rest.
QvStringEx QvErrorToString(QvResult code);

// One row of the text table: the printf format of the code's text, holding
// "%08X" (the code) at most once and no other conversion.
struct QvErrorTextRow {
    u32 code;
    const char* format;
};

// Every row, ascending by code as an unsigned number.
std::span<const QvErrorTextRow> QvErrorTextRows();
