// The file dialogs on the display, each chooser answered by the window test
// driver as a user would: the folder it opens in, the name it proposes, the
// paths it hands back whole or not at all, the question before replacing a
// file, and a cancel.
#include "QvFileDialogs.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"
#include "support/QvDialogClose.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

// Goes both into the dialog's info and to ExpectModal, so the dialog shown and the dialog awaited
// carry the same title.
constexpr const char* kTitle = "Choose a firmware file";

// Takes over a string that GTK allocated for the caller: copies it, frees it and gives "" for
// null. Use it just for getters that hand over ownership, since g_free on a borrowed string would
// corrupt the heap.
std::string Owned(gchar* text)
{
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// Gives each test a fresh folder with tone.tsl, notes.txt and Sub/deep.tsl, and two buffers preset
// to "keep". A buffer that still reads "keep" after a dialog was not written to.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        // Skipping in SetUp also keeps the test body from running, so the bodies may use driver
        // without checking it.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a dialog lists the folder.
        std::ofstream(folder / "tone.tsl") << "tone";
        std::ofstream(folder / "notes.txt") << "notes";
        // Has to come before deep.tsl is written: an ofstream does not create missing folders and
        // would fail without a word.
        g_mkdir_with_parents(std::string(folder / "Sub").c_str(), 0700);
        std::ofstream(folder / "Sub/deep.tsl") << "deep";
        std::strcpy(path, "keep");
        std::strcpy(shownFolder, "keep");
    }

    // Fills an info whose pointers lead into the fixture, so it is valid as long as the fixture
    // lives. A later call assigns quoted again, which can leave the initialFolder of an earlier
    // info dangling; use one info at a time.
    QV_FILE_DIALOG_INFO Info(u32 flags)
    {
        QV_FILE_DIALOG_INFO info;
        info.flags = flags;
        info.title = kTitle;
        // The start folder is passed in double quotes on purpose: the open test expects the
        // chooser to start in the bare path, so the dialog has to strip them.
        quoted = "\"" + folder.Path() + "\"";
        info.initialFolder = quoted.c_str();
        info.pathBuffer = path;
        info.pathBufferSize = sizeof path;
        info.folderBuffer = shownFolder;
        info.folderBufferSize = sizeof shownFolder;
        return info;
    }

    // Shows the file dialog and lets answer play the user. The answer is registered first because
    // the modal call does not return until the dialog has closed. The result is FileDialog's own,
    // carried through RunModal as 1 or 0.
    bool Run(QV_FILE_DIALOG_INFO& info, std::function<void(GtkFileChooser*)> answer)
    {
        driver->ExpectModal(kTitle, [answer](GtkWindow* dialog) { answer(GTK_FILE_CHOOSER(dialog)); });
        return driver->RunModal([&info] { return QvFileDialogs::FileDialog(info) ? 1 : 0; }) == 1;
    }

    void Choose(GtkFileChooser* chooser, const std::string& file)
    {
        EXPECT_TRUE(driver->ChooseFile(GTK_WINDOW(chooser), file));
    }

    // Clicks the button that stands for the response instead of sending the response, so the
    // chooser's own handling of the button, such as the question before replacing, takes part.
    void Press(GtkFileChooser* chooser, int response)
    {
        EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response)));
    }

    QvTempFolder folder;
    std::string quoted;
    char path[256] = {};
    char shownFolder[256] = {};
    // Empty until SetUp has a display. Being the last member, it is destroyed first, while the
    // folder and the buffers still exist.
    std::optional<QvWindowTestDriver> driver;
};

// Follows one choice from start to end: the start folder, the absence of filters although
// filterText is set, a move into Sub, and the two results. The folder handed back is the one the
// file was chosen in, not the one the dialog opened in.
TEST_F(FileDialogTest, OpenListsEveryFileDespiteAFilterAndHandsBackThePathAndFolder)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogOpen);
    info.filterText = "Tone files|*.tsl|All files|*.*||";
    std::string startFolder;
    // Starts as true so that the check below fails if the answer never runs.
    bool filtered = true;
    const std::string sub = folder / "Sub";
    EXPECT_TRUE(Run(info, [&](GtkFileChooser* chooser) {
        startFolder = Owned(gtk_file_chooser_get_current_folder(chooser));
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        filtered = filters != nullptr || gtk_file_chooser_get_filter(chooser) != nullptr;
        // GTK hands over the list but not the filters in it, so just the list is freed.
        g_slist_free(filters);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
        // The user goes into another folder before choosing.
        gtk_file_chooser_set_current_folder(chooser, sub.c_str());
        // The chooser changes folder asynchronously; choosing the file before the change is done
        // could act on the old folder.
        EXPECT_TRUE(driver->WaitUntil([&] { return Owned(gtk_file_chooser_get_current_folder(chooser)) == sub; }));
        Choose(chooser, sub + "/deep.tsl");
    }));
    EXPECT_EQ(startFolder, folder.Path());
    EXPECT_FALSE(filtered);
    EXPECT_EQ(std::string(path), sub + "/deep.tsl");
    EXPECT_EQ(std::string(shownFolder), sub);
}

// The extension is added unless the name already ends in it with the same case: "name.EXT" with
// "ext" becomes "name.EXT.ext", while "name.ext" stays as it is. An empty extension adds nothing,
// not even a dot.
TEST_F(FileDialogTest, SaveProposesTheNameWithTheExtension)
{
    struct Case {
        const char* name;
        const char* extension;
        const char* proposed;
    };
    for (const Case& test : {Case{"name", "ext", "name.ext"}, Case{"name.EXT", "ext", "name.EXT.ext"},
                             Case{"name.ext", "ext", "name.ext"}, Case{"name", "", "name"}}) {
        QV_FILE_DIALOG_INFO info = Info(kQvFileDialogSave);
        info.defaultFileName = test.name;
        info.defaultExtension = test.extension;
        std::string proposed;
        EXPECT_TRUE(Run(info, [&](GtkFileChooser* chooser) {
            proposed = Owned(gtk_file_chooser_get_current_name(chooser));
            Press(chooser, GTK_RESPONSE_ACCEPT);
        }));
        EXPECT_EQ(proposed, test.proposed);
        EXPECT_EQ(std::string(path), folder / test.proposed);
        // The helper is held to the same expectation as the dialog, so the two cannot drift apart.
        EXPECT_EQ(QvFileDialogs::ProposedName(test.name, test.extension), test.proposed);
    }
}

TEST_F(FileDialogTest, SavingOverAFileAsksFirst)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogSave);
    info.defaultFileName = "tone.tsl";
    bool asked = false;
    EXPECT_TRUE(Run(info, [&](GtkFileChooser* chooser) {
        // Registered before the button is pressed, because the question opens while the chooser is
        // still up. The text is GTK's own English message, curly quotes and double space included,
        // so the test depends on an English locale.
        driver->ExpectModal("A file named “tone.tsl” already exists.  Do you want to replace it?",
                            [&](GtkWindow* question) {
                                asked = true;
                                EXPECT_TRUE(driver->Click(gtk_dialog_get_widget_for_response(GTK_DIALOG(question),
                                                                                             GTK_RESPONSE_ACCEPT)));
                            });
        Press(chooser, GTK_RESPONSE_ACCEPT);
    }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(std::string(path), folder / "tone.tsl");
}

TEST_F(FileDialogTest, APathThatDoesNotFitLeavesBothBuffersAsTheyWere)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogOpen);
    // The size counts bytes including the closing zero: a path of 20 bytes needs 21, and 20 is
    // refused whole instead of being cut short.
    info.pathBufferSize = u32((folder / "tone.tsl").size());  // no room for the zero
    EXPECT_FALSE(Run(info, [&](GtkFileChooser* chooser) { Choose(chooser, folder / "tone.tsl"); }));
    EXPECT_STREQ(path, "keep");
    EXPECT_STREQ(shownFolder, "keep");

    info.pathBufferSize += 1;  // just room for the zero
    EXPECT_TRUE(Run(info, [&](GtkFileChooser* chooser) { Choose(chooser, folder / "tone.tsl"); }));
    EXPECT_EQ(std::string(path), folder / "tone.tsl");
    EXPECT_EQ(std::string(shownFolder), folder.Path());
}

// The two buffers are not equal in rank: a path that does not fit fails the call, whereas a folder
// that does not fit just leaves "" and the call still answers true.
TEST_F(FileDialogTest, AFolderThatDoesNotFitEmptiesTheFolderBufferOnly)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogOpen);
    // Two bytes hold one character and the zero, too little for the temporary folder's path.
    info.folderBufferSize = 2;
    EXPECT_TRUE(Run(info, [&](GtkFileChooser* chooser) { Choose(chooser, folder / "tone.tsl"); }));
    EXPECT_EQ(std::string(path), folder / "tone.tsl");
    EXPECT_STREQ(shownFolder, "");
}

// Closes the open and the save dialog, then the folder dialog, once in each of the two ways. The
// buffers are never reset between rounds, so a single stray write would show in the checks that
// follow.
TEST_F(FileDialogTest, EscapeOrTheCloseBoxAnswersFalseAndTouchesNothing)
{
    for (const QvDialogCloseWay way : {QvDialogCloseWay::kEscape, QvDialogCloseWay::kCloseBox}) {
        for (const u32 flags : {kQvFileDialogOpen, kQvFileDialogSave}) {
            QV_FILE_DIALOG_INFO info = Info(flags);
            info.defaultFileName = "new";
            bool kept = false;
            EXPECT_FALSE(Run(info, [&](GtkFileChooser* chooser) {
                kept = QvCloseDialogKeepsIt(*driver, GTK_WINDOW(chooser), way);
            })) << QvDialogCloseWayName(way);
            EXPECT_TRUE(kept) << QvDialogCloseWayName(way) << " " << flags;
            EXPECT_STREQ(path, "keep");
            EXPECT_STREQ(shownFolder, "keep");
        }
        QV_DIR_DIALOG_INFO info;
        info.title = kTitle;
        info.pathBuffer = path;
        info.pathBufferSize = sizeof path;
        bool kept = false;
        driver->ExpectModal(kTitle, [&](GtkWindow* dialog) { kept = QvCloseDialogKeepsIt(*driver, dialog, way); });
        EXPECT_EQ(driver->RunModal([&info] { return QvFileDialogs::DirDialog(info) ? 1 : 0; }), 0);
        EXPECT_TRUE(kept) << QvDialogCloseWayName(way);
        EXPECT_STREQ(path, "keep");
    }
}

TEST_F(FileDialogTest, CancelAnswersFalseAndTouchesNothing)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogSave);
    info.defaultFileName = "new";
    EXPECT_FALSE(Run(info, [&](GtkFileChooser* chooser) { Press(chooser, GTK_RESPONSE_CANCEL); }));
    EXPECT_STREQ(path, "keep");
    EXPECT_STREQ(shownFolder, "keep");
}

// The calls go straight to the dialogs without ExpectModal, so they must return at once. Each info
// breaks a single condition: the flags, the buffer pointer or the buffer size.
TEST_F(FileDialogTest, UnknownFlagsOrNoBufferShowNothing)
{
    // The driver fails the test on any dialog that shows.
    QV_FILE_DIALOG_INFO info = Info(3);
    EXPECT_FALSE(QvFileDialogs::FileDialog(info));
    info = Info(kQvFileDialogOpen);
    info.pathBuffer = nullptr;
    EXPECT_FALSE(QvFileDialogs::FileDialog(info));
    info = Info(kQvFileDialogSave);
    info.pathBufferSize = 0;
    EXPECT_FALSE(QvFileDialogs::FileDialog(info));
    EXPECT_STREQ(shownFolder, "keep");

    QV_DIR_DIALOG_INFO dirInfo;
    dirInfo.pathBuffer = path;
    // The size is left at the default of QV_DIR_DIALOG_INFO, so this line also relies on that
    // default being one that DirDialog refuses.
    EXPECT_FALSE(QvFileDialogs::DirDialog(dirInfo));
    dirInfo.pathBuffer = nullptr;
    dirInfo.pathBufferSize = sizeof path;
    EXPECT_FALSE(QvFileDialogs::DirDialog(dirInfo));
    EXPECT_STREQ(path, "keep");
}

TEST_F(FileDialogTest, UnknownInitialFolderOpensTheDocumentsFolder)
{
    QV_FILE_DIALOG_INFO info = Info(kQvFileDialogOpen);
    info.initialFolder = "\"/no/such/folder\"";
    std::string startFolder;
    EXPECT_FALSE(Run(info, [&](GtkFileChooser* chooser) {
        startFolder = Owned(gtk_file_chooser_get_current_folder(chooser));
        Press(chooser, GTK_RESPONSE_CANCEL);
    }));
    // InitialFolder(nullptr) gives the fallback folder, so a folder that does not exist has to be
    // treated like no folder at all.
    EXPECT_EQ(startFolder, QvFileDialogs::InitialFolder(nullptr));
}

TEST_F(FileDialogTest, DirDialogHandsBackTheChosenFolder)
{
    QV_DIR_DIALOG_INFO info;
    info.title = kTitle;
    info.initialFolder = folder.Path().c_str();
    info.pathBuffer = path;
    info.pathBufferSize = sizeof path;
    const std::string sub = folder / "Sub";
    driver->ExpectModal(kTitle, [&](GtkWindow* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        Choose(chooser, sub);
    });
    EXPECT_EQ(driver->RunModal([&info] { return QvFileDialogs::DirDialog(info) ? 1 : 0; }), 1);
    EXPECT_EQ(std::string(path), sub);

    // One byte short again, as the size leaves no room for the zero. The buffer must be set back
    // to "keep" because the first run wrote the chosen folder into it.
    info.pathBufferSize = u32(sub.size());
    std::strcpy(path, "keep");
    driver->ExpectModal(kTitle, [&](GtkWindow* dialog) { Choose(GTK_FILE_CHOOSER(dialog), sub); });
    EXPECT_EQ(driver->RunModal([&info] { return QvFileDialogs::DirDialog(info) ? 1 : 0; }), 0);
    EXPECT_STREQ(path, "keep");
}

}  // namespace
