// The main window's update from a file and rollback: a job of the selected
// row's entry whose file the user picks in the open dialog (it runs without
// a download and the user's file stays), or whose release is an older one
// the user picks from a popup menu (it downloads and installs as any
// release job).
#include "QvDialogTndr_Main.h"
#include "QvFileDialogs.h"
#include "QvFileSystem.h"
#include "QvHWUpdateEngine.h"
#include "QvMessageBox.h"
#include "QvModalRuns.h"
#include "QvTndrFileRules.h"
#include "QvTndrItemState.h"
#include "QvTrace.h"
#include "QvUtf8ForGtk.h"
#include "TandrelApp.h"

#include <string>
#include <vector>

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;
namespace FileRules = QvTndrFileRules;

constexpr u32 kPathBufferSize = 1024;
constexpr u32 kItemNumberMask = 0xFFFF;
constexpr const char* kJobsPending = "There are jobs pending!\n";
constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
constexpr const char* kKELzrOverUSB =
    "Sorry, but you cannot update from file if your KELzr is 1.02 and you are using USB cables\n\nPlease connect "
    "to the Internet and use the 'Update Selection' button, or use a standard MIDI connection.";
// The popup's builder id, by which tests find it.
constexpr const char* kRollbackMenuName = "RollbackMenu";
constexpr const char* kItemNumberKey = "qv-item-number";

// A popup menu's run: its nested loop and the item chosen.
struct PopupRun {
    GMainLoop* loop = nullptr;
    u32 chosen = 0;  // 1-based; 0 for none
};

void OnItemActivated(GtkMenuItem* item, gpointer data)
{
    static_cast<PopupRun*>(data)->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kItemNumberKey));
}

// The menu closes before its chosen item is activated, in the same
// dispatch; the loop returns after both.
void OnMenuDeactivated(GtkMenuShell*, gpointer data)
{
    g_main_loop_quit(static_cast<PopupRun*>(data)->loop);
}

bool IsPointerEvent(const GdkEvent* event)
{
    if (event == nullptr)
        return false;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY: return true;
    default: return false;
    }
}

// Shows texts as a popup menu at the pointer of the current event, or below
// anchor when no pointer event is current, and waits for the user: the
// 1-based number of the item chosen, 0 when the menu was dismissed or could
// not be shown (its grab refused).
u32 RunPopupMenu(GtkWidget* anchor, const std::vector<QvStringEx>& texts)
{
    if (QvModalRuns::Quitting())
        return 0;
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    gtk_buildable_set_name(GTK_BUILDABLE(menu), kRollbackMenuName);
    PopupRun run;
    for (size_t index = 0; index < texts.size(); ++index) {
        GtkWidget* item = gtk_menu_item_new_with_label(QvUtf8ForGtk(texts[index]).c_str());
        g_object_set_data(G_OBJECT(item), kItemNumberKey, GUINT_TO_POINTER(static_cast<guint>(index + 1)));
        g_signal_connect(item, "activate", G_CALLBACK(OnItemActivated), &run);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
    run.loop = g_main_loop_new(nullptr, FALSE);
    const gulong closed = g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDeactivated), &run);
    GdkEvent* current = gtk_get_current_event();
    if (IsPointerEvent(current))
        gtk_menu_popup_at_pointer(GTK_MENU(menu), current);
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, current);
    if (current != nullptr)
        gdk_event_free(current);
    if (gtk_widget_get_visible(menu)) {
        const QvModalRuns::Open open(nullptr, [menu] { gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu)); });
        g_main_loop_run(run.loop);
    } else
        _Trace("The release menu could not be shown.\n", 2);
    g_signal_handler_disconnect(menu, closed);
    gtk_container_foreach(
        GTK_CONTAINER(menu), [](GtkWidget* item, gpointer data) { g_signal_handlers_disconnect_by_data(item, data); },
        &run);
    gtk_menu_detach(GTK_MENU(menu));
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    g_main_loop_unref(run.loop);
    return run.chosen;
}

}  // namespace

const SOFTWARE* QvDialogTndr_Main::FileJobEntry()
{
    if (currentJob != nullptr) {
        _Trace(kJobsPending, 2);
        return nullptr;
    }
    QvArray<QvLVItemOstrap*> selected{8, 8};
    static_cast<void>(updateList.GetSelection(selected));
    if (selected.GetCount() == 0) {
        _Trace("No selection!\n", 2);
        return nullptr;
    }
    const QvLVItemOstrap* first = *selected.Get(0);
    if (first->GetChildCount() > 0) {
        _Trace("No valid selection!\n", 2);
        return nullptr;
    }
    return static_cast<const SOFTWARE*>(first->GetData());
}

QvStringEx QvDialogTndr_Main::ChooseFirmwareFile(u32 deviceID, u32 softwareType)
{
    // The engine is only asked for its files' description and extension.
    std::unique_ptr<QvHWUpdateEngine> engine = GetEngineMaker().MakeFilterEngine(deviceID, softwareType);
    if (engine == nullptr)
        return QvStringEx();
    QvStringEx description;
    QvStringEx extension;
    engine->GetFileFilter(description, extension);
    engine.reset();
    const QvStringEx folder = QvFileSystem::GetInstance()->DirExists(firmwareArchiveFolder) ? firmwareArchiveFolder
                                                                                            : application.GetAppPath();
    const QvStringEx filter = FileRules::FilterText(description, extension);
    char path[kPathBufferSize] = {};
    QV_FILE_DIALOG_INFO info;
    info.parentWindow = GetWndRef();
    info.flags = kQvFileDialogOpen;
    info.title = "Open";
    info.initialFolder = folder;
    info.filterText = filter;
    info.pathBuffer = path;
    info.pathBufferSize = sizeof path;
    if (!QvFileDialogs::FileDialog(info))
        return QvStringEx();
    return path;
}

void QvDialogTndr_Main::UpdateFromFile()
{
    const SOFTWARE* entry = FileJobEntry();
    if (entry == nullptr)
        return;
    const QvTndrDeviceFacts device = CurrentDevice();
    if (FileRules::RefusesFileOverUSB(entry->type, device)) {
        ShowMessageBox(application.GetProductName(), kKELzrOverUSB, kQvAlertCaution);
        return;
    }
    // The flash flow would refuse the device after the file was chosen.
    if (entry->type == QvTndrItemState::kFlashFirmware && FileRules::FlashFlowRefuses(device.deviceId)) {
        ShowMessageBox(entry->name, kNoEngine, kQvAlertCaution);
        return;
    }
    // The job copies the entry now: the list may change while the dialog
    // runs.
    auto job = std::make_unique<JOB>(JOB::kRelease, entry, nullptr);
    const QvStringEx path = ChooseFirmwareFile(device.deviceId, entry->type);
    if (path.IsEmpty())
        return;
    job->LocalPath = path;
    job->DeleteLocalFile = false;  // the user's own file
    QueueJob(std::move(job));
}

void QvDialogTndr_Main::Rollback()
{
    const SOFTWARE* entry = FileJobEntry();
    if (entry == nullptr)
        return;
    const std::vector<u32> candidates = FileRules::RollbackCandidates(*entry);
    if (candidates.empty())
        return;
    // Each candidate's job is made now: the list may change while the menu
    // runs.
    std::vector<std::unique_ptr<JOB>> jobs;
    std::vector<QvStringEx> texts;
    for (const u32 index : candidates) {
        const QvTndrReleaseDB::RELEASE* release = entry->releases.Get(index);
        jobs.push_back(std::make_unique<JOB>(JOB::kRelease, entry, release));
        texts.push_back(FileRules::RollbackItemText(release->version, entry->type));
    }
    const u32 chosen = RunPopupMenu(rollbackButton.GetControl(), texts) & kItemNumberMask;
    if (chosen == 0 || chosen > jobs.size())
        return;
    QueueJob(std::move(jobs[chosen - 1]));
}
