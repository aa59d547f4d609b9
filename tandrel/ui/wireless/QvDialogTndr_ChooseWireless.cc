/*
 * Lists the known first-generation units, shows the connection steps for the selected one and
 * tries to reach it on OK. The selected id drives it all: ShowInstructions turns it into steps
 * through StepsFor, and OnOK hands it to Connect. Connect opens one engine and uses it for the
 * first identify, for a preparation or restore dialog if the unit is silent, and for a second
 * identify. Only an answer from the unit sets chosenId and lets the dialog close with OK.
 */
#include "QvDialogTndr_ChooseWireless.h"

#include "QvDialogTndr_PreparePassThru.h"
#include "QvDialogTndr_RestoreR63.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvKnownHardware.h"
#include "QvMessageBox.h"

#include <algorithm>
#include <iterator>
#include <memory>

using namespace QvTndrWireless;

namespace {

constexpr const char* kBOut = "Step 1: Connect an antenna to the R63 jack labeled \"B OUT\".";
// The text carries the number 5, so it fits only after four other steps. Group D has three before
// it and spells out the same sentence as step 4.
constexpr const char* kPlaceAndOK = "Step 5: Place the %s parallel to the antenna and click OK below.";

// Units that share one connection procedure are grouped, and no id is in two groups. Of
// kCandidates only 0x190014 is in none of them, so StepsFor returns an empty list for it. A new
// unit needs an entry here as well as in kCandidates.
constexpr u32 kGroupA[] = {0x190000, 0x190002, 0x190004, 0x190008, 0x19000B, 0x19000E, 0x190011, 0x19001B};
constexpr u32 kGroupB[] = {0x190001, 0x190006, 0x190009};
constexpr u32 kGroupC[] = {0x190003, 0x190005, 0x19000C, 0x19000F, 0x190012, 0x19001C};
constexpr u32 kGroupD[] = {0x190007, 0x19000A, 0x19000D, 0x190010, 0x190013};

// The array is taken by reference so that its length N is deduced; the groups can differ in size
// without a count being passed along.
template <size_t N>
bool In(const u32 (&group)[N], u32 id)
{
    return std::find(std::begin(group), std::end(group), id) != std::end(group);
}

constexpr const char* kNoConnection =
    "Error connecting to device.\n\nPlease check the connections and try again.\n\nYou may need to disconnect and "
    "reconnect the USB and/or power cable on the R63 Receiver.";

}  // namespace

// Rows are added in this order, which is not numeric: 0x19001B and 0x19001C come right after
// 0x190003. The array size is also fixed in the class declaration, so both have to change
// together.
const u32 QvDialogTndr_ChooseWireless::kCandidates[23] = {0x190000, 0x190001, 0x190002, 0x190003, 0x19001B, 0x19001C,
                                                          0x190004, 0x190005, 0x190008, 0x190007, 0x190006, 0x19000B,
                                                          0x19000A, 0x190009, 0x19000E, 0x19000D, 0x19000C, 0x190011,
                                                          0x190010, 0x19000F, 0x190014, 0x190013, 0x190012};

QvDialogTndr_ChooseWireless::QvDialogTndr_ChooseWireless(const QvTndrWirelessHost& host, QvUSBDevice& receiver,
                                                         GtkWindow* parent)
    : QvDialogTndr_WirelessChoice(host, receiver, "ChooseWireless", kSignature, parent)
{
}

std::vector<const char*> QvDialogTndr_ChooseWireless::StepsFor(u32 id)
{
    if (In(kGroupA, id))
        return {"Step 1: Plug a STEREO (TRS) 1/4\" cable into the audio output of R63 receiver unit and connect the "
                "other end of the cable into the 1/4\" audio output of the %s.",
                "Step 2: DISCONNECT the power cable from the %s. You will be told when to reconnect the power cable.",
                "Step 3: Click OK below."};
    if (In(kGroupB, id))
        return {kBOut, "Step 2: Slide the channel select to 1 and turn OFF the %s.",
                "Step 3: Turn on the %s, as soon as the LEDs stop blinking slide the channel select from 1 to 6 to 1 "
                "three times. The audio LED will be blinking.",
                "Step 4: Slide the channel select to 5, then slide the power switch to OFF.", kPlaceAndOK};
    if (In(kGroupC, id))
        return {kBOut, "Step 2: Turn the %s power on.",
                "Step 3: Press and hold the %s Value button through the next step.",
                "Step 4: Slide the power switch to OFF, then press the Select button 8 times. The unit will display "
                "\"LOADER On\" if this is done correctly.",
                kPlaceAndOK};
    if (In(kGroupD, id))
        return {kBOut, "Step 2: Power on the %s and release the power button.",
                "Step 3: Press and hold the power button until OFF appears in the LCD window then press Select 8 "
                "times.",
                "Step 4: Place the %s parallel to the antenna and click OK below."};
    // The beltpack is tested by itself because it needs both connections, the antenna and the
    // audio cable. Here the cable goes to the unit's audio input, where group A uses the output.
    if (id == kBeltpack)
        return {"Step 1: Connect an antenna to the R63 jack labeled \"B OUT\" (you will need this later for the RF "
                "portion of the update).",
                "Step 2: Plug a STEREO (TRS) 1/4\" cable into the audio output of R63 receiver unit and connect the "
                "other end of the cable into the 1/4\" audio input of the %s."};
    return {};
}

bool QvDialogTndr_ChooseWireless::OnInit()
{
    SetUpControls();
    // Remembered during the loop and selected after it, once all rows are in. It stays null when
    // the controller is not known hardware, and then no row is preselected.
    QvLVItemOstrap* controllerRow = nullptr;
    for (const u32 id : kCandidates) {
        if (!IsKnownHardwareID(id))
            continue;
        QvLVItemOstrap* row = AddRow(id);
        if (id == 0x190001)
            static_cast<void>(AddRow(kBeltpack));  // the same unit: listed whenever it is
        if (id == kController)
            controllerRow = row;
    }
    if (controllerRow != nullptr)
        static_cast<void>(list.SetSelection(controllerRow, true));
    ShowInstructions();
    SetInitialised(true);
    return true;
}

void QvDialogTndr_ChooseWireless::ShowInstructions()
{
    const u32 id = GetSelectedId();
    const std::vector<const char*> steps = StepsFor(id);
    // The last argument follows from the list: it is false when the id has no steps, as with
    // 0x190014.
    SetInstructions(id, steps, !steps.empty());
}

bool QvDialogTndr_ChooseWireless::OnOK()
{
    const u32 id = GetSelectedId();
    // An id outside the first generation ends here, before any engine is created, and the dialog
    // stays open for another choice.
    if (!IsFirstGeneration(id)) {
        ShowMessageBox(host.productName, "Please select a device.", kNote);
        return false;
    }
    // Reset before the attempt, so that after a failed Connect the test below sees kNoId and not
    // an earlier choice.
    chosenId = kNoId;
    if (Connect(id))
        chosenId = id;
    if (chosenId != kNoId)
        return true;
    ReportNoConnection(kNoConnection);
    return false;
}

bool QvDialogTndr_ChooseWireless::Connect(u32 id)
{
    auto engine = std::make_unique<QvHWUpdateEngineWLR63>(&receiver, id, host.resourcesFolder, host.RestorePath());
    // Kept as a lambda because the same question is asked up to twice: right after the open, and
    // again after a preparation or restore. It uses engine by reference, so it must not outlive
    // this method.
    const auto identify = [&] {
        return RunBehindWait("Connecting to the wireless device...", GetWndRef(),
                             [&] { return engine->IdentifyDevice(nullptr, i32(id), 0); });
    };
    const QvResult opened =
        RunBehindWait("Connecting to the R63 Receiver...", GetWndRef(), [&] { return engine->Open(kNoId); });
    // Nothing has been opened at this point, so the early return skips Close; the engine object is
    // freed by its unique_ptr.
    if (QvFailed(opened))
        return false;
    bool answered = QvSucceeded(identify());
    if (!answered) {
        i32 prepared = kQvDlgResultCancel;
        // Both dialogs work on the engine that is already open, and it outlives them because they
        // end with their block. The controller is restored, every other unit goes through the
        // preparation.
        if (id != kController) {
            QvDialogTndr_PreparePassThru prepare(host, *engine, id, GetWndRef());
            prepared = prepare.DoModal(true);
        } else {
            QvDialogTndr_RestoreR63 restore(host, *engine, host.mainWindow);
            prepared = restore.DoModal(true);
        }
        // The second identify runs only if the dialog ended with OK. After a cancel the unit is
        // not asked again and counts as silent.
        answered = prepared == kQvDlgResultOK && QvSucceeded(identify());
    }
    static_cast<void>(engine->Close());  // the answer is what counts
    return answered;
}
