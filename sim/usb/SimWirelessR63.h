// The "wl-r63" HID model: a first-generation wireless unit answering through
// the WL-R63 pass-thru, one 64-byte answer to each 64-byte command report
// (id 0). It identifies itself ('D'), takes the two update-mode blocks ('K'),
// shows display texts ('L'), takes an MCU image in pages after 'E' and polls
// ('P'), an FPGA image in CRC-checked 1028-byte blocks over two passes ('F',
// 'V'), and answers the reboot letters. After each finished MCU image and
// FPGA pass it writes what it holds to its dump files: "<dump>.mcu",
// "<dump>.fpga1" and "<dump>.fpga2", and each display text as a line of
// "<dump>.display". Faults: wl-unit-away (no unit answers identify or 'X';
// beside the controller, the remote unit is away and the pass-thru answers
// for it with 0xFF bytes),
// wl-drop-answer (n: the n-th report from then goes unanswered), wl-busy (count:
// pieces answered 'B'), wl-corrupt-fpga (the n-th FPGA block's first byte
// is changed on the link), wl-flip-stored (n: the first byte of the n-th MCU
// page is stored inverted, though the page was taken), wl-unplug-after and
// wl-reboot-after (n: the pass-thru leaves the bus on the n-th MCU page's
// last piece, which goes unanswered; after a reboot it is back 2000 ms later,
// its unit no longer in programming). Called on the world's
// server thread.
#pragma once

#include "SimFaultSwitches.h"
#include "SimHidModel.h"
#include "SimScenario.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SimElementReader;

inline constexpr char kSimFaultWlUnitAway[] = "wl-unit-away";
inline constexpr char kSimFaultWlDropAnswer[] = "wl-drop-answer";
inline constexpr char kSimFaultWlBusy[] = "wl-busy";
inline constexpr char kSimFaultWlCorruptFpga[] = "wl-corrupt-fpga";
inline constexpr char kSimFaultWlFlipStored[] = "wl-flip-stored";
inline constexpr char kSimFaultWlUnplugAfter[] = "wl-unplug-after";
inline constexpr char kSimFaultWlRebootAfter[] = "wl-reboot-after";

// The remote unit beside the controller: with remote-class set, the model
// is the receiver's controller 0x190014 in pass-thru mode 2 or 3 (its
// controller-mode, or the personality its MCU runs after its reboot: the
// image whose body starts with passthru-rx or passthru-tx), and once the
// link is up ('C' '2', or link-up) every command but 'R' and 'C' goes to the
// remote unit. 'C' alone and 'R' take the link down. The remote unit's dump
// files are "<dump>.remote.mcu", "<dump>.remote.fpga1" and so on. A unit
// given aux-image (remote-aux-image) reports aux-version-after as its
// auxiliary version once its MCU holds an image whose body starts so; given
// unit-class-after and type-code-after too, it then leaves its boot loader
// and answers as that unit ('E' with the class's letter, identify with the
// type code), as the beltpack does that becomes a transmitter.
struct SimWirelessR63Unit {
    u8 typeCode = 'E';
    bool receiver = false;  // answers 'E' with 'K'
    u32 pageSize = 264;     // 264 for the controller, else 136
    std::array<u8, 4> main{1, 0, 0, 0};
    std::array<u8, 4> aux{1, 0, 0, 0};
    u8 fpgaVersion = 0xFF;
    u32 fpgaSize = 0;  // bytes of the FPGA image it expects
    std::string dump;  // the dump files' stem; empty: none
    // The auxiliary image it recognises by the first bytes of its body, and
    // the auxiliary version it reports once it holds it; empty: none.
    std::vector<u8> auxImage;
    std::array<u8, 4> auxAfter{0, 0, 0, 0};
    // The unit it answers as once it holds its auxiliary image; unset: the
    // same unit.
    std::optional<bool> receiverAfter;
    std::optional<u8> typeCodeAfter;
};

struct SimWirelessR63Options : SimModelOptions {
    SimWirelessR63Unit unit;
    bool hasRemote = false;
    SimWirelessR63Unit remote;
    u32 controllerMode = 0;  // 0, 2 or 3
    bool linkUp = false;
    std::vector<u8> passThruRx;  // the first bytes of each personality's body
    std::vector<u8> passThruTx;

    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element);
};

// One unit's settings and what it is being programmed with.
struct SimWirelessR63UnitState {
    SimWirelessR63Unit settings;
    bool isController = false;
    bool erased = false;
    bool awaitingPoll = false;
    u8 sequence = 0;
    std::vector<u8> page;
    std::vector<u8> mcu;
    bool fpgaActive = false;
    u32 fpgaPass = 0;
    u32 fpgaBlocks = 0;  // blocks taken in this pass
    u8 fpgaSequence = 0;
    std::vector<u8> fpgaBlock;
    std::vector<u8> fpgaMemory;
    u32 blocksSeen = 0;
};

class SimWirelessR63 : public SimHidModel {
public:
    SimWirelessR63(const SimHidEntry& settings, SimFaultSwitches& faults);
    void Output(u8 reportId, std::span<const u8> report, SimHidLink& link) override;

private:
    using Frame = std::array<u8, 64>;
    using Unit = SimWirelessR63UnitState;
    static Frame Answer(u8 letter, u8 second = 0xFF);

    Frame UnitAnswer(Unit& unit, std::span<const u8> report, bool away, SimHidLink& link);
    Frame Identify(const Unit& unit) const;
    Frame ModeBlock(std::span<const u8> report);
    Frame McuPiece(Unit& unit, std::span<const u8> report, SimHidLink& link);
    Frame FpgaPiece(Unit& unit, std::span<const u8> report);
    void ControllerRebooted();
    void WriteDump(const Unit& unit, const std::string& suffix, const std::vector<u8>& bytes) const;
    void AppendDisplay(const Unit& unit, std::span<const u8> report) const;

    SimWirelessR63Options options;
    SimFaultSwitches& faults;
    Unit main;
    std::optional<Unit> remote;
    u32 mode = 0;
    bool linkUp = false;
    bool leftTheBus = false;
};
