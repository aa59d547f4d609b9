/*
 * Starts the installer held in a disk image. The image path is checked, an external tool attaches
 * the image, the mount folder is read from the tool's output, and the folder's entries are sorted
 * into candidates, of which the best is launched. Each step needs the result of the one before,
 * and the first failure ends the run with false.
 */
#include "QvTndrInstaller.h"

#include "QvClock.h"
#include "QvFileSystem.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "process/QvProcRun.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace QvTndrInstaller {

namespace {

constexpr std::size_t kMaxToolOutput = 64 * 1024;
constexpr std::size_t kMaxLine = 1023;
constexpr std::size_t kMaxPath = 1024;

bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    // The text must be longer than the suffix, so an entry named just ".pkg" does not count.
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ToolPath()
{
    const char* named = std::getenv("QUORVEL_DISKIMAGE_TOOL");
    // A variable that is set but empty is treated as unset.
    if (named != nullptr && *named != '\0')
        return named;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read the result is empty, which the caller takes as having no tool.
    return error ? std::string() : (self.parent_path() / "qvdiskimage").string();
}

// For example, "/dev/disk2s1", a tab, "Apple_HFS", a tab and "/Volumes/Demo" give "/Volumes/Demo".
std::string MountPointOf(const std::string& output)
{
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        // Steps over the newline; after a last line without one, start passes the size and the
        // loop ends.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t hfs = line.find("Apple_HFS");
        if (line.find("/dev") == std::string::npos || hfs == std::string::npos)
            continue;
        if (line.size() > kMaxLine)
            line.resize(kMaxLine);
        _Trace(QvStringEx("Found Apple_HFS mount: ") + line.c_str() + "\n", 1);
        // The search starts at "Apple_HFS" because the slash of "/dev" comes earlier in such a
        // line. The first matching line decides, even when it holds no folder.
        const std::size_t slash = line.find('/', hfs);
        return slash == std::string::npos ? std::string() : line.substr(slash);
    }
    return std::string();
}

const std::string& Candidates::Best() const
{
    for (const std::string* found : {&mpkg, &pkg, &app}) {
        if (!found->empty())
            return *found;
    }
    // May be empty too, which tells the caller that nothing was found.
    return plainPkg;
}

bool PkgFileEnumCallback(const QvStringEx& path, const QvStringEx& name, bool isFolder, void* context)
{
    auto& found = *static_cast<Candidates*>(context);
    const std::string entry(name);
    const std::string full(path);
    // The suffix tests cannot overlap: "Setup.mpkg" does not end in ".pkg", as an "m" stands
    // before "pkg". Later entries of a kind already found are ignored.
    if (isFolder) {
        if (EndsWith(entry, ".mpkg") && found.mpkg.empty())
            found.mpkg = full;
        else if (EndsWith(entry, ".pkg") && found.pkg.empty())
            found.pkg = full;
        else if (EndsWith(entry, ".app") && found.app.empty())
            found.app = full;
    } else if (EndsWith(entry, ".pkg") && found.plainPkg.empty()) {
        found.plainPkg = full;
    }
    return true;
}

bool MountImageAndRunInstaller(const QvStringEx& imagePath)
{
    _Trace(QvStringEx("Mounting disk image: ") + imagePath + "\n", 1);
    const std::string image(imagePath);
    // Only an absolute path of at most 1023 characters goes on to the tool.
    if (image.empty() || image.front() != '/' || image.size() >= kMaxPath)
        return false;
    const std::string tool = ToolPath();
    if (tool.empty())
        return false;
    _Trace(QvStringEx("Mount command: ") + tool.c_str() + " attach " + image.c_str() + "\n", 1);
    // The argument list begins with the tool itself, as argv does.
    const qvproc::RunResult run =
        qvproc::RunCaptured(tool, {tool, "attach", image}, QvClock::After(QvClock::GiveUpMs(kToolBoundMs)), kMaxToolOutput);
    // A tool that ended with an error is handled like one that was stopped, but only the timeout
    // leaves a trace.
    if (run.outcome != qvproc::RunResult::Outcome::kExited || run.exitStatus != 0) {
        if (run.outcome == qvproc::RunResult::Outcome::kTimedOut)
            _Trace("The disk-image tool did not end in time and was stopped.\n", 2);
        return false;
    }
    const std::string mountPoint = MountPointOf(run.output);
    if (mountPoint.empty())
        return false;
    Candidates found;
    if (QvFailed(QvFileSystem::GetInstance()->EnumDir(mountPoint.c_str(), false, &PkgFileEnumCallback, &found)))
        return false;
    const std::string& installer = found.Best();
    if (installer.empty() || installer.size() >= kMaxPath)
        return false;
    return QvSystemUtils::LaunchApplication(installer.c_str());
}

}  // namespace QvTndrInstaller
