// Callbacks for engine tests that record what an engine asked and reported,
// with the thread and the clock time of each call, and let the test wait for
// a report with a bound. The engine calls them on its threads; the test reads
// them on its own.
#pragma once

#include "QvHWUpdateEngine.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A confirm callback that answers each question as told and records it.
class QvConfirmRecorder {
public:
    struct Question {
        u32 question;
        std::thread::id thread;
    };

    // The answer to question 0 and to question 1.
    void Answer(bool olderFile, bool startUpdate)
    {
        answers[0] = olderFile;
        answers[1] = startUpdate;
    }

    static bool Callback(u32 question, void* context);
    std::vector<u32> Questions() const;
    std::vector<Question> Calls() const;

private:
    mutable std::mutex mutex;
    bool answers[2] = {true, true};
    std::vector<Question> calls;
};

// A progress callback that records every report.
class QvProgressRecorder {
public:
    struct Report {
        QvHWUpdateEngine* engine;
        i32 kind;
        u32 stage;
        u32 percent;
        std::thread::id thread;
        u64 clockMs;
    };

    static void Callback(QvHWUpdateEngine* engine, i32 kind, u32 stage, u32 percent, void* context);

    std::vector<Report> Reports() const;
    // The final reports among them.
    std::vector<Report> Finals() const;
    // True once a report matching the test has come, within realMs of real
    // time.
    template <class Test>
    bool WaitFor(Test test, int realMs = 30'000) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
            for (const Report& report : reports) {
                if (test(report))
                    return true;
            }
            return false;
        });
    }
    bool WaitForFinal(int realMs = 30'000) const
    {
        return WaitFor([](const Report& report) { return report.kind != QvHWUPDATE_PROGRESS; }, realMs);
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Report> reports;
};
