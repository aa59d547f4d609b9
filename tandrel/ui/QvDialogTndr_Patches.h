// QvDialogTndr_Patches: the question before a flash update of a device that
// keeps user patches ("Patches", signature 7TPA): whether to save the
// device's patches to a bundle first, and afterwards to keep them, write
// none, or load the patches of a chosen bundle. It only collects the choice
// and the two paths; the flash flow turns them into engine options and
// paths. Built on the caller's stack with the main window as parent, run
// modally once, read after OK. UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"
#include "QvStringEx.h"

#include <ctime>
#include <functional>

class QvVersion;
class TandrelApp;

class QvDialogTndr_Patches : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TPA");
    static constexpr u32 kBrowseSave = QvFourCC("7TBB");
    static constexpr u32 kBrowseLoad = QvFourCC("7TBL");
    enum : u32 {
        kSaveCheck = 1,
        kSaveLabel = 2,
        kSaveEdit = 3,
        kSaveBrowse = 4,
        kChoiceGroup = 5,
        kLoadLabel = 6,
        kLoadEdit = 7,
        kLoadBrowse = 8
    };
    // The radio group's values.
    enum : u32 { kKeepPatches = 1, kNoPatches = 2, kLoadPatches = 3 };

    static constexpr const char* kMissingLoadFile = "You must specify a patch bundle file to load patches from.";
    static constexpr const char* kNoTonesFolder =
        "The folder for tone bundles (Documents/Quorvel/Tones) cannot be made, so the patches cannot be saved "
        "there. Choose a bundle file with Browse..., or clear the save box to update without saving them.";
    static constexpr const char* kFileFilter =
        "Bundle Files (*.qvb,*.qvt,*.cwt)|*.qvb;*.qvt;*.cwt|All Files (*.*)|*.*||";

    // restricted: the device cannot hand out its patches (it runs its boot
    // code, or its connection was forced), so saving and keeping them are
    // not offered. firmwareVersion may be null (version 0). Without a tones
    // folder no save path is proposed.
    QvDialogTndr_Patches(TandrelApp& application, u32 deviceId, const QvVersion* firmwareVersion, bool restricted,
                         GtkWindow* parent);
    ~QvDialogTndr_Patches() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    // Refuses choice 3 without a load path, and a save without a full path
    // when the tones folder could not be made, each with a note; the save
    // path then always ends in ".qvb".
    bool OnOK() override;
    bool OnCancel() override { return true; }
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

    // Read after a run that ended with OK.
    bool GetSavePatches() const { return savePatches; }
    const QvStringEx& GetSavePath() const { return savePath; }
    u32 GetPatchChoice() const { return patchChoice; }
    const QvStringEx& GetLoadPath() const { return loadPath; }
    bool IsRestricted() const { return restricted; }

    // The default bundle name for candidate n (1 the plain name, others
    // "(n)" before the extension): the model name with spaces as "_", the
    // version text and the local date as month-day-year of the century.
    static QvStringEx SaveFileName(const char* modelName, const char* versionText, const std::tm& date, u32 candidate);
    // The first candidate in folder that does not exist, candidates 1 to 9998;
    // the last one when all do.
    static QvStringEx FirstFreeSavePath(const QvStringEx& folder, const char* modelName, const char* versionText,
                                        const std::tm& date, const std::function<bool(const QvStringEx&)>& exists);

private:
    void UpdateControls();
    bool BrowseLoadFile();
    bool BrowseSaveFile();
    // The open or save dialog in folder; on OK path becomes the choice.
    bool RunFileDialog(u32 kind, const char* title, const QvStringEx& folder, const QvStringEx& name, QvStringEx& path);
    QvStringEx FolderOf(const QvStringEx& path) const;

    TandrelApp& application;
    QvStringEx savePath;
    QvStringEx loadPath;
    bool savePatches = true;
    u32 patchChoice = kKeepPatches;
    bool restricted = false;

    QvDlgCtrl_CheckBox saveCheck;
    QvDlgCtrl_Edit saveEdit;
    QvDlgCtrl_Radio choiceGroup;
    QvDlgCtrl_Edit loadEdit;
};
