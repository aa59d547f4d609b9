/*
 * Starts other programs to open web addresses, files and application bundles, and reads facts
 * about the kernel, the clock and bundles. OpenWebAddress and OpenLocalFile check their argument,
 * pass it to RunOpener and turn the outcome into a result code; an opener still running after the
 * grace counts as success. LaunchApplication instead starts a program directly, resolving a bundle
 * folder to its executable first, and LaunchTandrel builds its path from GetApplicationsFolder.
 * The bundle queries answer with an empty string, 0 or a default when the wanted entry is absent
 * or unusable.
 */
#include "QvSystemUtils.h"

#include "QvBundle.h"
#include "QvClock.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "process/QvProcFind.h"
#include "process/QvProcSpawn.h"
#include "system/QvSysInfo.h"
#include "text/QvTextAscii.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#ifndef QV_INSTALL_PREFIX
#error "QV_INSTALL_PREFIX must name the installation prefix"
#endif

namespace {

constexpr u32 kOpenerGraceMs = 2000;
constexpr const char* kOpenerVariable = "QUORVEL_URL_OPENER";
constexpr const char* kDefaultOpener = "xdg-open";
constexpr const char* kApplicationsVariable = "QUORVEL_APPLICATIONS_DIR";
constexpr const char* kInstalledApplications = QV_INSTALL_PREFIX "/lib/quorvel";
constexpr const char* kTandrelBundle = "Quorvel Tandrel.app";
const std::string kBundleExecutableFolder = "Contents/MacOS/";
constexpr u32 kMaxModulePathBytes = 1023;
constexpr u32 kMaxVersionTextBytes = 255;
constexpr u32 kDefaultSignature = QvFourCC("QUOR");

std::string_view View(const QvStringEx& text)
{
    // The view borrows the string's buffer, so it must not outlive text or be used after text
    // changes.
    return {text, text.LengthBytes()};
}

// http or https in any letter case, "://", an authority with a non-empty
// host, and no space, control byte or DEL anywhere. Such a text cannot begin
// with "-", so the opener never takes it for an option.
bool IsWebAddress(std::string_view url)
{
    for (const char c : url) {
        // Without the cast a signed char would make UTF-8 bytes negative and so refuse them as
        // control bytes.
        if (u8(c) <= 0x20 || u8(c) == 0x7F)
            return false;
    }
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return false;
    const std::string_view scheme = url.substr(0, schemeEnd);
    if (!qvtext::EqualsNoCase(scheme, "http") && !qvtext::EqualsNoCase(scheme, "https"))
        return false;
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        // A bracketed IPv6 host needs something between the brackets: "[::1]" has close at 4 and
        // passes, "[]" has it at 1 and fails.
        const size_t close = host.find(']');
        return close != std::string_view::npos && close > 1;
    }
    return !host.empty() && host.front() != ':';
}

// Hands target to the opener as its one argument and waits for it at most
// the grace.
std::string OpenerName()
{
    const char* named = std::getenv(kOpenerVariable);
    return named != nullptr && named[0] != '\0' ? named : kDefaultOpener;
}

qvproc::WatchOutcome RunOpener(const QvStringEx& target)
{
    const std::string opener = OpenerName();
    const std::optional<std::string> program = qvproc::FindProgram(opener);
    if (!program) {
        _Trace((QvStringEx("Nothing can be opened: the opener \"") + opener.c_str() +
                "\" was not found (install xdg-utils, or name another program in QUORVEL_URL_OPENER).\n"),
               2);
        return qvproc::WatchOutcome::kNotStarted;
    }
    const qvproc::WatchOutcome outcome =
        qvproc::StartDetachedAndWatch(*program, {opener, std::string(View(target))}, QvClock::After(kOpenerGraceMs));
    // kRunning is no failure: an opener may stay alive past the 2000 ms together with the program
    // it started.
    if (outcome != qvproc::WatchOutcome::kExitedZero && outcome != qvproc::WatchOutcome::kRunning)
        _Trace((QvStringEx("The opener \"") + opener.c_str() + "\" could not open what it was given.\n"), 2);
    return outcome;
}

// Looks the opener up again after a kNotStarted outcome, which lets the callers tell a missing
// opener from one that was found but did not start.
bool OpenerFound()
{
    return qvproc::FindProgram(OpenerName()).has_value();
}

bool Accepted(qvproc::WatchOutcome outcome)
{
    return outcome == qvproc::WatchOutcome::kExitedZero || outcome == qvproc::WatchOutcome::kRunning;
}

// The bundle's executable: a plain file name below Contents/MacOS.
std::optional<std::string> BundleExecutable(const QvStringEx& folder)
{
    const std::unique_ptr<QvBundle> bundle = QvBundle::Open(folder);
    if (!bundle || !bundle->GetInfo().IsValid())
        return std::nullopt;
    const std::string* name = bundle->GetInfo().FindString("CFBundleExecutable");
    // The name comes from the bundle's own data, and a slash or ".." could lead out of
    // Contents/MacOS. The test is broad, so a name such as "a..b" is refused as well.
    if (name == nullptr || name->empty() || name->find('/') != std::string::npos ||
        name->find("..") != std::string::npos)
        return std::nullopt;
    return qvproc::ExecutableBelow(bundle->GetPath(), kBundleExecutableFolder + *name);
}

}  // namespace

int QvSystemUtils::GetOSVersion(int* major, int* minor, int* bugFix)
{
    // An unreadable kernel version leaves the default numbers; the return value is the same
    // constant in either case.
    const qvsys::ReleaseNumbers numbers = [] {
        const std::optional<qvsys::KernelVersion> kernel = qvsys::ReadKernelVersion();
        return kernel ? kernel->numbers : qvsys::ReleaseNumbers{};
    }();
    if (major != nullptr)
        *major = numbers.major;
    if (minor != nullptr)
        *minor = numbers.minor;
    if (bugFix != nullptr)
        *bugFix = numbers.patch;
    return kOSVersionCode;
}

QvStringEx QvSystemUtils::GetOSDescription()
{
    const std::optional<qvsys::KernelVersion> kernel = qvsys::ReadKernelVersion();
    if (!kernel)
        return "Linux";
    QvStringEx description("Linux ");
    description << kernel->release.c_str() << ' ' << kernel->machine.c_str();
    return description;
}

bool QvSystemUtils::OpenExternalHTML(const QvStringEx& url, bool)
{
    return QvSucceeded(OpenWebAddress(url));
}

QvResult QvSystemUtils::OpenWebAddress(const QvStringEx& url)
{
    if (!IsWebAddress(View(url)))
        return kQvErrFailure;
    const qvproc::WatchOutcome outcome = RunOpener(url);
    if (Accepted(outcome))
        return kQvOK;
    return outcome == qvproc::WatchOutcome::kNotStarted && !OpenerFound() ? kQvErrOpenerMissing : kQvErrOpenRefused;
}

QvResult QvSystemUtils::OpenLocalFile(const QvStringEx& path)
{
    // An absolute path cannot begin with "-", so the opener cannot read it as an option; an empty
    // path fails here too.
    if (View(path).substr(0, 1) != "/")
        return kQvErrFailure;
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone is reported as missing. ENOTDIR
    // means that a parent in the path is not a folder, which also counts as missing.
    if (::stat(path, &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kQvErrOpenMissing : kQvErrOpenRefused;
    const qvproc::WatchOutcome outcome = RunOpener(path);
    if (Accepted(outcome))
        return kQvOK;
    return outcome == qvproc::WatchOutcome::kNotStarted && !OpenerFound() ? kQvErrOpenerMissing : kQvErrOpenRefused;
}

bool QvSystemUtils::LaunchApplication(const QvStringEx& path, const std::vector<std::string>& arguments)
{
    struct stat info {};
    if (path.IsEmpty() || ::stat(path, &info) != 0)
        return false;
    std::optional<std::string> program;
    if (S_ISDIR(info.st_mode))
        program = BundleExecutable(path);
    else if (qvproc::IsRegularExecutable(std::string(View(path))))
        program = std::string(View(path));
    if (!program)
        return false;
    // By convention the first entry of an argument list is the program itself, so the caller's
    // arguments start at the second.
    std::vector<std::string> command{*program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return qvproc::StartDetached(*program, command) == 0;
}

QvStringEx QvSystemUtils::GetApplicationsFolder()
{
    // The environment comes first, then the folder that holds the running bundle, then the
    // installation prefix.
    const char* named = std::getenv(kApplicationsVariable);
    if (named != nullptr && named[0] != '\0')
        return named;
    if (const QvBundle* main = QvBundle::Main()) {
        const std::string& path = main->GetPath();
        // "/opt/apps/Main.app" gives "/opt/apps", so applications are looked for beside the
        // running one.
        return QvStringEx(path.substr(0, path.rfind('/')).c_str());  // a bundle path is absolute
    }
    return kInstalledApplications;
}

bool QvSystemUtils::LaunchTandrel(u32, const char*, u32)
{
    return LaunchTandrel(std::vector<std::string>());
}

bool QvSystemUtils::LaunchTandrel(const std::vector<std::string>& arguments)
{
    QvStringEx bundle = GetApplicationsFolder();
    bundle << '/' << kTandrelBundle;
    return LaunchApplication(bundle, arguments);
}

QvStringEx QvSystemUtils::GetModulePath(const QvBundle* bundle)
{
    if (bundle == nullptr)
        bundle = QvBundle::Main();
    // A path above 1023 bytes gives an empty string instead of a shortened path that would name
    // something else.
    if (bundle == nullptr || bundle->GetPath().size() > kMaxModulePathBytes)
        return {};
    return bundle->GetPath().c_str();
}

QvStringEx QvSystemUtils::GetModuleInfoString(const QvBundle* bundle, int kind)
{
    // kind is the index into this table, so the order of the keys is part of what callers rely on:
    // 0 reads CFBundleName, 3 reads CFBundleIdentifier.
    static constexpr const char* kKeys[] = {"CFBundleName", "QvAppCopyright", "QvAppCompany", "CFBundleIdentifier"};
    if (bundle == nullptr || kind < 0 || kind >= int(std::size(kKeys)))
        return {};
    const std::string* text = bundle->GetInfo().FindString(kKeys[kind]);
    return text != nullptr ? QvStringEx(text->c_str()) : QvStringEx();
}

u32 QvSystemUtils::GetModuleInfoInt(const QvBundle* bundle, int kind)
{
    if (bundle == nullptr)
        return 0;
    if (kind == 0) {
        const QvBundleInfo::Value* id = bundle->GetInfo().Find("QvAppID");
        // The stored number is checked against the u32 range before the cast, which would
        // otherwise wrap: 4294967296 would become 0. A caller cannot tell a stored 0 from an
        // absent or unusable entry.
        const bool usable = id != nullptr && id->kind == QvBundleInfo::Kind::kInteger && id->number >= 0 &&
                            id->number <= i64(0xFFFFFFFF);
        return usable ? u32(id->number) : 0;
    }
    if (kind == 1) {
        const std::string* signature = bundle->GetInfo().FindString("CFBundleSignature");
        // Only four printable ASCII bytes make a signature; a shorter text would also leave too
        // few bytes for the conversion below.
        if (signature == nullptr || signature->size() != 4)
            return kDefaultSignature;
        for (const char c : *signature) {
            if (u8(c) < 0x20 || u8(c) > 0x7E)
                return kDefaultSignature;
        }
        return QvFourCCFromBytes(reinterpret_cast<const u8*>(signature->data()));
    }
    return 0;
}

u32 QvSystemUtils::GetModuleVersion(const QvBundle* bundle)
{
    if (bundle == nullptr)
        return 0;
    const std::string* text = bundle->GetInfo().FindString("CFBundleShortVersionString");
    if (text == nullptr || text->size() > kMaxVersionTextBytes)
        return 0;
    for (const char c : *text) {
        if (u8(c) >= 0x80)
            return 0;
    }
    QvVersion version;
    version.SetVersionNum(text->c_str());
    return version.GetVersion();
}

bool QvSystemUtils::OpenAudioMIDIPreferencePane()
{
    return false;
}

bool QvSystemUtils::OpenSystemPreferencePane(int)
{
    return false;
}

bool QvSystemUtils::RegisterFileExtension(const QvStringEx&)
{
    return false;
}

bool QvSystemUtils::IsFileExtensionRegistered(const QvStringEx&)
{
    return false;
}

bool QvSystemUtils::RemoveFileExtension(const QvStringEx&)
{
    return false;
}

u64 QvSystemUtils::GetTickMs()
{
    // steady_clock never runs backwards, but its starting point is unspecified, so only the
    // difference between two ticks carries meaning.
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return u64(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

bool QvSystemUtils::Is64BitProcess()
{
    return true;
}

bool QvSystemUtils::Is64BitOS()
{
    return true;
}
