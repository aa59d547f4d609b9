/*
 * Walks an HID report descriptor item by item and totals the bits it declares for each report id,
 * input and output apart. Parser::Run decodes an item and hands it to Item; global items change
 * the current Globals, and an input or output main item adds reportSize * reportCount to the
 * current id's total. After a complete walk the longest total of each direction becomes a size in
 * bytes. A failure on the way drops the partial totals and gives the default sizes.
 */
#include "QvHidReportDescriptor.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kMainCollection = 0xA;
constexpr std::uint8_t kMainEndCollection = 0xC;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;
constexpr std::size_t kMaxPushDepth = 32;
constexpr std::uint64_t kMaxBits = std::uint64_t{QvHidReportSizes::kMaxSize} * 8;

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Bits declared per report id, for one direction.
using ReportBits = std::array<std::uint64_t, 256>;

// The longest report in bytes, or nullopt when there is none.
std::optional<std::uint32_t> LongestReport(const ReportBits& bits, bool numbered)
{
    // A total of 9 bits takes (9 + 7) / 8 = 2 bytes, or 3 with the id byte. The cast below loses
    // nothing: Add ends the parse above kMaxBits, so the result is at most 65537.
    const std::uint64_t longest = *std::max_element(bits.begin(), bits.end());
    if (longest == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>((longest + 7) / 8 + (numbered ? 1 : 0));
}

class Parser {
public:
    // False for a truncated or malformed descriptor, or an oversized report.
    bool Run(std::span<const std::uint8_t> bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::uint8_t prefix = bytes[at];
            if (prefix == kLongItemPrefix) {
                // bDataSize, bLongItemTag, then data: no long item is defined, so skip it.
                if (bytes.size() - at < 3 || bytes.size() - at - 3 < bytes[at + 1])
                    return false;
                at += 3 + bytes[at + 1];
                continue;
            }
            // The low two bits code the data size, where 3 means 4 bytes. Prefix 0x75 has one data
            // byte, type kGlobal and tag 0x7, the report size.
            const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (bytes.size() - at - 1 < size)
                return false;
            // Data bytes come lowest first; an item without data has the value 0.
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < size; ++i)
                value |= std::uint32_t{bytes[at + 1 + i]} << (8 * i);
            if (!Item(static_cast<ItemType>((prefix >> 2) & 3), prefix >> 4, value))
                return false;
            at += 1 + size;
        }
        return true;
    }

    const ReportBits& Input() const { return input; }
    const ReportBits& Output() const { return output; }
    bool Numbered() const { return numbered; }

private:
    bool Item(ItemType type, std::uint8_t tag, std::uint32_t value)
    {
        switch (type) {
        case kMain: return Main(tag);
        case kGlobal: return Global(tag, value);
        case kLocal: return true;
        case kReserved: return false;
        }
        return false;
    }

    // The data of a main item is not looked at, so constant padding counts towards its report like
    // any other field. Feature items fall to default and add to neither direction.
    bool Main(std::uint8_t tag)
    {
        switch (tag) {
        case kMainInput: return Add(input);
        case kMainOutput: return Add(output);
        case kMainCollection: ++depth; return true;
        case kMainEndCollection:
            if (depth == 0)
                return false;
            --depth;
            return true;
        default: return true;
        }
    }

    bool Global(std::uint8_t tag, std::uint32_t value)
    {
        switch (tag) {
        case kGlobalReportSize: globals.reportSize = value; return true;
        case kGlobalReportCount: globals.reportCount = value; return true;
        case kGlobalReportId:
            // Slot 0 of ReportBits collects the reports declared before any id, so 0 is no valid
            // id; the upper bound keeps Add's index inside the array.
            if (value == 0 || value > 255)
                return false;
            globals.reportId = value;
            numbered = true;
            return true;
        case kGlobalPush:
            if (stack.size() == kMaxPushDepth)
                return false;
            // Size, count and id are saved together. numbered lies outside Globals, so a pop does
            // not take it back.
            stack.push_back(globals);
            return true;
        case kGlobalPop:
            if (stack.empty())
                return false;
            globals = stack.back();
            stack.pop_back();
            return true;
        default: return true;
        }
    }

    bool Add(ReportBits& bits)
    {
        // Both factors are below 2^32, so the product and the sum stay in 64 bits.
        std::uint64_t& report = bits[globals.reportId];
        // Fields of one id add up: 3 fields of 8 bits and then 1 more give 32 bits. The old total
        // is at most kMaxBits, since an excess ends the parse.
        report += std::uint64_t{globals.reportSize} * globals.reportCount;
        return report <= kMaxBits;
    }

    Globals globals;
    std::vector<Globals> stack;
    std::size_t depth = 0;
    bool numbered = false;
    ReportBits input{};
    ReportBits output{};
};

}  // namespace

QvHidReportSizes QvHidParseReportSizes(std::span<const std::uint8_t> descriptor)
{
    Parser parser;
    if (!parser.Run(descriptor))
        return {};
    QvHidReportSizes sizes;
    sizes.numbered = parser.Numbered();
    const std::optional<std::uint32_t> input = LongestReport(parser.Input(), sizes.numbered);
    const std::optional<std::uint32_t> output = LongestReport(parser.Output(), sizes.numbered);
    // A total of exactly kMaxBits passes Add, but with the id byte it makes 65537 bytes and is
    // turned down here.
    if (input.value_or(0) > QvHidReportSizes::kMaxSize || output.value_or(0) > QvHidReportSizes::kMaxSize)
        return {};
    sizes.input = input.value_or(QvHidReportSizes::kDefaultSize);
    sizes.output = output.value_or(QvHidReportSizes::kDefaultSize);
    return sizes;
}
