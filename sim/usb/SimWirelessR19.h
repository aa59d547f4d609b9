// The "arclink-r19" HID model: a second-generation wireless unit behind its
// USB pass-thru, with its paired unit. One 64-byte answer (id 0) to each
// 64-byte command: identify ('S'), the update-mode blocks ('K' '0', 'K' '1'),
// the logic device commands of targets 'F' and 'G' (enable, erase, address,
// 16-byte pages, done, disable, refresh, status with busy and failed bits),
// the MCU in 264-byte pages after 'E' and a poll ('P'), and the reboot ('R').
// On refresh it writes the target's two parts to "<dump>.<target>1" and
// "<dump>.<target>2"; after each MCU page the memory to "<dump>.mcu".
// Faults: r19-busy (n: the next n status reads answer busy), r19-failed
// (status reads answer failed), r19-corrupt-answer (n: the first byte of
// the n-th answer from then is changed), r19-flip-stored (n: the first byte
// of the n-th MCU page is stored inverted, though the page was taken),
// r19-unplug-after and r19-reboot-after (n: the unit leaves the bus as it
// takes the n-th page, its logic and MCU pages counted together in the order
// they come, and that page's report goes unanswered; after a reboot it is
// back 2000 ms later, out of update mode). Called on the world's server
// thread.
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

inline constexpr char kSimFaultR19Busy[] = "r19-busy";
inline constexpr char kSimFaultR19Failed[] = "r19-failed";
inline constexpr char kSimFaultR19CorruptAnswer[] = "r19-corrupt-answer";
inline constexpr char kSimFaultR19FlipStored[] = "r19-flip-stored";
inline constexpr char kSimFaultR19UnplugAfter[] = "r19-unplug-after";
inline constexpr char kSimFaultR19RebootAfter[] = "r19-reboot-after";

struct SimWirelessR19Options : SimModelOptions {
    u8 typeCode = 0;
    std::array<u8, 4> firmware{0, 0, 0x10, 1};  // letter, build, minor × 16 + sub-minor, major
    bool paired = false;
    u8 pairedCode = 0x80;
    std::array<u8, 4> pairedSecond{1, 0x10, 0, 0};  // major, minor × 16 + sub-minor, build, letter
    bool updateMode = false;
    u32 mcuSize = 0;  // program bytes it expects
    std::string dump;

    static std::shared_ptr<const SimModelOptions> Read(SimElementReader& element);
};

class SimWirelessR19 : public SimHidModel {
public:
    SimWirelessR19(const SimHidEntry& settings, SimFaultSwitches& faults);
    void Output(u8 reportId, std::span<const u8> report, SimHidLink& link) override;

private:
    using Frame = std::array<u8, 64>;
    struct Target {
        u32 status = 0;
        u32 part = 1;
        std::vector<u8> parts[2];
    };

    Frame Identify() const;
    Frame Logic(std::span<const u8> report);
    Frame Mcu(std::span<const u8> report);
    void WriteDump(const std::string& suffix, const std::vector<u8>& bytes) const;
    void PageTaken();

    SimWirelessR19Options options;
    SimFaultSwitches& faults;
    bool updateMode = false;
    Target targets[2];
    bool erased = false;
    u32 pageFill = 0;
    u32 page = 0;
    u8 sequence = 0;
    std::vector<u8> pageBytes;
    std::vector<u8> mcu;
    u32 pagesTaken = 0;
    std::optional<u32> leaveFor;  // set as a page makes the unit leave: the ms until it is back, 0 never
    bool leftTheBus = false;
};
