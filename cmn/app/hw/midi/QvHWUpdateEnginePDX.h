// QvHWUpdateEnginePDX: the MIDI flash engine of the PDX foot controllers
// (0x110001, 0x110002). Its device takes its ports away when it reboots on a
// mode message and brings them back under the same names, so after each
// switch the engine takes the ports again by name, attaches them to the link
// and writes them into the device object's port slots. It confirms the
// device before each block by the link's re-detection, and with
// QvHWUPDATEOPTION_KEEPPATCHES leaves the patch blocks out.
//
// Made by the engine choice with the link, the expected id and the device
// object's two port slots (null, null for the open-file dialog; then the
// link keeps the ports it takes). Threads as for QvHWUpdateEngineMIDI; the
// slots are written only on the update thread, while the flows leave the
// device alone, and the final report hands their new values over.
#pragma once

#include "QvHWUpdateEngineMIDI.h"

class IQvMIDIInPort;
class IQvMIDIOutPort;
class IQvMIDISys;

class QvHWUpdateEnginePDX final : public QvHWUpdateEngineMIDI {
public:
    QvHWUpdateEnginePDX(QvMIDIDeviceIO* link, u32 expectedDeviceID, IQvMIDIInPort** inPortSlot,
                        IQvMIDIOutPort** outPortSlot);

    // The blocks; Close at the end when a mode message went out.
    [[nodiscard]] QvResult DoUpdate() override;

protected:
    // The ports' names first (kQvErrInvalidParameter without both ports),
    // then the mode message sent without waiting and the stage-7 wait, then
    // the ports taken again: the result of the Open that follows.
    [[nodiscard]] QvResult SwitchMode(u8 mode) override;

private:
    // Lets the old ports go (slots nulled first), takes the ports of the
    // names, attaches them and stores them in the slots, then opens: Open's
    // result. Ports that are not back, or behind which the device does not
    // answer, leave the link and both slots empty.
    [[nodiscard]] QvResult TakePortsAgain(IQvMIDISys& system, const QvStringEx& inName, const QvStringEx& outName);
    void ReleaseOldPorts(IQvMIDISys& system);

    IQvMIDIInPort** const inPortSlot;
    IQvMIDIOutPort** const outPortSlot;
    bool switched = false;  // during DoUpdate: a mode message went out
};
