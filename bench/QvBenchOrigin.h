// The download benchmarks' world: a scratch home (its private temporary
// folder receives file downloads), the test certificates, a generated
// 100 MiB file (byte i is i % 251) and the origin stand-in
// (sim/server/origin.py) serving it with sendfile; made once, on first use.
// Also curl, the peer of those benchmarks, timed from spawn to exit, and the
// wait for a download's final status.
// Benchmark thread only.
#pragma once

#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvFileDownload.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvbench {

class OriginWithFile {
public:
    static constexpr std::size_t kFileBytes = std::size_t{100} << 20;
    static constexpr int kRuns = 5;

    static OriginWithFile& Get()
    {
        static OriginWithFile setup;
        return setup;
    }

    std::string Url(bool tls) const
    {
        return std::string(tls ? "https" : "http") +
               "://localhost:" + std::to_string(tls ? origin.TlsPort() : origin.Port()) + "/file/download.bin";
    }

    QvTempHome home{QvTempHome::Xdg::kSet};
    const std::string certs = home / "certs";
    const std::string files = home / "files";
    QvStandInServer origin;

private:
    OriginWithFile()
    {
        if (!MakeTestCertificates(certs))
            throw std::runtime_error("the test certificates could not be made");
        std::filesystem::create_directory(files);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i % 251);
        std::FILE* file = std::fopen((files + "/download.bin").c_str(), "wb");
        for (std::size_t written = 0; file != nullptr && written < kFileBytes; written += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        if (file == nullptr || std::fclose(file) != 0)
            throw std::runtime_error("the file could not be written");
        if (!origin.Start(QvStandInScript("origin.py"),
                          {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                           certs + "/localhost.key", "--files", files}))
            throw std::runtime_error("the origin stand-in did not start");
    }
};

// A download's final status, awaited by the benchmark thread, which is woken
// only then.
struct DownloadOutcome {
    static void Callback(QvFileDownload*, long status, unsigned long, unsigned long, void* context)
    {
        if (status == 2)
            return;
        auto* self = static_cast<DownloadOutcome*>(context);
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

// `curl -s --noproxy '*' -o <output> --fail <url>` kRuns times; the median
// is the iteration time. before runs ahead of each timed run.
template <typename Before>
void CurlPeer(benchmark::State& state, bool tls, const std::string& output, Before before)
{
    OriginWithFile& setup = OriginWithFile::Get();
    std::vector<std::string> arguments = {"-s", "--noproxy", "*", "-o", output, "--fail"};
    if (tls) {
        arguments.push_back("--cacert");
        arguments.push_back(setup.certs + "/ca.pem");
    }
    arguments.push_back(setup.Url(tls));
    for (auto _ : state) {
        std::vector<double> runs;
        for (int run = 0; run < OriginWithFile::kRuns; ++run) {
            before();
            const auto start = RunClock::now();
            const int status = QvRunProgram("curl", arguments, QvChildProcess::Output::kDiscarded, kProgramBoundMs);
            runs.push_back(SecondsSince(start));
            if (status != 0)
                state.SkipWithError("curl failed");
        }
        state.SetIterationTime(Median(runs));
    }
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

// Makes the world before the first benchmark, so that its cost is timed by
// none; then runs the benchmarks with their ratio lines.
inline int OriginBenchMain(const char* program, int argc, char** argv)
{
    try {
        static_cast<void>(OriginWithFile::Get());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program, failure.what());
        return 1;
    }
    return QvBenchMain(argc, argv);
}

}  // namespace qvbench
