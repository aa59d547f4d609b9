// Gives a semaphore test program a System V namespace of its own (sets
// QUORVEL_IPC_NAMESPACE to a value unique to this run) and removes the sets
// its tests made. It finds a name's set by computing the key from the agreed
// formula itself (with zlib's CRC-32), so every lookup also checks the key
// QvSemaphore uses. Used
// from the test's main thread, before and after the threads it starts.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class QvSemaphoreSets {
public:
    QvSemaphoreSets();
    // Removes the set of every name handed out that has one.
    ~QvSemaphoreSets();
    QvSemaphoreSets(const QvSemaphoreSets&) = delete;
    QvSemaphoreSets& operator=(const QvSemaphoreSets&) = delete;

    // A name no earlier test of this run has used.
    std::string FreshName(const std::string& stem);

    // The key: CRC-32 of the name, 0x1F, the user id in decimal, 0x1F and the
    // namespace (1 instead of 0).
    static key_t KeyOf(const std::string& name);

    // -1 when the name has no set.
    static int SetOf(const std::string& name);
    // Permission bits of the name's set; -1 when it has none.
    static int ModeOf(const std::string& name);
    // Threads blocked taking a count of the name's set; -1 when it has none.
    static int WaitersOf(const std::string& name);
    // True when the name had a set and it is gone now.
    static bool Remove(const std::string& name);

private:
    std::vector<std::string> names;
};
