// QvDialogTndr_WirelessChoice: what the two wireless choice dialogs share:
// the list of candidate units on the left, the connection instructions of the
// selected one on the right (title, five steps and two texts of the window
// shown or hidden with them), the support button and Cancel. A subclass
// fills the list, writes the instructions and connects on OK. Created, run
// modally and destroyed by its creator on the UI thread, which reads the
// chosen id after the run.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvDlgCtrl_ListView.h"
#include "QvOstrapDialog.h"
#include "QvTndrWireless.h"

#include <array>
#include <vector>

class QvUSBDevice;

class QvDialogTndr_WirelessChoice : public QvOstrapDialog {
public:
    enum : u32 {
        kList = 2,
        kSelectText = 3,
        kFirstStep = 4,  // to 8: steps 1 to 5
        kThenText = 9,
        kTitle = 10,
    };
    static constexpr u32 kSupportCommand = QvFourCC("7SHP");

    QvDialogTndr_WirelessChoice(const QvTndrWirelessHost& host, QvUSBDevice& receiver, const char* windowName,
                                u32 signature, GtkWindow* parent);

    // The unit connected to; QvTndrWireless::kNoId when none.
    u32 GetChosenId() const { return chosenId; }
    // The single selected row's id; kNoId otherwise.
    u32 GetSelectedId() const;
    QvDlgCtrl_ListView& GetList() { return list; }

    bool HandleCarbonEvent(const QvPlatformEvent& event) override;
    bool OnCommand(u32 command) override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;
    bool OnCancel() override;
    void OnDestroy() override;

protected:
    // Attaches the controls, asks for the list's events, adds the column.
    void SetUpControls();
    // A row for id with its model name; null when it could not be added.
    QvLVItemOstrap* AddRow(u32 id);
    // Writes the instructions for the selected id.
    virtual void ShowInstructions() = 0;
    // The title for id, the steps (missing ones empty) and whether controls
    // 3 to 10 show.
    void SetInstructions(u32 id, const std::vector<const char*>& steps, bool shown);
    // The failed connection: the message, the current device's USB device
    // forgotten; the dialog stays open.
    void ReportNoConnection(const char* text);

    const QvTndrWirelessHost& host;
    QvUSBDevice& receiver;
    u32 chosenId = QvTndrWireless::kNoId;
    QvDlgCtrl_ListView list;
    // Controls 3, 10, 4 to 8 and 9.
    std::array<QvDlgCtrl_StaticText, 8> texts;
};
