// QvFile against plain read(2)/write(2) on a descriptor with the same piece
// size, and EnumDir against std::filesystem::recursive_directory_iterator.
// The data lives in a scratch folder under $TMPDIR (else /tmp): one 64 MiB
// file, written once before timing so it sits in the page cache, and a tree
// of 200 folders holding 100 empty files each. The folder is removed at exit.
#include "QvBenchRatio.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvTempFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Must stay a multiple of the 1 MiB block that fills the file and of the piece sizes of 4096 and
// up, because the loops move whole pieces and have no step for a remainder. At 65536 bytes a
// piece, a pass makes 1024 calls.
constexpr size_t kFileBytes = size_t{64} << 20;
constexpr size_t kSmallPieceSpan = size_t{4} << 20;  // 64-byte pieces cover the first 4 MiB
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// Bytes a run in pieces of this size moves.
size_t Span(size_t piece)
{
    // The limit itself counts as large: 4096 gives the whole file in 16384 calls, while 64 gives 4
    // MiB in 65536 calls instead of the 1048576 the whole file would take.
    return piece < 4096 ? kSmallPieceSpan : kFileBytes;
}

// The data that all cases share, built by the first one to ask for it. The write cases overwrite
// the big file in place and never past its end, so the read cases find the same size whatever ran
// before them.
class Scratch {
public:
    static const Scratch& Get()
    {
        // Built on the first call and destroyed at program exit. The cases call Get() ahead of
        // their timing loops, which keeps the cost of making the data out of the results.
        static const Scratch scratch;
        return scratch;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    QvTempFolder scratchFolder;
    // Must stay declared after scratchFolder: members are initialised in declaration order, and
    // this reference is taken from that one.
    const std::string& folder = scratchFolder.Path();
    std::string bigFile;
    std::string tree;

private:
    Scratch()
    {
        bigFile = folder + "/big";
        const std::vector<char> block(1 << 20, 'b');
        const int descriptor = ::open(bigFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t written = 0; written < kFileBytes; written += block.size()) {
            // A short write counts as a failure too. A failed open also ends here, since write on
            // descriptor -1 returns -1, which is not the block size.
            if (::write(descriptor, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("cannot write the test file");
        }
        ::close(descriptor);

        tree = folder + "/tree";
        std::filesystem::create_directory(tree);
        for (int f = 0; f < kFolders; ++f) {
            const std::string sub = tree + "/folder" + std::to_string(f);
            std::filesystem::create_directory(sub);
            for (int n = 0; n < kFilesPerFolder; ++n) {
                const std::string name = sub + "/entry-" + std::to_string(n) + ".dat";
                ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            }
        }
    }
};

void ReadOurs(benchmark::State& state)
{
    // The piece size must not be zero, or the loop that advances by it would never end.
    const size_t piece = static_cast<size_t>(state.range(0));
    const size_t span = Span(piece);
    std::vector<char> buffer(piece);
    const QvStringEx path(Scratch::Get().bigFile.c_str());
    for (auto _ : state) {
        // A new object each pass, so construction, open and close are timed along with the reads,
        // as the peer times its own open and close.
        QvFile file(path);
        if (file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false) != kQvOK)
            state.SkipWithError("open failed");
        for (size_t done = 0; done < span; done += piece)
            benchmark::DoNotOptimize(file.Read(buffer.data(), piece));
        static_cast<void>(file.Close());
    }
    // Bytes over all passes, from which the library derives the throughput: 10 passes with 64-byte
    // pieces count as 40 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * span));
}

void ReadPeer(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    const size_t span = Span(piece);
    std::vector<char> buffer(piece);
    const std::string& path = Scratch::Get().bigFile;
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            state.SkipWithError("open failed");
        for (size_t done = 0; done < span; done += piece)
            benchmark::DoNotOptimize(::read(descriptor, buffer.data(), piece));
        ::close(descriptor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * span));
}

void WriteOurs(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    const size_t span = Span(piece);
    const std::vector<char> buffer(piece, 'w');
    const QvStringEx path(Scratch::Get().bigFile.c_str());
    for (auto _ : state) {
        QvFile file(path);
        // The seek, tried only if Open succeeded, makes the writes start at byte 0 like the peer's
        // fresh descriptor. Starting further on could make the file grow.
        if (file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false) != kQvOK ||
            file.SetPosition(0, IQvFile::QvFILE_SEEK_START) != kQvOK)
            state.SkipWithError("open failed");
        for (size_t done = 0; done < span; done += piece)
            benchmark::DoNotOptimize(file.Write(buffer.data(), piece));
        static_cast<void>(file.Close());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * span));
}

void WritePeer(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    const size_t span = Span(piece);
    const std::vector<char> buffer(piece, 'w');
    const std::string& path = Scratch::Get().bigFile;
    for (auto _ : state) {
        // Without O_TRUNC the writes replace existing bytes, so the file keeps its length and no
        // pass pays for extending it.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0)
            state.SkipWithError("open failed");
        for (size_t done = 0; done < span; done += piece)
            benchmark::DoNotOptimize(::write(descriptor, buffer.data(), piece));
        ::close(descriptor);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * span));
}

// Folders are included in entries, so a full walk of the tree gives 200 folders and 20200 entries.
struct Counts {
    int64_t entries = 0;
    int64_t folders = 0;
};

bool CountEntry(const QvStringEx&, const QvStringEx&, bool isFolder, void* context)
{
    // The context is the address of the Counts that WalkOurs hands to EnumDir, so the cast must
    // match that type.
    auto* counts = static_cast<Counts*>(context);
    ++counts->entries;
    counts->folders += isFolder ? 1 : 0;
    return true;
}

void WalkOurs(benchmark::State& state)
{
    const QvStringEx tree(Scratch::Get().tree.c_str());
    QvFileSystem* fs = QvFileSystem::GetInstance();
    for (auto _ : state) {
        // Fresh for each pass; a total carried over would reach 400 folders on the second pass and
        // fail the check.
        Counts counts;
        if (fs->EnumDir(tree, true, CountEntry, &counts) != kQvOK || counts.folders != kFolders)
            state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(counts.entries);
    }
}

void WalkPeer(benchmark::State& state)
{
    const std::filesystem::path tree(Scratch::Get().tree);
    for (auto _ : state) {
        Counts counts;
        // This form of the iterator reports errors by throwing, so unlike WalkOurs there is no
        // result code to test. The starting folder itself is not among the entries.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
            ++counts.entries;
            counts.folders += entry.is_directory() ? 1 : 0;
        }
        if (counts.folders != kFolders)
            state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(counts.entries);
    }
}

// Each case runs right after its peer, so that a drift of the machine (page
// cache write-back, above all) weighs on both alike. The argument is the
// piece size in bytes.
void RegisterPairs()
{
    // Cases run in the order they are registered, which is what puts each one beside its peer.
    for (const int64_t piece : {64, 4096, 65536}) {
        benchmark::RegisterBenchmark("read:ours", ReadOurs)->Arg(piece);
        benchmark::RegisterBenchmark("read:peer", ReadPeer)->Arg(piece);
    }
    for (const int64_t piece : {64, 4096, 65536}) {
        benchmark::RegisterBenchmark("write:ours", WriteOurs)->Arg(piece);
        benchmark::RegisterBenchmark("write:peer", WritePeer)->Arg(piece);
    }
    // Registered without an argument, so the walk functions must not read state.range(0). The
    // number in the name counts the files alone.
    benchmark::RegisterBenchmark("walk20000:ours", WalkOurs);
    benchmark::RegisterBenchmark("walk20000:peer", WalkPeer);
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come first, since the library can run only cases already registered. Registering does
    // not touch the disk; the scratch data is made once a case runs.
    RegisterPairs();
    return qvbench::QvBenchMain(argc, argv);
}
