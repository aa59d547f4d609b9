// The answers a simulated Pianetta keyboard gives to the arrivals of one
// message (its Begin, or one piece of an update), read from a scenario
// attribute. Arrivals are separated by spaces and the answers to one arrival
// by commas; each answer is 7F (accepted), 7E (rejected), 7C (wait),
// 7D (cancelled), wrong (accepted with another piece's number), other (a
// maker message of no meaning here) or none, with "+ms" for a delay after
// the arrival. "7E 7E 7F": rejected twice, accepted the third time;
// "7C,7F+3000": wait, then accepted three seconds later. Value type.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <string>
#include <vector>

enum class SimPianettaAnswer : u8 { kNone, kAccept, kReject, kWait, kCancel, kWrongNumber, kOther };

struct SimPianettaReply {
    SimPianettaAnswer answer = SimPianettaAnswer::kNone;
    u32 delayMs = 0;
};

class SimPianettaScript {
public:
    // Nothing, with the reason in error, when the text is not a script.
    static std::optional<SimPianettaScript> Parse(const std::string& text, std::string& error);
    // One arrival answered by one reply, without delay.
    static SimPianettaScript Single(SimPianettaAnswer answer);

    // The answers to arrival number n (from 0); an arrival beyond the script
    // gets its last arrival's answers.
    const std::vector<SimPianettaReply>& Arrival(u32 n) const;
    std::string Describe() const;

private:
    std::vector<std::vector<SimPianettaReply>> arrivals;
};
