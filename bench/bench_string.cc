// QvStringEx against std::string: appending, searching, comparing and
// character indexing.
#include "QvBenchRatio.h"
#include "QvStringEx.h"

#include <string>

namespace {

constexpr size_t kAppendTarget = 64 * 1024;
constexpr size_t kSearchTextSize = 100 * 1000;

// Pieces of 1 to 64 bytes, cycling, cut from one source text.
const std::string& PieceSource()
{
    // Starting at offset 64 - piece leaves exactly piece characters before the terminator, so a
    // piece of any length needs no copy of its own.
    static const std::string source(64, 'x');
    return source;
}

void AppendOurs(benchmark::State& state)
{
    const std::string& source = PieceSource();
    for (auto _ : state) {
        // A new string each iteration makes the growth from empty, and the release at the end,
        // part of the measured time.
        QvStringEx text;
        size_t length = 0;
        // The length is tracked apart from the string so that the loop times appends alone. A
        // cycle of 64 pieces adds 2080 bytes; 31 cycles and pieces 1 to 46 stop the loop at 65,561
        // bytes after 2030 appends.
        for (size_t piece = 1; length < kAppendTarget; piece = piece % 64 + 1) {
            text += source.c_str() + (64 - piece);
            length += piece;
        }
        benchmark::DoNotOptimize(text.LengthBytes());
    }
}

void AppendPeer(benchmark::State& state)
{
    const std::string& source = PieceSource();
    for (auto _ : state) {
        std::string text;
        size_t length = 0;
        for (size_t piece = 1; length < kAppendTarget; piece = piece % 64 + 1) {
            text += source.c_str() + (64 - piece);
            length += piece;
        }
        benchmark::DoNotOptimize(text.size());
    }
}

std::string SearchText(bool withNeedle)
{
    // The phrase has 44 characters, so 2273 copies give 100,012. The needle replaces exactly 12
    // characters at offset 99,972, which leaves both variants the same length.
    std::string text;
    for (size_t k = 0; text.size() < kSearchTextSize; ++k)
        text += "the quick brown fox jumps over the lazy dog ";
    if (withNeedle)
        text.replace(text.size() - 40, 12, "needle-found");
    return text;
}

void FindOurs(benchmark::State& state)
{
    // Text and needle are built outside the loop, so only the search is timed.
    const QvStringEx text(SearchText(state.range(0) != 0).c_str());
    const QvStringEx needle("needle-found");
    for (auto _ : state)
        benchmark::DoNotOptimize(text.Find(needle));
}

void FindPeer(benchmark::State& state)
{
    const std::string text = SearchText(state.range(0) != 0);
    const std::string needle("needle-found");
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(needle));
}

std::string CompareText(bool lastDiffers)
{
    std::string text(1024, 'a');
    for (size_t k = 0; k < text.size(); ++k)
        text[k] = static_cast<char>('a' + k % 26);
    // Index 1023 holds 'j' (1023 % 26 is 9), so 'Z' does differ there, and a comparison has to get
    // through 1023 equal characters first.
    if (lastDiffers)
        text.back() = 'Z';
    return text;
}

void CompareOurs(benchmark::State& state)
{
    // The two sides are built separately even when equal, so the comparison works on two distinct
    // objects.
    const QvStringEx left(CompareText(false).c_str());
    const QvStringEx right(CompareText(state.range(0) != 0).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(left.Compare(right));
}

void ComparePeer(benchmark::State& state)
{
    const std::string left = CompareText(false);
    const std::string right = CompareText(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(left.compare(right));
}

void IndexOurs(benchmark::State& state)
{
    const QvStringEx text(std::string(static_cast<size_t>(state.range(0)), 'q').c_str());
    // Read once, so the loop does not time the length call. The text is plain ASCII, so the
    // character count equals the byte count and the peer's byte indexing visits as many positions.
    const u32 count = text.LengthChars();
    for (auto _ : state) {
        for (u32 index = 0; index < count; ++index)
            benchmark::DoNotOptimize(text.GetWChar(index));
    }
}

void IndexPeer(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'q');
    for (auto _ : state) {
        for (size_t index = 0; index < text.size(); ++index)
            benchmark::DoNotOptimize(text[index]);
    }
}

}  // namespace

BENCHMARK(AppendOurs)->Name("Append64KiB:ours");
BENCHMARK(AppendPeer)->Name("Append64KiB:peer");
// Argument 1: the needle lies near the end; 0: it is absent.
BENCHMARK(FindOurs)->Name("Find100KB:ours")->Arg(1)->Arg(0);
BENCHMARK(FindPeer)->Name("Find100KB:peer")->Arg(1)->Arg(0);
// Argument 0: equal texts; 1: they differ in the last character.
BENCHMARK(CompareOurs)->Name("Compare1KB:ours")->Arg(0)->Arg(1);
BENCHMARK(ComparePeer)->Name("Compare1KB:peer")->Arg(0)->Arg(1);
// The time is for a whole pass over the text. With a constant cost per index, 10,000 characters
// take about 100 times as long as 100; if each lookup walked from the start, it would be nearer
// 10,000 times.
BENCHMARK(IndexOurs)->Name("IndexEveryChar:ours")->Arg(100)->Arg(10000);
BENCHMARK(IndexPeer)->Name("IndexEveryChar:peer")->Arg(100)->Arg(10000);

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
