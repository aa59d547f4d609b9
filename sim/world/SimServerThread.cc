/*
 * Runs a run loop on its own thread and adds delayed work to it. PostAfter turns a delay into a
 * deadline and posts the insertion to the loop, so the map of timed work needs no lock. One timer
 * is kept set to the earliest deadline; its expiry runs what is due and sets it again.
 */
#include "SimServerThread.h"

#include "QvClock.h"

#include <future>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

SimServerThread::SimServerThread()
{
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // The loop is obtained on the new thread itself, through Current; the constructor waits for
    // it, so the methods can use it as soon as construction ends.
    auto handOver = std::make_shared<std::promise<std::shared_ptr<QvRunLoop>>>();
    std::future<std::shared_ptr<QvRunLoop>> handed = handOver->get_future();
    thread = std::thread([handOver] {
        std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
        handOver->set_value(own);
        own->Run();
    });
    loop = handed.get();
    threadId = thread.get_id();
    if (timerFd >= 0 && loop->AddWatch(timerFd, POLLIN, [this](short) { RunDueWork(); }) == 0) {
        ::close(timerFd);
        timerFd = -1;
    }
}

SimServerThread::~SimServerThread()
{
    Stop();
    if (timerFd >= 0)
        ::close(timerFd);
}

void SimServerThread::Stop()
{
    loop->Stop();
    if (thread.joinable())
        thread.join();
}

bool SimServerThread::Post(std::function<void()> work) { return loop->Post(std::move(work)); }

bool SimServerThread::PostAfter(u32 delayMs, std::function<void()> work)
{
    if (delayMs == 0)
        return Post(std::move(work));
    const auto deadline = QvClock::After(delayMs);
    // The deadline was fixed on the calling thread; the sequence number, taken on the loop, keeps
    // equal deadlines apart as map keys.
    return loop->Post([this, deadline, work = std::move(work)]() mutable {
        Schedule({deadline, nextSequence++}, std::move(work));
    });
}

void SimServerThread::Schedule(Due due, std::function<void()> work)
{
    timed.emplace(due, std::move(work));
    ArmTimer();
}

void SimServerThread::RunDueWork()
{
    u64 expirations = 0;
    while (::read(timerFd, &expirations, sizeof expirations) > 0) {
    }
    // Read once, so work falling due during this pass waits for the timer armed at the end.
    const auto now = std::chrono::steady_clock::now();
    while (!timed.empty() && timed.begin()->first.first <= now) {
        std::function<void()> work = std::move(timed.begin()->second);
        timed.erase(timed.begin());
        work();
    }
    ArmTimer();
}

void SimServerThread::ArmTimer()
{
    itimerspec when{};
    if (!timed.empty()) {
        const auto since = timed.begin()->first.first.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
        // An all-zero value would disarm the timer, which is wanted only when the map is empty.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}
