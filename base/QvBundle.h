// QvBundle: a pseudo-bundle, the folder "X.app" that holds a program as
// Contents/MacOS/<executable> beside Contents/Info.plist, with the values of
// that Info.plist, read once when the bundle is opened. Read-only after that:
// any thread. QvBundle::Main() is the running program's own bundle, kept
// until the process ends.
#pragma once

#include "QvBundleInfo.h"
#include "QvStringEx.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QvBundle {
public:
    // The bundle at folder (trailing '/' dropped), its Info.plist read now; a
    // missing or damaged one leaves the info invalid. Null when folder is not
    // a folder.
    static std::unique_ptr<QvBundle> Open(const QvStringEx& folder);

    // The bundle that holds the running executable, opened at the first call;
    // null when the program does not run from a bundle.
    static const QvBundle* Main();

    // "<b>.app" for an executable path "<b>.app/Contents/MacOS/<name>", else "".
    static std::string FolderOfExecutable(std::string_view executable);

    const std::string& GetPath() const { return path; }
    const QvBundleInfo& GetInfo() const { return info; }

private:
    QvBundle(std::string path, QvBundleInfo info) : path(std::move(path)), info(std::move(info)) {}

    std::string path;
    QvBundleInfo info;
};
