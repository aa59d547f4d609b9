// The files of a simulated device: reading the memory files it starts from,
// and writing its dump folder (the folder itself and whole files in it). Any
// thread; the caller owns the paths.
#pragma once

#include "QvTypes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SimModelContext;

// Reads at most limit bytes, so that no file (a device, a pipe) can hold the
// loading up; false with the reason.
[[nodiscard]] bool SimReadFileBytes(const std::string& path, size_t limit, std::vector<u8>& bytes, std::string& error);
// Makes the folder unless it exists.
[[nodiscard]] bool SimMakeDumpFolder(const std::string& folder, std::string& error);
// Writes the file anew with exactly these bytes.
[[nodiscard]] bool SimWriteDumpFile(const std::string& path, std::string_view bytes, std::string& error);
// Makes the folder and calls write to fill it; a failure goes to the world's
// log (when the model has a context) and to the trace, under the model's name.
void SimWriteModelDump(const std::string& folder, const char* model, SimModelContext* context,
                       const std::function<bool(std::string& error)>& write);
