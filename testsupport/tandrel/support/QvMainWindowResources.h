// The main window suites' bundle: the program's interface files, icons and
// pictures copied from the source tree into a test bundle's resources.
#pragma once

#include <string>

// Copies them into bundlePath's Contents/Resources/ and answers that folder
// (with its closing slash).
std::string QvCopyMainWindowResources(const std::string& bundlePath);
