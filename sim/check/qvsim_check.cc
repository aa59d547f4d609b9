// qvsim_check FILE: loads a scenario file as a program in simulation mode
// would, prints one line per device and answers 0; for a file that does not
// load, its one error message and 2. Image files are not made or read.
#include "QvTrace.h"
#include "SimScenarioLoader.h"
#include "SimScenarioSummary.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // The loader's message is the one line for a file that does not load;
    // the parser's own trace lines would repeat it on standard output.
    QvSetConsoleTrace(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvsim_check SCENARIO-FILE\n");
        return 2;
    }
    SimScenario scenario;
    std::string error;
    if (!SimScenarioLoader::LoadFile(argv[1], scenario, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    for (const SimDeviceEntry& device : scenario.devices)
        std::printf("%s\n", SimDescribeDevice(device).c_str());
    return 0;
}
