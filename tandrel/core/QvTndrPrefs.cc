/*
 * Reads a settings tree in XML from the data folder, hands out its sections for reading and
 * editing, and writes the whole tree back. Load comes first: it sets the folder and path that
 * WriteWhole needs and puts an empty root in place when the file gives none. Before that,
 * GetSection and FindSection answer null and Save does nothing. The elements handed out belong to
 * the one tree, so a change made through them reaches the disk with the next Save.
 */
#include "QvTndrPrefs.h"

#include "QvErrorText.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvXML.h"

#include <cstring>

namespace {

constexpr u32 kLongestTimeout = 9999;
// Far beyond any file the updater writes; a bigger one is not read into memory.
constexpr i64 kLargestFile = 16 << 20;

// The first child named name, created when missing.
QvXMLObject* FindOrCreateChild(QvXMLObject* parent, const char* name)
{
    QvXMLObject* child = FindXMLChild(parent, name);
    return child != nullptr ? child : CreateXMLChild(parent, name);
}

// Null stands for every failure alike, a missing file included; KeepDamagedFile later tells a
// first run from a bad file by whether the file exists.
std::unique_ptr<QvXMLObject> ReadTree(const QvStringEx& path)
{
    QvFile file(path);
    i64 size = 0;
    if (file.Open(true, 0, false, false) < 0)
        return nullptr;
    if (file.GetSize(size) < 0 || size > kLargestFile) {
        static_cast<void>(file.Close());
        return nullptr;
    }
    QvXMLFactoryFull factory;
    QvXMLObject* parsed = nullptr;
    const QvResult result = QvXMLParser::ParseStream(&file, &factory, parsed, true, true);
    static_cast<void>(file.Close());
    std::unique_ptr<QvXMLObject> tree(parsed);
    if (result < 0 || tree == nullptr || std::strcmp(tree->GetType(), QvTndrPrefs::kRootName) != 0)
        return nullptr;
    return tree;
}

}  // namespace

QvTndrPrefs::QvTndrPrefs() = default;
QvTndrPrefs::~QvTndrPrefs() = default;

void QvTndrPrefs::Load(const QvStringEx& dataFolder, const QvStringEx& appPath, MainValues& values)
{
    folder = dataFolder;
    path = dataFolder;
    path += kFileName;
    root = ReadTree(path);
    if (root == nullptr) {
        _Trace("Failed to load local account database.\n", 2);
        KeepDamagedFile();
        root.reset(CreateXMLChild(nullptr, kRootName));
    }
    QvXMLObject* main = GetSection("main");
    if (main == nullptr)
        return;
    FindOrCreateChild(main, "last_run_path")->SetData(appPath);
    if (FindXMLChild(main, "previous_run") != nullptr)
        values.agreementAccepted = true;
    if (QvXMLObject* timeout = FindXMLChild(main, "inet_timeout")) {
        // The bounds are tested while the number is signed: -1 fails the lower one, whereas cast
        // first it would be 4294967295.
        const i32 seconds = timeout->GetData().GetDecNum();
        if (seconds >= 1 && seconds <= static_cast<i32>(kLongestTimeout))
            values.networkTimeout = static_cast<u32>(seconds);
    }
}

void QvTndrPrefs::Save(const MainValues& values)
{
    QvXMLObject* main = GetSection("main");
    if (main == nullptr)
        return;
    // The element's presence alone records the acceptance, and nothing here removes it: a later
    // Save with the flag false leaves it in place.
    if (values.agreementAccepted && FindXMLChild(main, "previous_run") == nullptr)
        CreateXMLChild(main, "previous_run");
    QvStringEx seconds;
    seconds << values.networkTimeout;
    FindOrCreateChild(main, "inet_timeout")->SetData(seconds);
    const QvResult result = WriteWhole();
    if (result < 0) {
        QvStringEx line;
        line.FormatSPrint("Failed to save the preferences (%08X)\n", static_cast<u32>(result));
        _Trace(line, 2);
    }
}

QvResult QvTndrPrefs::WriteWhole() const
{
    const QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx tempPath;
    QvResult result = fileSystem->GetTempFilePath(folder, QvStringEx(".tandrel.prefs."), tempPath);
    if (result < 0)
        return result;
    bool replaced = false;
    // Declared before file, so file is destroyed before this runs. The flag is captured by
    // reference: its value at the return decides whether the temporary file is deleted.
    const QvScopeExit removeTemp([&] {
        if (!replaced)
            static_cast<void>(fileSystem->DelFile(tempPath));
    });
    QvFile file(tempPath);
    result = file.Open(false, 0, true, true);
    if (result < 0)
        return result;
    result = QvXMLParser::Write(&file, root.get());
    // Closed whatever the write gave; a failed close counts as a failed write, since data can be
    // lost there, and the old file then stays.
    const QvResult closed = file.Close();
    if (result < 0)
        return result;
    if (closed < 0)
        return closed;
    result = fileSystem->ReplaceFile(tempPath, path);
    replaced = result >= 0;
    return result;
}

void QvTndrPrefs::KeepDamagedFile() const
{
    const QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    if (!fileSystem->FileExists(path))
        return;  // a first run: nothing to keep
    QvStringEx damagedPath(path);
    damagedPath << kDamagedSuffix;
    QvStringEx line;
    const QvResult result = fileSystem->ReplaceFile(path, damagedPath);
    if (QvSucceeded(result)) {
        line << "The preferences file could not be read and was kept as " << damagedPath
             << "; the defaults are used.\n";
    } else {
        line << "The preferences file could not be read and could not be kept as " << damagedPath << ": "
             << QvErrorToString(result) << "\n";
    }
    _Trace(line, 2);
}

// Creates what it does not find, so asking for a missing section adds an empty one to the next
// save; FindSection only looks.
QvXMLObject* QvTndrPrefs::GetSection(const char* name)
{
    return root != nullptr ? FindOrCreateChild(root.get(), name) : nullptr;
}

QvXMLObject* QvTndrPrefs::FindSection(const char* name)
{
    return root != nullptr ? FindXMLChild(root.get(), name) : nullptr;
}
