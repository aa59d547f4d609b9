/*
 * Plays the register side of a simulated secure element, including the firmware updates a host
 * carries out through it. Read and Write take the mutex, count and pace the bytes and apply the
 * faults tied to block numbers, then hand over to DoRead and DoWrite, where a model picks out its
 * own registers and leaves other addresses to the shared memory. One derived model collects an
 * image that takes effect when power is lost, the other installs a finished image when the host
 * closes the update. Register writes only note that a restart is due; Settled then asks for it
 * outside the lock.
 */
#include "SimSecureElementModels.h"

#include "QvClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr u8 kDateRequest = 0x04;  // status bit 2
constexpr u32 kDateAddress = 0x80C6;

// The first byte ends up highest: 12 34 gives 0x1234. The caller must have count bytes ready, and
// beyond four the earliest are shifted out.
u32 BigEndian(const u8* bytes, u32 count)
{
    u32 value = 0;
    for (u32 i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// --- pl49-keyboard ---------------------------------------------------------------

class SimPl49Keyboard final : public SimSecureElementModel {
public:
    SimPl49Keyboard(const SimSecureElementEntry& settingsIn, SimSecureElementMemory& memoryIn,
                    SimFaultSwitches& faultsIn, Restart restartIn, Log logIn)
        : SimSecureElementModel(settingsIn, memoryIn, faultsIn, std::move(restartIn), std::move(logIn)),
          iopWord(IopWord(settingsIn.iopVersion)),
          iopChecksum(settingsIn.iopChecksum)
    {
    }

    // The base class reports the scenario's fixed value; here it can change when OnPowerLost
    // installs an image, hence the lock.
    u16 IopVersionWord() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return iopWord;
    }
    u16 IopChecksum() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return iopChecksum;
    }

    // An update takes effect here and nowhere else. The boot flag serves one power loss: the first
    // after the prepare write enters kUpdate, the one after that returns to kNormal.
    void OnPowerLost() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        mode = bootIntoUpdate ? Mode::kUpdate : Mode::kNormal;
        bootIntoUpdate = false;
        // The size has to be tested first, because DeclaredLength reads header bytes 2 to 5. An
        // image that fell short is dropped and the old version stays; a declared length of zero
        // counts as complete and changes the version and checksum but not the memory.
        if (header.size() == kHeaderBytes && dataArrived == DeclaredLength()) {
            iopWord = u16(BigEndian(header.data(), 2));
            iopChecksum = sum;
            if (!flash.empty() && memory.Write(0, flash.data(), u32(flash.size())))
                FlipStored(u32(flash.size()));
        }
        header.clear();
        flash.clear();
        dataArrived = 0;
        sum = 0;
    }

private:
    // The way through is kNormal, the prepare byte and a restart into kUpdate, the flash byte into
    // kFlash, then a power loss that ends it.
    enum class Mode { kNormal, kUpdate, kFlash };
    static constexpr u32 kPrepare = 0x8206;
    static constexpr u32 kFlashRegister = 0x8207;
    static constexpr u8 kPrepareByte = 0x81;
    static constexpr u8 kFlashModeByte = 0x1C;
    static constexpr u32 kHeaderBytes = 6;
    static constexpr u32 kFlashBytes = 0x8000;  // the flash below the registers

    u32 DeclaredLength() const { return BigEndian(header.data() + 2, 4); }

    bool DoRead(u32 at, u8* bytes, u32 length) override
    {
        if (at == kFlashRegister && length == 1) {
            // The fault hides only the register's answer; the model is in kFlash all the same and
            // goes on taking packets.
            const bool shows = mode == Mode::kFlash && !faults.Value(kSimFaultPl49NoFlashMode);
            bytes[0] = shows ? kFlashModeByte : 0;
            return true;
        }
        return memory.Read(at, bytes, length);
    }

    bool DoWrite(u32 at, const u8* bytes, u32 length) override
    {
        // The mode does not change yet. The write succeeds first, Settled then asks for the
        // restart, and OnPowerLost turns the flag into kUpdate.
        if (at == kPrepare && length == 1 && bytes[0] == kPrepareByte) {
            LogWrite(at, bytes[0]);
            bootIntoUpdate = true;
            restartDue = true;
            return true;
        }
        // Tested only in kUpdate: once in kFlash, a lone 0x1C sent to the same register is image
        // data and must reach Take.
        if (mode == Mode::kUpdate && at == kFlashRegister && length == 1 && bytes[0] == kFlashModeByte) {
            LogWrite(at, bytes[0]);
            mode = Mode::kFlash;
            return true;
        }
        // In kFlash, addresses from 0x8207 up are a byte stream rather than memory; lower ones
        // still reach the memory.
        if (mode != Mode::kFlash || at < kFlashRegister)
            return memory.Write(at, bytes, length);
        if (at != kFlashRegister && at != nextPacketAddress)
            return false;  // a packet continues only where it left off
        // After 16 bytes at 0x8207, the next packet has to start at 0x8217 or go back to 0x8207.
        nextPacketAddress = at + length;
        if (log) {
            char line[40];
            std::snprintf(line, sizeof line, "flash 0x%04X +%u", unsigned(at), unsigned(length));
            log(line);
        }
        for (u32 i = 0; i < length; ++i)
            Take(bytes[i]);
        return true;
    }

    // Goes byte by byte because the six header bytes (two of version, four of length) may end
    // anywhere within a packet. Bytes beyond the declared length are ignored, so padding does not
    // disturb the sum, which wraps at 16 bits.
    void Take(u8 byte)
    {
        if (header.size() < kHeaderBytes) {
            header.push_back(byte);
            return;
        }
        if (dataArrived < DeclaredLength()) {
            ++dataArrived;
            sum = u16(sum + byte);
            // Only what fits below the registers is kept, but the count and the sum go on, so a
            // longer image can still complete.
            if (flash.size() < kFlashBytes)
                flash.push_back(byte);
        }
    }

    Mode mode = Mode::kNormal;
    bool bootIntoUpdate = false;
    u16 iopWord;
    u16 iopChecksum;
    u32 nextPacketAddress = 0;
    std::vector<u8> header;
    std::vector<u8> flash;  // the data's first kFlashBytes
    u32 dataArrived = 0;
    u16 sum = 0;
};

// --- lyrant-usb-interface --------------------------------------------------------

class SimLyrantUsbInterface final : public SimSecureElementModel {
public:
    SimLyrantUsbInterface(const SimSecureElementEntry& settingsIn, SimSecureElementMemory& memoryIn,
                          SimFaultSwitches& faultsIn, Restart restartIn, Log logIn)
        : SimSecureElementModel(settingsIn, memoryIn, faultsIn, std::move(restartIn), std::move(logIn)),
          activeWord(InterfaceWord())
    {
    }

    // A transfer that reached kDone but was not closed by writing 0 to kEnable is lost here, since
    // only that write installs it. The active version and the stored length survive.
    void OnPowerLost() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        enabled = false;
        accepted = false;
        end = End::kNone;
        data.clear();
        checking = false;
    }

private:
    // The outcome of the current transfer; chunks are taken only while it is kNone.
    enum class End { kNone, kDone, kError };
    static constexpr u32 kVersion = 0xFF00;
    static constexpr u32 kCommand = 0xFF01;
    static constexpr u32 kStatus = 0xFF02;
    static constexpr u32 kEnable = 0xFF03;
    static constexpr u32 kCheckword = 0xFF06;
    static constexpr u32 kRestart0 = 0xFF07;
    static constexpr u32 kRestart1 = 0xFF08;
    static constexpr u8 kEnableByte = 0x55;
    static constexpr u8 kStartByte = 0x42;
    static constexpr u32 kChunk = 8;
    static constexpr u32 kHeaderBytes = 8;
    static constexpr u32 kMostData = 0x10000;  // what the interface can hold
    static constexpr u16 kWord093 = 0x0930;
    static constexpr u8 kChecksumMismatch = 3;
    static constexpr u8 kNoRoom = 12;

    // The scenario's version in the interface's own word.
    u16 InterfaceWord() const { return FirmwareWord(settings.version); }

    // Needs at least four bytes in data. Append has just added eight when it asks, and Install
    // checks the size first.
    u32 DeclaredLength() const { return BigEndian(data.data(), 4); }

    // Reading has a side effect: each poll uses up one count of busyLeft, and until it reaches
    // zero neither readiness nor an outcome shows. With readyPolls at 2, two reads after a chunk
    // show 0x20 and the third 0x30, apart from bit 0x04.
    u8 StatusByte()
    {
        u8 status = 0;
        const bool recent = (activeWord & 0xFFF0) >= kWord093;
        // The comparison works as an exclusive or: with the fault present, the bit shows the
        // opposite of what the version calls for.
        if (recent != faults.Value(kSimFaultLyrantMemoryStateInverted).has_value())
            status |= 0x04;
        if (accepted)
            status |= 0x20;
        if (busyLeft > 0) {
            --busyLeft;
            return status;
        }
        if (checking || end != End::kNone) {
            const bool failed = end == End::kError || (checking && faults.Value(kSimFaultLyrantErrorCode));
            status |= failed ? 0x80 : 0x40;
        } else if (accepted) {
            status |= 0x10;
        }
        return status;
    }

    bool DoRead(u32 at, u8* bytes, u32 length) override
    {
        if (at == kVersion && length == 2) {
            bytes[0] = u8(activeWord >> 8);
            bytes[1] = u8(activeWord);
            return true;
        }
        if (at == kStatus && length == 1) {
            bytes[0] = StatusByte();
            return true;
        }
        // The register has two faces: writes open and close the update, reads give the last error
        // code.
        if (at == kEnable && length == 1) {
            const std::optional<u32> forced = faults.Value(kSimFaultLyrantErrorCode);
            bytes[0] = forced ? u8(*forced) : errorCode;
            return true;
        }
        if (at == kCheckword && length == 2) {
            // Collecting the checkword ends the check, so later polls no longer report it as
            // finished.
            checking = false;
            bytes[0] = u8(checkword >> 8);
            bytes[1] = u8(checkword);
            return true;
        }
        return memory.Read(at, bytes, length);
    }

    bool DoWrite(u32 at, const u8* bytes, u32 length) override
    {
        if (at == kEnable && length == 1) {
            LogWrite(at, bytes[0]);
            if (bytes[0] == kEnableByte) {
                enabled = true;
            } else if (bytes[0] == 0) {
                // Install has to come before the clearing below, as it reads the image from data.
                // Closing without kDone throws the image away and installs nothing.
                if (end == End::kDone)
                    Install();
                enabled = false;
                accepted = false;
                end = End::kNone;
                data.clear();
            }
            return true;
        }
        if (at == kCommand && length == 1) {
            LogWrite(at, bytes[0]);
            // A start that is not allowed still counts as a successful write; the host can tell
            // only from bit 0x20 missing in the status.
            if (enabled && bytes[0] == kStartByte && !faults.Value(kSimFaultLyrantRefuseUpdate)) {
                accepted = true;
                checking = false;
                end = End::kNone;
                errorCode = 0;
                data.clear();
                chunks = 0;
            }
            return true;
        }
        if (at == kStatus && length == kChunk) {
            // A chunk before the start, or after the transfer has ended either way, fails on the
            // bus.
            if (!accepted || end != End::kNone)
                return false;
            Append(bytes);
            return true;
        }
        if (at == kCheckword && length == 1) {
            // Summed over what the memory holds, not over what arrived, so a byte changed in
            // storage shows up. The result is ready at once, but the status holds it back for
            // readyPolls reads.
            checkword = Sum(0, storedLength);
            checking = true;
            busyLeft = settings.readyPolls;
            return true;
        }
        if ((at == kRestart0 || at == kRestart1) && length == 1 && bytes[0] == 0) {
            restartDue = true;
            return true;
        }
        return memory.Write(at, bytes, length);
    }

    void Append(const u8* chunk)
    {
        data.insert(data.end(), chunk, chunk + kChunk);
        ++chunks;
        busyLeft = settings.readyPolls;
        // Tested before the length and the checksum, so the fault can report success for an image
        // that is incomplete or wrong.
        if (const std::optional<u32> after = faults.Value(kSimFaultLyrantDoneAfter); after && chunks >= *after) {
            end = End::kDone;
            return;
        }
        // The first chunk already holds the whole header: four bytes of length, two of checksum,
        // two of version. An oversized image is therefore refused straight after it.
        const u32 length = DeclaredLength();
        if (length > kMostData) {
            Fail(kNoRoom);
            return;
        }
        // The host sends whole chunks, so the data is rounded up: a length of 20 takes 24 bytes
        // and, with the header, 32 or four chunks. The padding is not summed. A length of 0 is
        // complete with the first chunk.
        const size_t whole = kHeaderBytes + (size_t(length) + kChunk - 1) / kChunk * kChunk;
        if (data.size() < whole)
            return;
        const u16 expected = u16(BigEndian(data.data() + 4, 2));
        if (const std::optional<u32> forced = faults.Value(kSimFaultLyrantErrorCode))
            Fail(u8(*forced));
        else if (Sum(data, length) != expected)
            Fail(kChecksumMismatch);
        else
            end = End::kDone;
    }

    void Fail(u8 code)
    {
        end = End::kError;
        errorCode = code;
    }

    // Skips the header; the image must hold at least kHeaderBytes + length bytes, which Append
    // makes sure of before it calls.
    static u16 Sum(const std::vector<u8>& image, u32 length)
    {
        u16 sum = 0;
        for (u32 i = 0; i < length; ++i)
            sum = u16(sum + image[kHeaderBytes + i]);
        return sum;
    }

    // Gives 0 for an empty range and also when the memory cannot be read.
    u16 Sum(u32 at, u32 length) const
    {
        std::vector<u8> stored(length);
        if (length > 0 && !memory.Read(at, stored.data(), length))
            return 0;
        u16 sum = 0;
        for (u8 byte : stored)
            sum = u16(sum + byte);
        return sum;
    }

    // The new firmware takes over at the restart; an interface that called
    // itself done early installs what it has.
    void Install()
    {
        restartDue = true;
        if (data.size() < kHeaderBytes)
            return;
        // After an early kDone there may be less data than declared: with 100 declared and three
        // chunks received, 24 - 8 = 16 bytes are installed.
        const u32 length = u32(std::min<size_t>(DeclaredLength(), data.size() - kHeaderBytes));
        if (length > 0 && memory.Write(0, data.data() + kHeaderBytes, length)) {
            storedLength = length;
            FlipStored(length);
        }
        activeWord = u16(BigEndian(data.data() + 6, 2));
    }

    u16 activeWord;
    bool enabled = false;
    bool accepted = false;
    End end = End::kNone;
    u8 errorCode = 0;
    u32 busyLeft = 0;
    u32 chunks = 0;
    std::vector<u8> data;
    bool checking = false;
    u16 checkword = 0;
    // Stays zero until an image has been installed, so a checkword asked for before that is 0.
    u32 storedLength = 0;
};

}  // namespace

SimSecureElementModel::SimSecureElementModel(const SimSecureElementEntry& settingsIn, SimSecureElementMemory& memoryIn,
                                             SimFaultSwitches& faultsIn, Restart restartIn, Log logIn)
    : settings(settingsIn),
      memory(memoryIn),
      faults(faultsIn),
      log(std::move(logIn)),
      restart(std::move(restartIn)),
      dateAsked((settingsIn.status & kDateRequest) != 0)
{
}

void SimSecureElementModel::LogWrite(u32 at, u8 value) const
{
    if (!log)
        return;
    char line[40];
    std::snprintf(line, sizeof line, "register 0x%04X <- 0x%02X", unsigned(at), unsigned(value));
    log(line);
}

std::unique_ptr<SimSecureElementModel> SimSecureElementModel::Make(const SimSecureElementEntry& settings,
                                                                   SimSecureElementMemory& memory,
                                                                   SimFaultSwitches& faults, Restart restart, Log log)
{
    if (settings.model == "pl49-keyboard")
        return std::make_unique<SimPl49Keyboard>(settings, memory, faults, std::move(restart), std::move(log));
    if (settings.model == "lyrant-usb-interface")
        return std::make_unique<SimLyrantUsbInterface>(settings, memory, faults, std::move(restart), std::move(log));
    // A model name that matches neither of the above is no error: it gets the base class, which
    // treats the registers as plain memory.
    return std::unique_ptr<SimSecureElementModel>(new SimSecureElementModel(settings, memory, faults,
                                                                            std::move(restart), std::move(log)));
}

// One hex digit per part: 2, 1, 3 and 'b' give 0x213B. A letter outside a to f, or none, counts as
// 0, and parts above 15 lose their upper bits.
u16 SimSecureElementModel::FirmwareWord(const SimVersion& version)
{
    const u8 letter = version.letter >= 'a' && version.letter <= 'f' ? u8(10 + version.letter - 'a') : 0;
    return u16((version.major & 0xF) << 12 | (version.minorTens & 0xF) << 8 | (version.minorUnits & 0xF) << 4 |
               letter);
}

// The same digits without the letter, one place lower: 2, 1, 3 give 0x0213.
u16 SimSecureElementModel::IopWord(const SimVersion& version)
{
    return u16((version.major & 0xF) << 8 | (version.minorTens & 0xF) << 4 | (version.minorUnits & 0xF));
}

bool SimSecureElementModel::Read(u32 at, u8* bytes, u32 length)
{
    std::lock_guard<std::mutex> lock(mutex);
    bytesFromDevice.fetch_add(length, std::memory_order_relaxed);
    // Sleeps with the mutex held, so that other transfers queue up as they would on one link.
    // Refused reads are counted and paced as well.
    Pace(length);
    if (leaving || !DoRead(at, bytes, length))
        return false;
    // The count goes up on each successful read of more than one byte, fault or not, so a value of
    // 3 spoils the third such read and no other. An empty optional equals no number.
    if (length > 1 && faults.Value(kSimFaultSeCorruptRead) == ++blockReads)
        bytes[length - 1] ^= 0x01;
    return true;
}

bool SimSecureElementModel::Write(u32 at, const u8* bytes, u32 length)
{
    std::optional<u32> leaveMs;
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bytesToDevice.fetch_add(length, std::memory_order_relaxed);
        Pace(length);
        if (leaving)
            return false;
        // Single-byte writes skip the block count, so register traffic does not shift the numbers
        // that the faults below refer to.
        if (length <= 1)
            return DoWrite(at, bytes, length);
        const u32 block = ++blockWrites;
        // A refused block keeps its number: the retry is the next block and gets through.
        if (faults.Value(kSimFaultSeRefuseWrite) == block)
            return false;
        std::vector<u8> corrupted;
        const u8* landing = bytes;
        if (faults.Value(kSimFaultSeCorruptWrite) == block) {
            // The caller's bytes are const, so the change is made on a copy. The write still
            // reports success, and a date is recorded as it landed.
            corrupted.assign(bytes, bytes + length);
            corrupted.back() ^= 0x01;
            landing = corrupted.data();
        }
        written = DoWrite(at, landing, length);
        if (written)
            TakeDate(at, landing, length);
        // Checked after the write, so this block is already stored when the device leaves. If both
        // faults name the same block, the unplugging wins.
        if (faults.Value(kSimFaultSeRebootAfter) == block)
            leaveMs = settings.rebootMs;
        if (faults.Value(kSimFaultSeUnplugAfter) == block)
            leaveMs = kSimStayAway;
        leaving = leaveMs.has_value();
    }
    // The world takes the device off the bus on its own thread; until then
    // the device answers nothing.
    if (leaveMs && restart)
        restart(*leaveMs);
    return written;
}

// Ends the silence begun by a reboot or unplug fault; until this call, Read and Write fail.
void SimSecureElementModel::PowerBack()
{
    std::lock_guard<std::mutex> lock(mutex);
    leaving = false;
}

bool SimSecureElementModel::DoWrite(u32 at, const u8* bytes, u32 length)
{
    const std::optional<u32> flip = FlipAddress();
    // For piece 1, byte 7 stays right after its own write and changes once a later block starts
    // above it, at 8 for example. It happens once; if the memory refuses the change, the next such
    // block tries again.
    if (flip && !flipped && length > 1 && at > *flip) {
        // The write that stored the byte was read back before this one.
        u8 stored = 0;
        if (memory.Read(*flip, &stored, 1)) {
            stored ^= 0x01;
            flipped = memory.Write(*flip, &stored, 1);
        }
    }
    return memory.Write(at, bytes, length);
}

std::optional<u32> SimSecureElementModel::FlipAddress() const
{
    const std::optional<u32> piece = faults.Value(kSimFaultSeFlip);
    // Pieces are eight bytes and numbered from 1, and the last byte is the one changed: piece 3
    // gives address 23. Excluding 0 also keeps the subtraction below from wrapping.
    if (!piece || *piece == 0 || *piece > SimSecureElementMemory::kSize / 8)
        return std::nullopt;
    return *piece * 8 - 1;
}

// For the derived models, which store an image in one go and so have no later block to trigger the
// change. A byte beyond the image is left alone.
void SimSecureElementModel::FlipStored(u32 length)
{
    const std::optional<u32> flip = FlipAddress();
    u8 stored = 0;
    if (!flip || *flip >= length || !memory.Read(*flip, &stored, 1))
        return;
    stored ^= 0x01;
    static_cast<void>(memory.Write(*flip, &stored, 1));
}

// Reads the atomics without the mutex, so a caller is not held up while Pace sleeps.
SimSecureElementModel::LinkBytes SimSecureElementModel::CountedLinkBytes() const
{
    return {bytesToDevice.load(std::memory_order_relaxed), bytesFromDevice.load(std::memory_order_relaxed)};
}

u16 SimSecureElementModel::VersionWord()
{
    return FirmwareWord(settings.version);
}

u16 SimSecureElementModel::IopVersionWord()
{
    return IopWord(settings.iopVersion);
}
u16 SimSecureElementModel::IopChecksum()
{
    return settings.iopChecksum;
}
u8 SimSecureElementModel::Status()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Seconds to milliseconds, widened first so that the product cannot overflow 32 bits. Zero
    // means that the date is not asked for again. Once raised, the request stays up until TakeDate
    // clears it.
    const u64 every = u64(settings.dateRequestEvery) * 1000;
    if (!dateAsked && every != 0 && QvClock::NowMs() - dateTakenMs >= every)
        dateAsked = true;
    return u8((settings.status & ~kDateRequest) | (dateAsked ? kDateRequest : 0));
}

void SimSecureElementModel::TakeDate(u32 at, const u8* bytes, u32 length)
{
    if (at != kDateAddress || length != 4)
        return;
    // Lowest byte first, unlike the firmware headers: 78 56 34 12 is recorded as 0x12345678. Write
    // calls this with the mutex already held.
    dates.push_back(u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24);
    dateAsked = false;
    dateTakenMs = QvClock::NowMs();
}

std::vector<u32> SimSecureElementModel::Dates() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dates;
}

void SimSecureElementModel::Settled()
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is taken and cleared in one step under the lock, so one request leads to one
        // restart even if this is called again.
        due = restartDue;
        restartDue = false;
    }
    if (due && restart)
        restart(settings.rebootMs);
}

void SimSecureElementModel::Pace(u32 bytes)
{
    const u32 rate = settings.linkBytesPerSecond;
    if (rate == 0)
        return;
    // Whole milliseconds; the remainder carries into the next transfer. So
    // does the time a sleep ran past its end (a busy machine wakes the
    // sleeper late): the host is held that much less on the next transfers,
    // so the link carries its rate on average. The overrun is measured on the
    // same clock in whole milliseconds, which averages out.
    owedBytes += i64(bytes);
    // At 3000 bytes a second, 8 bytes give 2 ms, which pay for 6; the 2 left over make the next 8
    // cost 3 ms. After a late wake-up the balance can be negative, and transfers then pass without
    // sleeping until it is used up.
    const i64 ms = owedBytes * 1000 / rate;
    if (ms <= 0)
        return;
    owedBytes -= ms * rate / 1000;
    const u64 before = QvClock::NowMs();
    QvClock::SleepMs(u32(ms));
    const u64 sleptMs = QvClock::NowMs() - before;
    // The cap keeps one long stall from buying a long unpaced burst. A 2 ms sleep that took 5
    // credits 9 bytes at 3000 a second, if the cap allows 3 ms.
    if (sleptMs > u64(ms))
        owedBytes -= i64(std::min<u64>(sleptMs - u64(ms), kMostOverrunCreditMs) * rate / 1000);
}
