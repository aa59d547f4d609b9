/*
 * Runs a Python script as a child process that plays a server, and reads back what it logged.
 * Start creates a fresh log folder, launches the script with --log and waits for the READY line
 * that carries its ports; after that Control exchanges single lines with the process. Records
 * reads the log file anew on each call and turns every complete line into a record through
 * JsonReader and RecordOf, and WaitForRecords polls it. The log survives Stop, so a test can still
 * examine it; the next Start or the destructor removes it.
 */
#include "QvStandInServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <sys/wait.h>
#include <thread>

namespace {

// What the stand-ins' log lines hold: objects of strings, integers, booleans
// and arrays. Object members are items that carry their name in `name`.
struct JsonValue {
    enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
    // Tells which field below holds the value; the others keep their defaults. An array or object
    // uses items.
    Kind kind = Kind::kNull;
    bool boolean = false;
    u64 number = 0;
    std::string text;
    std::string name;
    std::vector<JsonValue> items;
};

// A strict reader of one JSON text. Numbers must be non-negative integers;
// a \u escape below 0x100 gives that byte, a higher one its UTF-8 form.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text(text) {}

    // The text must be one value with nothing but white space around it: "1 2" fails, because
    // reading stops at the 2 and not at the end.
    std::optional<JsonValue> Document()
    {
        JsonValue value;
        if (!Value(value, 0))
            return std::nullopt;
        SkipSpace();
        if (at != text.size())
            return std::nullopt;
        return value;
    }

private:
    // Value, Members and Items call each other, so this bounds the recursion. The outermost value
    // has depth 0, so 17 nested arrays are read and an 18th is refused.
    static constexpr int kDepthLimit = 16;

    // The first character decides the kind. After a failure the position and out are left
    // half-way, so callers give up the whole document instead of trying something else.
    bool Value(JsonValue& out, int depth)
    {
        SkipSpace();
        if (at >= text.size() || depth > kDepthLimit)
            return false;
        const char next = text[at];
        if (next == '{')
            return Members(out, depth);
        if (next == '[')
            return Items(out, depth);
        if (next == '"') {
            out.kind = JsonValue::Kind::kString;
            return String(out.text);
        }
        if (next >= '0' && next <= '9') {
            out.kind = JsonValue::Kind::kNumber;
            return Number(out.number);
        }
        out.kind = JsonValue::Kind::kBoolean;
        out.boolean = next == 't';
        // Word moves on only when it matches, so the three words can be tried in turn. Anything
        // else, a minus sign included, matches none of them and fails.
        if (Word("true") || Word("false"))
            return true;
        out.kind = JsonValue::Kind::kNull;
        return Word("null");
    }

    // Entered with the position on the brace. Members keep their order, and a repeated name is
    // kept twice.
    bool Members(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::kObject;
        ++at;
        // The empty object is handled here, because after a comma the loop insists on another
        // member: {"a":1,} is refused.
        if (Take('}'))
            return true;
        do {
            JsonValue member;
            // String expects the quote at once and skips no space itself.
            SkipSpace();
            if (!String(member.name) || !Take(':') || !Value(member, depth + 1))
                return false;
            out.items.push_back(std::move(member));
        } while (Take(','));
        return Take('}');
    }

    bool Items(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::kArray;
        ++at;
        if (Take(']'))
            return true;
        do {
            JsonValue item;
            if (!Value(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
        } while (Take(','));
        return Take(']');
    }

    // Appends to out, so callers pass an empty string. Bytes from 0x20 up are copied as they are,
    // without a check that they form valid UTF-8.
    bool String(std::string& out)
    {
        if (at >= text.size() || text[at] != '"')
            return false;
        ++at;
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
            // negative and refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size())
                return false;
            const char escape = text[at++];
            switch (escape) {
            case '"': case '\\': case '/': out += escape; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!CodePoint(out))
                    return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // After "\u": four hex digits, or a surrogate pair written as two escapes.
    bool CodePoint(std::string& out)
    {
        u32 unit = 0;
        if (!Hex4(unit))
            return false;
        // The second half of a surrogate pair cannot come first.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            u32 low = 0;
            if (text.substr(at, 2) != "\\u")
                return false;
            at += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendCodePoint(out, unit);
        return true;
    }

    static void AppendCodePoint(std::string& out, u32 point)
    {
        if (point < 0x100) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            // For example 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    bool Hex4(u32& out)
    {
        // The position never passes the end of the text, so the subtraction cannot wrap.
        if (text.size() - at < 4)
            return false;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            // Builds on the value passed in, so both callers start from 0.
            out = out * 16 + u32(digit);
        }
        return true;
    }

    // Also builds on out, which is 0 in a fresh JsonValue.
    bool Number(u64& out)
    {
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            const u64 digit = u64(text[at] - '0');
            // Tests for overflow before multiplying. With out at 1844674407370955161 a digit 5
            // gives exactly UINT64_MAX and passes; for a digit 6 the limit drops to
            // 1844674407370955160 and the number is refused.
            if (out > (UINT64_MAX - digit) / 10)
                return false;
            out = out * 10 + digit;
            ++at;
        }
        // A single 0 is fine, 07 is not.
        const bool leadingZero = at - start > 1 && text[start] == '0';
        // Refuses 1.5 and 1e3 outright. Any other character after the digits is left for the
        // caller, which expects a comma, a bracket or the end.
        return !leadingZero && (at >= text.size() || (text[at] != '.' && text[at] != 'e' && text[at] != 'E'));
    }

    bool Word(std::string_view word)
    {
        if (text.substr(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    // Skips white space before it looks, so on false the position may have moved, but only over
    // white space.
    bool Take(char c)
    {
        SkipSpace();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    void SkipSpace()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    // Only a view: the caller's characters must outlive the reader. The values it returns hold
    // copies.
    std::string_view text;
    size_t at = 0;
};

// Expects an array of [name, value] string pairs and keeps their order and repeats. On false, out
// may be partly filled; RecordOf then drops the whole record.
bool ReadHeaders(const JsonValue& value, std::vector<std::pair<std::string, std::string>>& out)
{
    if (value.kind != JsonValue::Kind::kArray)
        return false;
    for (const JsonValue& pair : value.items) {
        if (pair.kind != JsonValue::Kind::kArray || pair.items.size() != 2 ||
            pair.items[0].kind != JsonValue::Kind::kString || pair.items[1].kind != JsonValue::Kind::kString)
            return false;
        out.emplace_back(pair.items[0].text, pair.items[1].text);
    }
    return true;
}

bool ReadAttributes(const JsonValue& value, std::vector<std::pair<std::string, std::string>>& out)
{
    if (value.kind != JsonValue::Kind::kArray)
        return false;
    for (const JsonValue& attribute : value.items) {
        if (attribute.kind != JsonValue::Kind::kObject)
            return false;
        // Optionals tell a missing member from an empty string: "data":"" is accepted, no data is
        // not. A member of another kind counts as missing.
        std::optional<std::string> tag;
        std::optional<std::string> data;
        for (const JsonValue& member : attribute.items) {
            if (member.kind == JsonValue::Kind::kString && member.name == "tag")
                tag = member.text;
            if (member.kind == JsonValue::Kind::kString && member.name == "data")
                data = member.text;
        }
        if (!tag || !data)
            return false;
        out.emplace_back(*tag, *data);
    }
    return true;
}

bool ReadHumps(const JsonValue& value, std::vector<QvStandInHump>& out)
{
    if (value.kind != JsonValue::Kind::kArray)
        return false;
    for (const JsonValue& item : value.items) {
        if (item.kind != JsonValue::Kind::kObject)
            return false;
        QvStandInHump hump;
        for (const JsonValue& member : item.items) {
            // A known member must have the right kind, while an unknown one is ignored.
            // ReadAttributes fills the hump as part of this test, so the test must run just once
            // per member.
            const bool fits = member.name == "system"       ? member.kind == JsonValue::Kind::kString
                              : member.name == "command"    ? member.kind == JsonValue::Kind::kString
                              : member.name == "result"     ? member.kind == JsonValue::Kind::kNumber
                              : member.name == "attributes" ? ReadAttributes(member, hump.attributes)
                                                            : true;
            if (!fits)
                return false;
            if (member.name == "system")
                hump.system = member.text;
            else if (member.name == "command")
                hump.command = member.text;
            else if (member.name == "result")
                hump.result = member.number;
        }
        out.push_back(std::move(hump));
    }
    return true;
}

bool ReadTexts(const JsonValue& value, std::vector<std::string>& out)
{
    if (value.kind != JsonValue::Kind::kArray)
        return false;
    for (const JsonValue& item : value.items) {
        if (item.kind != JsonValue::Kind::kString)
            return false;
        out.push_back(item.text);
    }
    return true;
}

// The "answer" member of a Tolvex record: only its humps are read.
bool ReadAnswer(const JsonValue& value, std::vector<QvStandInHump>& out)
{
    if (value.kind != JsonValue::Kind::kObject)
        return false;
    for (const JsonValue& member : value.items) {
        if (member.name == "humps" && !ReadHumps(member, out))
            return false;
    }
    return true;
}

// The record of one log line; nothing when the line is not a record object.
std::optional<QvStandInRecord> RecordOf(std::string_view line)
{
    const std::optional<JsonValue> document = JsonReader(line).Document();
    if (!document || document->kind != JsonValue::Kind::kObject)
        return std::nullopt;
    QvStandInRecord record;
    // Each row ties a member name to the field it fills, so another plain text or number needs
    // only a row. The pointers lead into the local record.
    const std::pair<const char*, std::string*> texts[] = {
        {"kind", &record.kind},       {"listener", &record.listener},
        {"address", &record.address}, {"request_line", &record.requestLine},
        {"body", &record.body},       {"target", &record.target},
        {"query", &record.query},
    };
    const std::pair<const char*, u64*> numbers[] = {
        {"body_length", &record.bodyLength}, {"bytes_up", &record.bytesUp}, {"bytes_down", &record.bytesDown},
        {"connection", &record.connection}};
    for (const JsonValue& member : document->items) {
        bool known = false;
        bool fits = true;
        for (const auto& [name, field] : texts) {
            if (member.name == name) {
                known = true;
                // The field is assigned even when the kind is wrong; that has no effect outside,
                // because the record is then given up below.
                fits = member.kind == JsonValue::Kind::kString;
                *field = member.text;
            }
        }
        for (const auto& [name, field] : numbers) {
            if (member.name == name) {
                known = true;
                fits = member.kind == JsonValue::Kind::kNumber;
                *field = member.number;
            }
        }
        if (!known && member.name == "headers")
            fits = ReadHeaders(member, record.headers);
        if (!known && member.name == "humps")
            fits = ReadHumps(member, record.humps);
        if (!known && member.name == "answer")
            fits = ReadAnswer(member, record.answerHumps);
        if (!known && member.name == "notes")
            fits = ReadTexts(member, record.notes);
        if (!known && member.name == "faults")
            fits = ReadTexts(member, record.faults);
        // A null group is treated like an absent one and leaves the field at its default.
        if (!known && member.name == "group" && member.kind != JsonValue::Kind::kNull) {
            fits = member.kind == JsonValue::Kind::kString;
            record.group = member.text;
        }
        // One known member of the wrong kind rejects the whole line, so a record never comes back
        // with a field silently dropped.
        if (!fits)
            return std::nullopt;
    }
    // The kind is the one member a record must have, and it must not be empty.
    if (record.kind.empty())
        return std::nullopt;
    return record;
}

// Reads "READY port=<p> tls_port=<q>": the value of one field, 0 when absent
// or out of range.
u16 ReadyField(const std::string& line, const std::string& field)
{
    // The leading space keeps "port" from matching inside "tls_port=".
    const std::string key = " " + field + "=";
    const size_t start = line.find(key);
    if (start == std::string::npos)
        return 0;
    const char* digits = line.c_str() + start + key.size();
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 10);
    // The number must run to a space or the end of the line, so "80x" gives 0.
    const bool wholeField = end != digits && (*end == '\0' || *end == ' ');
    // The range is tested before the cast, which would turn 70000 into 4464.
    return wholeField && value <= 65535 ? static_cast<u16>(value) : 0;
}

}  // namespace

std::optional<std::string> QvStandInRecord::Header(const std::string& name) const
{
    // Ignores letter case and returns the first match in logged order; later headers of the same
    // name are reached through headers.
    for (const auto& [field, value] : headers) {
        if (strcasecmp(field.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

QvStandInServer::~QvStandInServer()
{
    // The process ends first, so that it is no longer writing to the folder when that is removed.
    Stop();
    RemoveLogFolder();
}

bool QvStandInServer::Start(const std::string& script, const std::vector<std::string>& arguments, int readyMs)
{
    // A second Start during a run changes nothing: the ports and the log of the running process
    // stay.
    if (process.IsRunning())
        return false;
    RemoveLogFolder();
    port = 0;
    tlsPort = 0;
    stoppedCleanly = false;
    const char* temporary = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
    std::string pattern = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
                          "/qvstandin-XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in pattern, which is why pattern is read
    // again below.
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    logFolder = pattern;
    logPath = logFolder + "/log.jsonl";

    std::vector<std::string> argv{script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--log", logPath});
    if (!process.Start(QV_STANDIN_PYTHON, argv))
        return false;
    if (ReadReadyLine(readyMs))
        return true;
    // A script that started but did not report a port in time is not left running. Its log folder
    // stays until the next Start or the destructor.
    process.KillAndReap();
    return false;
}

bool QvStandInServer::ReadReadyLine(int readyMs)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyMs);
    for (;;) {
        // Worked out anew for each line, so a script that prints many other lines first cannot
        // stretch the limit. Less than a full millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const std::optional<std::string> line = process.ReadLine(int(left.count()));
        if (!line)
            return false;
        if (line->rfind("READY ", 0) == 0) {
            port = ReadyField(*line, "port");
            tlsPort = ReadyField(*line, "tls_port");
            // The plain port is required, while a missing tls_port just leaves tlsPort at 0.
            return port != 0;
        }
    }
}

u16 QvStandInServer::Port() const
{
    return port;
}

u16 QvStandInServer::TlsPort() const
{
    return tlsPort;
}

void QvStandInServer::Stop()
{
    // A repeated call returns here and keeps the stoppedCleanly of the first one.
    if (!process.IsRunning())
        return;
    const int status = process.TerminateAndReap(kStopBoundMs);
    // Clean means that the process exited by itself with status 0; death by a signal or a negative
    // status does not count.
    stoppedCleanly = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<QvStandInRecord> QvStandInServer::Records() const
{
    std::vector<QvStandInRecord> records;
    // Empty before the first Start and after RemoveLogFolder.
    if (logPath.empty())
        return records;
    std::ifstream in(logPath, std::ios::binary);
    if (!in)
        return records;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only whole lines: the stand-in may be writing the last one.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(text).substr(start, end - start);
        std::optional<QvStandInRecord> record = RecordOf(line);
        if (!record) {
            // A line that cannot be read still yields a record, with its raw text in body, so the
            // records match the log lines one to one and a bad line shows up in a test.
            record.emplace();
            record->kind = "unparsed";
            record->body = line;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<std::string> QvStandInServer::Control(const std::string& line, int realMs)
{
    // One time limit covers both directions: if writing takes 300 of 1000 ms, 700 remain for the
    // answer.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    if (!process.IsRunning() || !process.WriteLine(line, realMs))
        return std::nullopt;
    // Rounded up, so that 0.4 ms left still gives the read 1 ms and is not cut to nothing.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    // The answer is simply the next line read from the process; nothing ties it to the request.
    return left.count() > 0 ? process.ReadLine(int(left.count())) : std::nullopt;
}

bool QvStandInServer::WaitForRecords(size_t count, int realMs) const
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // Tested before the clock, so a count already reached gives true even with realMs at 0.
    // Unparsed lines count as well.
    while (Records().size() < count) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void QvStandInServer::RemoveLogFolder()
{
    // Makes repeated calls harmless and keeps an empty path away from remove_all.
    if (logFolder.empty())
        return;
    // With an error code remove_all reports a failure here instead of throwing, which matters
    // because the destructor comes this way.
    std::error_code ignored;
    std::filesystem::remove_all(logFolder, ignored);
    logFolder.clear();
    // From here on Records finds no path and returns nothing, even if the removal failed.
    logPath.clear();
}

std::string QvStandInScript(const std::string& name)
{
    // Only builds the path; whether such a script exists shows when Start runs it.
    return std::string(QV_SOURCE_DIR) + "/sim/server/" + name;
}
