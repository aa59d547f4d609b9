/*
 * Keeps one settings object for the whole process, filled by Start and read by the path, quit and
 * command calls. Start claims the UI thread and registers the widget types before it stores the
 * settings, so a refused start leaves the earlier ones in force.
 */
#include "QvDialogLayer.h"

#include "QvBundle.h"
#include "QvCommandButton.h"
#include "QvCommandMenuItem.h"
#include "QvTrace.h"
#include "QvUiThread.h"
#include "QvUserPane.h"

#include <gtk/gtk.h>

#include <cstring>

namespace {

// Read and written on the UI thread only.
QvDialogLayerSettings& Settings()
{
    // Allocated once and never freed, so the hooks can still be reached while static objects are
    // destroyed at exit.
    static QvDialogLayerSettings& settings = *new QvDialogLayerSettings;
    return settings;
}

std::string BundleResources()
{
    const QvBundle* bundle = QvBundle::Main();
    return bundle != nullptr ? bundle->GetPath() + "/Contents/Resources" : std::string();
}

bool IsPlainName(const char* name)
{
    return name != nullptr && name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

}  // namespace

QvResult QvDialogLayer::Start(QvDialogLayerSettings settings)
{
    if (!QvUiThread::Start()) {
        _Trace("The dialog layer was started on a second thread\n", 2);
        return kQvErrFailure;
    }
    // GtkBuilder looks classes up by registered type name, so the types must exist before an
    // interface file naming them is loaded.
    g_type_ensure(QV_TYPE_COMMAND_BUTTON);
    g_type_ensure(QV_TYPE_COMMAND_MENU_ITEM);
    g_type_ensure(QV_TYPE_USER_PANE);
    if (settings.interfaceFolder.empty())
        settings.interfaceFolder = BundleResources();
    Settings() = std::move(settings);
    return kQvOK;
}

std::string QvDialogLayer::InterfaceFilePath(const char* interfaceName, const char* windowName)
{
    const char* folder = interfaceName != nullptr ? interfaceName : "main";
    // Only a null interface has become "main" by now; an empty one is refused here, as is a null
    // window name.
    if (!IsPlainName(folder) || !IsPlainName(windowName))
        return {};
    return Settings().interfaceFolder + "/" + folder + "/" + windowName + ".ui";
}

void QvDialogLayer::SendQuit()
{
    if (Settings().quitHook) {
        Settings().quitHook();
        return;
    }
    // gtk_main_quit may only be called while a gtk_main loop is running.
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

bool QvDialogLayer::SendCommand(u32 command)
{
    return Settings().commandHook && Settings().commandHook(command);
}
