// Downloads end to end against the origin stand-in: the outcomes of
// QvFileDownload (bytes, notices, the one final status, the files left) and
// the network object's download operations beneath it.
#include "IQvFile.h"
#include "QvScopedFaults.h"
#include "QvWaitUntil.h"
#include "support/QvDownloadTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Notices = std::vector<QvDownloadLog::Notice>;

// Checks the shape every download promises: progress notices of status 2
// with growing counts, then exactly one final status, last; all on a thread
// other than the test's.
void ExpectOneFinalLast(const Notices& notices, long final)
{
    // back() on an empty list is undefined, so this comes first. An ASSERT in a helper returns
    // from the helper alone; the calling test goes on.
    ASSERT_FALSE(notices.empty());
    // Starts at 0, so the first progress notice must already report some bytes, and a repeated
    // count fails as well as a falling one.
    unsigned long done = 0;
    // Stops one short of the end, which leaves the last notice for the final status. Writing i + 1
    // avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < notices.size(); ++i) {
        EXPECT_EQ(notices[i].status, 2) << "notice " << i;
        EXPECT_GT(notices[i].done, done) << "notice " << i;
        done = notices[i].done;
    }
    EXPECT_EQ(notices.back().status, final);
    for (const QvDownloadLog::Notice& notice : notices)
        EXPECT_NE(notice.thread, std::this_thread::get_id());
}

// The rename hook's targets, set by a test before its download starts.
std::string gFailRenamesTo;    // renames onto this path fail with EIO
// The tests end it with a slash, so a folder whose name merely begins the same is not matched.
std::string gCrossDeviceFrom;  // renames out of this folder answer EXDEV

int FailReplacingRename(const char*, const char* to)
{
    // Compares the whole target path, so renames to other places go through as usual.
    return gFailRenamesTo == to ? EIO : 0;
}

int CrossDeviceRename(const char* from, const char*)
{
    // rfind with position 0 can match only at the start, which makes it a prefix test. An empty
    // prefix would match every path, so the folder must be set before the hook is used.
    return std::string(from).rfind(gCrossDeviceFrom, 0) == 0 ? EXDEV : 0;
}

int DiskFull(int, std::size_t, std::int64_t)
{
    // Fails whatever the offset, so not even the first block reaches the disk.
    return ENOSPC;
}

// Fails one write past the start of its file with ENOSPC; the writes before
// and after it succeed. Reset by the test before its download starts.
std::atomic<bool> gOneWriteFailed{false};

int DiskFullOnceMidFile(int, std::size_t, std::int64_t offset)
{
    // The offset is tested first, so a write at 0 does not use up the one failure. exchange gives
    // back the old value, so just one caller sees false even if two write at once. For writes at
    // 0, 1024 and 2048 the answers are 0, ENOSPC and 0.
    return offset > 0 && !gOneWriteFailed.exchange(true) ? ENOSPC : 0;
}

using DownloadTest = QvDownloadTest;

TEST_F(DownloadTest, TransfersArriveWholeWithGrowingProgressAndOneFinalDone)
{
    constexpr std::size_t kLarge = 10 * 1024 * 1024;
    // The close-delimited route pauses between small writes: a smaller body
    // keeps the case fast.
    constexpr std::size_t kClosed = 300'000;
    const struct {
        std::string path;
        std::size_t bytes;
        // Whether the response states its length ahead. Chunked and close-delimited bodies do not,
        // and their notices must give a total of 0.
        bool announced;
    } cases[] = {
        {"/length/" + std::to_string(kLarge), kLarge, true},
        {"/chunked/" + std::to_string(kLarge) + "?chunk=65536", kLarge, false},
        {"/close/" + std::to_string(kClosed), kClosed, false},
    };
    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Url(c.path, tls));
            const Outcome outcome = Download(Url(c.path, tls), destination);
            ExpectOneFinalLast(outcome.notices, 0);
            // At least one progress notice besides the final one, which also makes the size() - 2
            // below valid.
            ASSERT_GE(outcome.notices.size(), 2u);
            for (const QvDownloadLog::Notice& notice : outcome.notices)
                EXPECT_EQ(notice.total, c.announced ? c.bytes : 0u);
            // The last notice before the final one must count the whole body, so an owner showing
            // progress reaches the full size before it hears of the end.
            EXPECT_EQ(outcome.notices[outcome.notices.size() - 2].done, c.bytes);
            EXPECT_EQ(outcome.destination, destination);
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both bodies, up to 10 MB
            // each, on a failure.
            EXPECT_TRUE(Read(destination) == Pattern(c.bytes));
            EXPECT_TRUE(TempFiles().empty());
            // The next case uses the same path and must start without a file there.
            std::filesystem::remove(destination);
        }
    }
}

TEST_F(DownloadTest, EmptyDestinationHandsOverThePrivateTemporaryFile)
{
    // With no destination the file stays where it was downloaded, and the outcome's destination
    // tells the owner where that is.
    const Outcome outcome = Download(Url("/length/5000"), "");
    ExpectOneFinalLast(outcome.notices, 0);
    EXPECT_EQ(outcome.destination.rfind(TempFolder() + "/" + QvFileDownload::kTempPrefix, 0), 0u)
        << outcome.destination;
    struct stat info {};
    ASSERT_EQ(::stat(outcome.destination.c_str(), &info), 0);
    // Readable and writable by its owner alone, as a temporary folder may be shared with other
    // users.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(Read(outcome.destination) == Pattern(5000));
}

TEST_F(DownloadTest, FailuresEndOnceWithTheirCodeAndLeaveNoFile)
{
    // The cases fail at different points: in the status, at the connect, within the body, while
    // following redirects and on writing. The rule is the same for all: one final code, no
    // destination and no temporary file.
    const struct {
        const char* name;
        std::string url;
        qvfs::FaultHooks hooks;
        long expected;
    } cases[] = {
        {"not found", Url("/status/404"), {}, kQvNetErrHttpNotFound},
        {"refused", RefusedUrl(), {}, QvFailureCode(0x8000204Fu)},
        {"dropped mid-body", Url("/drop/200000"), {}, kQvNetErrDisconnected},
        {"redirect budget spent", Url("/chain/12"), {}, kQvNetErrRedirectLimit},
        {"disk full", Url("/length/200000"), {DiskFull, nullptr}, kQvFileErrWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so a case's hooks end with it and the disk-full case does not
        // affect others.
        QvScopedFaults faults(c.hooks);
        const Outcome outcome = Download(c.url, destination);
        // Comparing the whole list also catches a second final status, which a look at the last
        // notice alone would miss.
        EXPECT_EQ(outcome.finals, std::vector<long>{c.expected});
        EXPECT_EQ(outcome.notices.back().status, c.expected);
        EXPECT_FALSE(Exists(destination));
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(DownloadTest, AnExistingDestinationIsReplacedOnlyWithOverwriteAndSurvivesAFailedReplacement)
{
    const std::string old = "the old file";
    const struct {
        const char* name;
        bool overwrite;
        qvfs::FaultHooks hooks;
        bool replaced;
        // No failure code is positive, so 1 is free to mean that any negative final status will
        // do.
        long expected;  // 1: any failure
        std::size_t temporaryLeft;  // once the download is deleted
    } cases[] = {
        {"without overwrite", false, {}, false, kQvFsErrExists, 0},
        {"with overwrite", true, {}, true, 0, 0},
        {"replacement fails", true, {nullptr, FailReplacingRename}, false, 1, 0},
    };
    // Set for all the cases, but just the last one installs the hook that reads it.
    gFailRenamesTo = destination;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again in each pass, since the case with overwrite replaces it.
        ASSERT_TRUE(QvWriteTestFile(destination, old));
        QvScopedFaults faults(c.hooks);
        const Outcome outcome = Download(Url("/length/70000"), destination, c.overwrite);
        ASSERT_EQ(outcome.finals.size(), 1u);
        if (c.expected == 1)
            EXPECT_LT(outcome.finals[0], 0);
        else
            EXPECT_EQ(outcome.finals[0], c.expected);
        // After a refused or failed replacement the old content must be whole: the new bytes may
        // take its place, but never partly.
        EXPECT_TRUE(Read(destination) == (c.replaced ? Pattern(70000) : old));
        EXPECT_EQ(TempFiles().size(), c.temporaryLeft);
        // One entry in the folder, the destination itself, so nothing half-made was left beside it
        // either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outFolder), {}), 1);
        for (const std::string& left : TempFiles())
            std::filesystem::remove(left);
    }
}

TEST_F(DownloadTest, TheFileAnExistingDestinationLeavesIsTheOwnersToTakeAndNeverStaysUntaken)
{
    // The ways an owner can deal with the downloaded file once the existing destination has kept
    // it from being moved. Taking it makes it the owner's; in the other three the download must
    // remove it.
    enum class Then { kTakeIt, kDeleteTheDownload, kStartAgain, kSelfDelete };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"taken in the final callback", Then::kTakeIt},
        {"left, the download deleted", Then::kDeleteTheDownload},
        {"left, the download started again", Then::kStartAgain},
        {"left, the download deleting itself", Then::kSelfDelete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QvWriteTestFile(destination, "the old file"));
        std::string taken;
        QvDownloadLog log;
        if (c.then == Then::kTakeIt) {
            // The file is taken inside the final callback, on the download's thread. Reading the
            // string after WaitForFinal is what keeps the test from looking too early.
            log.onFinal = [&](QvFileDownload* download) {
                taken = static_cast<const char*>(download->TakeDownloadedFile());
            };
        }
        // Overwrite is false and the destination exists, so each case ends with kQvFsErrExists and
        // a complete file in the temporary folder.
        auto download =
            std::make_unique<QvFileDownload>(&network, Url("/length/9000").c_str(), destination.c_str(), false);
        ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
        // The download now owns itself, so the smart pointer has to let go. It is null from here
        // on and the reset below does nothing.
        if (c.then == Then::kSelfDelete)
            download.release()->SetSelfDelete();
        ASSERT_TRUE(log.WaitForFinal());
        EXPECT_EQ(log.Finals(), std::vector<long>{kQvFsErrExists});
        if (c.then == Then::kStartAgain) {
            // A log of its own, so the second run's final status cannot be mistaken for the first
            // one's. It is waited for before the log goes out of scope.
            QvDownloadLog again;
            ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &again, 0), 1);
            ASSERT_TRUE(again.WaitForFinal());
            // Two runs have each downloaded a file by now, so one file means the new start removed
            // the file of the run before.
            EXPECT_EQ(TempFiles().size(), 1u) << "only the last download's file is kept";
        }
        download.reset();
        // Polled, because a download that deletes itself does so in its own time, perhaps after
        // the final notice has been seen here.
        EXPECT_TRUE(QvWaitUntil([&] { return TempFiles().size() == (c.then == Then::kTakeIt ? 1u : 0u); }))
            << TempFiles().size();
        if (c.then == Then::kTakeIt) {
            EXPECT_EQ(taken.rfind(TempFolder() + "/" + QvFileDownload::kTempPrefix, 0), 0u) << taken;
            EXPECT_TRUE(Read(taken) == Pattern(9000));
            // Owned by the test once taken. Left in place, it would upset the count of temporary
            // files in the next case.
            std::filesystem::remove(taken);
        }
        EXPECT_TRUE(Read(destination) == std::string("the old file"));
    }
}

TEST_F(DownloadTest, AMoveAcrossFileSystemsCopies)
{
    gCrossDeviceFrom = TempFolder() + "/";
    // The first hook is for writes and stays null; the second is for renames. EXDEV is what rename
    // answers when source and target are on different file systems, so the bytes have to be copied
    // instead.
    QvScopedFaults faults({nullptr, CrossDeviceRename});
    const Outcome outcome = Download(Url("/length/100000"), destination);
    EXPECT_EQ(outcome.finals, std::vector<long>{0});
    EXPECT_TRUE(Read(destination) == Pattern(100000));
    // A copy, unlike a rename, leaves its source behind, so the temporary file has to be removed
    // as a step of its own.
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadTest, ALeftoverTemporaryNameInTheDestinationFolderFailsNoLaterDownload)
{
    // A name with the downloads' own prefix, placed in the destination's folder, where a move
    // across file systems needs room for its copy.
    const std::string leftover = outFolder + "/" + QvFileDownload::kTempPrefix + "0000";
    gCrossDeviceFrom = TempFolder() + "/";
    const struct {
        const char* name;
        qvfs::FaultHooks hooks;
    } cases[] = {
        {"one file system", {}},
        {"across file systems", {nullptr, CrossDeviceRename}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QvWriteTestFile(leftover, "left by a crash"));
        QvScopedFaults faults(c.hooks);
        // Two downloads in a row, the second replacing the first. The different sizes show that
        // the destination really holds the later one.
        for (const std::size_t bytes : {5000u, 7000u}) {
            const Outcome outcome = Download(Url("/length/" + std::to_string(bytes)), destination, true);
            EXPECT_EQ(outcome.finals, std::vector<long>{0});
            EXPECT_TRUE(Read(destination) == Pattern(bytes));
        }
        EXPECT_TRUE(Read(leftover) == std::string("left by a crash"));
        // The leftover and the destination, and nothing else: the downloads add no strays of their
        // own and do not clear away a file they did not make.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outFolder), {}), 2);
        EXPECT_TRUE(TempFiles().empty());
        std::filesystem::remove(leftover);
        std::filesystem::remove(destination);
    }
}

TEST_F(DownloadTest, CancelEndsOnceAsCancelledLongBeforeTheBodyCouldEnd)
{
    // A trickled body of this size takes well over a minute.
    const std::string url = Url("/trickle/100000");
    for (const bool afterFirstBlock : {false, true}) {
        SCOPED_TRACE(afterFirstBlock ? "mid-way" : "before the first block");
        QvDownloadLog log;
        // Taken before the start, and compared after the download has been destroyed, so a slow
        // stop in the destructor would count too.
        const auto start = std::chrono::steady_clock::now();
        auto download = std::make_unique<QvFileDownload>(&network, url.c_str(), destination.c_str(), false);
        ASSERT_EQ(download->Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
        if (afterFirstBlock) {
            // Returns once a block has been reported, so the cancel falls in the middle of the
            // body. Without the wait it may come before the connection is even made.
            ASSERT_TRUE(log.WaitForProgress());
        }
        download->CancelDownload();
        ASSERT_TRUE(log.WaitForFinal());
        download.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // Holds for both cases: with no block yet the final notice stands alone, and with some it
        // comes after them.
        ExpectOneFinalLast(log.Notices(), kQvErrCancelled);
        EXPECT_EQ(log.Finals().size(), 1u);
        EXPECT_FALSE(Exists(destination));
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(DownloadTest, StartAnswersBusyWhileRunningWithoutChangingTheDownload)
{
    QvDownloadLog log;
    QvDownloadLog other;
    QvFileDownload download(&network, Url("/length/300000").c_str(), destination.c_str(), false);
    ASSERT_EQ(download.Start(QvDownloadLog::OwnerCallback, &log, 0), 1);
    // The second start must leave the running one untouched: its log goes on to receive the final
    // status, and the other log, offered here, hears nothing.
    EXPECT_EQ(download.Start(QvDownloadLog::OwnerCallback, &other, 0), QvFileDownload::kQvErrBusy);
    ASSERT_TRUE(log.WaitForFinal());
    EXPECT_EQ(log.Finals(), std::vector<long>{0});
    EXPECT_TRUE(other.Notices().empty());
    EXPECT_TRUE(Read(destination) == Pattern(300000));

    // Without a network there is nothing to download with, and the start is refused at once
    // instead of through the callback.
    QvFileDownload withoutNetwork(nullptr, Url("/length/10").c_str(), destination.c_str(), false);
    EXPECT_EQ(withoutNetwork.Start(QvDownloadLog::OwnerCallback, &other, 0), kQvErrInvalidParameter);

    // A start that fails takes its temporary file away with it.
    QvFileDownload unknownScheme(&network, "gopher://localhost/x", destination.c_str(), false);
    EXPECT_EQ(unknownScheme.Start(QvDownloadLog::OwnerCallback, &other, 0), kQvErrInvalidParameter);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(other.Notices().empty());
}

TEST_F(DownloadTest, ALocalFileUrlEndsDoneWithIdenticalBytesOrFailsWithNoFile)
{
    const struct {
        const char* name;
        qvfs::FaultHooks hooks;
        long expected;
    } cases[] = {
        {"whole", {}, 0},
        {"disk full", {DiskFull, nullptr}, kQvFileErrWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass there is nothing to remove, so the result is ignored.
        static_cast<void>(::unlink(destination.c_str()));  // left by the case before
        QvScopedFaults faults(c.hooks);
        // A file URL passes through the same steps as a remote one, the temporary file and the
        // move, so a full disk must end it in the same way.
        const Outcome outcome = Download("file://" + *files / kLocalFile, destination);
        ExpectOneFinalLast(outcome.notices, c.expected);
        EXPECT_EQ(outcome.finals, std::vector<long>{c.expected});
        if (c.expected == 0)
            EXPECT_TRUE(Read(destination) == Pattern(kLocalFileBytes));
        else
            EXPECT_FALSE(Exists(destination));
        EXPECT_TRUE(TempFiles().empty());
    }
}

// The network object's own download operations.
class NetworkDownloadTest : public QvDownloadTest {
protected:
    QvNetwork::DOWNLOADSTRUCT* Start(const std::string& url, QvDownloadLog& log)
    {
        QvNetwork::DOWNLOADSTRUCT* download = nullptr;
        // EXPECT and not ASSERT, since ASSERT can be used only in functions that return nothing. A
        // failed start therefore still returns, with a null pointer.
        EXPECT_EQ(network.StartDownloadFile(url.c_str(), destination.c_str(), QvDownloadLog::NetworkCallback, &log,
                                            download),
                  kQvOK)
            << url;
        EXPECT_NE(download, nullptr);
        return download;
    }
};

TEST_F(NetworkDownloadTest, StartRefusesWhatOpensNoClientAndLeavesNoFile)
{
    const struct {
        const char* name;
        std::string url;
        std::string path;
        // Empty arguments are turned down before a client is asked for, so just the unknown scheme
        // leaves the trace. The log is not emptied between cases, which is why the traced one has
        // to stay last.
        bool traced;
    } cases[] = {
        {"empty URL", "", destination, false},
        {"empty path", Url("/length/10"), "", false},
        {"unknown scheme", "gopher://localhost/length/10", destination, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvDownloadLog log;
        auto* download = reinterpret_cast<QvNetwork::DOWNLOADSTRUCT*>(&log);  // must come back null
        EXPECT_EQ(network.StartDownloadFile(c.url.c_str(), c.path.c_str(), QvDownloadLog::NetworkCallback, &log,
                                            download),
                  kQvErrInvalidParameter);
        EXPECT_EQ(download, nullptr);
        // Checked in the cases that name a destination too: a refused start must not leave an
        // empty file there.
        EXPECT_FALSE(Exists(destination));
        EXPECT_EQ(traces.Text().find("Couldn't create download client! Is the URL valid?\n") != std::string::npos,
                  c.traced);
    }
}

TEST_F(NetworkDownloadTest, AnUpperCaseSchemeOpensAClientButSendsNoRequest)
{
    QvDownloadLog log;
    // Built by hand to get the scheme in capitals. The client opens, but the download then has
    // nothing under way, so the cancel below is what ends it.
    QvNetwork::DOWNLOADSTRUCT* download =
        Start("HTTP://localhost:" + std::to_string(origin->Port()) + "/length/10", log);
    EXPECT_GE(network.GetDownloadStatus(download), 0);
    EXPECT_EQ(network.CancelDownload(download), kQvOK);
    ASSERT_TRUE(log.WaitForFinal());
    EXPECT_EQ(log.Finals(), std::vector<long>{kQvErrCancelled});
    // Compared with the count from before the test, so earlier requests do not matter: the origin
    // must have seen no new one.
    EXPECT_EQ(origin->Records().size(), originRecordsBefore);
    // The record goes right after the final notice; a release meanwhile
    // waits for that.
    const QvResult freed = network.FreeDownload(download, false);
    // Both answers are right. kQvOK means the record was still there to free, and
    // kQvErrInvalidParameter means it had already gone after the final notice.
    EXPECT_TRUE(freed == kQvOK || freed == kQvErrInvalidParameter) << freed;
    // Whichever way the record went, its pointer is now refused like one that was never a
    // download.
    EXPECT_EQ(network.GetDownloadStatus(download), kQvErrInvalidParameter);
    EXPECT_EQ(network.CancelDownload(download), kQvErrInvalidParameter);
}

TEST_F(NetworkDownloadTest, CancelAndFreeOfNoDownloadAreRefused)
{
    EXPECT_EQ(network.CancelDownload(nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(network.FreeDownload(nullptr, false), kQvErrInvalidParameter);
    EXPECT_EQ(network.GetDownloadStatus(nullptr), kQvErrInvalidParameter);
}

TEST_F(NetworkDownloadTest, CancellingARunningDownloadEndsItOnceAsCancelled)
{
    QvDownloadLog log;
    QvNetwork::DOWNLOADSTRUCT* download = Start(Url("/trickle/100000"), log);
    // Makes sure the body is arriving, so the cancel meets a download that is really running.
    ASSERT_TRUE(log.WaitForProgress());
    EXPECT_EQ(network.CancelDownload(download), kQvOK);
    ASSERT_TRUE(log.WaitForFinal());
    ExpectOneFinalLast(log.Notices(), kQvErrCancelled);
    EXPECT_EQ(log.Finals().size(), 1u);
}

TEST_F(NetworkDownloadTest, AnErrorStatusIsTheFinalNoticeAndNoBodyReachesTheFile)
{
    QvDownloadLog log;
    static_cast<void>(Start(Url("/status/404"), log));
    ASSERT_TRUE(log.WaitForFinal());
    EXPECT_EQ(log.Finals(), std::vector<long>{kQvNetErrHttpNotFound});
    // The file exists and is empty: a missing one would not compare equal to an empty string. This
    // differs from QvFileDownload, which leaves no file after a 404.
    EXPECT_TRUE(Read(destination) == std::string());
}

TEST_F(NetworkDownloadTest, AFailedBlockWriteStaysTheFinalStatusWhateverTheCallerAnswers)
{
    // The first block is written and answered true; a later write fails and
    // the writes after it would succeed.
    const std::string urls[] = {Url("/length/300000"), "file://" + *files / kLocalFile};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // Cleared before the start in each pass, as the first URL has used up the single failure.
        gOneWriteFailed.store(false);
        QvScopedFaults faults({DiskFullOnceMidFile, nullptr});
        QvDownloadLog log;
        // The caller asks to go on after each block. That answer must not cover up the write error
        // that came before it.
        log.answer = true;
        QvNetwork::DOWNLOADSTRUCT* download = Start(url, log);
        ASSERT_TRUE(log.WaitForFinal());
        static_cast<void>(network.FreeDownload(download, false));  // waits until the log is no longer used
        // Proves the fault really struck. If the file had arrived in a single write at offset 0,
        // the hook would never have failed one.
        ASSERT_TRUE(gOneWriteFailed.load());
        EXPECT_EQ(log.Finals(), std::vector<long>{kQvFileErrWrite});
        ExpectOneFinalLast(log.Notices(), kQvFileErrWrite);
    }
}

TEST_F(NetworkDownloadTest, ALocalFileDownloadRefusedByItsCallerEndsCancelledWithItsFirstBlock)
{
    QvDownloadLog log;
    // Answering false to a notice asks for the download to stop.
    log.answer = false;
    QvNetwork::DOWNLOADSTRUCT* download = Start("file://" + *files / kLocalFile, log);
    ASSERT_TRUE(log.WaitForFinal());
    static_cast<void>(network.FreeDownload(download, false));  // waits until the log is no longer used
    EXPECT_EQ(log.Finals(), std::vector<long>{kQvErrCancelled});
    const Notices notices = log.Notices();
    ExpectOneFinalLast(notices, kQvErrCancelled);
    // The block is written first and the caller asked afterwards, so the refused block is still
    // counted and still in the file: 1024 bytes in both places.
    EXPECT_EQ(notices.front().done, 1024u);
    EXPECT_EQ(Read(destination).value_or("").size(), 1024u);
}

TEST_F(NetworkDownloadTest, FreeingARunningDownloadStopsItWithoutANotice)
{
    QvDownloadLog log;
    QvNetwork::DOWNLOADSTRUCT* download = Start(Url("/trickle/100000"), log);
    // Waits for a first block, so that the free meets a thread at work and has to stop it.
    ASSERT_TRUE(log.WaitForProgress());
    EXPECT_EQ(network.FreeDownload(download, false), kQvOK);
    // Counted after the free has returned, so notices raised while it was stopping the client are
    // allowed. What must not appear is a final one or any later one.
    const std::size_t seen = log.Notices().size();
    EXPECT_TRUE(log.Finals().empty());
    EXPECT_EQ(network.GetDownloadStatus(download), kQvErrInvalidParameter);
    // The client was stopped and its thread joined: nothing can follow.
    EXPECT_EQ(log.Notices().size(), seen);
}

}  // namespace
