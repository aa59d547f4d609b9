// Starts a simulated device world for one test: writes the test's scenario
// text to a file in a private folder, or takes a scenario file as it stands
// (its relative paths starting at its own folder), points QUORVEL_SIM at it (and
// XDG_RUNTIME_DIR at a private folder), registers the simulation and starts
// the world as a program would; the destructor stops the world and restores
// the environment. Used on the test's main thread; one at a time.
#pragma once

#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "SimWorld.h"

#include <memory>
#include <string>
#include <string_view>

// A scenario file, taken as it stands.
struct QvSimScenarioFile {
    std::string path;
};

class QvSimTestWorld {
public:
    // Check Started(): a scenario that does not load starts nothing.
    explicit QvSimTestWorld(std::string_view scenarioText);
    explicit QvSimTestWorld(const QvSimScenarioFile& file);
    ~QvSimTestWorld();
    QvSimTestWorld(const QvSimTestWorld&) = delete;
    QvSimTestWorld& operator=(const QvSimTestWorld&) = delete;

    bool Started() const { return world != nullptr; }
    const std::string& Error() const { return error; }
    SimWorld& World() { return *world; }
    const std::string& ScenarioPath() const { return scenarioPath; }
    const QvTempFolder& Folder() const { return folder; }

private:
    void Start();

    QvTempFolder folder;
    QvScopedVariables variables;
    std::string scenarioPath;
    std::string error;
    std::shared_ptr<SimWorld> world;
};
