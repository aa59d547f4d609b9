// The device models and fault kinds a scenario may name, registered by name.
// Both registries start with the kinds this library implements (models
// "identity", "identity-boot", "lyrant-guitar", "loopback", "amp-with-guitar",
// "sysex-echo", "bridge", "flash-family", "pianetta", "osmar-amp" and
// "zr-flash" for MIDI, "echo", "wl-r63" and "arclink-r19" for HID;
// faults "silent", "sysex-never-completes", "sysex-complete-ms", "realtime",
// the USB bus's in SimFaultSwitches.h and the MIDI devices' in
// SimMidiFlashDevice.h, SimPianettaDevice.h, SimOsmarAmp.h and SimZRDevice.h);
// later models add theirs with Register before a scenario is loaded. Any
// thread.
#pragma once

#include "SimFaultSwitches.h"
#include "SimHidModel.h"
#include "SimModel.h"
#include "SimScenario.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SimElementReader;

enum class SimModelPath { kMidi, kHid };

struct SimModelKind {
    SimModelPath path = SimModelPath::kMidi;
    // Reads the model's own attributes and child elements of its element and
    // checks the common settings it needs, failing through the reader. May be
    // empty for a model without settings of its own.
    std::function<std::shared_ptr<const SimModelOptions>(SimElementReader& element, const SimMidiEntry& common)>
        readOptions;
    // Makes the model of one device; empty for a model only loaded and
    // checked so far.
    std::function<std::unique_ptr<SimModel>(const SimMidiEntry& settings, SimFaultSwitches& faults)> create;
    // Makes the model of one HID unit (path kHid).
    std::function<std::unique_ptr<SimHidModel>(const SimHidEntry& settings, SimFaultSwitches& faults)> createHid =
        {};
    // Reads the model's own attributes of its <hid> element (path kHid); may be empty.
    std::function<std::shared_ptr<const SimModelOptions>(SimElementReader& element)> readHidOptions = {};
};

class SimModelRegistry {
public:
    // A later registration of a name replaces the earlier.
    static void Register(const std::string& name, SimModelKind kind);
    static std::optional<SimModelKind> Find(std::string_view name);
};

struct SimFaultKind {
    // A fault without a value refuses one in the scenario.
    bool takesValue = false;
    // The value when the scenario gives none, and the least it may give.
    u32 defaultValue = 0;
    u32 minimum = 0;
    // A word the scenario may give as the value, and the number it stands for.
    std::string word = {};
    u32 wordValue = 0;
    // The most the scenario may give.
    u32 maximum = 0xFFFFFFFF;
};

class SimFaultRegistry {
public:
    static void Register(const std::string& name, SimFaultKind kind);
    static std::optional<SimFaultKind> Find(std::string_view name);
};
