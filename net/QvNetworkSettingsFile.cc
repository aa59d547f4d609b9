/*
 * Finds, reads and replaces the small property list that keeps the proxy user's name.
 * ForCurrentUser settles the path once, and Read and Write then work on that path alone. An empty
 * path is a valid state: Read returns false and Write reports an invalid parameter. Write never
 * changes the old file in place; it fills a temporary file and puts it in the old one's position
 * only when writing and closing have both succeeded.
 */
#include "QvNetworkSettingsFile.h"

#include "PzCore.h"
#include "QvBundleInfo.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvTrace.h"
#include "QvXML.h"
#include "fs/QvFsFolders.h"
#include "fs/QvFsResults.h"

#include <memory>
#include <string>

namespace {

constexpr const char* kFolderName = "Quorvel";
constexpr const char* kFileName = "QvNetworkSettings.xml";
constexpr const char* kTemporaryPrefix = "QvNetworkSettings.tmp";
constexpr const char* kProxyUserKey = "ProxyUser";
constexpr const char* kProxyAuthKey = "ProxyAuth";

// Null means the key is absent, which is allowed. A text of 1023 bytes passes, one of 1024 does
// not.
bool TooLong(const std::string* text)
{
    return text != nullptr && text->size() > QvNetworkSettingsFile::kMaxTextBytes;
}

// <plist version="1.0"><dict><key>ProxyUser</key><string>user</string></dict></plist>
std::unique_ptr<QvXMLObject> MakeList(const QvStringEx& proxyUser)
{
    std::unique_ptr<QvXMLObject> root(CreateXMLChild(nullptr, "plist"));
    if (root == nullptr || QvFailed(root->AddAttribute("version", "1.0")))
        return nullptr;
    QvXMLObject* dict = CreateXMLChild(root.get(), "dict");
    // A null from one step is carried on to value, so the single test below covers all three
    // elements. The key must be created before the string, since a property list pairs each key
    // with the element that follows it.
    QvXMLObject* key = dict != nullptr ? CreateXMLChild(dict, "key") : nullptr;
    QvXMLObject* value = key != nullptr ? CreateXMLChild(dict, "string") : nullptr;
    if (value == nullptr)
        return nullptr;
    key->SetData(kProxyUserKey);
    value->SetData(proxyUser);
    return root;
}

[[nodiscard]] QvResult WriteList(const QvStringEx& filePath, const QvStringEx& proxyUser)
{
    const std::unique_ptr<QvXMLObject> root = MakeList(proxyUser);
    if (root == nullptr)
        return kQvErrOutOfMemory;
    QvFile file(filePath);
    // Opened without create: the file must already be there, as GetTempFilePath is called before
    // this.
    if (const QvResult result = file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/true); QvFailed(result))
        return result;
    const QvResult written = QvXMLParser::Write(&file, root.get());
    // Closed even after a failed write, and its result counts too, because an error may show only
    // at the close. The write's error takes precedence as the earlier one.
    const QvResult closed = file.Close();
    return QvFailed(written) ? written : closed;
}

}  // namespace

QvNetworkSettingsFile QvNetworkSettingsFile::ForCurrentUser()
{
    const bool userDatabaseOnly = (PzCore::GetInitFlags() & PzCore::kFolderDefaultsFromUserDatabase) != 0;
    const qvfs::FolderSources sources = qvfs::CurrentFolderSources(userDatabaseOnly);
    std::string config = sources.configHome;
    // The configured folder wins over the home folder. With only a home of "/home/u", the path
    // becomes "/home/u/.config/Quorvel/QvNetworkSettings.xml".
    if (config.empty() && !sources.home.empty())
        config = sources.home + "/.config";
    if (config.empty())
        return QvNetworkSettingsFile("");
    return QvNetworkSettingsFile((config + "/" + kFolderName + "/" + kFileName).c_str());
}

// On false, contents is left as the caller passed it. A list without "ProxyUser" is still a
// success, with an empty user.
bool QvNetworkSettingsFile::Read(Contents& contents) const
{
    if (path.IsEmpty())
        return false;
    const QvBundleInfo list = QvBundleInfo::Read(path);
    if (!list.IsValid()) {
        TraceUnusable();
        return false;
    }
    const std::string* proxyUser = list.FindString(kProxyUserKey);
    const std::string* proxyAuth = list.FindString(kProxyAuthKey);
    if (TooLong(proxyUser) || TooLong(proxyAuth)) {
        TraceUnusable();
        return false;
    }
    contents.proxyUser = proxyUser != nullptr ? proxyUser->c_str() : "";
    // Reset first, so that a reused Contents cannot carry over an earlier password. An empty
    // "ProxyAuth" text still sets the optional; only a missing key leaves it unset.
    contents.proxyAuth.reset();
    if (proxyAuth != nullptr)
        contents.proxyAuth = QvStringEx(proxyAuth->c_str());
    return true;
}

void QvNetworkSettingsFile::TraceUnusable() const
{
    const QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    // A missing file is the normal state before the first save and is not worth a trace.
    if (!fileSystem->FileExists(path) && !fileSystem->DirExists(path))
        return;  // no settings saved yet
    QvStringEx line("The network settings file ");
    line << path << " could not be read; its settings are not used.\n";
    _Trace(line, 2);
}

// The new file holds no "ProxyAuth", so a password still in the old file is gone after success; a
// caller that needs it must store it elsewhere first.
QvResult QvNetworkSettingsFile::Write(const QvStringEx& proxyUser) const
{
    const std::string target(path, path.LengthBytes());
    const size_t slash = target.rfind('/');
    // For "/a/b.xml" the folder is "/a". A path without a slash, or with its only slash in front,
    // leaves no folder name to work with.
    if (slash == std::string::npos || slash == 0)
        return kQvErrInvalidParameter;
    const std::string folder = target.substr(0, slash);
    if (const int error = qvfs::MakeFolderTree(folder, 0700); error != 0)
        return qvfs::FileSystemResultFromErrno(error);
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx temporary;
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    if (const QvResult result = fileSystem->GetTempFilePath(folder.c_str(), kTemporaryPrefix, temporary);
        QvFailed(result))
        return result;
    QvResult result = WriteList(temporary, proxyUser);
    if (QvSucceeded(result))
        result = fileSystem->ReplaceFile(temporary, path);
    // The result of the deletion is dropped, so the caller learns the error that stopped the save.
    if (QvFailed(result))
        static_cast<void>(fileSystem->DelFile(temporary));
    return result;
}
