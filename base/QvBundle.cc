/*
 * Works out by text alone which folder holds an executable, then opens that folder. Main passes
 * the running executable's path through FolderOfExecutable and hands the result to Open, which
 * checks it on disk and reads its Info.plist before making the object.
 */
#include "QvBundle.h"

#include "system/QvSysInfo.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view kBundleExtension = ".app";
constexpr std::string_view kInfoList = "/Contents/Info.plist";

// The text before the last '/' and the text after it.
bool SplitLast(std::string_view path, std::string_view& folder, std::string_view& name)
{
    // path is a copy of the caller's view, so folder may be the very view that was passed in.
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

}  // namespace

std::unique_ptr<QvBundle> QvBundle::Open(const QvStringEx& folder)
{
    std::string path(folder, folder.LengthBytes());
    // The size test leaves "/" as the root folder instead of emptying it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    QvBundleInfo values = QvBundleInfo::Read(QvStringEx((path + std::string(kInfoList)).c_str()));
    return std::unique_ptr<QvBundle>(new QvBundle(std::move(path), std::move(values)));
}

const QvBundle* QvBundle::Main()
{
    // Set once, even when threads race here; a null result is kept too, so a failed opening is not
    // retried.
    static const std::unique_ptr<QvBundle> main = [] {
        const std::string folder = FolderOfExecutable(qvsys::RunningExecutablePath());
        return folder.empty() ? nullptr : Open(folder.c_str());
    }();
    return main.get();
}

std::string QvBundle::FolderOfExecutable(std::string_view executable)
{
    std::string_view rest = executable;
    std::string_view name;
    std::string_view macOS;
    std::string_view contents;
    // For "/a/X.app/Contents/MacOS/run", rest shrinks to "/a/X.app/Contents/MacOS",
    // "/a/X.app/Contents" and then "/a/X.app".
    if (!SplitLast(rest, rest, name) || name.empty() || !SplitLast(rest, rest, macOS) || macOS != "MacOS" ||
        !SplitLast(rest, rest, contents) || contents != "Contents")
        return {};
    std::string_view parent;
    std::string_view bundleName;
    if (!SplitLast(rest, parent, bundleName) || bundleName.size() <= kBundleExtension.size() ||
        !bundleName.ends_with(kBundleExtension))
        return {};
    return std::string(rest);
}
