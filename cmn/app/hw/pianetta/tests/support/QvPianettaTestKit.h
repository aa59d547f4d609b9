// The Pianetta suites' shared pieces: the simulated keyboard's scenario, a
// seeded image, and the commands of the messages the keyboard received, read
// from the world's host log. Test main thread.
#pragma once

#include "QvMidiEngineWorld.h"

#include <sstream>
#include <string>
#include <vector>

inline constexpr u32 kKeyboard = 0x170006;
inline constexpr u32 kImageSize = 300;  // three pieces: 112, 112 and 76 bytes
inline constexpr u32 kPieces = 3;
// Long enough that the keyboard's replies come inside the 50 ms window on a
// loaded machine; the 10 s waits last 5 s.
inline constexpr double kTimeScale = 0.5;

inline std::string Scenario(const std::string& settings, const std::string& faults)
{
    return "<quorvel-sim>\n<device id=\"keys\">\n<midi model=\"pianetta\" device-id=\"0x170006\" version=\"1.00\" " +
           settings + ">\n<platform-port device=\"Keys\" source=\"Keys Out\" destination=\"Keys In\"/>\n</midi>\n" +
           faults + "</device>\n</quorvel-sim>\n";
}

inline QvEngineBytes Image(u32 size)
{
    QvEngineBytes bytes(size);
    for (u32 i = 0; i < size; ++i)
        bytes[i] = u8(i * 37 + 11);
    return bytes;
}

// The command of each message the keyboard received, in order: "B"egin,
// "P"iece number, "E"nd, "A"bort.
inline std::vector<std::string> Commands(const std::vector<std::string>& lines)
{
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        std::istringstream tokens(line);
        std::vector<std::string> bytes;
        for (std::string token; tokens >> token;)
            bytes.push_back(token);
        if (bytes.size() < 8)
            continue;
        if (bytes[6] == "01")
            commands.push_back("B");
        else if (bytes[6] == "02")
            commands.push_back("P" + std::to_string(std::stoi(bytes[7], nullptr, 16)));
        else if (bytes[6] == "7B")
            commands.push_back("E");
        else if (bytes[6] == "7D")
            commands.push_back("A");
    }
    return commands;
}
