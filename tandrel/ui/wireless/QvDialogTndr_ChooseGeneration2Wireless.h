// QvDialogTndr_ChooseGeneration2Wireless: which second-generation wireless
// unit hangs on the receiver ("ChooseGeneration2Wireless", signature 7NCW).
// The candidates follow the receiver's USB product id; a receiver of another
// product id ends the run before the window shows. OK takes the unit as soon
// as the engine opens.
#pragma once

#include "QvDialogTndr_WirelessChoice.h"

class QvDialogTndr_ChooseGeneration2Wireless : public QvDialogTndr_WirelessChoice {
public:
    static constexpr u32 kSignature = QvFourCC("7NCW");

    QvDialogTndr_ChooseGeneration2Wireless(const QvTndrWirelessHost& host, QvUSBDevice& receiver, GtkWindow* parent);

    // The candidates of a receiver's USB product id; empty for others.
    static std::vector<u32> CandidatesFor(u16 productId);

    bool OnInit() override;
    bool OnOK() override;

protected:
    void ShowInstructions() override;
};
