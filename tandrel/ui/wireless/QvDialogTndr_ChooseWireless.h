// QvDialogTndr_ChooseWireless: which first-generation wireless unit hangs on
// the WL-R63 receiver ("ChooseWireless", signature 7TCW). The list follows
// the known-hardware list; OK connects to the chosen unit, preparing the
// receiver (or restoring its controller) when the unit does not answer, and
// stays open until a unit answers or the user cancels.
#pragma once

#include "QvDialogTndr_WirelessChoice.h"

class QvDialogTndr_ChooseWireless : public QvDialogTndr_WirelessChoice {
public:
    static constexpr u32 kSignature = QvFourCC("7TCW");
    // The candidates in the list's order; 0x190015 follows 0x190001.
    static const u32 kCandidates[23];

    QvDialogTndr_ChooseWireless(const QvTndrWirelessHost& host, QvUSBDevice& receiver, GtkWindow* parent);

    bool OnInit() override;
    bool OnOK() override;

    // The connection steps of id's group; empty for ids without one.
    static std::vector<const char*> StepsFor(u32 id);

protected:
    void ShowInstructions() override;

private:
    // Opens an engine on the receiver and identifies id, preparing or
    // restoring when it does not answer; true when it answered.
    bool Connect(u32 id);
};
