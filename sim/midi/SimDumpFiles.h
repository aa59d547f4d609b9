// Writing a simulated device's dump folder: the folder itself and whole
// files in it. Any thread; the caller owns the paths.
#pragma once

#include <string>
#include <string_view>

// Makes the folder unless it exists.
[[nodiscard]] bool SimMakeDumpFolder(const std::string& folder, std::string& error);
// Writes the file anew with exactly these bytes.
[[nodiscard]] bool SimWriteDumpFile(const std::string& path, std::string_view bytes, std::string& error);
