// The "wl-r63" HID model: a first-generation wireless unit answering through
// the WL-R63 pass-thru, one 64-byte answer to each 64-byte command report
// (id 0). It identifies itself ('D'), takes the two update-mode blocks ('K'),
// shows display texts ('L'), takes an MCU image in pages after 'E' and polls
// ('P'), an FPGA image in CRC-checked 1028-byte blocks over two passes ('F',
// 'V'), and answers the reboot letters. After each finished MCU image and
// FPGA pass it writes what it holds to its dump files: "<dump>.mcu",
// "<dump>.fpga1" and "<dump>.fpga2", and each display text as a line of
// "<dump>.display". Faults: wl-unit-away (no unit answers identify or 'X'),
// wl-drop-answer (n: the n-th report from then goes unanswered), wl-busy (count:
// pieces answered 'B'), wl-corrupt-fpga (the n-th FPGA block's first byte
// is changed on the link), wl-flip-stored (n: the first byte of the n-th MCU
// page is stored inverted, though the page was taken). Called on the world's
// server thread.
#pragma once

#include "SimFaultSwitches.h"
#include "SimHidModel.h"
#include "SimScenario.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class SimElementReader;

inline constexpr char kSimFaultWlUnitAway[] = "wl-unit-away";
inline constexpr char kSimFaultWlDropAnswer[] = "wl-drop-answer";
inline constexpr char kSimFaultWlBusy[] = "wl-busy";
inline constexpr char kSimFaultWlCorruptFpga[] = "wl-corrupt-fpga";
inline constexpr char kSimFaultWlFlipStored[] = "wl-flip-stored";

struct SimWirelessR63Options : SimModelOptions {
    u8 typeCode = 'E';
    bool receiver = false;  // answers 'E' with 'K'
    u32 pageSize = 264;     // 264 for the controller, else 136
    std::array<u8, 4> main{1, 0, 0, 0};
    std::array<u8, 4> aux{1, 0, 0, 0};
    u8 fpgaVersion = 0xFF;
    u32 fpgaSize = 0;  // bytes of the FPGA image it expects
    std::string dump;  // the dump files' stem; empty: none

    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element);
};

class SimWirelessR63 : public SimHidModel {
public:
    SimWirelessR63(const SimHidEntry& settings, SimFaultSwitches& faults);
    void Output(u8 reportId, std::span<const u8> report, SimHidLink& link) override;

private:
    using Frame = std::array<u8, 64>;
    static Frame Answer(u8 letter, u8 second = 0xFF);

    Frame Identify() const;
    Frame ModeBlock(std::span<const u8> report);
    Frame McuPiece(std::span<const u8> report);
    Frame FpgaPiece(std::span<const u8> report);
    void WriteDump(const std::string& suffix, const std::vector<u8>& bytes) const;
    void AppendDisplay(std::span<const u8> report) const;

    SimWirelessR63Options options;
    SimFaultSwitches& faults;
    // MCU programming.
    bool erased = false;
    bool awaitingPoll = false;
    u8 sequence = 0;
    std::vector<u8> page;
    std::vector<u8> mcu;
    // FPGA programming.
    bool fpgaActive = false;
    u32 fpgaPass = 0;
    u32 fpgaBlocks = 0;  // blocks taken in this pass
    u8 fpgaSequence = 0;
    std::vector<u8> fpgaBlock;
    std::vector<u8> fpgaMemory;
    u32 blocksSeen = 0;
};
