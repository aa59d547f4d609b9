// The flash images the fixture step writes into the build tree for the engine
// suites (MakeEngineFlashFixtures.cmake), each beside its known payload.
#pragma once

#include "QvTypes.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The image's path, by fixture name ("device_150001").
inline std::string EngineFlashFixturePath(const std::string& name)
{
    return std::string(QV_HW_FLASH_FIXTURES) + "/" + name + ".img";
}

// The payload the image carries; empty when the file is missing.
inline std::vector<u8> EngineFlashFixturePayload(const std::string& name)
{
    std::ifstream file(EngineFlashFixturePath(name) + ".payload", std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
