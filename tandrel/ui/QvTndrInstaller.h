// QvTndrInstaller: the launch of an installer from a disk image. The image is
// attached with the disk-image tool (qvdiskimage beside the program's
// executable, or the program QUORVEL_DISKIMAGE_TOOL names), whose output line
// "<device>\tApple_HFS\t<folder>" gives the folder the image's files are in;
// the installer found at that folder's top is started. The image stays
// attached. The main window and the updater's self-update use it. UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <string>

namespace QvTndrInstaller {

// The tool answers at once unless it is stuck: its run is given up after
// this many clock milliseconds (a give-up bound, never shorter than the
// clock's floor), then it is ended and the launch counts as failed.
constexpr u32 kToolBoundMs = 60'000;

// True when an installer was found on the image and started.
bool MountImageAndRunInstaller(const QvStringEx& imagePath);

// The mount folder of the tool's output: the rest of the first line holding
// both "/dev" and "Apple_HFS", from the first "/" after "Apple_HFS"; "" when
// there is no such line or folder.
std::string MountPointOf(const std::string& output);

// EnumDir's callback over the mount folder's top: collects the installer
// candidates into the QvTndrInstaller::Candidates given as context; always
// goes on.
bool PkgFileEnumCallback(const QvStringEx& path, const QvStringEx& name, bool isFolder, void* context);

// What the search found, each in enumeration order.
struct Candidates {
    std::string mpkg, pkg, app;  // the first bundle of each extension
    std::string plainPkg;        // the first plain "*.pkg" file
    // The one to launch: a bundle by mpkg, pkg, app, then the plain file.
    const std::string& Best() const;
};

// The tool to run: $QUORVEL_DISKIMAGE_TOOL when set, else qvdiskimage in the
// folder of the running program's executable.
std::string ToolPath();

}  // namespace QvTndrInstaller
