#include "QvSemaphore.h"

#include "QvCRC32.h"
#include "QvClock.h"
#include "QvSemaphoreInitHook.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <semaphore.h>
#include <sys/sem.h>
#include <unistd.h>

// Where a semaphore keeps its count: a System V set shared between processes,
// or a semaphore private to its object.
class QvSemaphoreCounter {
public:
    enum class Attempt { kTaken, kBusy, kFailed };

    virtual ~QvSemaphoreCounter() = default;
    virtual bool Take() = 0;
    virtual Attempt TryTake() = 0;
    virtual bool Give() = 0;
};

namespace {

constexpr u32 kPollMs = 200;
// How long an opener waits for the creator of a set to give it its count.
constexpr u32 kCreatorWaitMs = 1000;
constexpr u32 kCreatorPollMs = 10;

class PrivateCounter final : public QvSemaphoreCounter {
public:
    static std::unique_ptr<QvSemaphoreCounter> Make(u32 initialCount)
    {
        auto counter = std::unique_ptr<PrivateCounter>(new PrivateCounter);
        if (sem_init(&counter->semaphore, 0, initialCount) != 0)
            return nullptr;
        counter->made = true;
        return counter;
    }

    ~PrivateCounter() override
    {
        if (made)
            sem_destroy(&semaphore);
    }

    bool Take() override
    {
        while (sem_wait(&semaphore) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

    Attempt TryTake() override
    {
        if (sem_trywait(&semaphore) == 0)
            return Attempt::kTaken;
        return errno == EAGAIN ? Attempt::kBusy : Attempt::kFailed;
    }

    bool Give() override { return sem_post(&semaphore) == 0; }

private:
    PrivateCounter() = default;

    sem_t semaphore{};
    bool made = false;
};

// The C library leaves this union to its callers.
union SemctlArgument {
    int value;
    semid_ds* status;
};

// The CRC-32 of the name, 0x1F and the user id in decimal, then 0x1F and the
// namespace when QUORVEL_IPC_NAMESPACE is set. 0 is the private key.
key_t KeyForName(const char* name)
{
    QvCRC32 crc;
    crc.Start();
    crc.FeedData(name, std::strlen(name));
    char user[16] = {'\x1F'};
    const auto end = std::to_chars(user + 1, user + sizeof user, unsigned(geteuid())).ptr;
    crc.FeedData(user, size_t(end - user));
    if (const char* space = std::getenv("QUORVEL_IPC_NAMESPACE")) {
        crc.FeedData("\x1F", 1);
        crc.FeedData(space, std::strlen(space));
    }
    crc.Stop();
    const u32 key = crc.GetCRC();
    return static_cast<key_t>(key == 0 ? 1 : key);
}

// One semaphore, number 0 of a System V set. Every take and give carries the
// undo flag, so the kernel gives back what a process still holds when it ends.
class SharedCounter final : public QvSemaphoreCounter {
public:
    static std::unique_ptr<QvSemaphoreCounter> Open(u32 initialCount, const char* name)
    {
        const key_t key = KeyForName(name);
        const u64 giveUpAtMs = QvClock::NowMs() + QvClock::GiveUpMs(kCreatorWaitMs);
        for (;;) {
            int set = semget(key, 0, 0600);
            if (set >= 0)
                return WaitForCreator(set, giveUpAtMs) ? Wrap(set) : nullptr;
            if (errno != ENOENT)
                return nullptr;
            // Only the process whose exclusive create succeeds gives the set
            // its count; everybody else opens it and waits for that.
            set = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
            if (set >= 0)
                return GiveInitialCount(set, initialCount) ? Wrap(set) : nullptr;
            if (errno != EEXIST || QvClock::NowMs() >= giveUpAtMs)
                return nullptr;
        }
    }

    bool Take() override
    {
        for (;;) {
            if (Operate(-1, SEM_UNDO))
                return true;
            if (errno != EINTR)
                return false;
        }
    }

    Attempt TryTake() override
    {
        if (Operate(-1, SEM_UNDO | IPC_NOWAIT))
            return Attempt::kTaken;
        return errno == EAGAIN ? Attempt::kBusy : Attempt::kFailed;
    }

    bool Give() override { return Operate(1, SEM_UNDO | IPC_NOWAIT); }

private:
    explicit SharedCounter(int set) : set(set) {}

    static std::unique_ptr<QvSemaphoreCounter> Wrap(int set)
    {
        return std::unique_ptr<QvSemaphoreCounter>(new SharedCounter(set));
    }

    // The creator's first operation sets the count and the set's last-operation
    // time, which tells openers that the set is ready. It carries no undo flag:
    // the count stays when the creator ends. A set that cannot be given its
    // count is removed, so that a later Init can make it again.
    static bool GiveInitialCount(int set, u32 initialCount)
    {
        if (initialCount <= u32(SHRT_MAX)) {
            sembuf operation{0, short(initialCount), IPC_NOWAIT};
            if (semop(set, &operation, 1) == 0)
                return true;
        }
        semctl(set, 0, IPC_RMID);
        return false;
    }

    static bool WaitForCreator(int set, u64 giveUpAtMs)
    {
        for (;;) {
            semid_ds status{};
            SemctlArgument argument{};
            argument.status = &status;
            if (semctl(set, 0, IPC_STAT, argument) != 0)
                return false;
            if (status.sem_otime != 0)
                return true;
            if (QvClock::NowMs() >= giveUpAtMs)
                return false;
            QvClock::SleepMs(kCreatorPollMs);
        }
    }

    bool Operate(short delta, short flags)
    {
        sembuf operation{0, delta, flags};
        return semop(set, &operation, 1) == 0;
    }

    int set;
};

std::atomic<QvSemaphoreInitHook> gInitHook{nullptr};

}  // namespace

void QvSetSemaphoreInitHook(QvSemaphoreInitHook hook)
{
    gInitHook.store(hook);
}

QvSemaphore::QvSemaphore() = default;

QvSemaphore::~QvSemaphore() = default;

bool QvSemaphore::Init(u32 initialCount, const char* name)
{
    if (counter)
        return false;
    if (const QvSemaphoreInitHook hook = gInitHook.load(); hook != nullptr && hook())
        return false;
    if (name == nullptr || *name == '\0')
        counter = PrivateCounter::Make(initialCount);
    else
        counter = SharedCounter::Open(initialCount, name);
    return counter != nullptr;
}

bool QvSemaphore::WaitSem()
{
    return counter && counter->Take();
}

bool QvSemaphore::TryWaitSem(u32 ms)
{
    if (!counter)
        return false;
    for (u64 waited = 0;; waited += kPollMs) {
        switch (counter->TryTake()) {
        case QvSemaphoreCounter::Attempt::kTaken:
            return true;
        case QvSemaphoreCounter::Attempt::kFailed:
            return false;
        case QvSemaphoreCounter::Attempt::kBusy:
            break;
        }
        if (waited >= ms)
            return false;
        QvClock::SleepMs(kPollMs);
    }
}

bool QvSemaphore::ReleaseSem()
{
    return counter && counter->Give();
}
