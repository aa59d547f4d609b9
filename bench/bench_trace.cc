// _Trace of 100-byte lines into a QvDailyLog sink, console off, against
// calling the same sink's OutputTrace directly: the cost of the sink list and
// its guard. From 1 and from 4 threads; each run starts a fresh log file in a
// scratch folder under $TMPDIR (else /tmp), removed at exit.
#include "QvBenchRatio.h"
#include "QvDailyLog.h"
#include "QvTempFolder.h"
#include "QvTrace.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

const std::string kLine = std::string(99, 't') + "\n";

class Scratch {
public:
    static Scratch& Get()
    {
        static Scratch scratch;
        return scratch;
    }
    ~Scratch()
    {
        RemoveTraceSink(&log);
        log.Close();
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // An empty log file, so that runs do not pile up data.
    void Restart()
    {
        const std::string old(log.GetPath());
        log.Close();
        if (!old.empty())
            ::unlink(old.c_str());
        if (log.Open(QvStringEx(folder.Path().c_str()), "Bench") != kQvOK)
            throw std::runtime_error("cannot open the log");
    }

    QvDailyLog log;

private:
    Scratch() { AddTraceSink(&log); }

    QvTempFolder folder;
};

// Thread 0 prepares the file; the other threads wait for it at the start of
// the loop.
void TraceOurs(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Scratch::Get().Restart();
    for (auto _ : state)
        _Trace(kLine.c_str(), 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}

void TracePeer(benchmark::State& state)
{
    if (state.thread_index() == 0)
        Scratch::Get().Restart();
    QvDailyLog& log = Scratch::Get().log;
    for (auto _ : state)
        log.OutputTrace(kLine.c_str(), 1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}

BENCHMARK(TraceOurs)->Name("trace_100_bytes:ours")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(TracePeer)->Name("trace_100_bytes:peer")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    Scratch::Get();
    return qvbench::QvBenchMain(argc, argv);
}
