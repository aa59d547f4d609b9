/*
 * Walks the user through one of two fixed sequences of instruction pages, for a flash update or a
 * patch update. The texts sit in two constant tables; RunWizard loads each row into a single
 * dialog object with SetStep and runs it modally. OnInit moves the stored strings into the
 * controls, so SetStep has to come before DoModal. A page that returns Cancel or a negative result
 * ends the sequence with Cancel.
 */
#include "QvDialogTndr_OsmarWizard.h"

#include <span>

namespace {

constexpr const char* kPicture = "osmarCombo";
constexpr const char* kNextStep = "After completing this step, press Next to continue.";

// The tables fill these fields by position, so changing their order means changing each row as
// well.
struct Page {
    const char* heading;
    const char* body;
    const char* instruction;
    const char* button;
};

constexpr const char* kPatchTitle = "Osmar Patch Update Preparation";
// A row's index is its step number: row 0 is the introduction, rows 1 to 4 are steps 1 to 4. A
// table with fewer than kPageCount rows would still compile and leave null pointers in the rest;
// one with more would not compile.
constexpr Page kPatchPages[QvDialogTndr_OsmarWizard::kPageCount] = {
    {"Now it is time to upgrade the factory presets and model defaults.",
     "THIS WILL ERASE AND RE-PROGRAM ALL OF YOUR MODEL DEFAULTS, USER PROGRAMS, AND FACTORY PRESET BANK.",
     "Click Next to begin.", "Next"},
    {"Turn off your Osmar, then turn it on while holding down the REVERB button.", "", kNextStep, "Next"},
    {"Press Osmar's TREMOLO button to toggle through the Test routines.",
     "Toggle through the Test routines until the Left LCD display reads: \"15 Rcv Factory?\".\n\nDO NOT PLAY AROUND "
     "WITH ANY OF THE OTHER TEST ROUTINES AS THIS COULD CAUSE AN IRREVERSIBLE HEADACHE.",
     kNextStep, "Next"},
    {"Press Osmar's COMP button.",
     "The right LCD display will read: \"PLEASE WAIT ...Preparing Flash for Programs...\"\n\nWhen the erasure is "
     "complete, the right LCD display will read either \"Send Model Defaults SysEx\" or \"Ready for SysEx\", "
     "depending on your version.",
     kNextStep, "Next"},
    {"Preparation complete!",
     "When the Osmar is ready for SysEx download, press the 'Continue Update' button on this dialog to begin "
     "downloading the new factory presets and model defaults and initialization of the user bank.",
     "Press the 'Continue Update' button on this dialog.", "Continue Update"},
};

constexpr const char* kFlashTitle = "Osmar Flash Update Preparation";
// In both tables the last row's body and instruction mention the button by name, so a new label
// means editing those texts too.
constexpr Page kFlashPages[QvDialogTndr_OsmarWizard::kPageCount] = {
    {"",
     "Before Quorvel Tandrel can upgrade your Osmar, you must follow these instructions carefully to prepare the "
     "Osmar hardware to receive the update.",
     "Click Next to begin.", "Next"},
    {"Turn off your Osmar, then turn it on while holding down the COMP button.",
     "The Main LCD display will read:\n\n\"Software Update... Press EDIT to Continue - Press TAP to Cancel\"",
     kNextStep, "Next"},
    {"Press Osmar's EDIT button.",
     "The Main LCD display will read:\n\n\"Software Update... !! WARNING !! THIS CANNOT BE UNDONE!  Are you "
     "sure?\"\n\nIf you wish to cancel, press the TAP button on the Osmar and press Cancel on this dialog.",
     kNextStep, "Next"},
    {"Press the SAVE button on the Osmar.",
     "The Right LCD display will read: \"Erasing Flash block... 05,06,07,08...19\" incrementing as it erases each "
     "block.\n\nWhen the erasure is complete, the display will read:\n\n\"Software Update... Ready for Software "
     "Download...\"",
     kNextStep, "Next"},
    {"Preparation complete!",
     "When the Osmar is ready for software download, press the 'Update Osmar' button on this dialog to begin "
     "downloading your new software.",
     "Press the 'Update Osmar' button on this dialog.", "Update Osmar!"},
};

i32 RunWizard(GtkWindow* parent, const char* title, std::span<const Page> pages)
{
    QvDialogTndr_OsmarWizard wizard(parent);
    i32 step = 0;
    for (const Page& page : pages) {
        // The old value of step is passed, so the five pages get 0, 1, 2, 3 and 4.
        wizard.SetStep(step++, title, page.heading, page.body, page.instruction, page.button);
        // Anything but Cancel (the close box included) goes on; a window
        // that cannot be shown cannot be gone through either.
        const i32 result = wizard.DoModal(true);
        if (result == kQvDlgResultCancel || result < 0)
            return kQvDlgResultCancel;
    }
    return kQvDlgResultOK;
}

}  // namespace

QvDialogTndr_OsmarWizard::QvDialogTndr_OsmarWizard(GtkWindow* parent)
    : QvOstrapDialog(nullptr, "OsmarWizard", kSignature, parent)
{
}

void QvDialogTndr_OsmarWizard::SetStep(i32 number, const char* titleText, const char* headingText, const char* bodyText,
                                       const char* instructionText, const char* label)
{
    // Only the members change here. A page already on screen keeps its texts; the new ones appear
    // when OnInit next runs.
    step = number;
    title = titleText;
    heading = headingText;
    body = bodyText;
    instruction = instructionText;
    buttonLabel = label;
}

bool QvDialogTndr_OsmarWizard::OnInit()
{
    // The picture stays attached until OnDestroy, while the text and button wrappers below are
    // released as soon as their control is set. The same object runs again for the next page, so
    // each attach needs its detach.
    image.Attach(GetControl(kImage));
    static_cast<void>(image.SetPNGImage(kPicture));
    // The suffix goes on a copy, which leaves title plain. Step 3 of the flash pages reads "Osmar
    // Flash Update Preparation  -  Step 3"; step 0 shows the title alone.
    QvStringEx line = title;
    if (step > 0) {
        QvStringEx suffix;
        suffix.FormatSPrint("  -  Step %d", step);
        line += suffix;
    }
    // The text fields are references, so line has to live until the loop is done; the other three
    // refer to members.
    const struct {
        u32 id;
        const QvStringEx& text;
    } texts[] = {{kTitleText, line}, {kHeadingText, heading}, {kBodyText, body}, {kInstructionText, instruction}};
    for (const auto& [id, text] : texts) {
        QvDlgCtrl_StaticText control;
        control.Attach(GetControl(id));
        static_cast<void>(control.SetText(text));
        control.Detach();
    }
    QvDlgCtrl_Button next;
    next.Attach(GetControl(kNextButton));
    static_cast<void>(next.SetTitle(buttonLabel));
    next.Detach();
    return true;
}

void QvDialogTndr_OsmarWizard::OnDestroy()
{
    image.Detach();
}

i32 RunOsmarFlashWizard(GtkWindow* parent)
{
    return RunWizard(parent, kFlashTitle, kFlashPages);
}

i32 RunOsmarPatchWizard(GtkWindow* parent)
{
    return RunWizard(parent, kPatchTitle, kPatchPages);
}
