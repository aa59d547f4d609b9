// The record a simulated MIDI flash device keeps of its traffic: byte and
// message counts both ways and one event per message, each with its clock
// time, direction, length, decoded operation and the device's mode, written
// as JSON lines (events.jsonl) into the device's dump. Owned by the device;
// its one thread.
#pragma once

#include "SimFlashMemory.h"

#include "QvTypes.h"

#include <string>
#include <vector>

enum class SimFlashDirection { kIn, kOut };

// One more JSON member for an event's fields: ",\"name\":value".
std::string SimEventField(const char* name, u64 value);

class SimFlashEventLog {
public:
    static constexpr size_t kMaxEvents = size_t(1) << 20;

    SimFlashEventLog();

    // Bytes that reached the device or left it, whole messages or not.
    void CountBytes(SimFlashDirection direction, size_t count);
    // fields: more JSON members, each starting with a comma (",\"status\":0").
    void Add(SimFlashDirection direction, size_t length, const char* op, SimFlashMode mode,
             const std::string& fields = {});
    // A change of the device's own (a reboot): an event that is no message.
    void Note(const char* op, SimFlashMode mode, const std::string& fields = {});

    u64 Bytes(SimFlashDirection direction) const { return bytes[int(direction)]; }
    u64 Messages(SimFlashDirection direction) const { return messages[int(direction)]; }
    // Events beyond kMaxEvents are counted, not kept.
    u64 Dropped() const { return dropped; }

    [[nodiscard]] bool Write(const std::string& path, std::string& error) const;

private:
    void Append(const char* direction, size_t length, const char* op, SimFlashMode mode, const std::string& fields);

    const u64 startMs;
    u64 bytes[2] = {};
    u64 messages[2] = {};
    u64 dropped = 0;
    std::vector<std::string> lines;
};
