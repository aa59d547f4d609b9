// Finding the file of a program to start: a program named as on a command
// line, looked up in PATH, and a program inside a folder that must not lead
// out of it (an application bundle's executable). Stateless; any thread, so
// long as no thread changes the environment meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvproc {

// True for a regular file, symbolic links followed, that this process may
// execute.
bool IsRegularExecutable(const std::string& path);

// A name holding '/' names the file itself. Any other name is looked up in
// the folders of PATH ("/usr/local/bin:/usr/bin:/bin" when unset), in order;
// entries that are not absolute paths are skipped, so a program is never
// taken from the current folder by accident. Nothing when no regular
// executable file is found.
std::optional<std::string> FindProgram(std::string_view name);

// The regular executable file at root/relative, as a path below root with its
// symbolic links resolved. relative is a path of one or more components, none
// empty, "." or ".."; every component is reached without a symbolic link, so
// the file cannot lie outside root. Nothing otherwise.
std::optional<std::string> ExecutableBelow(const std::string& root, std::string_view relative);

}  // namespace qvproc
