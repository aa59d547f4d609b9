// HTTP downloads against curl: the origin stand-in (sim/server/origin.py)
// serves a generated 100 MiB file from a scratch folder with sendfile, and
// both clients fetch it over loopback:
// - ours: an HTTP client GETs it, counting and discarding the body bytes
//   up to the response's end;
// - peer: `curl -s --noproxy '*' -o /dev/null <url>`, timed from spawn to
//   exit.
// Median of five runs each, over http (target: at most 1.2) and https
// (reported only), with certificates made by tools/make_test_certs.py.
#include "QvBenchOrigin.h"
#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvTrace.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = qvbench::RunClock;
using qvbench::OriginWithFile;
constexpr std::size_t kFileBytes = OriginWithFile::kFileBytes;
constexpr int kRuns = OriginWithFile::kRuns;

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
    OriginWithFile& setup = OriginWithFile::Get();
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
    static_cast<void>(network.UnInit());
}

void DownloadPeer(benchmark::State& state, bool tls)
{
    qvbench::CurlPeer(state, tls, "/dev/null", [] {});
}

BENCHMARK_CAPTURE(DownloadOurs, http, false)->Name("http_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, http, false)->Name("http_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadOurs, https, true)->Name("https_download_100MiB:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, https, true)->Name("https_download_100MiB:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    return qvbench::OriginBenchMain("bench_http", argc, argv);
}
