// One line of text per device of a scenario, for people and for checks:
// id, plugged at start, USB ids and location, how it is served, MIDI models
// with their identity, and the endpoints each names. Pure; any thread.
#pragma once

#include "SimScenario.h"

#include <string>

std::string SimDescribeDevice(const SimDeviceEntry& device);
