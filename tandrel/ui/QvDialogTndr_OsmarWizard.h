// QvDialogTndr_OsmarWizard: one page of the preparation that puts an Osmar
// amplifier into an update mode by hand ("OsmarWizard", signature 7TOW): the
// amplifier's panel picture, a title line, a heading, a body, an
// instruction, a button to the next page and Cancel. The two wizards,
// RunOsmarFlashWizard (before the code is written) and RunOsmarPatchWizard
// (before the factory presets are), run one dialog object modally once per
// page. UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"
#include "QvStringEx.h"

class QvDialogTndr_OsmarWizard : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TOW");
    enum : u32 { kImage = 1, kTitleText = 2, kHeadingText = 3, kBodyText = 4, kInstructionText = 5, kNextButton = 6 };
    static constexpr u32 kPageCount = 5;

    explicit QvDialogTndr_OsmarWizard(GtkWindow* parent);

    // What the next run shows. A step above 0 follows the title as
    // "  -  Step <n>".
    void SetStep(i32 step, const char* title, const char* heading, const char* body, const char* instruction,
                 const char* buttonLabel);

    bool OnInit() override;
    void OnDestroy() override;

private:
    QvDlgCtrl_StaticImage image;
    i32 step = 0;
    QvStringEx title;
    QvStringEx heading;
    QvStringEx body;
    QvStringEx instruction;
    QvStringEx buttonLabel;
};

// Each runs the five pages over parent: kQvDlgResultOK when the user went
// through all of them, kQvDlgResultCancel as soon as a page is cancelled or
// closed (the later pages are not shown).
[[nodiscard]] i32 RunOsmarFlashWizard(GtkWindow* parent);
[[nodiscard]] i32 RunOsmarPatchWizard(GtkWindow* parent);
