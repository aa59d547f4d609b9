// Diagnostic output of both programs. _Trace hands each line to every
// registered QvTraceSink (each program registers one that appends to its daily
// log), then to the console. Any thread may trace; sinks run on the tracing
// thread, concurrently, and guard their own output.
#pragma once

#include "QvTypes.h"

// Levels used by callers: 0 banners and user actions, 1 progress, 2 warnings
// and errors, kQvTraceDebug the program's own steps, for its developers (the
// sinks and the private log only, never the console). Texts end in "\n" by
// convention; nothing here adds one.
constexpr u32 kQvTraceDebug = 3;
class QvTraceSink {
public:
    virtual ~QvTraceSink() = default;
    virtual void OutputTrace(const char* text, u32 level) = 0;
};

// Sends text to every sink in registration order, then prints
// "t:0x<thread id> <text>" to standard output while console tracing is on
// (below kQvTraceDebug).
// A null text is ignored. A line traced from inside a sink goes to the console
// only.
void _Trace(const char* text, u32 level);

// Registers a sink once (a second registration is ignored); sinks are not owned.
void AddTraceSink(QvTraceSink* sink);
// Unregisters a sink. When it returns no thread is inside the sink any more,
// so the caller may delete it.
void RemoveTraceSink(QvTraceSink* sink);

// Console lines on or off (on by default).
void QvSetConsoleTrace(bool enabled);

// Traces a dump of size bytes at data at level 0: the address, the title (or
// "Buffer dump:"), then rows of 16 bytes in hexadecimal and as characters.
void _TraceHexDump(const char* title, const void* data, u32 size);

// Traces "<file> (<line>) : <text>" at the level.
void _TraceLine(const char* text, u32 level, const char* file, u32 line);
// Traces the text unchanged at the level.
void _TraceStack(const char* text, u32 level);

// --- Private trace log ---------------------------------------------------------------
// A scrambled copy of every traced line in one file; nothing in the programs
// enables it.

// Sets console tracing, (re)opens the log at path with create and truncate
// and enables it; when the file cannot be opened, nothing is enabled.
void QvSetTraceToLog(bool console, const char* path);
// Writes at most 2048 bytes of text, scrambled with the rolling key.
void QvWriteTraceToLog(const char* text);
void QvCloseTraceLog();

// --- Assertions -----------------------------------------------------------------------

// 0 or 1: a failed assertion calls the exit function when one is set; 2 or
// more: it only returns.
using QvASSERTOPTIONS = u32;

void _QvAssert(const char* message, const char* file, u32 line, const char* extra);
void _QvSetExitFunc(void (*exitFunction)());
void _QvSetAssertOptions(QvASSERTOPTIONS options);

// A null pointer fails the assertion with file and line; anything else passes.
void _TestReadPointer(const void* p, u32 size, const char* file, u32 line, const char* message);
void _TestWritePointer(const void* p, u32 size, const char* file, u32 line, const char* message);
void _TestRWPointer(const void* p, u32 size, const char* file, u32 line, const char* message);
void _TestCodePointer(const void* p, const char* file, u32 line, const char* message);

// --- Timers ------------------------------------------------------------------------------

// Monotonic microseconds divided by 1000.
u64 QvGetPerfTimer();
u64 QvGetPerfTimerFreq();
// A difference of QvGetPerfTimer values divided by 1,000,000.
float QvGetPerfTimerSeconds(u64 difference);
void _BeginTime();
// Traces ":Time elapsed: <seconds since _BeginTime>\n" at level 2.
void _EndTime();

// --- Stored scrambled text -----------------------------------------------------------------

// Unscrambles a stored block in place and returns it. A block whose first byte
// has its top bit clear is plain and left alone; otherwise its last byte is
// the key. A length below 1 leaves the block untouched.
char* QvStringDecode(char* block, int length);
