/*
 * Asks, before a flash update, whether to save the device's patches and which patches to write
 * afterwards. The constructor picks the defaults and proposes a free save path, and OnInit puts
 * them into the controls, which hold the current answer from then on. UpdateControls reads the
 * check box and the radio group back and enables the rows that apply. OnOK reads all four controls
 * once more and checks them before the getters are used.
 */
#include "QvDialogTndr_Patches.h"

#include "DeviceNameTable.h"
#include "QvClock.h"
#include "QvControlKind.h"
#include "QvFileDialogs.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvMessageBox.h"
#include "QvVersion.h"
#include "TandrelApp.h"

namespace {

constexpr u32 kLastCandidate = 9998;
constexpr u32 kPathBufferSize = 1024;
constexpr const char* kBundleSuffix = ".qvb";

}  // namespace

// In the initialisers, restricted is the parameter. The member of the same name is declared after
// savePatches and patchChoice, so it is not yet set when they are.
QvDialogTndr_Patches::QvDialogTndr_Patches(TandrelApp& application, u32 deviceId, const QvVersion* firmwareVersion,
                                           bool restricted, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "Patches", kSignature, parent),
      application(application),
      savePatches(!restricted),
      patchChoice(restricted ? kNoPatches : kKeepPatches),
      restricted(restricted)
{
    char versionText[QvVersion::kTextSize] = {};
    (firmwareVersion != nullptr ? *firmwareVersion : QvVersion()).GetVersion(versionText, 0);
    const time_t now = static_cast<time_t>(QvClock::NowUnixSeconds());
    std::tm date{};
    localtime_r(&now, &date);
    // A bare file name would land in the working folder.
    if (application.GetTonesFolder().IsEmpty())
        return;
    const QvFileSystem* files = QvFileSystem::GetInstance();
    savePath = FirstFreeSavePath(application.GetTonesFolder(), GetMIDIDeviceName(deviceId), versionText, date,
                                 [files](const QvStringEx& path) { return files->FileExists(path); });
}

QvDialogTndr_Patches::~QvDialogTndr_Patches() = default;

// With model "AB 10", version "1.20" and 5 March 2024, tm_mon is 2 and tm_year is 124, which gives
// "AB_10-1.20-03-05-24.qvb"; candidate 2 gives "AB_10-1.20-03-05-24(2).qvb".
QvStringEx QvDialogTndr_Patches::SaveFileName(const char* modelName, const char* versionText, const std::tm& date,
                                              u32 candidate)
{
    QvStringEx model(modelName);
    static_cast<void>(model.Filter(L" ", L'_'));
    QvStringEx name;
    const int month = date.tm_mon + 1;
    const int year = date.tm_year % 100;
    if (candidate <= 1)
        name.FormatSPrint("%s-%s-%02d-%02d-%02d.qvb", static_cast<const char*>(model), versionText, month, date.tm_mday,
                          year);
    else
        name.FormatSPrint("%s-%s-%02d-%02d-%02d(%u).qvb", static_cast<const char*>(model), versionText, month,
                          date.tm_mday, year, candidate);
    return name;
}

QvStringEx QvDialogTndr_Patches::FirstFreeSavePath(const QvStringEx& folder, const char* modelName,
                                                   const char* versionText, const std::tm& date,
                                                   const std::function<bool(const QvStringEx&)>& exists)
{
    QvStringEx candidate;
    for (u32 n = 1; n <= kLastCandidate; ++n) {
        // The name is appended without a separator, so folder has to end in one.
        candidate = folder + SaveFileName(modelName, versionText, date, n);
        if (!exists(candidate))
            break;
    }
    // If the loop runs out, this is candidate 9998, a path that already exists.
    return candidate;
}

bool QvDialogTndr_Patches::OnInit()
{
    static_cast<void>(SetTitle(application.GetProductName()));
    saveCheck.Attach(GetControl(kSaveCheck));
    saveEdit.Attach(GetControl(kSaveEdit));
    choiceGroup.Attach(GetControl(kChoiceGroup));
    loadEdit.Attach(GetControl(kLoadEdit));
    // The values have to be in the controls before UpdateControls runs, because it overwrites
    // savePatches and patchChoice with what the controls hold.
    static_cast<void>(saveCheck.SetCheck(savePatches));
    static_cast<void>(saveEdit.SetText(savePath));
    static_cast<void>(choiceGroup.SetValue(static_cast<i32>(patchChoice)));
    static_cast<void>(loadEdit.SetText(loadPath));
    static constexpr QvPlatformEventType kEventTypes[] = {QvPlatformEvents::kControlHit};
    AddEventTypes(1, kEventTypes);
    UpdateControls();
    return true;
}

void QvDialogTndr_Patches::OnDestroy()
{
    saveCheck.Detach();
    saveEdit.Detach();
    choiceGroup.Detach();
    loadEdit.Detach();
}

void QvDialogTndr_Patches::UpdateControls()
{
    // The group's first button is keeping the device's patches.
    bool first = true;
    QvForEachRadioButton(GetControl(kChoiceGroup), [&](GtkWidget* button) {
        if (first)
            gtk_widget_set_sensitive(button, !restricted);
        first = false;
    });
    static_cast<void>(saveCheck.GetCheck(savePatches));
    static_cast<void>(saveCheck.Enable(!restricted));
    // A restricted device keeps the save row disabled whatever the check box says.
    const bool saveRow = savePatches && !restricted;
    for (const u32 id : {kSaveLabel, kSaveEdit, kSaveBrowse})
        static_cast<void>(EnableControl(id, saveRow));
    i32 choice = 0;
    static_cast<void>(choiceGroup.GetValue(choice));
    patchChoice = static_cast<u32>(choice);
    for (const u32 id : {kLoadLabel, kLoadEdit, kLoadBrowse})
        static_cast<void>(EnableControl(id, patchChoice == kLoadPatches));
}

QvResult QvDialogTndr_Patches::OnDlgEvent(const QvEVENT& event)
{
    // The event carries the window handle in a1 and the control in a2. Only the check box and the
    // radio group affect which rows are enabled, so other controls need no update.
    const bool ours = event.id == kQvEventControlUsed && static_cast<u32>(event.a1) == GetWndHandle();
    if (ours && (static_cast<u32>(event.a2) == kSaveCheck || static_cast<u32>(event.a2) == kChoiceGroup))
        UpdateControls();
    return kQvOK;
}

bool QvDialogTndr_Patches::OnCommand(u32 command)
{
    if (command == kBrowseLoad) {
        // The field is read first so that a path the user typed decides the folder the file dialog
        // opens in. If that dialog is cancelled, the field keeps its text.
        static_cast<void>(loadEdit.GetText(loadPath));
        if (BrowseLoadFile())
            static_cast<void>(loadEdit.SetText(loadPath));
        return true;
    }
    if (command == kBrowseSave) {
        static_cast<void>(saveEdit.GetText(savePath));
        if (BrowseSaveFile())
            static_cast<void>(saveEdit.SetText(savePath));
        return true;
    }
    return false;
}

QvStringEx QvDialogTndr_Patches::FolderOf(const QvStringEx& path) const
{
    QvStringEx folder = path;
    // A path from which no file name can be split off falls back to the tones folder.
    if (QvFilePath::RemoveFileNameFromPath(folder, false, nullptr) != 1)
        return application.GetTonesFolder();
    return folder;
}

// path is written only after a successful choice, so callers can pass a member and keep its old
// value on Cancel. The dialog writes into the local buffer, which is copied out before it goes
// away.
bool QvDialogTndr_Patches::RunFileDialog(u32 kind, const char* title, const QvStringEx& folder, const QvStringEx& name,
                                         QvStringEx& path)
{
    char chosen[kPathBufferSize] = {};
    QV_FILE_DIALOG_INFO info;
    info.parentWindow = GetWndRef();
    info.flags = kind;
    info.title = title;
    info.initialFolder = folder;
    info.filterText = kFileFilter;
    if (kind == kQvFileDialogSave) {
        info.defaultFileName = name;
        info.defaultExtension = "qvb";
    }
    info.pathBuffer = chosen;
    info.pathBufferSize = sizeof chosen;
    if (!QvFileDialogs::FileDialog(info))
        return false;
    path = chosen;
    return true;
}

bool QvDialogTndr_Patches::BrowseLoadFile()
{
    const QvStringEx folder = loadPath.IsEmpty() ? application.GetTonesFolder() : FolderOf(loadPath);
    return RunFileDialog(kQvFileDialogOpen, "Open", folder, QvStringEx(), loadPath);
}

bool QvDialogTndr_Patches::BrowseSaveFile()
{
    if (savePath.IsEmpty())
        return RunFileDialog(kQvFileDialogSave, "Save As", application.GetTonesFolder(), QvStringEx(), savePath);
    // The current file name is offered again, so browsing to another folder keeps the proposed
    // name.
    return RunFileDialog(kQvFileDialogSave, "Save As", FolderOf(savePath), QvFilePath::GetFileNameFromPath(savePath),
                         savePath);
}

bool QvDialogTndr_Patches::OnOK()
{
    // The paths can be edited without UpdateControls running, so the members may be out of date
    // until they are read here.
    static_cast<void>(saveCheck.GetCheck(savePatches));
    static_cast<void>(saveEdit.GetText(savePath));
    i32 choice = 0;
    static_cast<void>(choiceGroup.GetValue(choice));
    patchChoice = static_cast<u32>(choice);
    static_cast<void>(loadEdit.GetText(loadPath));
    if (patchChoice == kLoadPatches && loadPath.IsEmpty()) {
        ShowMessageBox(application.GetProductName(), kMissingLoadFile, kQvAlertNote);
        return false;
    }
    // Without a tones folder only a path starting with '/' will do. An empty field is refused as
    // well, since its first character is the terminator.
    if (savePatches && application.GetTonesFolder().IsEmpty() && static_cast<const char*>(savePath)[0] != '/') {
        ShowMessageBox(application.GetProductName(), kNoTonesFolder, kQvAlertNote);
        return false;
    }
    QvFilePath::VerifyAddStringSuffix(savePath, kBundleSuffix);
    return true;
}
