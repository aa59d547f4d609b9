// Reads one element of a scenario file for the loader and for the models that
// read their own settings: typed attributes with their defaults, its
// children, and the line of each for messages. Every attribute read is marked,
// so that the loader can refuse the ones nobody read. A value that cannot be
// taken throws SimScenarioFault, which the loader turns into its one message.
// Used on the loading thread only.
#pragma once

#include "SimValues.h"

#include "QvXMLObject.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// An element of a scenario tree: a full element that knows its line.
class SimScenarioElement : public QvXMLObjectFull {
public:
    SimScenarioElement(const char* name, u32 lineIn) : QvXMLObjectFull(name), line(lineIn) {}
    const u32 line;
};

// A fault in the scenario text at a line (0 when none fits).
class SimScenarioFault : public std::runtime_error {
public:
    SimScenarioFault(u32 lineIn, const std::string& message) : std::runtime_error(message), line(lineIn) {}
    const u32 line;
};

class SimElementReader {
public:
    // folder: where the element's relative file paths start (Path), the
    // scenario file's folder; empty: the working directory.
    explicit SimElementReader(SimScenarioElement& element, std::string folder = {});

    std::string Name() const;
    u32 Line() const { return element.line; }

    std::optional<std::string> Text(const char* key);
    std::string Text(const char* key, const std::string& fallback);
    std::string RequiredText(const char* key);
    // A file's path; a relative one starts at the reader's folder.
    std::optional<std::string> Path(const char* key);

    // Numbers from minimum to maximum, else "out of range".
    std::optional<u32> Number(const char* key, u32 minimum, u32 maximum);
    u32 Number(const char* key, u32 fallback, u32 minimum, u32 maximum);
    u32 RequiredNumber(const char* key, u32 minimum, u32 maximum);

    bool Bool(const char* key, bool fallback);
    std::optional<SimVersion> Version(const char* key);
    SimVersion RequiredVersion(const char* key);
    std::optional<std::vector<u8>> HexBytes(const char* key);
    // The element's character data as hexadecimal bytes.
    std::vector<u8> DataHexBytes();

    // The children named name, in file order, marked read.
    std::vector<SimScenarioElement*> Children(const char* name);
    // The one child named name, marked read; null without one; throws for two.
    SimScenarioElement* OptionalChild(const char* name);

    // Throw for the first attribute, or child element, that was not read.
    void RefuseUnreadAttributes() const;
    void RefuseUnreadChildren() const;
    [[noreturn]] void Fail(const std::string& message) const;
    [[noreturn]] void FailMissing(const char* key) const;

private:
    SimScenarioElement& element;
    const std::string folder;
    std::set<std::string> read;
    std::set<const SimScenarioElement*> readChildren;
};
