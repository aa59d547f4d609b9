// QvFileDialogs: the system's open, save and choose-folder dialogs, run
// modally above a parent window. The caller fills a record and gets the
// chosen path in its buffer: a whole path or nothing, never a cut one. UI
// thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <string>

constexpr u32 kQvFileDialogOpen = 1;
constexpr u32 kQvFileDialogSave = 2;
// The key of the object data under which an open or save chooser carries its
// record's filter text (a string, "" for none).
constexpr const char* kQvFileDialogFilterKey = "qv-filter-text";

// An in-memory record in the callers' field order.
struct QV_FILE_DIALOG_INFO {
    GtkWindow* parentWindow = nullptr;
    u32 flags = 0;                        // kQvFileDialogOpen or kQvFileDialogSave; others show nothing
    const char* title = nullptr;          // UTF-8 or null
    const char* initialFolder = nullptr;  // see InitialFolder; null, "" or unknown: the documents folder
    // Pairs of description and patterns, each ended by '|', the list by an
    // empty pair; carried, not applied: every file can be chosen.
    const char* filterText = nullptr;
    u32 reserved = 0;
    const char* defaultFileName = nullptr;   // save: the proposed name
    const char* defaultExtension = nullptr;  // save: appended as ".ext" unless the name ends so
    u32 fileType = 0;                        // save: no counterpart here
    char* pathBuffer = nullptr;              // receives the chosen path
    u32 pathBufferSize = 0;
    char* folderBuffer = nullptr;  // null, or receives the folder shown at close
    u32 folderBufferSize = 0;
};

struct QV_DIR_DIALOG_INFO {
    GtkWindow* parentWindow = nullptr;
    const char* title = nullptr;
    const char* initialFolder = nullptr;  // as for QV_FILE_DIALOG_INFO
    char* pathBuffer = nullptr;
    u32 pathBufferSize = 0;
};

namespace QvFileDialogs {

// True when the user chose a file (a save asks before replacing one) and its
// whole path with its terminating zero fit the path buffer. Otherwise false,
// and neither buffer is touched. The folder buffer, when given, receives the
// folder the dialog showed as it closed, or is emptied when that does not fit.
[[nodiscard]] bool FileDialog(QV_FILE_DIALOG_INFO& info);

// True when the user chose a folder and its whole path fit the buffer;
// otherwise false with the buffer untouched.
[[nodiscard]] bool DirDialog(QV_DIR_DIALOG_INFO& info);

// The name a save dialog proposes: name, with "." + extension appended unless
// it already ends so (letter case counts); name alone without an extension.
std::string ProposedName(const char* name, const char* extension);

// The folder a dialog opens in: initial with its surrounding quotes dropped
// when that is an existing absolute folder (UTF-8, or the file system's bytes
// when it is not valid UTF-8), else the documents folder (the home folder
// when there is none).
std::string InitialFolder(const char* initial);

}  // namespace QvFileDialogs
