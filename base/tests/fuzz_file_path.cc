// Fuzzes the parsers of path text that comes from outside: the path helpers
// (names from file dialogs, servers and bundles), file URLs and the
// user-dirs.dirs text. None may crash or read outside its input, whatever the
// bytes; a decoded URL is an absolute path without NUL.
#include "QvFilePath.h"

#include "fs/QvFsFolders.h"
#include "fs/QvFsUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto path = qvfs::DecodeFileUrl(bytes)) {
        if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
            std::abort();
    }
    if (const auto documents = qvfs::DocumentsFromUserDirs(bytes, "/home/fuzz")) {
        if (documents->empty() || documents->front() != '/')
            std::abort();
    }

    // QvStringEx holds NUL-terminated text: the path helpers see the bytes up
    // to the first NUL.
    const std::string text(bytes.substr(0, bytes.find('\0')));
    const QvStringEx path(text.c_str());
    QvStringEx work(path);
    QvStringEx name;
    QvStringEx extension;
    QvFilePath::VerifyPathTerminator(work, size % 2 == 0);
    QvFilePath::GetFileNameFromPath(path);
    QvFilePath::RemoveFileNameFromPath(work, size % 3 == 0, &name);
    QvFilePath::GetFileNameAndExtension(path, name, extension, static_cast<u32>(size % 5));
    QvFilePath::GetDisplayName(path, size % 2 == 1);
    if (QvFilePath::VerifyName(path) == kQvOK && (text.find('/') != std::string::npos || text == "." || text == ".."))
        std::abort();
    QvFilePath::CleanseString(work, size % 2 == 0, size % 3 == 0);
    QvFilePath::RemoveExtensionAndNumerator(work, "tone");
    QvFilePath::SwapFilenameOntoPath(path, "x");
    return 0;
}
