/*
 * Offers the units that fit the connected receiver and records the confirmed one in chosenId.
 * OnInit builds the rows, preselects one and calls ShowInstructions, which for the link unit opens
 * an engine and looks for the unit before it picks the text. OnOK opens an engine of its own, so
 * no connection is carried over from the instructions to the confirmation. Engine calls that talk
 * to the hardware run through RunBehindWait, and an engine that has opened is closed again before
 * the method returns.
 */
#include "QvDialogTndr_ChooseGeneration2Wireless.h"

#include "QvHWUpdateEngineArclinkR19.h"
#include "QvKnownHardware.h"
#include "QvMessageBox.h"
#include "usb/QvUSBDevice.h"

#include <memory>

using namespace QvTndrWireless;

namespace {

constexpr const char* kNoSpecialSteps = "Step 1: No special instructions required when updating this device.";
// These two receivers have cabling steps of their own in ShowInstructions. For the other products
// the link unit gets no steps.
constexpr u16 kXlrReceiver = 0x5742;
constexpr u16 kTrsReceiver = 0x5743;

constexpr const char* kNoConnection =
    "Error connecting to device.\n\nPlease check the connections and try again.\n\nYou may need to disconnect and "
    "reconnect the USB and/or power cable on the Generation 2 Receiver.";

}  // namespace

QvDialogTndr_ChooseGeneration2Wireless::QvDialogTndr_ChooseGeneration2Wireless(const QvTndrWirelessHost& host,
                                                                               QvUSBDevice& receiver, GtkWindow* parent)
    : QvDialogTndr_WirelessChoice(host, receiver, "ChooseGeneration2Wireless", kSignature, parent)
{
}

// Order matters: OnInit preselects the first entry, so 0x5742 starts on 0x190016 with kLinkUnit
// below it. 0x5746 offers 0x19001A alone.
std::vector<u32> QvDialogTndr_ChooseGeneration2Wireless::CandidatesFor(u16 productId)
{
    switch (productId) {
    case 0x5742: return {0x190016, kLinkUnit};
    case 0x5743: return {0x190017, kLinkUnit};
    case 0x5744: return {0x190018, kLinkUnit};
    case 0x5745: return {0x190019, kLinkUnit};
    case 0x5746: return {0x19001A};
    default: return {};
    }
}

bool QvDialogTndr_ChooseGeneration2Wireless::OnInit()
{
    // Checked before any control is set up, so a receiver without candidates leaves nothing half
    // built.
    const std::vector<u32> candidates = CandidatesFor(receiver.info.productId);
    if (candidates.empty())
        return false;
    SetUpControls();
    for (const u32 id : candidates) {
        if (!IsKnownHardwareID(id))
            continue;
        QvLVItemOstrap* row = AddRow(id);
        // If the first candidate is not known hardware, its row is skipped above and nothing is
        // preselected here; a later row does not take its place.
        if (id == candidates.front() && row != nullptr)
            static_cast<void>(list.SetSelection(row, true));
    }
    ShowInstructions();
    SetInitialised(true);
    return true;
}

void QvDialogTndr_ChooseGeneration2Wireless::ShowInstructions()
{
    const u32 id = GetSelectedId();
    if (id >= 0x190016 && id <= 0x190019) {
        SetInstructions(id, {kNoSpecialSteps}, true);
        return;
    }
    if (id == 0x19001A) {
        SetInstructions(id, {}, true);
        return;
    }
    if (id != kLinkUnit) {
        SetInstructions(id, {}, false);
        return;
    }
    // The link unit's steps depend on whether it answers through the receiver.
    auto engine = std::make_unique<QvHWUpdateEngineArclinkR19>(&receiver, id);
    // The lambda reaches engine by reference, so it has to finish before this method goes on. When
    // the open fails there is nothing to close, and the unit is not looked for.
    if (QvFailed(RunBehindWait("Connecting to the receiver...", GetWndRef(), [&] { return engine->Open(kNoId); }))) {
        SetInstructions(id, {}, true);
        return;
    }
    QvHWUpdateEngineArclinkR19::IDENTIFY record;
    const QvResult identified = RunBehindWait("Looking for the wireless device...", GetWndRef(),
                                              [&] { return engine->IdentifyDevice(&record, i32(id), 0); });
    static_cast<void>(engine->Close());  // the identify's answer is what counts
    const u16 product = receiver.info.productId;
    // The product id and the answer together pick the text. A unit that answers on 0x5742 or
    // 0x5743 needs no special steps, while a silent one gets the TRS step on 0x5743 and the XLR
    // step on 0x5742. With 0x5744 the last branch is taken whether the unit answers or not.
    const bool cabled = product == kXlrReceiver || product == kTrsReceiver;
    if (QvSucceeded(identified) && cabled)
        SetInstructions(id, {kNoSpecialSteps, "        (The Tx unit appears connected and is being reported)"}, true);
    else if (QvFailed(identified) && product == kTrsReceiver)
        SetInstructions(id, {"Step 1: Connect Tx to receiver using TRS cable."}, true);
    else if (QvFailed(identified) && product == kXlrReceiver)
        SetInstructions(id, {"Step 1: Connect Tx directly to receiver via XLR connections."}, true);
    else
        SetInstructions(id, {}, false);
}

bool QvDialogTndr_ChooseGeneration2Wireless::OnOK()
{
    const u32 id = GetSelectedId();
    if (!IsSecondGeneration(id)) {
        ShowMessageBox(host.productName, "Please select a device.", kNote);
        return false;
    }
    // Cleared first, so that a choice left from an earlier attempt cannot pass the check below
    // when this open fails.
    chosenId = kNoId;
    auto engine = std::make_unique<QvHWUpdateEngineArclinkR19>(&receiver, id);
    if (QvSucceeded(RunBehindWait("Connecting to the receiver...", GetWndRef(), [&] { return engine->Open(kNoId); }))) {
        // The unit is taken as soon as the receiver opens; whether it answers
        // now does not matter.
        static_cast<void>(RunBehindWait("Connecting to the wireless device...", GetWndRef(),
                                        [&] { return engine->IdentifyDevice(nullptr, i32(id), 0); }));
        chosenId = id;
        static_cast<void>(engine->Close());
    }
    if (chosenId != kNoId)
        return true;
    ReportNoConnection(kNoConnection);
    return false;
}
