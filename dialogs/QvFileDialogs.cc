/*
 * Runs GTK choosers for opening or saving a file and for picking a folder, and copies the choice
 * into the caller's buffers. Both dialogs check the buffers, build a chooser through a shared
 * helper, run it, and report true only when a non-empty path was accepted and fits whole. Starting
 * folders and proposed names are worked out beforehand by helpers that need no window.
 */
#include "QvFileDialogs.h"

#include "QvDialogRun.h"
#include "QvUtf8ForGtk.h"

#include <cstring>
#include <string_view>

namespace {

// A chooser above parent, starting in the initial folder.
GtkFileChooser* NewChooser(GtkWindow* parent, const char* title, GtkFileChooserAction action, const char* accept,
                           const char* initialFolder)
{
    const std::string shownTitle = QvUtf8ForGtk(title != nullptr ? title : "");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(shownTitle.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Restricts the choice to local files, since the result is read back as a file name and not as
    // a URI.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), QvFileDialogs::InitialFolder(initialFolder).c_str());
    return GTK_FILE_CHOOSER(dialog);
}

// Copies text with its zero when it fits whole; false otherwise.
bool CopyWhole(const char* text, char* buffer, u32 size)
{
    const size_t length = std::strlen(text);
    // The zero needs room too: a 9-byte path takes a size of 10. On failure the buffer is left
    // untouched, so no cut-off path gets out.
    if (buffer == nullptr || length + 1 > size)
        return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

// The chooser's choice as a file name; "" when it has none.
std::string ChosenPath(GtkFileChooser* chooser)
{
    // GTK hands over a newly allocated string or null; it is copied and then freed, and g_free
    // accepts null.
    gchar* path = gtk_file_chooser_get_filename(chooser);
    std::string copy = path != nullptr ? path : "";
    g_free(path);
    return copy;
}

std::string ShownFolder(GtkFileChooser* chooser)
{
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string copy = folder != nullptr ? folder : "";
    g_free(folder);
    return copy;
}

bool HasText(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

}  // namespace

namespace QvFileDialogs {

// Appends the extension unless the name already ends in it: "report" with "txt" becomes
// "report.txt", and "report.txt" stays. The extension comes without its dot, and the comparison is
// case-sensitive.
std::string ProposedName(const char* name, const char* extension)
{
    std::string proposed = name != nullptr ? name : "";
    if (!HasText(extension))
        return proposed;
    const std::string ending = std::string(".") + extension;
    if (proposed.size() < ending.size() ||
        proposed.compare(proposed.size() - ending.size(), ending.size(), ending) != 0)
        proposed += ending;
    return proposed;
}

// Tries the given folder, then the user's documents folder, then the home directory. A given
// folder counts only when it is an absolute path to an existing directory, so a relative or
// vanished one falls through.
std::string InitialFolder(const char* initial)
{
    std::string_view folder = initial != nullptr ? initial : "";
    // Strips one pair of enclosing quotes. The size test keeps a lone quote, which is both front
    // and back, from being taken as a pair.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
        folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) {
        // Text that is not UTF-8 is already the file system's bytes (a path a
        // dialog handed back).
        const std::string text(folder);
        // Valid UTF-8 is converted to the file system's encoding, which may fail and give null;
        // the usable test below covers that.
        gchar* local = g_utf8_validate(text.data(), gssize(text.size()), nullptr)
                           ? g_filename_from_utf8(text.c_str(), -1, nullptr, nullptr, nullptr)
                           : g_strdup(text.c_str());
        const bool usable = local != nullptr && g_path_is_absolute(local) && g_file_test(local, G_FILE_TEST_IS_DIR);
        // Copied before local is freed.
        std::string chosen = usable ? local : "";
        g_free(local);
        if (usable)
            return chosen;
    }
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR))
        return documents;
    return g_get_home_dir();
}

bool FileDialog(QV_FILE_DIALOG_INFO& info)
{
    const bool save = info.flags == kQvFileDialogSave;
    // Refused before any chooser is created: unknown flags, or no place to put the path.
    if ((info.flags != kQvFileDialogOpen && !save) || info.pathBuffer == nullptr || info.pathBufferSize == 0)
        return false;
    GtkFileChooser* chooser =
        NewChooser(info.parentWindow, info.title, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                   save ? "_Save" : "_Open", info.initialFolder);
    const QvDialogHold hold(GTK_WIDGET(chooser));
    // The chooser owns this copy of the filter text and releases it with g_free, so the caller's
    // string need not outlive the call.
    g_object_set_data_full(G_OBJECT(chooser), kQvFileDialogFilterKey,
                           g_strdup(info.filterText != nullptr ? info.filterText : ""), g_free);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (HasText(info.defaultFileName)) {
            // The extension is added first, then the whole name is made fit for GTK, which takes
            // the current name as UTF-8.
            const std::string name = QvUtf8ForGtk(ProposedName(info.defaultFileName, info.defaultExtension).c_str());
            gtk_file_chooser_set_current_name(chooser, name.c_str());
        }
    }
    bool chosen = false;
    if (QvRunDialog(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        const std::string path = ChosenPath(chooser);
        chosen = !path.empty() && CopyWhole(path.c_str(), info.pathBuffer, info.pathBufferSize);
        // The folder is secondary: if it doesn't fit, its buffer becomes "" and the dialog still
        // reports the chosen path.
        if (chosen && info.folderBuffer != nullptr && info.folderBufferSize > 0 &&
            !CopyWhole(ShownFolder(chooser).c_str(), info.folderBuffer, info.folderBufferSize))
            info.folderBuffer[0] = '\0';
    }
    return chosen;
}

bool DirDialog(QV_DIR_DIALOG_INFO& info)
{
    if (info.pathBuffer == nullptr || info.pathBufferSize == 0)
        return false;
    GtkFileChooser* chooser =
        NewChooser(info.parentWindow, info.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", info.initialFolder);
    const QvDialogHold hold(GTK_WIDGET(chooser));
    bool chosen = false;
    if (QvRunDialog(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        const std::string path = ChosenPath(chooser);
        // A path too long for the buffer gives false, the same answer as a cancelled dialog.
        chosen = !path.empty() && CopyWhole(path.c_str(), info.pathBuffer, info.pathBufferSize);
    }
    return chosen;
}

}  // namespace QvFileDialogs
