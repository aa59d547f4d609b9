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
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvFileDownload.h"
#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTrace.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = qvbench::RunClock;
constexpr std::size_t kFileBytes = std::size_t{100} << 20;
constexpr int kRuns = 5;
const char* const kFileName = "download.bin";

// The scratch home (its temporary folder receives our downloads), the
// certificates, the served file and the origin serving it; made once.
class Setup {
public:
    static Setup& Get()
    {
        static Setup setup;
        return setup;
    }

    std::string Url(bool tls) const
    {
        return std::string(tls ? "https" : "http") + "://localhost:" +
               std::to_string(tls ? origin.TlsPort() : origin.Port()) + "/file/" + kFileName;
    }

    QvTempHome home{QvTempHome::Xdg::kSet};
    const std::string certs = home / "certs";
    const std::string files = home / "files";
    const std::string destination = home / "saved.bin";
    QvStandInServer origin;

private:
    Setup()
    {
        if (!qvbench::MakeTestCertificates(certs))
            throw std::runtime_error("the test certificates could not be made");
        std::filesystem::create_directory(files);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i % 251);
        std::FILE* file = std::fopen((files + "/" + kFileName).c_str(), "wb");
        for (std::size_t written = 0; file != nullptr && written < kFileBytes; written += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        if (file == nullptr || std::fclose(file) != 0)
            throw std::runtime_error("the file could not be written");
        if (!origin.Start(QvStandInScript("origin.py"), {"--port", "0", "--tls-port", "0", "--cert",
                                                         certs + "/localhost.pem", "--key", certs + "/localhost.key",
                                                         "--files", files}))
            throw std::runtime_error("the origin stand-in did not start");
    }
};

// Waits for the final status; the benchmark thread is woken only then.
struct Outcome {
    static void Callback(QvFileDownload*, long status, unsigned long, unsigned long, void* context)
    {
        if (status == 2)
            return;
        auto* self = static_cast<Outcome*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->status = status;
        self->ended = true;
        self->changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    long status = 0;
    bool ended = false;
};

void DownloadOurs(benchmark::State& state, bool tls)
{
    Setup& setup = Setup::Get();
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
            std::filesystem::remove(setup.destination);
            Outcome outcome;
            const auto start = Clock::now();
            QvFileDownload download(&network, url, setup.destination.c_str(), false);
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
            if (!outcome.ended || outcome.status != 0 ||
                std::filesystem::file_size(setup.destination, error) != kFileBytes)
                state.SkipWithError("the download did not complete");
        }
        if (!runs.empty())
            state.SetIterationTime(qvbench::Median(runs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(kFileBytes) * state.iterations());
    (void)network.UnInit();
}

void DownloadPeer(benchmark::State& state, bool tls)
{
    Setup& setup = Setup::Get();
    std::vector<std::string> arguments = {"-s", "--noproxy", "*", "-o", setup.destination, "--fail"};
    if (tls) {
        arguments.push_back("--cacert");
        arguments.push_back(setup.certs + "/ca.pem");
    }
    arguments.push_back(setup.Url(tls));
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
            std::filesystem::remove(setup.destination);
            const auto start = Clock::now();
            const int status =
                QvRunProgram("curl", arguments, QvChildProcess::Output::kDiscarded, qvbench::kProgramBoundMs);
            runs.push_back(qvbench::SecondsSince(start));
            if (status != 0)
                state.SkipWithError("curl failed");
        }
        state.SetIterationTime(qvbench::Median(runs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(kFileBytes) * state.iterations());
}

BENCHMARK_CAPTURE(DownloadOurs, http, false)->Name("http_file_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, http, false)->Name("http_file_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadOurs, https, true)->Name("https_file_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, https, true)->Name("https_file_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    try {
        (void)Setup::Get();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_download: %s\n", failure.what());
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
