// What answers behind a simulated secure element's memory, chosen by the
// model attribute of <secure-element>. Both ways in (vendor request 0x67 of
// a directly served device, the kernel driver's sharedzr calls) hand every
// transfer and version query to the device's model.
//
// memory: the plain store; the version words come from the scenario.
//
// pl49-keyboard: 0x81 written at 0x8206 restarts the device (reboot-ms) into
// its update mode. There 0x1C written at 0x8207 enters flash mode, which a
// read of 0x8207 shows as 0x1C (0 otherwise). In flash mode a write at
// exactly 0x8207 starts a packet and writes at 0x8207 + 8k continue it. The
// packets' bytes form one stream: the new I/O-processor word (2 bytes), the
// data length (4 bytes, big-endian), then the data, whose checksum is the
// 16-bit sum of its bytes. Once the declared bytes have arrived, the next
// restart reports the new word and the computed checksum and stores the
// data from address 0 (its first 0x8000 bytes: the flash below the
// registers); a restart always ends update and flash mode. Faults:
// pl49-no-flash-mode (0x8207 reads 0).
//
// lyrant-usb-interface (the guitar box 0x534D): 0x55 at 0xFF03, then 0x42 at
// 0xFF01 accept an update (status bit 5); status bit 2 is "active version
// 0.93 or later" (inverted by the fault lyrant-memory-state-inverted); bit 4
// while data is due. 8-byte writes to 0xFF02 append; the first carries the
// data length (4 bytes), the 16-bit sum of the data and the new version word,
// all big-endian. When all has arrived the interface sets bit 6, or bit 7
// with its error code at 0xFF03 (3: checksum mismatch; the fault
// lyrant-error-code forces a code). ready-polls status reads follow each
// chunk before it is ready again (busy-polls stays the transfers' own). 0x00 at 0xFF03 after a good update stores the
// data from address 0 and restarts it with the new version; 0 at 0xFF07 or
// 0xFF08 restarts it too. A mode byte at 0xFF06 computes the 16-bit sum of
// the stored data, read back there (bit 6, or bit 7 when an error code is
// forced). Faults: lyrant-refuse-update (bit 5 never set),
// lyrant-done-after (done after chunk k).
//
// Every model: status bit 2 asks the host for the date (from the scenario's
// status). 4 bytes written at 0x80C6 are a date (seconds since 1970,
// little-endian): the device records it and clears the bit;
// date-request-every sets it again that many clock seconds later.
//
// The link's faults count the host's block transfers (more than
// one byte; register transfers are single bytes) from 1. se-refuse-write k:
// block write k is refused once, nothing stored; se-corrupt-write k:
// block write k arrives with bit 0 of its last byte flipped; se-corrupt-read
// k: block read k answers so. se-reboot-after k: block write k is taken, then
// the device restarts (reboot-ms); se-unplug-after k: it leaves and stays
// away. Either refuses every transfer from then on until it is back on the
// bus, also one that reaches it between its power loss and the host's
// notice of the unplug. se-flip k: bit 0 of the stored byte at 8k - 1 flips after the device
// took it: for the plain store when the next block write arrives (so after
// the write that stored it was read back), for the models as they store their
// new firmware, after their own checks.
//
// The writes the models act on go to the world's host log as "<device>:
// register 0xAAAA <- 0xVV", the PL49's flash-mode writes as "<device>: flash
// 0xAAAA +N". link-bytes-per-second paces every transfer's bytes on the calling thread,
// and the model counts them both ways (paced or not), so that a benchmark can
// take the link's floor from what the device saw.
// Any thread; one transfer at a time.
#pragma once

#include "SimFaultSwitches.h"
#include "SimScenario.h"
#include "SimSecureElementMemory.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kSimFaultPl49NoFlashMode[] = "pl49-no-flash-mode";
inline constexpr char kSimFaultLyrantRefuseUpdate[] = "lyrant-refuse-update";
inline constexpr char kSimFaultLyrantErrorCode[] = "lyrant-error-code";
inline constexpr char kSimFaultLyrantDoneAfter[] = "lyrant-done-after";
inline constexpr char kSimFaultLyrantMemoryStateInverted[] = "lyrant-memory-state-inverted";
inline constexpr char kSimFaultSeRefuseWrite[] = "se-refuse-write";
inline constexpr char kSimFaultSeCorruptWrite[] = "se-corrupt-write";
inline constexpr char kSimFaultSeCorruptRead[] = "se-corrupt-read";
inline constexpr char kSimFaultSeRebootAfter[] = "se-reboot-after";
inline constexpr char kSimFaultSeUnplugAfter[] = "se-unplug-after";
inline constexpr char kSimFaultSeFlip[] = "se-flip";
// The down time a restart asks for when the device leaves for good.
inline constexpr u32 kSimStayAway = 0xFFFFFFFF;

class SimSecureElementModel {
public:
    // Asks the world to take the device off the bus for downMs and plug it in
    // again; kSimStayAway leaves it off.
    using Restart = std::function<void(u32 downMs)>;
    // Adds a line to the world's host log.
    using Log = std::function<void(const std::string& line)>;

    static std::unique_ptr<SimSecureElementModel> Make(const SimSecureElementEntry& settings,
                                                       SimSecureElementMemory& memory, SimFaultSwitches& faults,
                                                       Restart restart, Log log);
    virtual ~SimSecureElementModel() = default;

    // One transfer of the host; false when the device refuses it.
    [[nodiscard]] bool Read(u32 at, u8* bytes, u32 length);
    [[nodiscard]] bool Write(u32 at, const u8* bytes, u32 length);
    // The firmware version word (major, the minor digits, then a letter 'a'
    // to 'f' as 10 to 15 in the low nibble), the I/O processor's word (major
    // in bits 8-11, the minor digits below), its checksum, the status byte.
    virtual u16 VersionWord();
    virtual u16 IopVersionWord();
    virtual u16 IopChecksum();
    virtual u8 Status();
    // Every date the host wrote, in order.
    std::vector<u32> Dates() const;
    // The host saw the latest transfer finish: a restart it asked for starts now.
    void Settled();
    // The device lost power (unplugged or restarted), and is back on the bus.
    void PowerLost() { OnPowerLost(); }
    void PowerBack();

    // The bytes of every transfer since the world started, refused ones
    // included: written to the device and read from it.
    struct LinkBytes {
        u64 toDevice = 0;
        u64 fromDevice = 0;
    };
    LinkBytes CountedLinkBytes() const;

protected:
    SimSecureElementModel(const SimSecureElementEntry& settings, SimSecureElementMemory& memory,
                          SimFaultSwitches& faults, Restart restart, Log log);
    // "register 0xAAAA <- 0xVV" in the host log, for the writes a model acts on.
    void LogWrite(u32 at, u8 value) const;
    virtual bool DoRead(u32 at, u8* bytes, u32 length) { return memory.Read(at, bytes, length); }
    // The plain store; a pending se-flip lands before the next block write.
    virtual bool DoWrite(u32 at, const u8* bytes, u32 length);
    // A model that has stored length bytes of new firmware from address 0:
    // se-flip's byte flips when it lies among them.
    void FlipStored(u32 length);
    // The model's part of PowerLost.
    virtual void OnPowerLost() {}
    static u16 FirmwareWord(const SimVersion& version);
    static u16 IopWord(const SimVersion& version);

    const SimSecureElementEntry settings;
    SimSecureElementMemory& memory;
    SimFaultSwitches& faults;
    const Log log;
    mutable std::mutex mutex;  // the model's state; transfers take it
    bool restartDue = false;

private:
    void Pace(u32 bytes);
    // Under mutex: a date written at at takes the request away.
    void TakeDate(u32 at, const u8* bytes, u32 length);

    // The se-flip address, or none.
    std::optional<u32> FlipAddress() const;

    const Restart restart;
    // Under mutex: the bytes the link still owes a pause for; below 0 when
    // an overrun sleep paid for some in advance.
    i64 owedBytes = 0;
    // An overrun beyond this (a stalled machine) is not paid back.
    static constexpr u64 kMostOverrunCreditMs = 100;
    std::atomic<u64> bytesToDevice{0};
    std::atomic<u64> bytesFromDevice{0};
    // Under mutex: block transfers so far, the plain store's flip done, and
    // whether se-reboot-after or se-unplug-after has taken the device away.
    u32 blockWrites = 0;
    u32 blockReads = 0;
    bool flipped = false;
    bool leaving = false;
    // Under mutex: whether status bit 2 asks for the date, when the latest
    // date landed (clock ms), and every date so far.
    bool dateAsked;
    u64 dateTakenMs = 0;
    std::vector<u32> dates;
};
