// Reads the kernel's device attributes from sysfs below a root folder
// ("/sys", or a fake tree in tests): bounded texts, numbers, the driver bound
// to a device and kernel module versions. Every read that finds a missing,
// unreadable, overlong or malformed value answers nothing; none reads more
// than its bound. Owned by the backend; const calls from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QvSysfsReader {
public:
    // The longest text attribute taken; longer ones count as absent.
    static constexpr std::size_t kMaxText = 1024;

    explicit QvSysfsReader(std::string root);

    const std::string& Root() const { return root; }
    // root + "/" + relative.
    std::string Path(std::string_view relative) const;

    // A text attribute of a device folder, without its trailing newline; a
    // text holding a zero byte or longer than kMaxText counts as absent.
    std::optional<std::string> Text(const std::string& folder, std::string_view attribute) const;
    // A number attribute written in hexadecimal ("3f2a") or decimal, at most max.
    std::optional<std::uint64_t> Hex(const std::string& folder, std::string_view attribute, std::uint64_t max) const;
    std::optional<std::uint64_t> Decimal(const std::string& folder, std::string_view attribute,
                                         std::uint64_t max) const;
    // A binary attribute of at most maxBytes bytes (a report descriptor).
    std::optional<std::vector<std::uint8_t>> Bytes(const std::string& folder, std::string_view attribute,
                                                   std::size_t maxBytes) const;

    // The name of the driver bound to a device folder.
    std::optional<std::string> BoundDriver(const std::string& folder) const;
    // The kernel module of the driver bound to a device folder: the name its
    // driver's "module" link points at, else the driver's own name.
    std::optional<std::string> BoundModule(const std::string& folder) const;
    // The version text of a loaded kernel module (root/module/<name>/version);
    // absent for a name that is not a plain module name.
    std::optional<std::string> ModuleVersion(std::string_view module) const;

private:
    std::optional<std::string> LinkName(const std::string& path) const;

    const std::string root;
};
