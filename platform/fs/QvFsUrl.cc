/*
 * Checks the scheme and host of a URL, then copies the rest byte by byte, decoding escapes and
 * giving up on the first bad one.
 */
#include "fs/QvFsUrl.h"

#include "text/QvTextAscii.h"

namespace qvfs {

namespace {

constexpr std::string_view kScheme = "file://";
constexpr std::string_view kLocalHost = "localhost";

}  // namespace

std::optional<std::string> DecodeFileUrl(std::string_view url)
{
    // The scheme is compared by exact case, unlike the host.
    if (url.substr(0, kScheme.size()) != kScheme)
        return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !qvtext::EqualsNoCase(host, kLocalHost))
        return std::nullopt;
    rest.remove_prefix(slash);

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\0')
            return std::nullopt;
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // The count includes the '%' itself: "%4" at the end leaves 2 and is refused.
        if (rest.size() - i < 3)
            return std::nullopt;
        const int high = qvtext::HexDigitValue(rest[i + 1]);
        const int low = qvtext::HexDigitValue(rest[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

}  // namespace qvfs
