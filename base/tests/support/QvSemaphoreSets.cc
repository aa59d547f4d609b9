/*
 * Turns a semaphore name into its System V set, then queries or removes that set with semctl. The
 * constructor puts the namespace into the environment and KeyOf reads it back on each call, so
 * lookups made before an object exists would use whatever namespace the environment held. The
 * lookup in SetOf passes no create flag, so asking about a name does not make a set.
 */
#include "QvSemaphoreSets.h"

#include <chrono>
#include <cstdlib>
#include <sys/sem.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// semctl takes its fourth argument as a union that the caller must define; IPC_STAT writes through
// the status member.
union SemctlArgument {
    int value;
    semid_ds* status;
};

}  // namespace

QvSemaphoreSets::QvSemaphoreSets()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string space = "qvtest-" + std::to_string(getpid()) + "-" + std::to_string(now);
    setenv("QUORVEL_IPC_NAMESPACE", space.c_str(), 1);
}

QvSemaphoreSets::~QvSemaphoreSets()
{
    for (const std::string& name : names)
        Remove(name);
}

std::string QvSemaphoreSets::FreshName(const std::string& stem)
{
    // The suffix is the count before the push, so the first name for stem "a" is "a-0", and a
    // repeated stem still gets a new number.
    names.push_back(stem + "-" + std::to_string(names.size()));
    return names.back();
}

key_t QvSemaphoreSets::KeyOf(const std::string& name)
{
    const char* space = std::getenv("QUORVEL_IPC_NAMESPACE");
    std::string bytes = name + '\x1F' + std::to_string(geteuid());
    if (space != nullptr)
        bytes += '\x1F' + std::string(space);
    const auto key = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    // Key 0 is IPC_PRIVATE, with which semget would make a new set instead of finding one.
    return static_cast<key_t>(key == 0 ? 1 : key);
}

int QvSemaphoreSets::SetOf(const std::string& name)
{
    return semget(KeyOf(name), 0, 0);
}

int QvSemaphoreSets::ModeOf(const std::string& name)
{
    const int set = SetOf(name);
    semid_ds status{};
    SemctlArgument argument{};
    argument.status = &status;
    if (set < 0 || semctl(set, 0, IPC_STAT, argument) != 0)
        return -1;
    return int(status.sem_perm.mode & 0777);
}

int QvSemaphoreSets::WaitersOf(const std::string& name)
{
    const int set = SetOf(name);
    return set < 0 ? -1 : semctl(set, 0, GETNCNT);
}

bool QvSemaphoreSets::Remove(const std::string& name)
{
    const int set = SetOf(name);
    return set >= 0 && semctl(set, 0, IPC_RMID) == 0;
}
