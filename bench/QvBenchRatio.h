// Side-by-side benchmarks: register each case twice, as "<case>:ours" and
// "<case>:peer" (arguments may follow after '/'), and call QvBenchMain from
// main. After Google Benchmark's table it prints one line per pair:
//   ratio <case>: <ours / peer time>  (ours <t> ns, peer <t> ns)
// Lower is better; "at least as fast" means at most 1.0. With
// --benchmark_repetitions the ratio is of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Tabular output without colour, so every ratio line starts clean.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // With --benchmark_repetitions the median of the repetitions counts;
    // otherwise the one run.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median))
                continue;
            Timing& timing = timings[run.run_name.str()];
            if (median || !timing.median)
                timing = {run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9, median};
        }
    }

    void PrintRatios(std::ostream& out) const
    {
        static const std::string kOurs = ":ours";
        for (const auto& [name, oursTiming] : timings) {
            const auto mark = name.find(kOurs);
            if (mark == std::string::npos)
                continue;
            std::string peerName = name;
            peerName.replace(mark, kOurs.size(), ":peer");
            const auto peer = timings.find(peerName);
            if (peer == timings.end() || peer->second.nanos <= 0)
                continue;
            const double ours = oursTiming.nanos;
            std::string caseName = name;
            caseName.erase(mark, kOurs.size());
            char line[512];
            std::snprintf(line, sizeof line, "ratio %s: %.3f  (ours %.1f ns, peer %.1f ns)\n", caseName.c_str(),
                          ours / peer->second.nanos, ours, peer->second.nanos);
            out << line;
        }
    }

private:
    struct Timing {
        double nanos = 0;     // per iteration
        bool median = false;  // of repetitions
    };

    // By the run's name without the aggregate's suffix.
    std::map<std::string, Timing> timings;
};

// Registers "<name>:ours" and "<name>:peer", both timed by hand (manual time)
// and shown in milliseconds, each called with the case.
template <typename Case>
void RegisterManualPair(const std::string& name, void (*ours)(benchmark::State&, const Case&),
                        void (*peer)(benchmark::State&, const Case&), const Case& which)
{
    benchmark::RegisterBenchmark((name + ":ours").c_str(), ours, which)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + ":peer").c_str(), peer, which)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// A peer run timed as the mean of the floors (seconds) that the case's ours
// runs measured in their own runs, one iteration each.
inline void FloorPeer(benchmark::State& state, const std::vector<double>& floors)
{
    if (floors.empty()) {
        state.SkipWithError("no ours run to take the floor from");
        return;
    }
    double sum = 0;
    for (const double floor : floors)
        sum += floor;
    for (auto _ : state)
        state.SetIterationTime(sum / double(floors.size()));
}

// The table and the ratio lines go to out (standard output by default).
inline int QvBenchMain(int argc, char** argv, std::ostream& out = std::cout)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios(out);
    out.flush();
    return 0;
}

// QvBenchMain around a fixture that needs starting (Start(problem)) and
// stopping: `current` points at it while the benchmarks run. A start that
// fails is reported under the program's name, and nothing runs.
template <typename Fixture>
int QvBenchMainWith(const char* program, Fixture& fixture, Fixture*& current, int argc, char** argv,
                    std::ostream& out = std::cout)
{
    std::string problem;
    if (!fixture.Start(problem)) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
        fixture.Stop();
        return 1;
    }
    current = &fixture;
    const int result = QvBenchMain(argc, argv, out);
    current = nullptr;
    fixture.Stop();
    return result;
}

}  // namespace qvbench
