// Who deletes a download, and when: the owner on its final status, the
// download itself after a hand-over, the owner while it runs, and the
// network object going while it runs. Each case runs many times, so that the
// races at the end of a download are met; the sanitizer builds watch for
// freed memory, leaks and unordered access.
#include "QvWaitUntil.h"
#include "support/QvDownloadTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Starts downloads on the fixture's network object or on a QvNetworkMac of the test's own, gives
// them up at a chosen moment and checks what is left. A log or a HeldNotice goes in as the
// callback context and collects the notices; the tests then compare final statuses, counted
// deletions, temporary files and open descriptors. Notices arrive on another thread, so the
// helpers here guard their counters with a mutex and bound their waits by kWaitMs. A callback
// context belongs to the test and must outlive the last callback that can reach it.
constexpr int kRuns = 200;

// Counts its deletions, wherever they happen.
class Deletions {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        // Notified under the lock, so that the condition variable is no longer in use once a
        // waiter can see the new count and move on.
        changed.notify_all();
    }
    // Waits for at least the wanted count and returns false on a timeout. A surplus deletion does
    // not show here; the exact comparison is left to Count().
    bool WaitFor(int wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(QvDownloadLog::kWaitMs),
                                [&] { return count >= wanted; });
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

class TrackedDownload : public QvFileDownload {
public:
    TrackedDownload(QvNetwork* network, const std::string& url, const std::string& destination, Deletions& deletions)
        : QvFileDownload(network, url.c_str(), destination.c_str(), true), deletions(deletions)
    {
    }
    // Runs before the base class destructor, so a counted deletion may still have the base part of
    // the object to take down.
    ~TrackedDownload() override { deletions.Add(); }

private:
    // Only a reference: the counter has to outlive a download that deletes itself later on another
    // thread.
    Deletions& deletions;
};

// Holds the first progress notice of a download on its read thread until the
// test lets it go, and counts the notices.
class HeldNotice {
public:
    static void OwnerCallback(QvFileDownload*, long, unsigned long, unsigned long, void* context)
    {
        static_cast<HeldNotice*>(context)->Hold();
    }
    static bool NetworkCallback(long, const QvStringEx&, const QvStringEx&, unsigned long, unsigned long, void* context)
    {
        static_cast<HeldNotice*>(context)->Hold();
        return true;
    }

    // Hold() raises the count before it blocks, so true means that the callback has been entered.
    // A notice that came before this call counts as well.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(QvDownloadLog::kWaitMs), [&] { return notices > 0; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stays set, so a later notice passes through Hold() without blocking and is only counted.
        open = true;
        changed.notify_all();
    }
    int Notices() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

private:
    // Counts and announces the notice first, then blocks. The wait releases the mutex, which lets
    // LetGo() and Notices() in, and it ends after kWaitMs in any case, so a test that stops early
    // does not block the read thread for good.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++notices;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(QvDownloadLog::kWaitMs), [&] { return open; });
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;
    bool open = false;
};

// The files of the folder that this process holds open.
int OpenFilesIn(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[4096];
        // readlink() adds no terminating null, so the returned size sets the length of the string.
        // A descriptor that has closed since it was listed gives -1 and is skipped.
        const ssize_t size = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The added slash keeps "/tmp/ab/x" from counting for the folder "/tmp/a".
        if (size > 0 && std::string(target, static_cast<std::size_t>(size)).rfind(folder + "/", 0) == 0)
            ++count;
    }
    return count;
}

class DownloadLifetimeTest : public QvDownloadTest {};

TEST_F(DownloadLifetimeTest, TheOwnerDeletesTheDownloadTheMomentItsFinalStatusArrives)
{
    const std::string url = Url("/length/20000");
    for (int run = 0; run < kRuns; ++run) {
        QvDownloadLog log;
        auto* download = new QvFileDownload(&network, url.c_str(), destination.c_str(), true);
        ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
        ASSERT_TRUE(log.WaitForFinal());
        // Follows the final status without a pause, so the deletion can meet the read thread while
        // it is still finishing that notice.
        delete download;
        // Compared after the deletion, so that a second final status raised by it would show too.
        ASSERT_EQ(log.Finals(), std::vector<long>{0}) << "run " << run;
    }
    // The runs share one destination, so this checks the file as the last run left it. A plain
    // comparison keeps 20000 bytes out of a failure message.
    EXPECT_TRUE(Read(destination) == Pattern(20000));
}

TEST_F(DownloadLifetimeTest, AHandedOverDownloadDeletesItselfExactlyOnce)
{
    enum class When { kBeforeTheEnd, kInTheFinalCallback, kRacingTheEnd, kAfterACancel };
    const struct {
        const char* name;
        When when;
        // The long body leaves time to act before the end; the short one brings the end close to
        // the hand-over.
        std::string path;
    } cases[] = {
        {"before the end", When::kBeforeTheEnd, "/length/200000"},
        {"in the final callback", When::kInTheFinalCallback, "/length/2000"},
        {"racing the end", When::kRacingTheEnd, "/length/2000"},
        {"after a cancel", When::kAfterACancel, "/length/200000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives across the runs of a case, so the wanted count grows with them: run 0 waits for 1
        // deletion, run 199 for 200.
        Deletions deletions;
        for (int run = 0; run < kRuns; ++run) {
            QvDownloadLog log;
            if (c.when == When::kInTheFinalCallback)
                log.onFinal = [](QvFileDownload* download) { download->SetSelfDelete(); };
            auto* download = new TrackedDownload(&network, Url(c.path), destination, deletions);
            ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
            switch (c.when) {
            case When::kBeforeTheEnd:
                download->SetSelfDelete();
                break;
            case When::kInTheFinalCallback:
                break;
            case When::kRacingTheEnd:
                ASSERT_TRUE(log.WaitForProgress());
                // From here on the pointer must not be used, since the download may already have
                // deleted itself. The same holds for the other hand-overs.
                download->SetSelfDelete();
                break;
            case When::kAfterACancel:
                // The cancel has to come first, because after the hand-over there may be no object
                // left to cancel.
                download->CancelDownload();
                download->SetSelfDelete();
                break;
            }
            ASSERT_TRUE(deletions.WaitFor(run + 1)) << "run " << run;
            ASSERT_TRUE(log.WaitForFinal());
            const std::vector<long> finals = log.Finals();
            ASSERT_EQ(finals.size(), 1u) << "run " << run;
            // The cancel races the transfer: if the download completes first, its final status is
            // 0.
            if (c.when == When::kAfterACancel)
                EXPECT_TRUE(finals[0] == kQvErrCancelled || finals[0] == 0) << finals[0];
            else
                EXPECT_EQ(finals[0], 0);
        }
        // WaitFor() accepts more than it asks for; this catches a download deleted twice.
        EXPECT_EQ(deletions.Count(), kRuns);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(DownloadLifetimeTest, DeletingTheDownloadInsideItsFinalCallbackReturnsAtOnce)
{
    // The deletion runs on the read thread that is delivering the final
    // notice: it must not wait for that notice to end.
    const struct {
        const char* name;
        void (*give)(QvFileDownload*);
    } cases[] = {
        {"self-delete", [](QvFileDownload* download) { download->SetSelfDelete(); }},
        {"delete", [](QvFileDownload* download) { delete download; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvDownloadLog log;
        std::promise<double> tookMs;
        log.onFinal = [&](QvFileDownload* download) {
            const QvStopwatch stopwatch;
            c.give(download);
            // Set only after the deletion has returned, so a deletion that waited for its own
            // notice would leave the future unready or make the time too long.
            tookMs.set_value(stopwatch.RealMs());
        };
        std::future<double> took = tookMs.get_future();
        auto* download = new QvFileDownload(&network, Url("/length/2000").c_str(), destination.c_str(), true);
        ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
        ASSERT_EQ(took.wait_for(std::chrono::milliseconds(QvDownloadLog::kWaitMs)), std::future_status::ready);
        EXPECT_LT(took.get(), 1000.0);
        EXPECT_EQ(log.Finals(), std::vector<long>{0});
    }
}

TEST_F(DownloadLifetimeTest, TheOwnerDeletesARunningDownloadAndNoCallbackFollows)
{
    const std::string url = Url("/length/2000000");
    // Every log stays, with what it held when its download was deleted, so
    // that a late notice from any run shows at the end.
    std::vector<std::unique_ptr<QvDownloadLog>> logs;
    std::vector<std::size_t> seen;
    for (int run = 0; run < kRuns; ++run) {
        logs.push_back(std::make_unique<QvDownloadLog>());
        QvDownloadLog& log = *logs.back();
        auto* download = new QvFileDownload(&network, url.c_str(), destination.c_str(), true);
        ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
        // Even runs delete straight after the start, odd runs once data has begun to arrive.
        if (run % 2 == 1) {
            ASSERT_TRUE(log.WaitForProgress());
        }
        delete download;
        seen.push_back(log.Notices().size());
        // A deletion may come before any final status or just after one, so none and one are both
        // accepted.
        ASSERT_LE(log.Finals().size(), 1u) << "run " << run;
    }
    // Looked at only after all the runs, which gives late notices from the earlier ones time to
    // arrive.
    for (int run = 0; run < kRuns; ++run)
        EXPECT_EQ(logs[run]->Notices().size(), seen[run]) << "run " << run;
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadLifetimeTest, TheNetworkObjectGoingEndsItsDownloadsWithOneFinalCancel)
{
    // Far more than arrives before the network object goes.
    const std::string url = Url("/length/500000000");
    for (const bool handedOver : {true, false}) {
        SCOPED_TRACE(handedOver ? "a handed-over file download" : "a network-level download");
        Deletions deletions;
        for (int run = 0; run < kRuns; ++run) {
            QvDownloadLog log;
            auto* owner = new QvNetworkMac(std::make_shared<qvsecrets::MemoryStore>());
            owner->SetProxy("", 0, false);
            ASSERT_EQ(owner->Init(&app), kQvOK);
            if (handedOver) {
                auto* download = new TrackedDownload(owner, url, destination, deletions);
                ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
                download->SetSelfDelete();
            } else {
                QvNetwork::DOWNLOADSTRUCT* download = nullptr;
                ASSERT_EQ(owner->StartDownloadFile(url.c_str(), destination.c_str(), QvDownloadLog::NetworkCallback,
                                                   &log, download),
                          kQvOK);
            }
            // Nothing waits after this call: the final cancel, and the deletion of a handed-over
            // download, must be done by the time it returns.
            QvNetwork::Release(owner);
            ASSERT_EQ(log.Finals(), std::vector<long>{kQvErrCancelled}) << "run " << run;
            EXPECT_EQ(log.Notices().back().status, kQvErrCancelled);
            if (handedOver) {
                ASSERT_EQ(deletions.Count(), run + 1);
            }
        }
    }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadLifetimeTest, ADownloadGivenUpInsideItsCallbackStaysUntilTheCallbackReturns)
{
    // The releases wait for the read thread only within their give-up
    // bounds; the notice is held past them. The download's record keeps its
    // file open for as long as it lives.
    enum class Release { kTheOwnerDeletesTheDownload, kTheNetworkObjectEndsItsDownloads };
    const struct {
        const char* name;
        Release release;
    } cases[] = {
        {"the owner deletes the download", Release::kTheOwnerDeletesTheDownload},
        {"the network object ends its downloads", Release::kTheNetworkObjectEndsItsDownloads},
    };
    const std::string url = "file://" + *files / kLocalFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the network object and so destroyed after it, since the callbacks hold
        // its address.
        HeldNotice held;
        QvNetworkMac owner(std::make_shared<qvsecrets::MemoryStore>());
        owner.SetProxy("", 0, false);
        ASSERT_EQ(owner.Init(&app), kQvOK);
        std::string folder;
        if (c.release == Release::kTheOwnerDeletesTheDownload) {
            auto download = std::make_unique<QvFileDownload>(&owner, url.c_str(), destination.c_str(), true);
            ASSERT_EQ(download->Start(HeldNotice::OwnerCallback, &held, 0), 1);
            ASSERT_TRUE(held.WaitUntilHeld());
            // Has to return although the callback is still blocked in Hold().
            download.reset();
            folder = TempFolder();
        } else {
            QvNetwork::DOWNLOADSTRUCT* download = nullptr;
            ASSERT_EQ(owner.StartDownloadFile(url.c_str(), destination.c_str(), HeldNotice::NetworkCallback, &held,
                                              download),
                      kQvOK);
            ASSERT_TRUE(held.WaitUntilHeld());
            ASSERT_EQ(owner.UnInit(), kQvOK);
            folder = outFolder;
        }
        // The one open file belongs to the given-up download, whose callback has not returned yet.
        EXPECT_EQ(OpenFilesIn(folder), 1) << "the download went while its callback ran";
        held.LetGo();
        // The read thread cleans up after the callback returns, at no fixed moment, so the test
        // polls.
        EXPECT_TRUE(QvWaitUntil([&] { return OpenFilesIn(folder) == 0; })) << "the download never went";
        // The held notice stays the only one: giving the download up adds no final notice
        // afterwards.
        EXPECT_EQ(held.Notices(), 1);
    }
}

}  // namespace
