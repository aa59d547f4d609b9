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
// restart reports the new word and the computed checksum; a restart always
// ends update and flash mode. Faults: pl49-no-flash-mode (0x8207 reads 0).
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
#include <string>

inline constexpr char kSimFaultPl49NoFlashMode[] = "pl49-no-flash-mode";
inline constexpr char kSimFaultLyrantRefuseUpdate[] = "lyrant-refuse-update";
inline constexpr char kSimFaultLyrantErrorCode[] = "lyrant-error-code";
inline constexpr char kSimFaultLyrantDoneAfter[] = "lyrant-done-after";
inline constexpr char kSimFaultLyrantMemoryStateInverted[] = "lyrant-memory-state-inverted";

class SimSecureElementModel {
public:
    // Asks the world to take the device off the bus for downMs and plug it in again.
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
    // The host saw the latest transfer finish: a restart it asked for starts now.
    void Settled();
    // The device lost power (unplugged or restarted).
    virtual void PowerLost() {}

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
    virtual bool DoWrite(u32 at, const u8* bytes, u32 length) { return memory.Write(at, bytes, length); }
    static u16 FirmwareWord(const SimVersion& version);
    static u16 IopWord(const SimVersion& version);

    const SimSecureElementEntry settings;
    SimSecureElementMemory& memory;
    SimFaultSwitches& faults;
    const Log log;
    std::mutex mutex;  // the model's state; transfers take it
    bool restartDue = false;

private:
    void Pace(u32 bytes);

    const Restart restart;
    // Under mutex: the bytes the link still owes a pause for; below 0 when
    // an overrun sleep paid for some in advance.
    i64 owedBytes = 0;
    // An overrun beyond this (a stalled machine) is not paid back.
    static constexpr u64 kMostOverrunCreditMs = 100;
    std::atomic<u64> bytesToDevice{0};
    std::atomic<u64> bytesFromDevice{0};
};
