// Access to the tone, bundle and MIDI mapping fixtures that the generator
// writes into the build tree before the suites that read them: each file and
// the content listing beside it (its line format is in the generator's
// --help). Used on the test's thread.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <string>
#include <vector>

// The file and its listing's lines, by fixture name ("full.qvt").
std::string ToneFixturePath(const std::string& name);
std::vector<u8> ToneFixture(const std::string& name);
std::vector<std::string> ToneFixtureListing(const std::string& name);

// The lines of a listing that begin with the record name ("slot", "@0/2 param").
std::vector<std::string> ListingRecords(const std::vector<std::string>& listing, const std::string& record);
// The value of key=value in a listing line: a quoted text unquoted (JSON
// escapes decoded to UTF-8), anything else as it stands; nothing when absent.
std::optional<std::string> ListingField(const std::string& line, const std::string& key);
// A number field (decimal or 0x hexadecimal); throws when absent.
u32 ListingNumber(const std::string& line, const std::string& key);

// One chunk or container head as the listing gives it.
struct QvListedChunk {
    size_t at;   // offset of the 8-byte head
    size_t end;  // offset after the data, as the size states
    std::string id;
    u32 size;
    std::string type;  // a container's type, empty for a chunk
};
std::vector<QvListedChunk> ListedChunks(const std::vector<std::string>& listing);
