// Text from outside (server messages; device, port and user names) handed to
// GTK: invalid UTF-8 sequences become U+FFFD, valid text passes unchanged.
// Callers set the result as plain text, never as markup or a format string.
#pragma once

#include <string>

std::string QvUtf8ForGtk(const char* text);
