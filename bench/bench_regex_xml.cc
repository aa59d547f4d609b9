// The XML tree against a bare expat parse of the same release-list-like
// document, and the regular-expression search against a bare PCRE2 loop over
// the same URL-like text. Both inputs are generated from fixed seeds.
#include "QvBenchRatio.h"
#include "QvRegEx.h"
#include "QvXML.h"

// pcre2.h requires this macro before it is included. The value 8 maps the generic names, such as
// pcre2_match, to the functions that work on bytes, which is what std::string holds.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <expat.h>
#include <pcre2.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

// A lower bound, not an exact size: ReleaseList tests it only between whole softwaredef elements,
// so the document ends somewhat above it and stays well formed.
constexpr size_t kDocumentSize = 1000 * 1000;
constexpr size_t kSubjectSize = 1000 * 1000;

// --- XML ---------------------------------------------------------------------------------

std::string Word(std::mt19937& random, size_t shortest, size_t longest)
{
    // Both bounds are inclusive, so Word(random, 8, 20) can return 8 or 20 letters.
    std::uniform_int_distribution<size_t> length(shortest, longest);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string word(length(random), ' ');
    for (char& c : word)
        c = char(letter(random));
    return word;
}

// Only the words come from the generator; every other value is derived from the id. Id 7 gives
// action "saveas", app_quit "true", version 4.7, day 17, build b49, hardware ids ending in 17, 18
// and 19, and the systems "macOS Sierra" and "Mac OS X".
std::string Release(std::mt19937& random, u32 id)
{
    static const char* const kActions[] = {"autorun", "saveas", "link"};
    static const char* const kSystems[] = {"Mac OS X", "Mac OS Tiger", "Mac OS Leopard", "macOS Sierra"};
    std::string text = "      <release id=\"" + std::to_string(id) + "\" action=\"" + kActions[id % 3] +
                       "\" app_quit=\"" + (id % 2 != 0 ? "true" : "prompt") + "\">\n";
    text += "        <version>" + std::to_string(1 + id % 4) + "." + std::to_string(id % 100) + "</version>\n";
    // The day runs from 10 to 27, so it needs no zero padding and exists in April.
    text += "        <release_date>2009-04-" + std::to_string(10 + id % 18) + " 12:30:00</release_date>\n";
    text += "        <notes>";
    // The escaped ampersand makes both parsers decode an entity inside the text of each note line.
    for (int line = 0; line < 3; ++line)
        text += "- " + Word(random, 8, 20) + " " + Word(random, 4, 12) + " &amp; " + Word(random, 6, 16) + "\n";
    text += "        </notes>\n";
    text += "        <filename>" + Word(random, 6, 12) + ".bin</filename>\n";
    text += "        <build_string>b" + std::to_string(id * 7) + "</build_string>\n";
    text += "        <hardware_list>\n";
    // The suffix stays within 10 to 89, which keeps each midi_id the same length.
    for (u32 k = 0; k < 3; ++k)
        text += "          <hardware midi_id=\"0x000300" + std::to_string(10 + (id + k) % 80) + "\"/>\n";
    text += "        </hardware_list>\n        <os_list>\n";
    for (u32 k = 0; k < 2; ++k)
        text += std::string("          <os name=\"") + kSystems[(id + k) % 4] + "\"/>\n";
    return text + "        </os_list>\n      </release>\n";
}

const std::string& ReleaseList()
{
    static const std::string document = [] {
        static const char* const kTypes[] = {"app", "driver", "usb", "flash", "tool", "data"};
        std::mt19937 random(20090401);
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tandrel>\n  <softwaredef_list>\n";
        u32 id = 1;
        for (u32 software = 0; text.size() < kDocumentSize; ++software) {
            text += "  <softwaredef name=\"" + Word(random, 5, 15) + "\" type=\"" + kTypes[software % 6] + "\">\n";
            text += "    <release_list>\n";
            // The id runs on across softwaredef elements, so no two releases in the document share
            // one.
            for (u32 k = 0; k < 5; ++k)
                text += Release(random, id++);
            text += "    </release_list>\n  </softwaredef>\n";
        }
        return text + "  </softwaredef_list>\n</tandrel>\n";
    }();
    return document;
}

// The caller owns the returned tree and must delete it. The factory is gone by then, as it lives
// only for the parse. A failed parse aborts the run, so a broken input cannot yield a timing.
QvXMLObject* ParseTree(const std::string& document)
{
    QvXMLFactoryFull factory;
    QvXMLObject* root = nullptr;
    if (QvFailed(QvXMLParser::ParseMemory(document.data(), long(document.size()), &factory, root, /*keepData=*/true,
                                          /*keepAttributes=*/true)))
        std::abort();
    return root;
}

// Deletes a tree completely. glibc leaves part of the work of freeing (merging
// the freed blocks and sorting them into its bins) to the next large
// allocation, which would otherwise land in the next timed parse.
void DeleteTree(QvXMLObject* root)
{
    delete root;
    void* large = std::malloc(64 * 1024);
    // Keeps the compiler from dropping the otherwise unused malloc and free pair.
    benchmark::DoNotOptimize(large);
    std::free(large);
}

void XmlTreeOurs(benchmark::State& state)
{
    const std::string& document = ReleaseList();
    for (auto _ : state) {
        QvXMLObject* root = ParseTree(document);
        benchmark::DoNotOptimize(root);
        // Only the parse is timed here; deletion is measured by XmlTreeDelete.
        state.PauseTiming();
        DeleteTree(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(document.size()));
}

struct ExpatCounts {
    size_t elements = 0;
    size_t attributes = 0;
    size_t bytes = 0;
};

void CountStart(void* data, const char*, const char** attributes)
{
    auto* counts = static_cast<ExpatCounts*>(data);
    ++counts->elements;
    // Expat passes names and values alternately, ended by a null pointer, hence the step of two. A
    // release element with three attributes arrives as six strings and the null, and counts three.
    for (const char** attribute = attributes; *attribute != nullptr; attribute += 2)
        ++counts->attributes;
}

// Does nothing, but having it registered makes expat pay for a call at each end tag.
void CountEnd(void*, const char*) {}

// The data is not null-terminated, and expat may deliver one run of text in several calls, so the
// lengths are summed.
void CountData(void* data, const char*, int length)
{
    static_cast<ExpatCounts*>(data)->bytes += size_t(length);
}

void XmlTreePeer(benchmark::State& state)
{
    const std::string& document = ReleaseList();
    for (auto _ : state) {
        ExpatCounts counts;
        // An expat parser handles one document, so creating and freeing it belong to each timed
        // iteration.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, CountStart, CountEnd);
        XML_SetCharacterDataHandler(parser, CountData);
        // XML_TRUE marks this as the final piece, so an element left open would be reported as an
        // error.
        if (XML_Parse(parser, document.data(), int(document.size()), XML_TRUE) != XML_STATUS_OK)
            std::abort();
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(document.size()));
}

void XmlTreeDelete(benchmark::State& state)
{
    const std::string& document = ReleaseList();
    for (auto _ : state) {
        // The reverse of XmlTreeOurs: building the tree is left out, and the time covers the
        // deletion with its settling allocation.
        state.PauseTiming();
        QvXMLObject* root = ParseTree(document);
        state.ResumeTiming();
        DeleteTree(root);
    }
}

// --- Regular expressions ----------------------------------------------------------------------

constexpr const char* kEscapeSequence = "(%[a-zA-Z0-9]{2})";

// URL-like text: path and query words with a percent escape every few dozen bytes.
const std::string& UrlText()
{
    static const std::string text = [] {
        static const char kUrlChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/?=&";
        static const char kHex[] = "0123456789ABCDEF";
        std::mt19937 random(31090401);
        std::uniform_int_distribution<size_t> gap(20, 60);
        // sizeof counts the terminating null, so the last valid index is two less: 70 characters,
        // sizeof 71, highest index 69. The set has no percent sign, so each one in the text begins
        // a real escape.
        std::uniform_int_distribution<size_t> urlChar(0, sizeof kUrlChars - 2);
        std::uniform_int_distribution<size_t> hex(0, 15);
        std::string subject;
        // A pass adds 23 to 63 bytes and ends with a complete escape, so the last one is never cut
        // off.
        while (subject.size() < kSubjectSize) {
            for (size_t k = gap(random); k > 0; --k)
                subject += kUrlChars[urlChar(random)];
            subject += '%';
            subject += kHex[hex(random)];
            subject += kHex[hex(random)];
        }
        return subject;
    }();
    return text;
}

void RegExSearchOurs(benchmark::State& state)
{
    const QvStringEx subject(UrlText().c_str());
    QvRegEx regex(kEscapeSequence, /*multiLine=*/true, /*caseSensitive=*/false);
    QvStringEx match;
    for (auto _ : state) {
        u32 position = 0;
        size_t found = 0;
        // FindNext gets no subject: the search begun by FindFirst continues through regex and
        // position, so subject must stay alive and unchanged meanwhile.
        for (bool ok = regex.FindFirst(subject, position, match); ok; ok = regex.FindNext(position, match))
            ++found;
        benchmark::DoNotOptimize(found);
    }
}

// The same iteration on bare PCRE2: same options, one UTF check on the first
// match, an empty match retried anchored and non-empty, the whole match and
// the group copied into two reused strings.
void RegExSearchPeer(benchmark::State& state)
{
    const std::string& subject = UrlText();
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kEscapeSequence), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE, &error, &errorOffset, nullptr);
    pcre2_match_data* matchData = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::string whole;
    std::string group;
    for (auto _ : state) {
        size_t found = 0;
        PCRE2_SIZE start = 0;
        u32 options = 0;
        // Zero lets the first match of an iteration validate the subject as UTF-8. Later calls
        // skip this, since repeating it for each match would dominate the time.
        u32 check = 0;
        for (;;) {
            int answer = pcre2_match(code, bytes, subject.size(), start, options | check, matchData, nullptr);
            check = PCRE2_NO_UTF_CHECK;
            // No non-empty match begins where the last empty one ended, so step over one character
            // and search normally.
            if (answer == PCRE2_ERROR_NOMATCH && options != 0) {
                ++start;
                // Skips UTF-8 continuation bytes (binary 10xxxxxx), because a match must not start
                // inside a character. From the first byte of E2 82 AC, start moves on by three.
                while (start < subject.size() && (u8(subject[start]) & 0xC0) == 0x80)
                    ++start;
                answer = pcre2_match(code, bytes, subject.size(), start, check, matchData, nullptr);
            }
            // Negative answers cover both no match and errors; either ends the iteration.
            if (answer < 0)
                break;
            const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData);
            // The offsets come in start and end pairs, first the whole match, then the group. The
            // parentheses enclose the entire pattern, so both strings receive the same three
            // bytes.
            whole.assign(subject, offsets[0], offsets[1] - offsets[0]);
            group.assign(subject, offsets[2], offsets[3] - offsets[2]);
            ++found;
            start = offsets[1];
            options = 0;
            // This pattern consumes three characters, so the branch is not taken here. For a
            // pattern that can match nothing, it prevents finding the same empty match forever.
            if (offsets[0] == offsets[1]) {
                // Stopping here also keeps the retry above from moving start past the end of the
                // subject.
                if (start == subject.size())
                    break;
                options = PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART;
            }
        }
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(whole.data());
        benchmark::DoNotOptimize(group.data());
    }
    pcre2_match_data_free(matchData);
    pcre2_code_free(code);
}

}  // namespace

BENCHMARK(XmlTreeOurs)->Name("XmlTree1MB:ours");
BENCHMARK(XmlTreePeer)->Name("XmlTree1MB:peer");
// Has no counterpart on the expat side, which builds no tree, so its name carries no suffix.
BENCHMARK(XmlTreeDelete)->Name("XmlTreeDelete1MB");
BENCHMARK(RegExSearchOurs)->Name("RegExEscapes1MB:ours");
BENCHMARK(RegExSearchPeer)->Name("RegExEscapes1MB:peer");

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
