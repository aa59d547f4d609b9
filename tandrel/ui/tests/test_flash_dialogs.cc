// The two questions of a flash update on the display, in an application
// started in process from a copy of the program's bundle: the tone choice
// (its states, the paths it hands back, its file dialogs) and the amplifier's
// preparation wizards page by page. Every state saves a screenshot named
// after it.
#include "DeviceNameTable.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_OsmarWizard.h"
#include "QvDialogTndr_Patches.h"
#include "QvTestDisplay.h"
#include "QvVersion.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the patches dialog and the Osmar wizards as real GTK windows and works them through the
// test driver. A test first queues a handler with ExpectModal, then opens the dialog inside
// RunModal; the handler checks and clicks the controls while the dialog is up, and the test reads
// the answers from the dialog object or the wizard's result afterwards. The fixture starts the
// display, the dialog layer and the application in that order and keeps the tones folder for
// building expected paths. The rules for default names are tested apart, with no display.
constexpr u32 kDeviceId = 0x30002;
constexpr u32 kVersion = 0x01020000;  // 1.02

// Takes over a string that GTK hands out as newly allocated: it is copied and freed here, and null
// becomes an empty string. Text that a widget still owns, such as that of gtk_entry_get_text, must
// not be passed in.
std::string Owned(gchar* text)
{
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

class FlashDialogsTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        // Without a display the test is skipped, not failed. TearDown still runs after a skip, so
        // EndWindow is also reached when nothing was started.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        tones = static_cast<const char*>(app.GetTonesFolder());
        // The tests put file names directly behind this text, so an empty one would make them
        // write and remove bundles in the working folder.
        ASSERT_FALSE(tones.empty());
    }

    void TearDown() override { EndWindow(); }

    GtkWidget* Control(GtkWindow* window, const std::string& id) const { return driver->FindControl(window, id); }
    std::string EntryText(GtkWindow* window, const std::string& id) const
    {
        return gtk_entry_get_text(GTK_ENTRY(Control(window, id)));
    }
    bool Sensitive(GtkWindow* window, const std::string& id) const
    {
        return gtk_widget_is_sensitive(Control(window, id));
    }
    // The radio buttons of the choice group, in order.
    std::vector<GtkWidget*> Choices(GtkWindow* window) const
    {
        // The position is the choice number of the test tables. GetPatchChoice counts from one, so
        // position 2, loading, comes back as 3.
        return {Control(window, "Patches.keep"), Control(window, "Patches.none"), Control(window, "Patches.load")};
    }
    // Replaces an entry's text as the user does: select all, type.
    void Retype(GtkWindow* window, const std::string& id, const std::string& text)
    {
        GtkWidget* entry = Control(window, id);
        gtk_widget_grab_focus(entry);
        // An end of -1 selects up to the last character, so the single Delete empties the field
        // whatever its length.
        gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
        ASSERT_TRUE(driver->PressKey(entry, GDK_KEY_Delete));
        // An empty text is complete once the old one is deleted. A failed assertion in here leaves
        // only this helper; the calling handler goes on with the test already marked as failed.
        if (!text.empty()) {
            ASSERT_TRUE(driver->TypeText(entry, text));
        }
    }
    // The default save name for the pinned date (TZ=UTC).
    std::string DefaultName(u32 candidate) const
    {
        const time_t pinned = kPinnedTime;
        std::tm date{};
        gmtime_r(&pinned, &date);
        char version[QvVersion::kTextSize] = {};
        // Form 0 turns 0x01020000 into "1.02".
        QvVersion(kVersion).GetVersion(version, 0);
        // This calls the program's own name function, so the display tests only prove that the
        // dialog feeds it the right model, version, date and candidate. The format itself is held
        // by the literals of PatchesNameTest.
        return static_cast<const char*>(QvDialogTndr_Patches::SaveFileName(GetMIDIDeviceName(kDeviceId), version, date,
                                                                           candidate));
    }

    // Ends with a separator, so a file name can follow directly. The browse test cuts that last
    // character off to compare with a folder reported by GTK.
    std::string tones;
};

TEST(PatchesNameTest, TheDefaultNameCarriesModelVersionAndDate)
{
    std::tm date{};
    date.tm_year = 118;  // 2018
    date.tm_mon = 10;    // November
    date.tm_mday = 1;
    // Candidate 1 carries no number and later ones add theirs in brackets. Each space becomes an
    // underscore of its own, so the two spaces in "A  B C" give two. The date is written month,
    // day, year with two digits each.
    struct Case {
        const char* model;
        u32 candidate;
        const char* name;
    } cases[] = {
        {"Alpha Two", 1, "Alpha_Two-1.02-11-01-18.qvb"},
        {"Alpha Two", 2, "Alpha_Two-1.02-11-01-18(2).qvb"},
        {"A  B C", 9998, "A__B_C-1.02-11-01-18(9998).qvb"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(std::string(QvDialogTndr_Patches::SaveFileName(test.model, "1.02", date, test.candidate)), test.name);

    // The first free candidate; with every one taken, the last.
    std::vector<std::string> asked;
    const u32 taken[] = {0, 1, 3, 9998};
    for (const u32 count : taken) {
        asked.clear();
        // The callback stands in for the check whether a file exists and answers true for a taken
        // name. With a count of 3 it says taken three times and free on the fourth call, so
        // candidate 4 is chosen after four questions.
        const QvStringEx path =
            QvDialogTndr_Patches::FirstFreeSavePath("/t/", "Alpha Two", "1.02", date, [&](const QvStringEx& candidate) {
                asked.push_back(static_cast<const char*>(candidate));
                return asked.size() <= count;
            });
        // With all 9998 names taken the search gives up and returns the last one, although it is
        // taken too.
        const u32 chosen = count < 9998 ? count + 1 : 9998;
        EXPECT_EQ(std::string(path),
                  "/t/" + std::string(QvDialogTndr_Patches::SaveFileName("Alpha Two", "1.02", date, chosen)));
        // Each candidate is asked about once, and there is no 9999th question when all are taken.
        EXPECT_EQ(asked.size(), count < 9998 ? count + 1 : 9998u);
    }
}

// How the dialog opens: restricted devices neither save nor keep; a bundle
// of the default name already in the tones folder moves it on to "(2)".
TEST_F(FlashDialogsTest, PatchesOpensInTheStateOfTheDevice)
{
    struct Case {
        const char* name;
        bool restricted;
        bool defaultTaken;
        bool saveChecked;
        int choice;  // 0-based radio button
    } cases[] = {
        {"Patches-open", false, false, true, 0},
        {"Patches-restricted", true, false, false, 1},
        {"Patches-name-taken", false, true, true, 0},
    };
    const QvVersion version(kVersion);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The file has to be there before the dialog is constructed, because the constructor
        // already settles the save path: GetSavePath is read below before the dialog is shown.
        if (test.defaultTaken)
            std::ofstream(tones + DefaultName(1)) << "bundle";
        QvDialogTndr_Patches dialog(app, kDeviceId, &version, test.restricted, nullptr);
        const std::string expected = tones + DefaultName(test.defaultTaken ? 2 : 1);
        EXPECT_EQ(std::string(dialog.GetSavePath()), expected);
        // Only queued here; the handler runs inside RunModal below. The locals it captures by
        // reference are still alive then.
        driver->ExpectModal("Patches", [&](GtkWindow* window) {
            EXPECT_EQ(gtk_window_get_title(window), std::string(app.GetProductName()));
            EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(window, "7TPA.1"))), test.saveChecked);
            EXPECT_EQ(Sensitive(window, "7TPA.1"), !test.restricted);
            // A restricted device has its whole save row disabled, yet the field still shows the
            // proposed path, as the check after this loop expects.
            for (const char* id : {"7TPA.2", "7TPA.3", "7TPA.4"})
                EXPECT_EQ(Sensitive(window, id), !test.restricted) << id;
            EXPECT_EQ(EntryText(window, "7TPA.3"), expected);
            const std::vector<GtkWidget*> choices = Choices(window);
            // Checks all three buttons, so a second active one would be noticed as well.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(choices[i])), i == test.choice) << i;
            EXPECT_EQ(gtk_widget_is_sensitive(choices[0]), !test.restricted);
            EXPECT_TRUE(gtk_widget_is_sensitive(choices[2]));
            // No case opens on the load choice, so the load row starts disabled even where the
            // load button itself can be clicked.
            for (const char* id : {"7TPA.6", "7TPA.7", "7TPA.8"})
                EXPECT_FALSE(Sensitive(window, id)) << id;
            driver->SaveScreenshot(window, test.name);
            ASSERT_TRUE(driver->Click(Control(window, "7TPA.10")));
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
        // Frees the default name for the next case, which would otherwise open on "(2)". Removing
        // a file that does not exist is no error, so the cases that wrote none need no test.
        std::filesystem::remove(tones + DefaultName(1));
    }
}

// What the user sets is what the caller reads after OK: the save path always
// ends in ".qvb", whatever the check box says; the rows follow the clicks.
TEST_F(FlashDialogsTest, PatchesHandsBackTheAnswers)
{
    // The ending is added, not exchanged: "/x/a.bundle" becomes "/x/a.bundle.qvb". It is
    // recognised in either case, so "/x/MINE.QVB" comes back unchanged.
    struct Case {
        const char* name;
        bool unsave;  // click the check box off
        const char* savePath;
        int choice;  // 0-based radio button to click
        const char* loadPath;
        bool savePatches;
        const char* returnedSave;
    } cases[] = {
        {"keep-and-save", false, "/x/mine", 0, nullptr, true, "/x/mine.qvb"},
        {"no-patches-unsaved", true, "/x/mine.qvb", 1, nullptr, false, "/x/mine.qvb"},
        {"load-and-save", false, "/x/MINE.QVB", 2, "/y/other.qvb", true, "/x/MINE.QVB"},
        {"load-unsaved", true, "/x/a.bundle", 2, "/y/other.qvt", false, "/x/a.bundle.qvb"},
    };
    const QvVersion version(kVersion);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QvDialogTndr_Patches dialog(app, kDeviceId, &version, false, nullptr);
        driver->ExpectModal("Patches", [&](GtkWindow* window) {
            // Typed before the check box is cleared, since clearing it disables this field.
            Retype(window, "7TPA.3", test.savePath);
            if (test.unsave) {
                ASSERT_TRUE(driver->Click(Control(window, "7TPA.1")));
                for (const char* id : {"7TPA.2", "7TPA.3", "7TPA.4"})
                    EXPECT_TRUE(driver->WaitUntil([&] { return !Sensitive(window, id); })) << id;
            }
            // The dialog opens on choice 0 for an unrestricted device, so only the other two need
            // a click.
            if (test.choice != 0) {
                ASSERT_TRUE(driver->Click(Choices(window)[test.choice]));
            }
            // Waiting until the load row has followed the choice also makes sure that its field
            // can take the text typed next.
            for (const char* id : {"7TPA.6", "7TPA.7", "7TPA.8"})
                EXPECT_TRUE(driver->WaitUntil([&] { return Sensitive(window, id) == (test.choice == 2); })) << id;
            if (test.loadPath != nullptr)
                Retype(window, "7TPA.7", test.loadPath);
            driver->SaveScreenshot(window, std::string("Patches-") + test.name);
            ASSERT_TRUE(driver->Click(Control(window, "7TPA.9")));
        });
        ASSERT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
        EXPECT_EQ(dialog.GetSavePatches(), test.savePatches);
        EXPECT_EQ(std::string(dialog.GetSavePath()), test.returnedSave);
        EXPECT_EQ(dialog.GetPatchChoice(), u32(test.choice + 1));
        // The load path comes back as typed: "/y/other.qvt" keeps its ending, and a path never
        // entered is empty.
        EXPECT_EQ(std::string(dialog.GetLoadPath()), test.loadPath != nullptr ? test.loadPath : "");
    }
}

// Choosing to load without naming a bundle gets the note and the dialog
// stays; naming one then closes it.
TEST_F(FlashDialogsTest, PatchesRefusesLoadingWithoutABundle)
{
    // A restricted device opens with saving off, so the missing bundle is the only thing that can
    // hold OK back.
    QvDialogTndr_Patches dialog(app, kDeviceId, nullptr, true, nullptr);
    int notes = 0;
    driver->ExpectModal("Patches", [&](GtkWindow* window) {
        ASSERT_TRUE(driver->Click(Choices(window)[2]));
        // Queued from inside the outer handler and before the click, because the click on OK opens
        // the note and returns only after it is answered. That is why the count can be checked
        // right after it.
        driver->ExpectModal(QvDialogTndr_Patches::kMissingLoadFile, [&](GtkWindow* note) {
            ++notes;
            gtk_dialog_response(GTK_DIALOG(note), GTK_RESPONSE_OK);
        });
        ASSERT_TRUE(driver->Click(Control(window, "7TPA.9")));
        ASSERT_EQ(notes, 1);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        driver->SaveScreenshot(window, "Patches-load-refused");
        Retype(window, "7TPA.7", "/y/other.qvb");
        ASSERT_TRUE(driver->Click(Control(window, "7TPA.9")));
    });
    ASSERT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    // Still one: the second OK, with a bundle named, raised no further note.
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(dialog.GetPatchChoice(), u32(QvDialogTndr_Patches::kLoadPatches));
    EXPECT_EQ(std::string(dialog.GetLoadPath()), "/y/other.qvb");
    EXPECT_FALSE(dialog.GetSavePatches());
}

// Each browse button opens its file dialog in the folder of the path typed
// in its field (the tones folder when the field is empty); a chosen file
// fills the field, a cancelled dialog leaves it as typed.
TEST_F(FlashDialogsTest, PatchesBrowsesFromTheTypedFolder)
{
    const std::string elsewhere = home / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    struct Case {
        // GTK reports a folder without a trailing separator, hence the shortened tones path. The
        // typed files "old.qvb" and "new" are not created by this test; only their folder decides
        // where the file dialog starts.
        const char* name;
        const char* field;
        const char* button;
        const char* dialogTitle;
        std::string typed;
        std::string startFolder;
        bool choose;
    } cases[] = {
        {"load-empty", "7TPA.7", "7TPA.8", "Open", "", tones.substr(0, tones.size() - 1), true},
        {"load-typed", "7TPA.7", "7TPA.8", "Open", elsewhere + "/old.qvb", elsewhere, false},
        {"save-typed", "7TPA.3", "7TPA.4", "Save As", elsewhere + "/new", elsewhere, true},
    };
    const std::string chosen = elsewhere + "/chosen.qvb";
    // The file must exist for the open dialog to be able to select it.
    std::ofstream(chosen) << "bundle";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QvDialogTndr_Patches dialog(app, kDeviceId, nullptr, false, nullptr);
        // Filled by the inner handler and compared after the modal loop. If the file dialog never
        // opened, this stays empty and the comparison fails.
        std::string started;
        std::string proposed;
        driver->ExpectModal("Patches", [&](GtkWindow* window) {
            // The load field and its browse button work only under the load choice; the save row
            // is not affected by it.
            ASSERT_TRUE(driver->Click(Choices(window)[2]));
            Retype(window, test.field, test.typed);
            driver->ExpectModal(test.dialogTitle, [&](GtkWindow* files) {
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(files);
                started = Owned(gtk_file_chooser_get_current_folder(chooser));
                // A proposed name exists only in a save dialog, so the chooser's action is checked
                // before asking for it.
                if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE)
                    proposed = Owned(gtk_file_chooser_get_current_name(chooser));
                if (!test.choose) {
                    gtk_dialog_response(GTK_DIALOG(files), GTK_RESPONSE_CANCEL);
                    return;
                }
                // The chosen file already exists, so accepting it in the save dialog would
                // otherwise raise an overwrite question that no handler expects.
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
                EXPECT_TRUE(gtk_file_chooser_select_filename(chooser, chosen.c_str()));
                if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE)
                    gtk_file_chooser_set_current_name(chooser, "chosen.qvb");
                // GTK reads the folder in the background and the selection takes hold later.
                // Accepting too early could hand back another name or none; a wait that runs out
                // shows up as a wrong field text below.
                driver->WaitUntil([&] { return Owned(gtk_file_chooser_get_filename(chooser)) == chosen; });
                gtk_dialog_response(GTK_DIALOG(files), GTK_RESPONSE_ACCEPT);
            });
            ASSERT_TRUE(driver->Click(Control(window, test.button)));
            // The file dialog has closed by the time the click returns, so the field already holds
            // the chosen file or, after a cancel, the typed text.
            EXPECT_EQ(EntryText(window, test.field), test.choose ? chosen : test.typed);
            ASSERT_TRUE(driver->Click(Control(window, "7TPA.10")));
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
        EXPECT_EQ(started, test.startFolder);
        if (std::string(test.dialogTitle) == "Save As") {
            // The typed "new" reaches the save dialog with its ending already added.
            EXPECT_EQ(proposed, "new.qvb");
        }
    }
}

// A home whose tones folder cannot be made (a file stands where its parent
// folder goes).
class NoTonesFolderTest : public FlashDialogsTest {
protected:
    // Repeats the steps of the base fixture instead of calling it, because the base insists on a
    // tones folder and this fixture needs there to be none.
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        std::filesystem::create_directories(home / "Documents");
        // The plain file must stand in the way before StartUp, which is when the application would
        // set up its folder.
        std::ofstream(home / "Documents/Quorvel") << "not a folder";
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(app.GetTonesFolder().IsEmpty());
    }
};

// Without a tones folder no bundle name is proposed (a bare name would be
// saved in the working folder): saving needs a full path, and OK without
// one gets the note saying why; clearing the save box or naming a full path
// then closes the dialog.
TEST_F(NoTonesFolderTest, PatchesSavesOnlyToAFullPath)
{
    struct Case {
        const char* name;
        bool unsave;
        const char* typed;
        bool savePatches;
        const char* returnedSave;  // null: not read
    } cases[] = {
        {"unsaved", true, nullptr, false, nullptr},
        {"typed-bare-name-then-full-path", false, "mine", true, "/x/mine.qvb"},
    };
    const QvVersion version(kVersion);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QvDialogTndr_Patches dialog(app, kDeviceId, &version, false, nullptr);
        // With no folder to put a name in, the path is empty from construction on, before the
        // dialog is shown.
        EXPECT_EQ(std::string(dialog.GetSavePath()), "");
        int notes = 0;
        driver->ExpectModal("Patches", [&](GtkWindow* window) {
            EXPECT_EQ(EntryText(window, "7TPA.3"), "");
            // The first case presses OK with an empty field, the second with the bare name "mine".
            // Both must be refused in the same way.
            if (test.typed != nullptr)
                Retype(window, "7TPA.3", test.typed);
            driver->ExpectModal(QvDialogTndr_Patches::kNoTonesFolder, [&](GtkWindow* note) {
                ++notes;
                gtk_dialog_response(GTK_DIALOG(note), GTK_RESPONSE_OK);
            });
            ASSERT_TRUE(driver->Click(Control(window, "7TPA.9")));
            ASSERT_EQ(notes, 1);
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
            driver->SaveScreenshot(window, std::string("Patches-no-tones-folder-") + test.name);
            // The two ways out: with saving off the empty path no longer matters, and with saving
            // on a full path satisfies the rule. "/x/mine" then comes back as "/x/mine.qvb".
            if (test.unsave) {
                ASSERT_TRUE(driver->Click(Control(window, "7TPA.1")));
            } else {
                Retype(window, "7TPA.3", "/x/mine");
            }
            ASSERT_TRUE(driver->Click(Control(window, "7TPA.9")));
        });
        ASSERT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
        // The note came for the first OK only.
        EXPECT_EQ(notes, 1);
        EXPECT_EQ(dialog.GetSavePatches(), test.savePatches);
        if (test.returnedSave != nullptr) {
            EXPECT_EQ(std::string(dialog.GetSavePath()), test.returnedSave);
        }
    }
}

// The wizards' pages in order with their texts; the last page's button
// ends the wizard as gone through.
TEST_F(FlashDialogsTest, OsmarWizardsShowTheirFivePages)
{
    // Both wizards have the same signature, so one loop runs them through the function pointer.
    // Headings and buttons are indexed by page, and an empty heading means that the page shows
    // none.
    struct Case {
        const char* name;
        i32 (*run)(GtkWindow*);
        const char* title;
        const char* headings[5];
        const char* buttons[5];
        const char* lastInstruction;
    } cases[] = {
        {"flash",
         &RunOsmarFlashWizard,
         "Osmar Flash Update Preparation",
         {"", "Turn off your Osmar, then turn it on while holding down the COMP button.", "Press Osmar's EDIT button.",
          "Press the SAVE button on the Osmar.", "Preparation complete!"},
         {"Next", "Next", "Next", "Next", "Update Osmar!"},
         "Press the 'Update Osmar' button on this dialog."},
        {"patch",
         &RunOsmarPatchWizard,
         "Osmar Patch Update Preparation",
         {"Now it is time to upgrade the factory presets and model defaults.",
          "Turn off your Osmar, then turn it on while holding down the REVERB button.",
          "Press Osmar's TREMOLO button to toggle through the Test routines.", "Press Osmar's COMP button.",
          "Preparation complete!"},
         {"Next", "Next", "Next", "Next", "Continue Update"},
         "Press the 'Continue Update' button on this dialog."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (int page = 0; page < 5; ++page) {
            // Five handlers are queued for a single run and used up in order, one for each page.
            // The page number is captured by value because this loop has finished before the first
            // handler runs.
            driver->ExpectModal("OsmarWizard", [&, page](GtkWindow* window) {
                const std::string title = gtk_label_get_text(GTK_LABEL(Control(window, "7TOW.2")));
                // Page 0 is the introduction and has no step number, so the last page, 4, reads
                // "Step 4".
                EXPECT_EQ(title, page == 0 ? std::string(test.title)
                                           : std::string(test.title) + "  -  Step " + std::to_string(page));
                EXPECT_EQ(gtk_label_get_text(GTK_LABEL(Control(window, "7TOW.3"))), std::string(test.headings[page]));
                EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(Control(window, "7TOW.6"))), std::string(test.buttons[page]));
                const std::string instruction = gtk_label_get_text(GTK_LABEL(Control(window, "7TOW.5")));
                EXPECT_EQ(instruction, page == 0  ? "Click Next to begin."
                                       : page < 4 ? "After completing this step, press Next to continue."
                                                  : test.lastInstruction);
                GtkImage* image = GTK_IMAGE(Control(window, "7TOW.1"));
                // Pixbuf storage shows that a picture was really loaded; an image widget without
                // one reports itself as empty.
                EXPECT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_PIXBUF);
                driver->SaveScreenshot(window, "OsmarWizard-" + std::string(test.name) + "-" + std::to_string(page));
                // The same control moves on from every page. On the last one it carries the final
                // label and ends the wizard with OK.
                ASSERT_TRUE(driver->Click(Control(window, "7TOW.6")));
            });
        }
        EXPECT_EQ(driver->RunModal([&] { return test.run(nullptr); }), kQvDlgResultOK);
    }
    // The bodies with their quotes and line breaks, one of each wizard.
    driver->ExpectModal("OsmarWizard", [&](GtkWindow* window) {
        // This handler and the next serve one run of the flash wizard: the first checks the
        // introduction and goes on, the second checks step 1 and cancels, so the run ends as
        // cancelled.
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(Control(window, "7TOW.4"))),
                  std::string("Before Quorvel Tandrel can upgrade your Osmar, you must follow these instructions "
                              "carefully to prepare the Osmar hardware to receive the update."));
        ASSERT_TRUE(driver->Click(Control(window, "7TOW.6")));
    });
    driver->ExpectModal("OsmarWizard", [&](GtkWindow* window) {
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(Control(window, "7TOW.4"))),
                  std::string("The Main LCD display will read:\n\n\"Software Update... Press EDIT to Continue - "
                              "Press TAP to Cancel\""));
        ASSERT_TRUE(driver->Click(Control(window, "7TOW.7")));
    });
    EXPECT_EQ(driver->RunModal([&] { return RunOsmarFlashWizard(nullptr); }), kQvDlgResultCancel);
}

// Cancel or the close box on any page ends the wizard as cancelled, and no
// later page shows (the driver fails on a modal window nobody expects).
TEST_F(FlashDialogsTest, OsmarWizardsEndOnCancelOrCloseAtAnyPage)
{
    for (const bool patch : {false, true}) {
        for (const bool closeBox : {false, true}) {
            // Goes through both wizards, both ways of ending and all five pages, 20 runs in all.
            for (int last = 0; last < 5; ++last) {
                SCOPED_TRACE(std::string(patch ? "patch" : "flash") + (closeBox ? " close box" : " cancel") +
                             " on page " + std::to_string(last));
                // Counted by reference across the handlers of one run and started again for the
                // next.
                int shown = 0;
                for (int page = 0; page <= last; ++page) {
                    driver->ExpectModal("OsmarWizard", [&, page](GtkWindow* window) {
                        ++shown;
                        // Pages before the last one go on with the Next button. The last page
                        // takes the cancel button, unless the close box is being tested, which
                        // closes the window instead.
                        GtkWidget* button = Control(window, page < last ? "7TOW.6" : "7TOW.7");
                        EXPECT_TRUE(page == last && closeBox ? driver->CloseWindow(window) : driver->Click(button));
                    });
                }
                const i32 result = driver->RunModal([&] {
                    return patch ? RunOsmarPatchWizard(nullptr) : RunOsmarFlashWizard(nullptr);
                });
                EXPECT_EQ(result, kQvDlgResultCancel);
                // Ending on page 2 means that pages 0, 1 and 2 were shown, so 3. A smaller count
                // would mean that the wizard stopped before the page under test.
                EXPECT_EQ(shown, last + 1);
            }
        }
    }
}

}  // namespace
