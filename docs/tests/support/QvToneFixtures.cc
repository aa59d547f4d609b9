/*
 * Reads generated test files and the text listing kept for each one, and picks a listing apart
 * into values for a test to compare. The listing has the path of its file with ".content" added.
 * Its lines pass from ToneFixtureListing to ListingRecords, which filters them by record name, and
 * on to ListingField, which finds one key in a line; ListingNumber and ListedChunks build on that.
 * Nothing is cached, and a file that cannot be opened throws, so a test stops at the cause and not
 * on empty data.
 */
#include "support/QvToneFixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::vector<u8> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + path + " (the tone_files fixture step makes it)");
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size of the code point picks the branch; in the longer forms a trailing byte carries six
// bits. U+00E9 takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
void AppendUtf8(std::string& out, u32 code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A JSON string starting at the opening quote; pos ends after the closing one.
std::string Unquote(const std::string& line, size_t& pos)
{
    std::string out;
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] != '\\') {
            out += line[pos];
            continue;
        }
        const char escaped = line.at(++pos);
        switch (escaped) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            // pos is on the "u" here. Adding 4 leaves it on the last hex digit, and the loop's
            // ++pos then steps past it.
            u32 code = u32(std::stoul(line.substr(pos + 1, 4), nullptr, 16));
            pos += 4;
            // A high surrogate followed by another escape is joined with it: D83C and DFB8 give
            // 0x10000 + 0xF000 + 0x3B8 = 0x1F3B8. The 6 added to pos covers the second escape
            // whole.
            if (code >= 0xD800 && code < 0xDC00 && line.compare(pos + 1, 2, "\\u") == 0) {
                const u32 low = u32(std::stoul(line.substr(pos + 3, 4), nullptr, 16));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                pos += 6;
            }
            AppendUtf8(out, code);
            break;
        }
        default: out += escaped; break;
        }
    }
    ++pos;
    return out;
}

}  // namespace

std::string ToneFixturePath(const std::string& name) { return std::string(QV_TONE_FIXTURES) + "/" + name; }

std::vector<u8> ToneFixture(const std::string& name) { return ReadWholeFile(ToneFixturePath(name)); }

std::vector<std::string> ToneFixtureListing(const std::string& name)
{
    std::ifstream in(ToneFixturePath(name) + ".content");
    if (!in)
        throw std::runtime_error("missing listing of " + name + " (the tone_files fixture step makes it)");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ListingRecords(const std::vector<std::string>& listing, const std::string& record)
{
    std::vector<std::string> found;
    for (const std::string& line : listing) {
        // The space after the name is required, so "slot" does not also match a line that starts
        // with "slots".
        if (line.compare(0, record.size(), record) == 0 && line.size() > record.size() && line[record.size()] == ' ')
            found.push_back(line);
    }
    return found;
}

std::optional<std::string> ListingField(const std::string& line, const std::string& key)
{
    // Fields follow a space; quoted texts are skipped whole so a key inside a
    // text is never taken.
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t fieldStart = pos;
        const size_t equals = line.find('=', pos);
        const size_t space = line.find(' ', pos);
        if (equals == std::string::npos)
            return std::nullopt;
        // A word without a value, such as the record name, is stepped over: in "chunk at=12" the
        // space at 5 comes before the "=" at 8, so the search goes on from 6.
        if (space != std::string::npos && space < equals) {
            pos = space + 1;
            continue;
        }
        const std::string name = line.substr(fieldStart, equals - fieldStart);
        pos = equals + 1;
        std::string value;
        if (pos < line.size() && line[pos] == '"') {
            value = Unquote(line, pos);
        } else {
            const size_t stop = line.find(' ', pos);
            value = line.substr(pos, stop == std::string::npos ? std::string::npos : stop - pos);
            pos = stop == std::string::npos ? line.size() : stop;
        }
        if (name == key)
            return value;
        if (pos < line.size() && line[pos] == ' ')
            ++pos;
    }
    return std::nullopt;
}

u32 ListingNumber(const std::string& line, const std::string& key)
{
    const std::optional<std::string> value = ListingField(line, key);
    if (!value)
        throw std::runtime_error("no field " + key + " in: " + line);
    // Base 0 lets the prefix choose: "0x1F" is 31, but a leading zero alone means octal, so "010"
    // is 8.
    return u32(std::stoul(*value, nullptr, 0));
}

std::vector<QvListedChunk> ListedChunks(const std::vector<std::string>& listing)
{
    std::vector<QvListedChunk> chunks;
    for (const std::string& line : ListingRecords(listing, "chunk")) {
        chunks.push_back({ListingNumber(line, "at"), ListingNumber(line, "end"), *ListingField(line, "id"),
                          ListingNumber(line, "size"), ListingField(line, "type").value_or("")});
    }
    return chunks;
}
