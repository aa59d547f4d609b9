// A thread of a test whose end the test waits for with a bound. When it has not
// ended in time the program reports it and aborts, since the thread still uses
// the test's objects: a hang becomes a failure with a message. Owned and
// joined by the test's main thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

class QvBoundedThread {
public:
    static constexpr int kDefaultBoundMs = 30'000;

    template <class Body>
    explicit QvBoundedThread(Body&& body)
        : thread([this, body = std::forward<Body>(body)]() mutable {
              body();
              ended.set_value();
          })
    {
    }

    ~QvBoundedThread()
    {
        if (thread.joinable())
            Join();
    }

    QvBoundedThread(const QvBoundedThread&) = delete;
    QvBoundedThread& operator=(const QvBoundedThread&) = delete;

    bool HasEnded() const { return endedFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Waits up to realMs of real time for the thread to end.
    void Join(int realMs = kDefaultBoundMs)
    {
        if (endedFuture.wait_for(std::chrono::milliseconds(realMs)) != std::future_status::ready) {
            std::fprintf(stderr, "a test thread did not end within %d ms; aborting\n", realMs);
            std::abort();
        }
        thread.join();
    }

private:
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    std::thread thread;
};
