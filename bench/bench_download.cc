// File downloads against curl: the origin stand-in (sim/server/origin.py)
// serves a generated 100 MiB file from a scratch folder with sendfile, and
// both clients save it over loopback:
// - ours: a QvFileDownload into the private temporary folder, moved to a
//   destination on the same file system, timed from Start to the final
//   status;
// - peer: `curl -s --noproxy '*' -o <destination> <url>`, timed from spawn to
//   exit.
// Median of five runs each, over http and https (target: at most 1.2 for
// both), with certificates made by tools/make_test_certs.py.
#include "QvBenchOrigin.h"
#include "QvFileDownload.h"
#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvTrace.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = qvbench::RunClock;
using qvbench::OriginWithFile;
constexpr std::size_t kFileBytes = OriginWithFile::kFileBytes;
constexpr int kRuns = OriginWithFile::kRuns;

// Both clients save here, on the file system of the temporary folder.
std::string Destination()
{
    return OriginWithFile::Get().home / "saved.bin";
}

using Outcome = qvbench::DownloadOutcome;

void DownloadOurs(benchmark::State& state, bool tls)
{
    OriginWithFile& setup = OriginWithFile::Get();
    const std::string destination = Destination();
    QvNetworkMac network(std::make_shared<qvsecrets::MemoryStore>());
    network.SetProxy("", 0, false);
    if (network.Init(nullptr) != kQvOK) {
        state.SkipWithError("network Init failed");
        return;
    }
    const QvStringEx url = setup.Url(tls).c_str();
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
            std::filesystem::remove(destination);
            Outcome outcome;
            const auto start = Clock::now();
            QvFileDownload download(&network, url, destination.c_str(), false);
            if (download.Start(Outcome::Callback, &outcome, 0) != 1) {
                state.SkipWithError("the download did not start");
                break;
            }
            {
                std::unique_lock<std::mutex> lock(outcome.mutex);
                outcome.changed.wait_for(lock, std::chrono::minutes(2), [&] { return outcome.ended; });
            }
            runs.push_back(qvbench::SecondsSince(start));
            std::error_code error;
            if (!outcome.ended || outcome.status != 0 || std::filesystem::file_size(destination, error) != kFileBytes)
                state.SkipWithError("the download did not complete");
        }
        if (!runs.empty())
            state.SetIterationTime(qvbench::Median(runs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(kFileBytes) * state.iterations());
    static_cast<void>(network.UnInit());
}

void DownloadPeer(benchmark::State& state, bool tls)
{
    const std::string destination = Destination();
    qvbench::CurlPeer(state, tls, destination, [&] { std::filesystem::remove(destination); });
}

BENCHMARK_CAPTURE(DownloadOurs, http, false)->Name("http_file_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, http, false)->Name("http_file_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadOurs, https, true)->Name("https_file_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, https, true)->Name("https_file_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    return qvbench::OriginBenchMain("bench_download", argc, argv);
}
