/*
 * Collects traffic events as ready-made JSON lines in memory and writes them out in one go. Add
 * and Note both go through Append, which stamps the time since construction and enforces the event
 * limit, while byte and message totals are kept apart from the lines.
 */
#include "SimFlashEventLog.h"

#include "QvClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

SimFlashEventLog::SimFlashEventLog() : startMs(QvClock::NowMs()) {}

void SimFlashEventLog::CountBytes(SimFlashDirection direction, size_t count)
{
    bytes[int(direction)] += count;
}

void SimFlashEventLog::Add(SimFlashDirection direction, size_t length, const char* op, SimFlashMode mode,
                           const std::string& fields)
{
    // Counted before Append, so the message total keeps growing once the event list is full.
    ++messages[int(direction)];
    Append(direction == SimFlashDirection::kIn ? "in" : "out", length, op, mode, fields);
}

void SimFlashEventLog::Note(const char* op, SimFlashMode mode, const std::string& fields)
{
    // Length 0 and no message count, since nothing crossed the link.
    Append("device", 0, op, mode, fields);
}

void SimFlashEventLog::Append(const char* direction, size_t length, const char* op, SimFlashMode mode,
                              const std::string& fields)
{
    if (lines.size() >= kMaxEvents) {
        ++dropped;
        return;
    }
    // Nothing is escaped, so op and fields must already be valid inside JSON. With fields
    // ",\"status\":0" a line ends in "mode":"boot","status":0}.
    lines.push_back("{\"ms\":" + std::to_string(QvClock::NowMs() - startMs) + ",\"dir\":\"" + direction +
                    "\",\"length\":" + std::to_string(length) + ",\"op\":\"" + op + "\",\"mode\":\"" +
                    SimFlashModeName(mode) + "\"" + fields + "}\n");
}

bool SimFlashEventLog::Write(const std::string& path, std::string& error) const
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bool written = true;
    // The first short write makes written false, and the && then skips the remaining lines.
    for (const std::string& line : lines)
        written = written && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose stands left of the && so that it runs even after a failed write; its own result
    // matters because it flushes the last buffered lines.
    written = std::fclose(file) == 0 && written;
    if (!written)
        error = path + ": cannot be written";
    return written;
}

std::string SimEventField(const char* name, u64 value)
{
    return std::string(",\"") + name + "\":" + std::to_string(value);
}
