/*
 * Turns the text of a reply script into arrivals, each a list of replies, and back into text.
 * Parse cuts the text at spaces, then each arrival at commas, and gives up the whole script at the
 * first reply that cannot be read. One table of names serves both directions: parsing looks an
 * answer up by name, Describe looks a name up by answer. A script that Parse or Single returns
 * holds at least one arrival.
 */
#include "SimPianettaScript.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

constexpr u32 kMaxDelayMs = 3600000;

struct AnswerName {
    const char* name;
    SimPianettaAnswer answer;
};

// Holds one entry for each enumerator; Describe uses the entry it finds without testing for the
// end, so a new answer needs a name here.
constexpr AnswerName kAnswerNames[] = {
    {"7F", SimPianettaAnswer::kAccept},         {"7E", SimPianettaAnswer::kReject},
    {"7C", SimPianettaAnswer::kWait},           {"7D", SimPianettaAnswer::kCancel},
    {"wrong", SimPianettaAnswer::kWrongNumber}, {"other", SimPianettaAnswer::kOther},
    {"none", SimPianettaAnswer::kNone},
};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    // getline gives no part after a final separator, so "7F," yields one part, while "7F,,7E"
    // yields an empty one in the middle, which ParseReply refuses.
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

std::optional<SimPianettaReply> ParseReply(const std::string& text)
{
    const size_t plus = text.find('+');
    const std::string name = text.substr(0, plus);
    const auto found = std::find_if(std::begin(kAnswerNames), std::end(kAnswerNames),
                                    [&](const AnswerName& each) { return name == each.name; });
    if (found == std::end(kAnswerNames))
        return std::nullopt;
    SimPianettaReply reply{found->answer, 0};
    if (plus != std::string::npos) {
        const char* first = text.data() + plus + 1;
        const char* last = text.data() + text.size();
        const auto [end, failure] = std::from_chars(first, last, reply.delayMs);
        // The digits must run to the end of the text: "7F+" and "7F+3s" are refused, and so is
        // "7F+3600001", one above the limit.
        if (first == last || failure != std::errc() || end != last || reply.delayMs > kMaxDelayMs)
            return std::nullopt;
    }
    return reply;
}

}  // namespace

std::optional<SimPianettaScript> SimPianettaScript::Parse(const std::string& text, std::string& error)
{
    SimPianettaScript script;
    for (const std::string& arrival : Split(text, ' ')) {
        // Two spaces in a row give an empty part, which does not count as an arrival.
        if (arrival.empty())
            continue;
        std::vector<SimPianettaReply> replies;
        for (const std::string& each : Split(arrival, ',')) {
            const std::optional<SimPianettaReply> reply = ParseReply(each);
            if (!reply) {
                error = "\"" + each + "\" is not 7F, 7E, 7C, 7D, wrong, other or none with an optional +ms";
                return std::nullopt;
            }
            replies.push_back(*reply);
        }
        script.arrivals.push_back(std::move(replies));
    }
    if (script.arrivals.empty()) {
        error = "the script is empty";
        return std::nullopt;
    }
    return script;
}

SimPianettaScript SimPianettaScript::Single(SimPianettaAnswer answer)
{
    SimPianettaScript script;
    script.arrivals.push_back({SimPianettaReply{answer, 0}});
    return script;
}

const std::vector<SimPianettaReply>& SimPianettaScript::Arrival(u32 n) const
{
    // With two arrivals, n = 5 selects index 1. The list must not be empty, or size() - 1 would
    // wrap.
    return arrivals[std::min<size_t>(n, arrivals.size() - 1)];
}

std::string SimPianettaScript::Describe() const
{
    std::string text;
    for (const auto& arrival : arrivals) {
        text += text.empty() ? "" : " ";
        for (size_t i = 0; i < arrival.size(); ++i) {
            const auto named = std::find_if(std::begin(kAnswerNames), std::end(kAnswerNames),
                                            [&](const AnswerName& each) { return each.answer == arrival[i].answer; });
            text += (i > 0 ? "," : "") + std::string(named->name);
            if (arrival[i].delayMs > 0)
                text += "+" + std::to_string(arrival[i].delayMs);
        }
    }
    return text;
}
