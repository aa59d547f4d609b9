// A thread of a test that runs a QvRunLoop, for code that delivers to its
// owner's loop: the constructor returns once the loop exists, the destructor
// stops it and joins the thread with a bound. RunAndWait runs work on the loop
// and waits for it with a bound, so a test can act on the loop's thread.
// Header-only (standard library and the run loop). Owned by the test's main
// thread.
#pragma once

#include "QvBoundedThread.h"
#include "QvRunLoop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

class QvRunLoopThread {
public:
    static constexpr int kBoundMs = 30'000;

    QvRunLoopThread()
        : thread([this] {
              const std::shared_ptr<QvRunLoop> own = QvRunLoop::Current();
              started.set_value({own, std::this_thread::get_id()});
              own->Run();
          })
    {
        std::future<std::pair<std::shared_ptr<QvRunLoop>, std::thread::id>> ready = started.get_future();
        if (ready.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
            std::fprintf(stderr, "a run-loop thread did not start within %d ms; aborting\n", kBoundMs);
            std::abort();
        }
        std::tie(loop, id) = ready.get();
    }

    ~QvRunLoopThread()
    {
        loop->Stop();
        thread.Join();
    }

    QvRunLoopThread(const QvRunLoopThread&) = delete;
    QvRunLoopThread& operator=(const QvRunLoopThread&) = delete;

    const std::shared_ptr<QvRunLoop>& Loop() const { return loop; }
    std::thread::id Id() const { return id; }

    // Runs work on the loop's thread and waits for it; false when the loop
    // has ended. Aborts when the work does not finish within the bound.
    template <class Work>
    bool RunAndWait(Work work)
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        if (!loop->Post([done, work = std::move(work)]() mutable {
                work();
                done->set_value();
            }))
            return false;
        if (finished.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
            std::fprintf(stderr, "work on a run-loop thread did not finish within %d ms; aborting\n", kBoundMs);
            std::abort();
        }
        return true;
    }

private:
    std::promise<std::pair<std::shared_ptr<QvRunLoop>, std::thread::id>> started;
    std::shared_ptr<QvRunLoop> loop;
    std::thread::id id;
    QvBoundedThread thread;  // declared last: starts once the members above exist
};
