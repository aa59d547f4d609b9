// The second program's core against bare parses of the same bytes:
//   release_list_load: QvTndrReleaseDB::LoadXML of a ~1 MB release list
//                      against a QvXMLParser parse with QvXMLFactoryFull;
//   strings_parse:     QvStringManager::Parse of a 2,000-entry language file
//                      against the same bare parse;
//   strings_lookup:    GetString of 2,000 keys against a std::unordered_map.
#include "QvBenchRatio.h"
#include "QvStringManager.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"
#include "QvXMLParser.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace {

// Builds two input texts in memory, writes them once to a temporary folder, and times the
// program's loaders and lookups against plainer counterparts on the same content. The program's
// side is given file paths, while the bare parses work on the strings in memory. Files() hands one
// shared fixture to the benchmarks, and main calls it first to keep its cost out of the timing.
// Keys() has to follow the numbering of MakeLanguageFile, or the lookups would ask for entries the
// file does not have.
std::string MakeReleaseList()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tandrel>\n<hardwaredef_list>\n";
    // Writes the ids 80000 to 8005c. std::hex stays in force on a stream, so without std::dec the
    // title and release numbers below would come out in hex too.
    for (int i = 0; i < 93; ++i)
        xml << "<hardwaredef midi_id=\"" << std::hex << (0x80000 + i) << std::dec
            << "\"><hw_os_list><hw_os name=\"Mac OS X\"/></hw_os_list></hardwaredef>\n";
    xml << "</hardwaredef_list>\n<softwaredef_list>\n";
    for (int title = 0; title < 200; ++title) {
        xml << "<softwaredef name=\"Title " << title << "\" type=\"" << (title % 2 ? "app" : "flash")
            << "\"><release_list>\n";
        // With r below 100, title * 100 + r is unique: title 3 and r 12 give id 312, version 1.2
        // and date 2019-04-12. Months run from 1 to 9 and days from 10 to 19, so the dates are
        // real ones.
        for (int r = 0; r < 20; ++r)
            xml << "<release id=\"" << title * 100 + r << "\" action=\"autorun\" app_quit=\"prompt\">"
                << "<version>" << r / 10 << "." << r % 10 << "</version>"
                << "<release_date>2019-0" << 1 + r % 9 << "-1" << r % 10 << " 10:00:00</release_date>"
                << "<filename>title-" << title << "-" << r << ".dmg</filename>"
                << "<build_string>build " << r << "</build_string><notes>Release notes of a release, a line.</notes>"
                << "<hardware_list><hardware midi_id=\"80004\"/><hardware midi_id=\"30002\"/></hardware_list>"
                << "<os_list><os name=\"Mac OS X\"/></os_list></release>\n";
        xml << "</release_list></softwaredef>\n";
    }
    xml << "</softwaredef_list>\n</tandrel>\n";
    return xml.str();
}

std::string MakeLanguageFile()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QvStringBox Name=\"Bench\" Version=\"1.0\">\n";
    for (int g = 0; g < 20; ++g) {
        xml << "<QvStringGroup ID=\"G" << (g < 10 ? "00" : "0") << g << "\">\n";
        // Entry numbers 1000 to 1099 recur in each group, so only group and entry together
        // identify a text.
        for (int e = 0; e < 100; ++e)
            xml << "<QvStringEntry ID=\"" << 1000 + e << "\" eng=\"Text of entry " << e << " in group " << g
                << "\" fra=\"Texte " << e << "\"/>\n";
        xml << "</QvStringGroup>\n";
    }
    xml << "</QvStringBox>\n";
    return xml.str();
}

// Relies on members being initialised in declaration order: the folder exists before the paths are
// formed, and the constructor body writes the files last.
struct Fixture {
    QvTempFolder folder;
    std::string releaseList = MakeReleaseList();
    std::string languageFile = MakeLanguageFile();
    std::string releasePath = folder / "list.cfg";
    std::string languagePath = folder / "strings.lang";
    Fixture()
    {
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before a benchmark can open it.
        std::ofstream(releasePath) << releaseList;
        std::ofstream(languagePath) << languageFile;
    }
};

Fixture& Files()
{
    static Fixture fixture;
    return fixture;
}

void BareParse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        QvXMLFactoryFull factory;
        QvXMLObject* root = nullptr;
        if (QvFailed(QvXMLParser::ParseMemory(text.data(), static_cast<long>(text.size()), &factory, root, true, true)))
            state.SkipWithError("parse failed");
        // SkipWithError does not leave the loop body, so this runs after a failed parse too; root
        // starts as null, which delete accepts.
        delete root;
    }
}

void ReleaseLoadOurs(benchmark::State& state)
{
    // One database takes all the loads, so from the second iteration on the list is loaded into an
    // object already used.
    QvTndrReleaseDB db;
    for (auto _ : state)
        if (QvFailed(db.LoadXML(Files().releasePath.c_str())))
            state.SkipWithError("load failed");
}

void ReleaseLoadPeer(benchmark::State& state)
{
    BareParse(state, Files().releaseList);
}

void StringsParseOurs(benchmark::State& state)
{
    for (auto _ : state) {
        // A new manager for each iteration, so its construction and destruction are timed along
        // with the parse.
        QvStringManager strings("eng");
        static_cast<void>(strings.AddLanguageFile(Files().languagePath.c_str()));
        if (QvFailed(strings.Parse()))
            state.SkipWithError("parse failed");
    }
}

void StringsParsePeer(benchmark::State& state)
{
    BareParse(state, Files().languageFile);
}

std::vector<std::pair<u32, u32>> Keys()
{
    std::vector<std::pair<u32, u32>> keys;
    for (int g = 0; g < 20; ++g) {
        const std::string group = std::string("G") + (g < 10 ? "00" : "0") + std::to_string(g);
        for (int e = 0; e < 100; ++e)
            keys.emplace_back(QvParseStringId(group.c_str()), 1000 + e);
    }
    return keys;
}

void StringsLookupOurs(benchmark::State& state)
{
    QvStringManager strings("eng");
    static_cast<void>(strings.AddLanguageFile(Files().languagePath.c_str()));
    static_cast<void>(strings.Parse());
    const auto keys = Keys();
    // One iteration is a pass over all 2,000 keys, so the reported time is not that of a single
    // lookup.
    for (auto _ : state)
        for (const auto& [group, entry] : keys)
            benchmark::DoNotOptimize(strings.GetString(group, entry));
}

void StringsLookupPeer(benchmark::State& state)
{
    std::unordered_map<u64, std::string> table;
    const auto keys = Keys();
    // Group 1 and entry 1000 become 4294968296. The group is widened first, because shifting a
    // 32-bit value by 32 is undefined.
    for (const auto& [group, entry] : keys)
        table[(u64{group} << 32) | entry] = "Text of entry in group";
    // The result of find is used without a test because the table was filled from these same keys.
    for (auto _ : state)
        for (const auto& [group, entry] : keys)
            benchmark::DoNotOptimize(std::string(table.find((u64{group} << 32) | entry)->second));
}

}  // namespace

BENCHMARK(ReleaseLoadOurs)->Name("release_list_load:ours");
BENCHMARK(ReleaseLoadPeer)->Name("release_list_load:peer");
BENCHMARK(StringsParseOurs)->Name("strings_parse:ours");
BENCHMARK(StringsParsePeer)->Name("strings_parse:peer");
BENCHMARK(StringsLookupOurs)->Name("strings_lookup:ours");
BENCHMARK(StringsLookupPeer)->Name("strings_lookup:peer");

int main(int argc, char** argv)
{
    // The zone is pinned: with TZ unset glibc's mktime reads /etc/localtime
    // on every call, which would swamp the release dates' conversion.
    setenv("TZ", "UTC", 0);
    static_cast<void>(Files());  // the inputs are written before any timing
    return qvbench::QvBenchMain(argc, argv);
}
