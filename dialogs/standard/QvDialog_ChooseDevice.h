// QvDialog_ChooseDevice: asks which model of a device family is attached,
// from a popup of the family's model names. Created, run modally and
// destroyed by its caller on the UI thread, which reads the chosen id after
// a run that ended with kQvDlgResultOK.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvDlgCtrl_PopupMenu.h"
#include "QvOstrapDialog.h"

#include <span>

class QvDialog_ChooseDevice : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XCDV");
    enum : u32 { kFirstText = 1, kSecondText = 2, kModelPopup = 3 };
    static constexpr u32 kNoDevice = 0xFFFFFFFFu;

    // The MIDI device ids offered for family, in order; empty for a family
    // without a choice.
    static std::span<const u32> ModelsOf(u32 family);

    QvDialog_ChooseDevice(u32 family, const QvStringEx& firstText, const QvStringEx& secondText, GtkWindow* parent);

    // kNoDevice until OK was pressed with a model selected.
    u32 GetChosenDevice() const { return chosenDevice; }

    // False for a family without a choice: the run ends cancelled, unseen.
    bool OnInit() override;
    bool OnOK() override;
    void OnDestroy() override;

private:
    u32 chosenDevice = kNoDevice;
    u32 family;
    QvStringEx firstText;
    QvStringEx secondText;
    QvDlgCtrl_PopupMenu popup;
    QvDlgCtrl_StaticText first;
    QvDlgCtrl_StaticText second;
};
