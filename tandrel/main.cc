// The updater's entry point: the one application object, GTK, and the
// program run from its bundle.
#include "DeviceNameTable.h"
#include "QvBundle.h"
#include "QvProgramIdentity.h"
#include "QvSim.h"
#include "QvSystemUtils.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrProgram.h"
#include "QvTndrUi.h"
#include "TandrelApp.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

TandrelApp application;
QvTndrHWDeviceSource devices(application);
QvTndrUi ui(application, &devices);

}  // namespace

int main(int argc, char** argv)
{
    // The system's MIDI device names use the model names; installed before
    // any thread can ask for one.
    QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
    // With QUORVEL_SIM naming a scenario, the devices are that simulated world's.
    QvSim::Register();
    theApp = &application;
    application.SetUi(&ui);
    QvProgramIdentity::Declare("quorvel-tandrel", "Quorvel Tandrel");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("tandrel: cannot open the display\n", stderr);
        return 1;
    }
    const QvBundle* bundle = QvBundle::Main();
    if (bundle == nullptr) {
        std::fputs("tandrel: runs only from its bundle \"Quorvel Tandrel.app\"\n", stderr);
        return 1;
    }
    QvProgramIdentity::SetWindowIcon(bundle->GetPath() + "/Contents/Resources/quorvel-tandrel.png");
    return QvFailed(QvTndrProgram::Run(application, argc, argv, *bundle)) ? 1 : 0;
}
