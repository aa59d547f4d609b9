// The main window's tone tools: the tone transfer window for a device of the
// J4 family, the tone-sharing site in the browser for any other.
#include "QvDialogTndr_J4Patches.h"
#include "QvDialogTndr_Main.h"
#include "QvMessageBox.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "TandrelApp.h"

namespace {

constexpr u32 kFamilyMask = 0x7F0000;
constexpr u32 kJ4Family = 0xC0000;

}  // namespace

void QvDialogTndr_Main::OpenToneTools()
{
    if ((CurrentDevice().deviceId & kFamilyMask) == kJ4Family) {
        QvDialogTndr_J4Patches transfer(application.GetHWMgr().GetDevice().GetUSBDevice(), application.GetTonesFolder(),
                                        GetWndRef());
        static_cast<void>(transfer.DoModal(true));  // the window reports its own outcome
        return;
    }
    const QvStringEx& address = application.GetOptions().toneSharingSiteAddress;
    if (QvSystemUtils::OpenExternalHTML(address, false))
        return;
    ShowMessageBox(
        application.GetProductName(),
        QvStringEx("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n") + address, -4);
}
