// QvDocFlash::Load against the same work done bare, on files in a scratch
// folder under $TMPDIR (else /tmp), removed at exit:
//   flash_4MiB   a "QvFF" image of a 4 MiB payload (half random, half
//                repetitive) compressed at level 9 by tools/make_flash_image.py;
//                the peer reads the whole file, inflates the data chunk with
//                uncompress, takes the MD5 through EVP and compares it.
//                Target: at most 1.1.
//   dinf_10k, dinf_100k  images of that many "dinf" records and a 1-byte raw
//                payload, written by the document. The peer decodes the whole
//                file in memory in one pass; the document walks the form
//                through the stream a chunk head at a time. No target: the two
//                sizes show that reading the records stays linear.
//   tone_library_load  the generator's --library 299 bundle (128 + 107 + 64
//                full tones): QvDocPatchLib::Load and GetPatchPtr for every
//                slot. The peer reads the file whole in one read and walks
//                every chunk head once. Target: at most 30.
//   tone_library_save  that bundle saved unopened (its tones copied) and with
//                every tone opened (each tone written by itself). No target.
//   tone_library_buffers  that bundle loaded, every tone built and its 168-byte
//                tone dump made (a tone of a product without one is taken as
//                a ZR tone), and a new tone read from each dump: the work of
//                sending a bundle to a device. The peer is tone_library_load's.
//                Target: at most 40.
//   tone_library_translate  that bundle loaded, every tone built and
//                translated to the J4 device 0xC0001 (steps C+ D+ F+ from the
//                library's class-2 tones). The peer is tone_library_load's.
//                Target: at most 50. Alongside, with no target, the same to
//                Kelgrove 2 (0x130001: C+ D+ E+ H+).
//   old_tone_folder_load  the generator's --folder 299 older tone files, each
//                loaded with QvDocPatch::Load (read and imported). The peer
//                reads each file whole with open, read and close. Target: at
//                most 6.
//   librarian_load  QvDocSoundDiver::Load of the generator's librarian files
//                of 1,000 and 10,000 tone entries. No target: the second
//                takes about ten times the first.
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvCWZRPatchTranslate.h"
#include "QvDocFlash.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvDocSoundDiver.h"
#include "QvFile.h"
#include "QvMemoryFile.h"
#include "QvTempFolder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr u32 kPayloadBytes = 4u << 20;
// The largest bundle a device's tones fill: 128 tones, 107 amp setups, 64
// effects setups.
constexpr u32 kLibraryTones = 299;

// The image layout the generator writes without records: the form head, a
// 52-byte "HEAD", then "data".
constexpr size_t kStatedSizeAt = 12 + 8 + 16;
constexpr size_t kDigestAt = 12 + 8 + 20;
constexpr size_t kDataHeadAt = 12 + 8 + 52;

std::vector<u8> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<u8> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

u32 BigEndianAt(const u8* bytes)
{
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
}

void RunGenerator(const std::vector<std::string>& arguments)
{
    if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0)
        throw std::runtime_error("a fixture generator failed");
}

std::string WriteRecordImage(const std::string& path, u32 records)
{
    QvDocFlash doc(0x30010, QvVersion(0x02000000), QvDocFlash::kCompressionNone);
    auto image = std::make_unique<QvMemoryFile>();
    const u8 byte = 1;
    if (QvFailed(image->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        image->Write(&byte, 1) != 1 || QvFailed(image->Close()))
        throw std::runtime_error("memory stream");
    doc.SetImageFile(std::move(image));
    for (u32 i = 0; i < records; ++i)
        doc.GetDINFArray().Append({2, i, i * 0x100, 0x100});
    QvFile file(QvStringEx(path.c_str()));
    if (QvFailed(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)) ||
        QvFailed(doc.SaveToStream(&file)) || QvFailed(file.Close()))
        throw std::runtime_error("cannot write " + path);
    return path;
}

class Scratch {
public:
    static const Scratch& Get()
    {
        static const Scratch scratch;
        return scratch;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    QvTempFolder scratchFolder;
    const std::string& folder = scratchFolder.Path();
    std::string flashImage;
    std::string records10k;
    std::string records100k;
    std::string toneLibrary;

private:
    Scratch()
    {
        flashImage = folder + "/flash.img";
        const std::string tool = QV_SOURCE_DIR "/tools/make_flash_image.py";
        RunGenerator({tool, "--out", flashImage, "--form", "QvFF", "--product-id", "0x30010",
                      "--payload-size", std::to_string(kPayloadBytes), "--seed", "11"});
        records10k = WriteRecordImage(folder + "/records10k.img", 10000);
        records100k = WriteRecordImage(folder + "/records100k.img", 100000);
        toneLibrary = folder + "/library.qvb";
        const std::string toneTool = QV_SOURCE_DIR "/tools/make_tone_files.py";
        RunGenerator({toneTool, "--library", std::to_string(kLibraryTones), "--seed", "3", "--out", toneLibrary});
    }
};

void LoadOurs(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        QvDocFlash doc(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
        if (QvFailed(doc.Load(QvStringEx(path.c_str())))) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(doc.GetImageFile());
    }
}

void FlashPeer(benchmark::State& state)
{
    const std::string& path = Scratch::Get().flashImage;
    for (auto _ : state) {
        const std::vector<u8> file = ReadAll(path);
        const u32 stated = BigEndianAt(file.data() + kStatedSizeAt);
        const u32 packed = BigEndianAt(file.data() + kDataHeadAt + 4);
        std::vector<u8> payload(stated);
        uLongf produced = stated;
        if (uncompress(payload.data(), &produced, file.data() + kDataHeadAt + 8, packed) != Z_OK) {
            state.SkipWithError("uncompress failed");
            break;
        }
        u8 digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(payload.data(), produced, digest, &length, EVP_md5(), nullptr) != 1 ||
            std::memcmp(digest, file.data() + kDigestAt, 16) != 0) {
            state.SkipWithError("digest differs");
            break;
        }
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(i64(state.iterations()) * kPayloadBytes);
}

void FlashOurs(benchmark::State& state)
{
    LoadOurs(state, Scratch::Get().flashImage);
    state.SetBytesProcessed(i64(state.iterations()) * kPayloadBytes);
}

struct Record {
    u32 type, value, offset, length;
};

const std::string& RecordImage(bool large)
{
    return large ? Scratch::Get().records100k : Scratch::Get().records10k;
}

void RecordsPeer(benchmark::State& state, bool large, u32 count)
{
    const std::string& path = RecordImage(large);
    for (auto _ : state) {
        const std::vector<u8> file = ReadAll(path);
        std::vector<Record> records;
        for (size_t at = 12; at + 8 <= file.size();) {
            const u32 size = BigEndianAt(file.data() + at + 4);
            if (std::memcmp(file.data() + at, "dinf", 4) == 0 && size >= 16) {
                const u8* r = file.data() + at + 8;
                records.push_back({BigEndianAt(r), BigEndianAt(r + 4), BigEndianAt(r + 8), BigEndianAt(r + 12)});
            }
            at += 8 + size + (size & 1);
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(i64(state.iterations()) * count);
}

void RecordsOurs(benchmark::State& state, bool large, u32 count)
{
    LoadOurs(state, RecordImage(large));
    state.SetItemsProcessed(i64(state.iterations()) * count);
}

// Every chunk and container head of an IFF file in memory, walked once.
u32 CountHeads(const std::vector<u8>& file, size_t begin, size_t end)
{
    u32 heads = 0;
    for (size_t at = begin; at + 8 <= end;) {
        const u32 size = BigEndianAt(file.data() + at + 4);
        const size_t next = at + 8 + size + (size & 1);
        ++heads;
        const bool container = std::memcmp(file.data() + at, "FORM", 4) == 0 ||
                               std::memcmp(file.data() + at, "LIST", 4) == 0;
        if (container && next <= end)
            heads += CountHeads(file, at + 12, next);
        at = next;
    }
    return heads;
}

void LibraryPeer(benchmark::State& state)
{
    const std::string& path = Scratch::Get().toneLibrary;
    for (auto _ : state) {
        const std::vector<u8> file = ReadAll(path);
        benchmark::DoNotOptimize(CountHeads(file, 0, file.size()));
    }
    state.SetItemsProcessed(i64(state.iterations()) * kLibraryTones);
}

// Loads the library; with openTones every tone is built. False when anything fails.
bool LoadLibrary(QvDocPatchLib& bundle, const std::string& path, bool openTones)
{
    if (QvFailed(bundle.Load(QvStringEx(path.c_str()))))
        return false;
    for (u32 bank = 0; openTones && bank < bundle.GetNumBanks(); ++bank) {
        for (u32 slot = 0; slot < bundle.GetNumPatchesInBank(bank); ++slot) {
            if (bundle.GetPatchPtr(bank, slot, 0) == nullptr)
                return false;
        }
    }
    return true;
}

void LibraryOurs(benchmark::State& state)
{
    const std::string& path = Scratch::Get().toneLibrary;
    for (auto _ : state) {
        QvDocPatchLib bundle;
        if (!LoadLibrary(bundle, path, true)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kLibraryTones);
}

void LibrarySave(benchmark::State& state, bool openTones)
{
    const Scratch& scratch = Scratch::Get();
    QvDocPatchLib bundle;
    if (!LoadLibrary(bundle, scratch.toneLibrary, openTones)) {
        state.SkipWithError("load failed");
        return;
    }
    const QvStringEx target((scratch.folder + (openTones ? "/encoded.qvb" : "/copied.qvb")).c_str());
    for (auto _ : state) {
        if (QvFailed(bundle.SaveAs(target, true))) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kLibraryTones);
}

// Loads the library and builds every tone in each iteration, then hands each
// tone to work, which answers null or the error that ends the benchmark.
template <class Work>
void OnEveryLibraryTone(benchmark::State& state, Work work)
{
    const std::string& path = Scratch::Get().toneLibrary;
    for (auto _ : state) {
        QvDocPatchLib bundle;
        if (!LoadLibrary(bundle, path, true)) {
            state.SkipWithError("load failed");
            break;
        }
        for (u32 bank = 0; bank < bundle.GetNumBanks(); ++bank) {
            for (u32 slot = 0; slot < bundle.GetNumPatchesInBank(bank); ++slot) {
                if (const char* error = work(*bundle.GetPatchPtr(bank, slot, 0))) {
                    state.SkipWithError(error);
                    return;
                }
            }
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kLibraryTones);
}

void LibraryBuffers(benchmark::State& state)
{
    std::vector<u8> dump(168);
    OnEveryLibraryTone(state, [&dump](QvDocPatch& tone) -> const char* {
        if (tone.GetPatchBufferLength() != dump.size())
            tone.SetProductID(0x30005);
        QvDocPatch copy(tone.GetProductID(), tone.GetProductVersion(), 3, kPatchInst0);
        if (!tone.GetPatchBuffer(dump.data()) || QvFailed(copy.LoadFromBuffer(dump.data(), u32(dump.size()))))
            return "buffer failed";
        benchmark::DoNotOptimize(copy.GetModelCount());
        return nullptr;
    });
}

// A tone the target layout cannot hold (step H refuses more than ten
// effects) counts as translated when refusals are allowed.
void LibraryTranslate(benchmark::State& state, u32 product, bool refusalsAllowed)
{
    OnEveryLibraryTone(state, [product, refusalsAllowed](QvDocPatch& tone) -> const char* {
        const QvResult result = QvCWZRPatchTranslate::Translate(tone, product, 0x01000000);
        if (result != kQvOK && !(refusalsAllowed && result == kQvTranslateErrNoPath))
            return "translation failed";
        benchmark::DoNotOptimize(tone.GetModelCount());
        return nullptr;
    });
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("flash_4MiB:ours", FlashOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("flash_4MiB:peer", FlashPeer)->Unit(benchmark::kMillisecond);
    const std::tuple<const char*, bool, u32> sets[] = {{"dinf_10k", false, 10000}, {"dinf_100k", true, 100000}};
    for (const auto& [name, large, count] : sets) {
        benchmark::RegisterBenchmark((std::string(name) + ":ours").c_str(), RecordsOurs, large, count)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(name) + ":peer").c_str(), RecordsPeer, large, count)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("tone_library_load:ours", LibraryOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_load:peer", LibraryPeer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_buffers:ours", LibraryBuffers)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_buffers:peer", LibraryPeer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_translate:ours", LibraryTranslate, 0xC0001u, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_translate:peer", LibraryPeer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_translate_kelgrove2", LibraryTranslate, 0x130001u, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_save/copy", LibrarySave, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tone_library_save/encode", LibrarySave, true)->Unit(benchmark::kMillisecond);
    return true;
}();

// --- Older tone formats ---------------------------------------------------------------

constexpr u32 kOldToneFiles = 299;

class OldToneScratch {
public:
    static const OldToneScratch& Get()
    {
        static const OldToneScratch scratch;
        return scratch;
    }
    OldToneScratch(const OldToneScratch&) = delete;
    OldToneScratch& operator=(const OldToneScratch&) = delete;

    QvTempFolder scratchFolder;
    std::vector<std::string> olderTones;
    std::string librarian1k;
    std::string librarian10k;

private:
    OldToneScratch()
    {
        const std::string tool = QV_SOURCE_DIR "/tools/make_old_tones.py";
        const std::string folder = scratchFolder / "older";
        RunGenerator({tool, "--folder", std::to_string(kOldToneFiles), "--seed", "5", "--out", folder});
        for (u32 k = 1; k <= kOldToneFiles; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "/tone_%04u.cwt", k);
            olderTones.push_back(folder + name);
        }
        librarian1k = scratchFolder / "entries1k.syn";
        librarian10k = scratchFolder / "entries10k.syn";
        RunGenerator({tool, "--entries", "1000", "--seed", "6", "--out", librarian1k});
        RunGenerator({tool, "--entries", "10000", "--seed", "6", "--out", librarian10k});
    }
};

void OldToneFolderOurs(benchmark::State& state)
{
    const OldToneScratch& scratch = OldToneScratch::Get();
    for (auto _ : state) {
        for (const std::string& path : scratch.olderTones) {
            QvDocPatch tone;
            if (QvFailed(tone.Load(QvStringEx(path.c_str())))) {
                state.SkipWithError("load failed");
                return;
            }
            benchmark::DoNotOptimize(tone.GetModelCount());
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kOldToneFiles);
}

void OldToneFolderPeer(benchmark::State& state)
{
    const OldToneScratch& scratch = OldToneScratch::Get();
    std::vector<u8> buffer(1 << 16);
    for (auto _ : state) {
        for (const std::string& path : scratch.olderTones) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            ::close(fd);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kOldToneFiles);
}

void LibrarianLoad(benchmark::State& state, bool large, u32 entries)
{
    const OldToneScratch& scratch = OldToneScratch::Get();
    const QvStringEx path((large ? scratch.librarian10k : scratch.librarian1k).c_str());
    for (auto _ : state) {
        QvDocSoundDiver librarian;
        if (QvFailed(librarian.Load(path)) || librarian.GetNumKELPatches() != entries) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * entries);
}

[[maybe_unused]] const bool registeredOldTones = [] {
    benchmark::RegisterBenchmark("old_tone_folder_load:ours", OldToneFolderOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("old_tone_folder_load:peer", OldToneFolderPeer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("librarian_load/1000", LibrarianLoad, false, 1000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("librarian_load/10000", LibrarianLoad, true, 10000)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv) { return qvbench::QvBenchMain(argc, argv); }
