// HTTP downloads against curl: the origin stand-in (sim/server/origin.py)
// serves a generated 100 MiB file from a scratch folder with sendfile, and
// both clients fetch it over loopback:
// - ours: an HTTP client GETs it, counting and discarding the body bytes
//   up to the response's end;
// - peer: `curl -s --noproxy '*' -o /dev/null <url>`, timed from spawn to
//   exit.
// Median of five runs each, over http (target: at most 1.2) and https
// (reported only), with certificates made by tools/make_test_certs.py.
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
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

// The scratch folder with the certificates and the file, and the origin
// serving it; made once, on first use.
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

    QvTempFolder scratch;
    const std::string certs = scratch.Path() + "/certs";
    const std::string files = scratch.Path() + "/files";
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

// Counts body bytes until the response is complete or the connection ends;
// the benchmark thread waits, woken only at the end.
struct Receiver {
    static i32 Callback(i32 event, IQvNetClient*, void* context, u8*, u32 length)
    {
        auto* self = static_cast<Receiver*>(context);
        if (event == kQvNetEvtData) {
            self->bytes += length;  // read by the waiter only after the end
            return 0;
        }
        if (event == kQvNetEvtHttpComplete || event == kQvNetErrDisconnected) {
            std::lock_guard<std::mutex> lock(self->mutex);
            (event == kQvNetEvtHttpComplete ? self->complete : self->ended) = true;
            self->changed.notify_all();
        }
        return 0;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t bytes = 0;
    bool complete = false;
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
            Receiver receiver;
            const auto start = Clock::now();
            IQvNetClient* client = network.OpenNetworkClient(url, Receiver::Callback, &receiver, true);
            if (client == nullptr || client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0) != kQvOK) {
                state.SkipWithError("no HTTP client");
                network.FreeNetworkClient(client);
                break;
            }
            {
                std::unique_lock<std::mutex> lock(receiver.mutex);
                receiver.changed.wait_for(lock, std::chrono::minutes(2),
                                          [&] { return receiver.complete || receiver.ended; });
            }
            runs.push_back(qvbench::SecondsSince(start));
            network.FreeNetworkClient(client);
            if (!receiver.complete || receiver.bytes != kFileBytes)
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
    std::vector<std::string> arguments = {"-s", "--noproxy", "*", "-o", "/dev/null", "--fail"};
    if (tls) {
        arguments.push_back("--cacert");
        arguments.push_back(setup.certs + "/ca.pem");
    }
    arguments.push_back(setup.Url(tls));
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) {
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

BENCHMARK_CAPTURE(DownloadOurs, http, false)->Name("http_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, http, false)->Name("http_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadOurs, https, true)->Name("https_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, https, true)->Name("https_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    try {
        (void)Setup::Get();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_http: %s\n", failure.what());
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
