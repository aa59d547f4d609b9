/*
 * Turns sysfs files and links into checked values. Text, Hex, Decimal and Bytes all read through
 * ReadBounded, which caps the size; Hex and Decimal then parse what Text has cleaned. Driver and
 * module names come from the last part of a symbolic link's target. Failures travel up as an empty
 * optional, so callers cannot tell a missing attribute from a malformed one. The only state is the
 * constant root, which Path uses; the other folder arguments are full paths.
 */
#include "QvSysfsReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// At most maxBytes bytes of the file; absent when it is longer, missing or unreadable.
std::optional<std::string> ReadBounded(const std::string& path, std::size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The extra byte reveals a longer file: with maxBytes 4096, reading 4097 bytes proves it too
    // long without reading on.
    std::string content(maxBytes + 1, '\0');
    std::size_t have = 0;
    while (have < content.size()) {
        const ssize_t got = ::read(fd, content.data() + have, content.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Pushes the count past maxBytes, so the check after close rejects the partial
            // content.
            if (got < 0)
                have = content.size();  // an unreadable attribute counts as absent
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (have > maxBytes)
        return std::nullopt;
    content.resize(have);
    return content;
}

// The whole text must be digits of the base: from_chars skips no spaces and takes no "0x", and for
// an unsigned value no minus sign. "3f2a" in base 16 gives 16170, while "12x" stops early and is
// refused; so is a number too big for 64 bits.
std::optional<std::uint64_t> Number(std::string_view text, int base, std::uint64_t max)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// The name becomes part of a path, so '/' and '.' are refused: "../x" cannot lead out of the
// module folder.
bool IsModuleName(std::string_view name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

QvSysfsReader::QvSysfsReader(std::string rootIn) : root(std::move(rootIn)) {}

std::string QvSysfsReader::Path(std::string_view relative) const
{
    return root + "/" + std::string(relative);
}

std::optional<std::string> QvSysfsReader::Text(const std::string& folder, std::string_view attribute) const
{
    // One byte over kMaxText leaves room for the newline: 1024 characters plus a newline pass,
    // while 1025 characters without one are read but refused by the size check below.
    std::optional<std::string> text = ReadBounded(folder + "/" + std::string(attribute), kMaxText + 1);
    if (!text)
        return std::nullopt;
    if (!text->empty() && text->back() == '\n')
        text->pop_back();
    if (text->size() > kMaxText || text->find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

std::optional<std::uint64_t> QvSysfsReader::Hex(const std::string& folder, std::string_view attribute,
                                                std::uint64_t max) const
{
    const std::optional<std::string> text = Text(folder, attribute);
    return text ? Number(*text, 16, max) : std::nullopt;
}

std::optional<std::uint64_t> QvSysfsReader::Decimal(const std::string& folder, std::string_view attribute,
                                                    std::uint64_t max) const
{
    const std::optional<std::string> text = Text(folder, attribute);
    return text ? Number(*text, 10, max) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> QvSysfsReader::Bytes(const std::string& folder, std::string_view attribute,
                                                              std::size_t maxBytes) const
{
    const std::optional<std::string> content = ReadBounded(folder + "/" + std::string(attribute), maxBytes);
    if (!content)
        return std::nullopt;
    // Taken as is, with no newline removed; an empty file gives an empty vector, not an absent
    // one.
    return std::vector<std::uint8_t>(content->begin(), content->end());
}

std::optional<std::string> QvSysfsReader::LinkName(const std::string& path) const
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut off and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target)
        return std::nullopt;
    const std::string_view link(target, static_cast<std::size_t>(length));
    // "../../bus/usb/drivers/usbhid" gives "usbhid". Without a slash, rfind returns npos, and npos
    // + 1 wraps to 0, which keeps the whole text.
    const std::string_view name = link.substr(link.rfind('/') + 1);
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> QvSysfsReader::BoundDriver(const std::string& folder) const
{
    return LinkName(folder + "/driver");
}

std::optional<std::string> QvSysfsReader::BoundModule(const std::string& folder) const
{
    // The fallback covers a driver whose folder has no "module" link.
    if (std::optional<std::string> module = LinkName(folder + "/driver/module"))
        return module;
    return BoundDriver(folder);
}

std::optional<std::string> QvSysfsReader::ModuleVersion(std::string_view module) const
{
    if (!IsModuleName(module))
        return std::nullopt;
    std::optional<std::string> version = Text(Path("module/" + std::string(module)), "version");
    // An empty version counts as absent, so a caller that gets a value has text to show.
    if (!version || version->empty())
        return std::nullopt;
    return version;
}
