/*
 * Both constructors settle scenarioPath and leave the rest to Start, which sets the environment
 * before it registers the simulation and starts the world.
 */
#include "QvSimTestWorld.h"

#include "QvSim.h"

#include <sys/stat.h>

QvSimTestWorld::QvSimTestWorld(std::string_view scenarioText) : scenarioPath(folder / "scenario.xml")
{
    if (!QvWriteTestFile(scenarioPath, scenarioText)) {
        error = scenarioPath + ": cannot be written";
        return;
    }
    Start();
}

QvSimTestWorld::QvSimTestWorld(const QvSimScenarioFile& file) : scenarioPath(file.path)
{
    Start();
}

void QvSimTestWorld::Start()
{
    const std::string runtime = folder / "runtime";
    ::mkdir(runtime.c_str(), 0700);
    variables.Set("XDG_RUNTIME_DIR", runtime.c_str());
    variables.Set(kSimScenarioVariable, scenarioPath.c_str());
    QvSim::Register();
    if (SimWorld::Start(error))
        world = SimWorld::Current();
}

QvSimTestWorld::~QvSimTestWorld()
{
    // Dropped first, so this reference does not keep the world alive through Stop.
    world.reset();
    SimWorld::Stop();
}
