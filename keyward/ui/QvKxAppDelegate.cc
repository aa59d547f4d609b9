/*
 * Takes the program from its GTK interface files to its shutdown. AwakeFromNib builds the main
 * window and shows the splash, ApplicationDidFinishLaunching creates the shell on that window and
 * then hides the splash, and ApplicationWillTerminate takes all of it down. The close button, the
 * quit menu item and a quit signal meet in HandleCloseButton, which ends in Quit; the shell
 * receives the same Quit as its own way out. Quit only records the wish and leaves the main loop,
 * so the teardown is a separate step that must still be run.
 */
#include "QvKxAppDelegate.h"

#include "QvBundle.h"
#include "QvDialogParent.h"
#include "QvFileSystem.h"
#include "QvModalRuns.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "ZVFontLookup.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string ResourcesFolder(const QvBundle& bundle)
{
    std::string folder = bundle.GetPath() + "/Contents/Resources";
    // A longer path is cut to 1023 bytes, so with the separator the result has at most 1024.
    if (folder.size() > 1023)
        folder.resize(1023);
    // The suffix added above keeps the string from being empty, so back() is defined. Callers
    // append file names directly and rely on this slash.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// A builder of the file, or null with a level-2 trace.
GtkBuilder* LoadInterface(const std::string& path)
{
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    // An answer of 0 means failure, and error is then set and must be freed here. The partly
    // filled builder goes with it, so callers need to test for null alone.
    if (gtk_builder_add_from_file(builder, path.c_str(), &error) == 0) {
        std::fprintf(stderr, "keyward: cannot load %s: %s\n", path.c_str(), error->message);
        g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

}  // namespace

// Covers an owner that did not run the terminate sequence itself; after an explicit call the
// terminated flag makes this do nothing.
AppDelegate::~AppDelegate()
{
    ApplicationWillTerminate();
}

void AppDelegate::Say(const char* method)
{
    _Trace((std::string(method) + "\n").c_str(), kQvTraceDebug);
}

bool AppDelegate::AwakeFromNib(const QvBundle& bundle, std::string& problem)
{
    Say("awakeFromNib");
    fAppShell.reset();
    const std::string resources = ResourcesFolder(bundle);
    mainBuilder = LoadInterface(resources + "main/MainWindow.ui");
    if (mainBuilder == nullptr) {
        problem = "the main interface file cannot be loaded";
        return false;
    }
    // The builder lends its objects and answers null for an unknown id, which the cast macro lets
    // through to the test below.
    mainWindow = GTK_WINDOW(gtk_builder_get_object(mainBuilder, "MainWindow"));
    if (mainWindow == nullptr) {
        problem = "the main interface file has no window \"MainWindow\"";
        return false;
    }
    // This reference keeps the pointer valid until ApplicationWillTerminate has destroyed the
    // window and gives it back.
    g_object_ref_sink(mainWindow);
    // The slot is optional: when it is absent viewSlot stays null, and the shell puts its view
    // into the window itself.
    if (GObject* slot = gtk_builder_get_object(mainBuilder, "MainWindow.view");
        slot != nullptr && GTK_IS_CONTAINER(slot))
        viewSlot = GTK_CONTAINER(slot);
    g_signal_connect_swapped(mainWindow, "delete-event", G_CALLBACK(+[](AppDelegate* self) -> gboolean {
                                 self->HandleCloseButton();
                                 return TRUE;  // the terminate sequence closes the window
                             }),
                             this);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(mainWindow, accelerators);
    for (i32 tag : {1, 2, 3}) {
        const std::string id = "MainWindow.menu." + std::to_string(tag);
        if (GObject* item = gtk_builder_get_object(mainBuilder, id.c_str());
            item != nullptr && GTK_IS_MENU_ITEM(item)) {
            // The tag travels with the item, so one handler serves the whole menu:
            // "MainWindow.menu.2" carries 2 and calls MenuAction(2). An item lacking in the file
            // is skipped.
            g_object_set_data(item, "qv-tag", GINT_TO_POINTER(tag));
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, AppDelegate* self) {
                                 self->MenuAction(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(menuItem), "qv-tag")));
                             }),
                             this);
            if (tag == kQuitTag)
                gtk_widget_add_accelerator(GTK_WIDGET(item), "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK,
                                           GTK_ACCEL_VISIBLE);
        }
    }
    g_object_unref(accelerators);  // the window holds it

    // The splash is optional: without it the program starts all the same.
    if (GtkBuilder* splashBuilder = LoadInterface(resources + "main/Splash.ui")) {
        if (GObject* window = gtk_builder_get_object(splashBuilder, "Splash");
            window != nullptr && GTK_IS_WINDOW(window)) {
            // The splash needs its own reference because its builder is released at the end of
            // this block.
            splashWindow.window = GTK_WINDOW(g_object_ref_sink(window));
            GObject* label = gtk_builder_get_object(splashBuilder, "Splash.label");
            splashWindow.label = label != nullptr && GTK_IS_LABEL(label) ? GTK_LABEL(label) : nullptr;
            if (splashWindow.label != nullptr) {
                const std::string* info = bundle.GetInfo().FindString("CFBundleGetInfoString");
                // GTK takes only valid UTF-8, so bad bytes in the bundle's text are replaced
                // first; the copy is freed below.
                gchar* valid = g_utf8_make_valid(info != nullptr ? info->c_str() : "", -1);
                gtk_label_set_text(splashWindow.label, valid);
                g_free(valid);
            }
            gtk_window_set_decorated(splashWindow.window, FALSE);
            gtk_window_set_keep_above(splashWindow.window, TRUE);
            gtk_window_set_position(splashWindow.window, GTK_WIN_POS_CENTER);
            gtk_widget_show_all(GTK_WIDGET(splashWindow.window));
            // Dialogs of the start stand over the splash.
            QvDialogParent::SetProgramWindow(splashWindow.window);
            // Drawn before the launch sequence holds the loop.
            for (int i = 0; i < 100 && gtk_events_pending(); ++i)
                gtk_main_iteration_do(FALSE);
        }
        g_object_unref(splashBuilder);
    }
    return true;
}

QvResult AppDelegate::ApplicationDidFinishLaunching(int argc, char** argv, const QvBundle& bundle, IQvKxCore& core,
                                                    IQvKxShellUi& ui, QvKxMainViewMaker makeView)
{
    Say("applicationDidFinishLaunching");
    if (mainWindow == nullptr)
        return kQvErrInvalidParameter;
    // 1. A "Quorvel" data folder that permission keeps closed is removed when
    // empty; nothing else is tried.
    QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx support;
    if (QvSucceeded(files->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, support))) {
        // The errno test leaves out a folder that merely does not exist yet, which gives ENOENT.
        const std::string ours = std::string(support) + "/Quorvel";
        if (access(ours.c_str(), W_OK) != 0 && errno == EACCES)
            static_cast<void>(g_rmdir(ours.c_str()));
    }
    QvFileSystem::Release(files);
    // The toolkit's font names map to installed fonts.
    if (!ZVLoadFontFile((ResourcesFolder(bundle) + "fonts.conf").c_str()))
        std::fputs("keyward: the font file cannot be loaded\n", stderr);
    // 2 and 3. The dialogs' folder and the paths of the pictures and texts.
    const std::string resources = ResourcesFolder(bundle);
    dialogNib = resources + "Dialogs";
    const std::string imageBundle = resources + "App.imb";
    const std::string languageFile = resources + "QvKeyward.lang";
    // 4. The shell.
    fAppShell = std::make_unique<QvKxAppShell>(core, ui, makeView);
    attachedUi = &ui;
    // The UI must know its shell before InitInstance, since a failed start already shows a message
    // box through it. attachedUi is kept for the matching Attach(nullptr) at the end.
    ui.Attach(fAppShell.get());
    fAppShell->SetQuitFunction(Quit, this);
    const QvResult result = fAppShell->InitInstance(argc, argv, bundle, mainWindow, viewSlot, dialogNib.c_str(),
                                                    imageBundle.c_str(), languageFile.c_str());
    // 5.
    if (QvFailed(result)) {
        // No special path for a failed start: if the shell agrees to quit, terminateRequested is
        // set, and the windows stay until the terminate sequence.
        HandleCloseButton();
        return result;
    }
    char version[QvVersion::kTextSize] = {};
    QvVersion(fAppShell->GetAppVersion()).GetVersion(version, 4);
    QvStringEx title = fAppShell->GetAppName();
    title << " - " << version;
    gchar* valid = g_utf8_make_valid(title, -1);
    gtk_window_set_title(mainWindow, valid);
    g_free(valid);
    gtk_window_set_position(mainWindow, GTK_WIN_POS_CENTER);
    gtk_widget_show_all(GTK_WIDGET(mainWindow));
    gtk_window_present(mainWindow);
    // Dialogs move to the main window before the splash, their parent so far, is hidden.
    QvDialogParent::SetProgramWindow(mainWindow);
    if (splashWindow.window != nullptr)
        gtk_widget_hide(GTK_WIDGET(splashWindow.window));
    return result;
}

bool AppDelegate::ApplicationShouldTerminate()
{
    Say("applicationShouldTerminate");
    // With a shell its AppWillQuit decides; without one there is nobody to ask and the answer is
    // yes.
    return fAppShell == nullptr || fAppShell->AppWillQuit();
}

void AppDelegate::HandleCloseButton()
{
    Say("handleCloseButton");
    if (ApplicationShouldTerminate())
        Quit(this);
}

void AppDelegate::HandleQuitSignal()
{
    // No window that waits for an answer may keep the program alive.
    QvModalRuns::BeginQuit();
    HandleCloseButton();
}

void AppDelegate::Quit(void* delegate)
{
    // The flag is set in both cases, because gtk_main_quit is valid only inside a running loop. A
    // caller about to enter gtk_main checks TerminateRequested first.
    static_cast<AppDelegate*>(delegate)->terminateRequested = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void AppDelegate::MenuAction(i32 tag)
{
    Say("menuAction");
    if (tag == kQuitTag) {
        HandleCloseButton();
        return;
    }
    // Tag 2, for example, queues kQvKxCommandDiagnostics, which the shell runs at its next drain;
    // a tag without a command becomes 0. Quit is handled above without the queue, so it also works
    // while no shell exists.
    const i32 command = tag == 1 ? kQvKxCommandAbout : tag == 2 ? kQvKxCommandDiagnostics : 0;
    if (fAppShell != nullptr)
        static_cast<void>(fAppShell->PostEvent(QvEVENT(kQvKxEventCommand, command)));  // a full queue drops it
}

void AppDelegate::ApplicationWillTerminate()
{
    if (terminated)
        return;
    terminated = true;
    Say("applicationWillTerminate");
    QvDialogParent::SetProgramWindow(nullptr);
    // Must come before the window is destroyed: it takes the window's port away from threads that
    // may still post events.
    if (fAppShell != nullptr)
        fAppShell->GUIWillDestroy();
    if (mainWindow != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(mainWindow));
        g_object_unref(mainWindow);
        mainWindow = nullptr;
    }
    if (splashWindow.window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(splashWindow.window));
        g_object_unref(splashWindow.window);
        splashWindow = {};
    }
    if (mainBuilder != nullptr) {
        g_object_unref(mainBuilder);
        mainBuilder = nullptr;
    }
    dialogNib.clear();
    if (fAppShell != nullptr) {
        fAppShell->ExitInstance();
        // The UI lets go of its shell pointer after the exit has run but before the shell is
        // deleted.
        attachedUi->Attach(nullptr);
        fAppShell.reset();
    }
    // Ends the state that HandleQuitSignal began. It comes last, so a modal window opened during
    // the shell's exit is still answered at once.
    QvModalRuns::EndQuit();
}
