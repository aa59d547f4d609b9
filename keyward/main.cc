// The second program's entry point: GTK on this thread as the UI thread, the
// splash, the launch sequence, the main loop and the terminate sequence.
// SIGTERM, SIGINT and SIGHUP answer any open modal window as Cancel and end
// the loop as the close button does.
#include "DeviceNameTable.h"
#include "QvBundle.h"
#include "QvKxAppDelegate.h"
#include "QvKxCore.h"
#include "QvKxGtkShellUi.h"
#include "QvMainGUI.h"
#include "QvProgramIdentity.h"
#include "QvSim.h"
#include "QvSystemUtils.h"
#include "QvUiThread.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // With QUORVEL_SIM naming a scenario, the devices are that simulated world's.
    QvSim::Register();
    // The MIDI ports of the maker's units are found under the model names.
    QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
    QvProgramIdentity::Declare("quorvel-keyward", "Quorvel Keyward");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("keyward: cannot open the display\n", stderr);
        return 1;
    }
    if (!QvUiThread::Start()) {
        std::fputs("keyward: cannot take the main context\n", stderr);
        return 1;
    }
    const QvBundle* bundle = QvBundle::Main();
    if (bundle == nullptr) {
        std::fputs("keyward: runs only from its bundle \"Quorvel Keyward.app\"\n", stderr);
        return 1;
    }
    QvProgramIdentity::SetWindowIcon(bundle->GetPath() + "/Contents/Resources/quorvel-keyward.png");
    QvKxFlatCore core;
    QvKxGtkShellUi ui;
    AppDelegate delegate;
    std::string problem;
    if (!delegate.AwakeFromNib(*bundle, problem)) {
        std::fprintf(stderr, "keyward: %s\n", problem.c_str());
        return 1;
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<AppDelegate*>(data)->HandleQuitSignal();
                return G_SOURCE_CONTINUE;
            },
            &delegate);
    const QvResult result = delegate.ApplicationDidFinishLaunching(argc, argv, *bundle, core, ui, QvMainGUI::Make);
    if (QvSucceeded(result) && !delegate.TerminateRequested())
        gtk_main();
    delegate.ApplicationWillTerminate();
    // Another running copy, which was brought to the front, is no failure.
    return QvSucceeded(result) || result == kQvErrAppRefused ? 0 : 1;
}
