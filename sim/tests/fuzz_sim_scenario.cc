// The scenario loader on arbitrary text: it must answer a scenario or one
// message, never crash, hang or leak.
#include "SimScenarioLoader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SimScenario scenario;
    std::string error;
    const bool loaded = SimScenarioLoader::LoadText(std::string_view(reinterpret_cast<const char*>(data), size),
                                                    "fuzz.xml", scenario, error);
    if (loaded == !error.empty())
        __builtin_trap();
    return 0;
}
