// QvDialogTndr_CheckWirelessVersion: after a wireless update, how to read
// the new version off the unit ("CheckWirelessVersion", signature 7TCV): a
// lead text and up to five steps for the unit's model. Created, run modally
// and destroyed by the update flow on the UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

#include <array>
#include <vector>

class QvDialogTndr_CheckWirelessVersion : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TCV");
    enum : u32 { kLead = 2, kFirstStep = 3 };

    QvDialogTndr_CheckWirelessVersion(u32 deviceId, GtkWindow* parent);

    // The steps of id, "%s" not yet filled; empty for ids without any.
    static std::vector<const char*> StepsFor(u32 id);

    bool OnInit() override;
    void OnDestroy() override;

private:
    u32 deviceId;
    // Controls 2 to 7.
    std::array<QvDlgCtrl_StaticText, 6> texts;
};
