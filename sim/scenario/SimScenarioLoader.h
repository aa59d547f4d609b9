// Reads a scenario file into a SimScenario and checks all of it: every element
// and attribute known, numbers in range, device ids unique, models and fault
// kinds registered. The first fault ends the load with one message
// "FILE:LINE: message" and no scenario. Any thread; loads do not share state
// beyond the model and fault registries.
#pragma once

#include "SimScenario.h"

#include <string>
#include <string_view>

class SimScenarioLoader {
public:
    // False, with the message in error and scenario untouched, when the file
    // cannot be read or is not a valid scenario.
    [[nodiscard]] static bool LoadFile(const std::string& path, SimScenario& scenario, std::string& error);
    // As LoadFile for text that was read from path; relative image names
    // start at path's folder.
    [[nodiscard]] static bool LoadText(std::string_view text, const std::string& path, SimScenario& scenario,
                                       std::string& error);
};
