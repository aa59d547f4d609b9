// Turns a "file:" URL into the local path it names. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvfs {

// "file://" or "file://localhost" (any letter case for the host), then an
// absolute path whose %XX escapes are decoded; the rest of the text is the
// path, bytes as they are. Nothing for any other host, a text that is not
// such a URL, a '%' without two hexadecimal digits, or a NUL, raw or
// escaped.
std::optional<std::string> DecodeFileUrl(std::string_view url);

}  // namespace qvfs
