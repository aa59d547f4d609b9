// Side-by-side benchmarks: register each case twice, as "<case>:ours" and
// "<case>:peer" (arguments may follow after '/'), and call QvBenchMain from
// main. After Google Benchmark's table it prints one line per pair:
//   ratio <case>: <ours / peer time>  (ours <t> ns, peer <t> ns)
// Lower is better; "at least as fast" means at most 1.0.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Tabular output without colour, so every ratio line starts clean.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanosPerIteration[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
    }

    void PrintRatios() const
    {
        static const std::string kOurs = ":ours";
        for (const auto& [name, ours] : nanosPerIteration) {
            const auto mark = name.find(kOurs);
            if (mark == std::string::npos)
                continue;
            std::string peerName = name;
            peerName.replace(mark, kOurs.size(), ":peer");
            const auto peer = nanosPerIteration.find(peerName);
            if (peer == nanosPerIteration.end() || peer->second <= 0)
                continue;
            std::string caseName = name;
            caseName.erase(mark, kOurs.size());
            std::printf("ratio %s: %.3f  (ours %.1f ns, peer %.1f ns)\n", caseName.c_str(), ours / peer->second,
                        ours, peer->second);
        }
    }

private:
    std::map<std::string, double> nanosPerIteration;
};

inline int QvBenchMain(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios();
    return 0;
}

}  // namespace qvbench
