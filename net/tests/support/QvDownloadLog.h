// Records the notices of downloads, at both levels, each with its status,
// counters and thread, so tests can wait (bounded, real time) for the final
// status and check that exactly one came, last. The callbacks run on the
// clients' read threads; the test reads from its own thread. A log outlives
// the downloads that report to it.
#pragma once

#include "QvFileDownload.h"
#include "QvNetwork.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QvDownloadLog {
public:
    struct Notice {
        long status;
        unsigned long done;
        unsigned long total;
        std::thread::id thread;
    };
    static constexpr int kWaitMs = 30'000;

    // QvFileDownload's owner callback; context is the log.
    static void OwnerCallback(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                              void* context)
    {
        // The waiting test may return, ending the log, as soon as the final
        // notice is recorded: nothing of the log is read after that.
        auto* log = static_cast<QvDownloadLog*>(context);
        const std::function<void(QvFileDownload*)> onFinal = status != 2 ? log->onFinal : nullptr;
        log->Record(status, done, total);
        if (onFinal)
            onFinal(download);
    }

    // The network object's download callback; context is the log. Answers
    // the log's answer (true unless set otherwise).
    static bool NetworkCallback(long status, const QvStringEx&, const QvStringEx&, unsigned long done,
                                unsigned long total, void* context)
    {
        auto* log = static_cast<QvDownloadLog*>(context);
        const bool answer = log->answer;  // read first: see OwnerCallback
        log->Record(status, done, total);
        return answer;
    }

    // Runs on the read thread right after the final notice was recorded.
    std::function<void(QvFileDownload*)> onFinal;
    // The network-level callback's answer to progress notices.
    bool answer = true;

    std::vector<Notice> Notices() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

    // The statuses other than progress, in order.
    std::vector<long> Finals() const
    {
        std::vector<long> finals;
        for (const Notice& notice : Notices())
            if (notice.status != 2)
                finals.push_back(notice.status);
        return finals;
    }

    bool WaitForFinal(int realMs = kWaitMs) const
    {
        return WaitUntil(
            [](const std::vector<Notice>& all) {
                return std::any_of(all.begin(), all.end(), [](const Notice& n) { return n.status != 2; });
            },
            realMs);
    }

    bool WaitForProgress(int realMs = kWaitMs) const
    {
        return WaitUntil([](const std::vector<Notice>& all) { return !all.empty(); }, realMs);
    }

    bool WaitUntil(const std::function<bool(const std::vector<Notice>&)>& done, int realMs = kWaitMs) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return done(notices); });
    }

private:
    void Record(long status, unsigned long done, unsigned long total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back({status, done, total, std::this_thread::get_id()});
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Notice> notices;
};
