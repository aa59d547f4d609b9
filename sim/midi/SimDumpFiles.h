// Writing a simulated device's dump folder: the folder itself and whole
// files in it. Any thread; the caller owns the paths.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class SimModelContext;

// Makes the folder unless it exists.
[[nodiscard]] bool SimMakeDumpFolder(const std::string& folder, std::string& error);
// Writes the file anew with exactly these bytes.
[[nodiscard]] bool SimWriteDumpFile(const std::string& path, std::string_view bytes, std::string& error);
// Makes the folder and calls write to fill it; a failure goes to the world's
// log (when the model has a context) and to the trace, under the model's name.
void SimWriteModelDump(const std::string& folder, const char* model, SimModelContext* context,
                       const std::function<bool(std::string& error)>& write);
