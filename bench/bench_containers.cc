// The container templates against their standard peers: QvArray against
// std::vector (appending, indexed reads, sorting, the front-slack cases) and
// QvMap against std::map (inserting, finding and erasing u32 and text keys).
#include "QvArray.h"
#include "QvBenchRatio.h"
#include "QvMap.h"
#include "QvStringEx.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Times the same operation on a project container and on its standard counterpart, with matching
// inputs built from fixed seeds, so that the two results differ by container and not by data.
// Input is prepared before the timed loop or while timing is paused, and the loop body then does
// one whole pass or one queue step. The map cases are templates over an entry kind that supplies
// both map types and both key lists. The registrations at the end give the two sides names that
// differ only in ":ours" and ":peer", which QvBenchMain needs to print their ratio.
constexpr u32 kGrowStep = 16;
// The registered map names spell this count out as "100k", so the two must change together.
constexpr u32 kMapEntries = 100000;

i32 CompareU32(const u32& a, const u32& b, void*)
{
    // Compared rather than subtracted, because an unsigned difference wraps: 0 - 3000000000 gives
    // 1294967296, which is positive and would order 0 after 3000000000.
    return a < b ? -1 : a > b ? 1 : 0;
}

// The callback both sorts call, hidden from the optimiser so that neither
// side can inline it.
QvArray<u32>::CompareFunc OpaqueCompare()
{
    QvArray<u32>::CompareFunc compare = CompareU32;
    benchmark::DoNotOptimize(compare);
    return compare;
}

// Returns a permutation of 0 to count - 1, so no value repeats. The same count and seed give the
// same order on each call, which is how both sides of a case get identical input.
std::vector<u32> Shuffled(u32 count, u32 seed)
{
    std::vector<u32> values(count);
    std::iota(values.begin(), values.end(), 0u);
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    return values;
}

// Texts of 8 to 40 printable ASCII characters, all different.
std::vector<std::string> TextKeys(u32 count)
{
    // Seeded afresh on each call, so two calls with one count return the same texts. The map cases
    // rely on this: insert and probe keys come from separate calls and must be the same set.
    std::mt19937 random(5);
    std::vector<std::string> keys;
    for (u32 i = 0; i < count; ++i) {
        // The index and its colon make the key unique, whatever padding follows: key 7 starts with
        // "7:" and key 71 with "71:".
        std::string key = std::to_string(i) + ':';
        const size_t length = 8 + random() % 33;
        while (key.size() < length)
            key += char('!' + random() % 94);
        // Cuts nothing at the count used here: the longest prefix, "99999:", has 6 characters and
        // the shortest length is 8.
        keys.push_back(key.substr(0, length));
    }
    return keys;
}

// --- QvArray against std::vector -------------------------------------------

void AppendOurs(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    for (auto _ : state) {
        // Built inside the timed loop from a small start, so growing and freeing are part of the
        // time, as they are for the peer's vector, which reserves nothing.
        QvArray<u32> array(kGrowStep, kGrowStep);
        for (u32 i = 0; i < count; ++i)
            array.Append(i);
        // Needs a count of at least 1, since count - 1 would wrap at 0.
        benchmark::DoNotOptimize(array.Get(count - 1));
    }
}

void AppendPeer(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    for (auto _ : state) {
        std::vector<u32> vector;
        for (u32 i = 0; i < count; ++i)
            vector.push_back(i);
        benchmark::DoNotOptimize(vector.data());
    }
}

void GetOurs(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    QvArray<u32> array(kGrowStep, count);
    for (u32 i = 0; i < count; ++i)
        array.Append(i);
    for (auto _ : state) {
        // The sum may wrap, which is well defined for unsigned values: 0 to 99999 add up to
        // 4999950000, kept as 704982704. It exists only so that the reads have a used result.
        u32 sum = 0;
        for (u32 i = 0; i < count; ++i)
            sum += *array.Get(i);
        benchmark::DoNotOptimize(sum);
    }
}

void GetPeer(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    std::vector<u32> vector(count);
    std::iota(vector.begin(), vector.end(), 0u);
    for (auto _ : state) {
        u32 sum = 0;
        // at() checks the index on each read, so that check is part of the peer's time; operator[]
        // would measure something else.
        for (u32 i = 0; i < count; ++i)
            sum += vector.at(i);
        benchmark::DoNotOptimize(sum);
    }
}

void SortOurs(benchmark::State& state)
{
    const std::vector<u32> values = Shuffled(u32(state.range(0)), 1);
    const QvArray<u32>::CompareFunc compare = OpaqueCompare();
    QvArray<u32> array(kGrowStep, u32(values.size()));
    for (auto _ : state) {
        // Sorting is done in place, so the shuffled values are put back before each pass, off the
        // clock. Without this, later passes would sort an already sorted array.
        state.PauseTiming();
        array.Clear();
        for (u32 value : values)
            array.Append(value);
        state.ResumeTiming();
        array.Sort(compare, nullptr);
    }
}

void SortPeer(benchmark::State& state)
{
    const std::vector<u32> values = Shuffled(u32(state.range(0)), 1);
    const QvArray<u32>::CompareFunc compare = OpaqueCompare();
    std::vector<u32> vector;
    for (auto _ : state) {
        state.PauseTiming();
        vector = values;
        state.ResumeTiming();
        // Turns the three-way result into the strict "less" that std::sort requires; "<= 0" would
        // call equal values less than each other and break its ordering rule.
        std::sort(vector.begin(), vector.end(), [compare](u32 a, u32 b) { return compare(a, b, nullptr) < 0; });
    }
}

// A full array used as a queue: each step deletes at the front and appends,
// which moves every element once (the cost the array accepts) where a deque
// moves none.
void FullQueueOurs(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    QvArray<u32> array(kGrowStep, count);
    for (u32 i = 0; i < count; ++i)
        array.Append(i);
    u32 next = count;
    for (auto _ : state) {
        // Deleting first frees the place the append then takes, so the size goes from count to
        // count - 1 and back, and the array stays full from step to step.
        array.Delete(0);
        array.Append(next++);
    }
}

void FullQueuePeer(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    std::deque<u32> queue;
    for (u32 i = 0; i < count; ++i)
        queue.push_back(i);
    u32 next = count;
    for (auto _ : state) {
        queue.pop_front();
        queue.push_back(next++);
    }
}

// count inserts at the front of an array whose front slack holds them all.
void InsertFrontOurs(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // With count 1000, the array has room for 2000: 1000 appends followed by 1000 deletes at
        // the front leave it empty, with the freed places ahead for the timed inserts.
        QvArray<u32> array(kGrowStep, 2 * count);
        for (u32 i = 0; i < count; ++i)
            array.Append(i);
        for (u32 i = 0; i < count; ++i)
            array.Delete(0);
        state.ResumeTiming();
        for (u32 i = 0; i < count; ++i)
            array.Insert(0, i);
        benchmark::DoNotOptimize(array.Get(0));
    }
}

void InsertFrontPeer(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<u32> vector;
        // Reserved off the clock so that no timed insert reallocates. What remains is the
        // shifting: each insert moves all earlier elements, 499500 moves in total for a count of
        // 1000.
        vector.reserve(2 * count);
        state.ResumeTiming();
        for (u32 i = 0; i < count; ++i)
            vector.insert(vector.begin(), i);
        benchmark::DoNotOptimize(vector.data());
    }
}

// --- QvMap against std::map ------------------------------------------------

// Keys and the map types of one kind of entry. Keys come in two independent
// shuffles: kInsertOrder fills a map, kProbeOrder finds and erases, so that
// neither side gains from visiting nodes in the order they were allocated.
constexpr u32 kInsertOrder = 0;
// Added to a base seed of 2, so filling uses seed 2 and probing seed 3, over the same set of keys.
constexpr u32 kProbeOrder = 1;

// An entry kind for the map templates below, which use exactly these four names. A new kind must
// supply them all, with OurKeys and PeerKeys giving equal keys in equal order.
struct U32Entries {
    using Ours = QvMap<u32, u32>;
    using Peer = std::map<u32, u32>;
    static std::vector<u32> PeerKeys(u32 order) { return Shuffled(kMapEntries, 2 + order); }
    static std::vector<u32> OurKeys(u32 order) { return PeerKeys(order); }
};

struct TextEntries {
    using Ours = QvMap<QvStringEx, QvStringEx>;
    using Peer = std::map<std::string, std::string>;
    static std::vector<std::string> PeerKeys(u32 order)
    {
        std::vector<std::string> keys = TextKeys(kMapEntries);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(2 + order));
        return keys;
    }
    static std::vector<QvStringEx> OurKeys(u32 order)
    {
        std::vector<QvStringEx> keys;
        // Converted from the peer's keys, so both sides see the same texts in the same order.
        // Passing a C string loses nothing, as the keys are printable characters with no embedded
        // null.
        for (const std::string& key : PeerKeys(order))
            keys.emplace_back(key.c_str());
        return keys;
    }
};

template <typename Entries>
void MapInsertOurs(benchmark::State& state)
{
    const auto keys = Entries::OurKeys(kInsertOrder);
    for (auto _ : state) {
        // Held by pointer so that the map can be destroyed at a chosen point, while timing is
        // paused; a plain local would be freed on the clock at the end of the loop body.
        auto map = std::make_unique<typename Entries::Ours>();
        for (const auto& key : keys)
            map->insert(key, key);
        benchmark::DoNotOptimize(map->begin());
        state.PauseTiming();
        map.reset();  // freeing is not inserting
        state.ResumeTiming();
    }
}

template <typename Entries>
void MapInsertPeer(benchmark::State& state)
{
    const auto keys = Entries::PeerKeys(kInsertOrder);
    for (auto _ : state) {
        auto map = std::make_unique<typename Entries::Peer>();
        for (const auto& key : keys)
            map->emplace(key, key);
        benchmark::DoNotOptimize(map->begin());
        state.PauseTiming();
        map.reset();  // freeing is not inserting
        state.ResumeTiming();
    }
}

template <typename Entries>
void MapFindOurs(benchmark::State& state)
{
    const auto keys = Entries::OurKeys(kInsertOrder);
    // Separate key objects with the same values as the inserted ones, so each lookup is a hit;
    // misses are not measured. One iteration is a pass over all 100000 probes, not a single find.
    const auto probes = Entries::OurKeys(kProbeOrder);
    typename Entries::Ours map;
    for (const auto& key : keys)
        map.insert(key, key);
    for (auto _ : state) {
        for (const auto& key : probes)
            benchmark::DoNotOptimize(map.find(key));
    }
}

template <typename Entries>
void MapFindPeer(benchmark::State& state)
{
    const auto keys = Entries::PeerKeys(kInsertOrder);
    const auto probes = Entries::PeerKeys(kProbeOrder);
    typename Entries::Peer map;
    for (const auto& key : keys)
        map.emplace(key, key);
    for (auto _ : state) {
        for (const auto& key : probes)
            benchmark::DoNotOptimize(map.find(key));
    }
}

template <typename Entries>
void MapEraseOurs(benchmark::State& state)
{
    const auto keys = Entries::OurKeys(kInsertOrder);
    const auto probes = Entries::OurKeys(kProbeOrder);
    for (auto _ : state) {
        // Each pass empties the map, so it is refilled here off the clock.
        state.PauseTiming();
        typename Entries::Ours map;
        for (const auto& key : keys)
            map.insert(key, key);
        state.ResumeTiming();
        for (const auto& key : probes) {
            // The iterator is used without a check against end(), which holds only because each
            // probe key was inserted and occurs once in probes.
            auto it = map.find(key);
            map.erase(it);
        }
        benchmark::DoNotOptimize(map.begin());
    }
}

template <typename Entries>
void MapErasePeer(benchmark::State& state)
{
    const auto keys = Entries::PeerKeys(kInsertOrder);
    const auto probes = Entries::PeerKeys(kProbeOrder);
    for (auto _ : state) {
        state.PauseTiming();
        typename Entries::Peer map;
        for (const auto& key : keys)
            map.emplace(key, key);
        state.ResumeTiming();
        // Erasing end() is undefined for std::map, so this too depends on the probes being
        // distinct and all present.
        for (const auto& key : probes)
            map.erase(map.find(key));
        benchmark::DoNotOptimize(map.begin());
    }
}

}  // namespace

// Each argument is appended to the name, so "ArrayAppend:ours/1000" pairs with
// "ArrayAppend:peer/1000" and prints as "ArrayAppend/1000". Both sides need the same arguments: a
// size given to one side only gets no ratio line.
BENCHMARK(AppendOurs)->Name("ArrayAppend:ours")->Arg(1000)->Arg(100000);
BENCHMARK(AppendPeer)->Name("ArrayAppend:peer")->Arg(1000)->Arg(100000);
BENCHMARK(GetOurs)->Name("ArrayGetEvery:ours")->Arg(1000)->Arg(100000);
BENCHMARK(GetPeer)->Name("ArrayGetEvery:peer")->Arg(1000)->Arg(100000);
BENCHMARK(SortOurs)->Name("ArraySortShuffled:ours")->Arg(100000);
BENCHMARK(SortPeer)->Name("ArraySortShuffled:peer")->Arg(100000);
BENCHMARK(FullQueueOurs)->Name("ArrayFullQueueStep:ours")->Arg(1000)->Arg(100000);
BENCHMARK(FullQueuePeer)->Name("ArrayFullQueueStep:peer")->Arg(1000)->Arg(100000);
BENCHMARK(InsertFrontOurs)->Name("ArrayInsertFrontWithSlack:ours")->Arg(1000)->Arg(10000);
BENCHMARK(InsertFrontPeer)->Name("ArrayInsertFrontWithSlack:peer")->Arg(1000)->Arg(10000);

BENCHMARK(MapInsertOurs<U32Entries>)->Name("MapU32Insert100k:ours");
BENCHMARK(MapInsertPeer<U32Entries>)->Name("MapU32Insert100k:peer");
BENCHMARK(MapFindOurs<U32Entries>)->Name("MapU32Find100k:ours");
BENCHMARK(MapFindPeer<U32Entries>)->Name("MapU32Find100k:peer");
BENCHMARK(MapEraseOurs<U32Entries>)->Name("MapU32Erase100k:ours");
BENCHMARK(MapErasePeer<U32Entries>)->Name("MapU32Erase100k:peer");
BENCHMARK(MapInsertOurs<TextEntries>)->Name("MapTextInsert100k:ours");
BENCHMARK(MapInsertPeer<TextEntries>)->Name("MapTextInsert100k:peer");
BENCHMARK(MapFindOurs<TextEntries>)->Name("MapTextFind100k:ours");
BENCHMARK(MapFindPeer<TextEntries>)->Name("MapTextFind100k:peer");
BENCHMARK(MapEraseOurs<TextEntries>)->Name("MapTextErase100k:ours");
BENCHMARK(MapErasePeer<TextEntries>)->Name("MapTextErase100k:peer");

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
