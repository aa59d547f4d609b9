// The release database's load of a release list (parse, fix-up, software
// list for a listed device, known-hardware list) against the bare XML tree
// parse of the same bytes already in memory. The list is generated from a
// fixed seed: 200 titles of 20 releases with 10 hardware ids each, and 93
// hardware definitions. Dates are read in a pinned time zone.
#include "QvBenchRatio.h"
#include "QvKnownHardware.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"
#include "QvXML.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr u32 kTitles = 200;
constexpr u32 kReleasesPerTitle = 20;
constexpr u32 kHardwarePerRelease = 10;
constexpr u32 kListedDevice = 0x80005;

std::string Hex(u32 value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// glibc leaves part of the work of freeing (merging the freed blocks) to the
// next large allocation, which would otherwise land in the next timed load.
void SettleFreedMemory()
{
    void* large = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(large);
    std::free(large);
}

std::string Release(std::mt19937& random, u32 id)
{
    static const char* const kActions[] = {"autorun", "saveas", "link"};
    static const char* const kSystems[] = {"Mac OS X", "Mac OS Lion", "macOS Mojave", "Windows 7"};
    const auto supported = GetSupportedHardwareIDs();
    std::uniform_int_distribution<size_t> pick(0, supported.size() - 1);
    std::string text = "<release id=\"" + std::to_string(id) + "\" action=\"" + kActions[id % 3] + "\" app_quit=\"" +
                       (id % 2 != 0 ? "true" : "prompt") + "\">\n";
    text += "<version>" + std::to_string(1 + id % 4) + "." + std::to_string(id % 100) + "</version>\n";
    text += "<release_date>2009-04-" + std::to_string(10 + id % 18) + " 12:30:00</release_date>\n";
    text += "<notes>Notes of release " + std::to_string(id) + ".</notes>\n";
    text += "<filename>release-" + std::to_string(id) + ".bin</filename>\n";
    text += "<build_string>b" + std::to_string(id * 7) + "</build_string>\n<hardware_list>\n";
    for (u32 k = 0; k < kHardwarePerRelease; ++k)
        text += "<hardware midi_id=\"" + Hex(supported[pick(random)]) + "\"/>\n";
    text += "</hardware_list>\n<os_list>\n";
    for (u32 k = 0; k < 2; ++k)
        text += std::string("<os name=\"") + kSystems[(id + k) % 4] + "\"/>\n";
    return text + "</os_list>\n</release>\n";
}

const std::string& ReleaseList()
{
    static const std::string document = [] {
        static const char* const kTypes[] = {"app", "driver", "usb", "flash", "tool", "data"};
        std::mt19937 random(20261215);
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tandrel>\n<eula>Terms.</eula>\n";
        text += "<softwaredef_list>\n";
        u32 id = 1;
        for (u32 title = 0; title < kTitles; ++title) {
            text += "<softwaredef name=\"Title " + std::to_string(title) + "\" type=\"" + kTypes[title % 6] + "\">\n";
            text += "<release_list>\n";
            for (u32 k = 0; k < kReleasesPerTitle; ++k)
                text += Release(random, id++);
            text += "</release_list>\n</softwaredef>\n";
        }
        text += "</softwaredef_list>\n<hardwaredef_list>\n";
        for (const u32 hardware : GetSupportedHardwareIDs())
            text += "<hardwaredef midi_id=\"" + Hex(hardware) +
                    "\"><hw_os_list><hw_os name=\"macOS Mojave\"/></hw_os_list></hardwaredef>\n";
        return text + "</hardwaredef_list>\n</tandrel>\n";
    }();
    return document;
}

// The list written once to a scratch file, which lives as long as the program.
const QvStringEx& ReleaseListFile()
{
    static const QvTempFolder folder;
    static const QvStringEx path = [] {
        const std::string name = folder / "releases.xml";
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (file == nullptr || std::fwrite(ReleaseList().data(), 1, ReleaseList().size(), file) != ReleaseList().size())
            std::abort();
        std::fclose(file);
        return QvStringEx(name.c_str());
    }();
    return path;
}

void LoadOurs(benchmark::State& state)
{
    const QvStringEx& path = ReleaseListFile();
    QvTndrReleaseDB db;
    if (QvFailed(db.Init("www.quorvel.invalid")))
        std::abort();
    db.BuildLists(kListedDevice, QvTndrReleaseDB::kNoDevice);
    // One load first, untimed: the heap's first growth to the tree's size
    // costs several loads and is no part of one.
    if (QvFailed(db.LoadXML(path)))
        std::abort();
    db.ResetDB();
    SettleFreedMemory();
    for (auto _ : state) {
        if (QvFailed(db.LoadXML(path)))
            std::abort();
        db.BuildHardwareList();
        state.PauseTiming();
        if (db.GetSoftwareCount() == 0 || GetKnownHardwareIDCount() == 0)
            std::abort();
        db.ResetDB();  // the tree's deletion is not part of a load
        SettleFreedMemory();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(ReleaseList().size()));
}

QvXMLObject* ParseTree(const std::string& document)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = nullptr;
    if (QvFailed(QvXMLParser::ParseMemory(document.data(), long(document.size()), &factory, root, true, true)))
        std::abort();
    return root;
}

void LoadPeer(benchmark::State& state)
{
    const std::string& document = ReleaseList();
    delete ParseTree(document);  // as for ours, the heap grows before the timing
    SettleFreedMemory();
    for (auto _ : state) {
        QvXMLObject* root = ParseTree(document);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        delete root;
        SettleFreedMemory();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(document.size()));
}

}  // namespace

BENCHMARK(LoadOurs)->Name("ReleaseListLoad:ours");
BENCHMARK(LoadPeer)->Name("ReleaseListLoad:peer");

int main(int argc, char** argv)
{
    // The zone is pinned, as in the tests. With TZ unset, glibc's mktime
    // checks /etc/localtime again on every call: a cost of the system's zone
    // handling that would swamp the comparison, not one of the load.
    setenv("TZ", "UTC", 0);
    return qvbench::QvBenchMain(argc, argv);
}
