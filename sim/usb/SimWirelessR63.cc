#include "SimWirelessR63.h"

#include "SimElementReader.h"

#include <algorithm>
#include <fstream>

namespace {

// CRC-32 with polynomial 0x04C11DB7, MSB first, init and final XOR all ones.
u32 UnitCrc(const u8* data, size_t size)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= u32(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

std::array<u8, 4> ReadVersion(SimElementReader& element, const char* key, std::array<u8, 4> fallback)
{
    const std::optional<std::vector<u8>> bytes = element.HexBytes(key);
    if (!bytes)
        return fallback;
    if (bytes->size() != 4)
        element.Fail(std::string(key) + " takes four bytes");
    return {(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

}  // namespace

std::shared_ptr<const SimModelOptions> SimWirelessR63Options::Read(SimElementReader& element)
{
    auto read = std::make_shared<SimWirelessR63Options>();
    read->typeCode = u8(element.Number("type-code", 'E', 0, 0xFF));
    const std::string unitClass = element.Text("unit-class", "controller");
    if (unitClass != "controller" && unitClass != "receiver" && unitClass != "transmitter")
        element.Fail("unit-class is controller, receiver or transmitter");
    read->receiver = unitClass == "receiver";
    read->pageSize = unitClass == "controller" ? 264 : 136;
    read->main = ReadVersion(element, "main-version", read->main);
    read->aux = ReadVersion(element, "aux-version", read->aux);
    read->fpgaVersion = u8(element.Number("fpga-version", 0xFF, 0, 0xFF));
    read->fpgaSize = element.Number("fpga-size", 0, 0, 16 << 20);
    read->dump = element.Text("dump", "");
    return read;
}

SimWirelessR63::SimWirelessR63(const SimHidEntry& settings, SimFaultSwitches& faultsIn) : faults(faultsIn)
{
    if (const auto* read = dynamic_cast<const SimWirelessR63Options*>(settings.options.get()))
        options = *read;
}

SimWirelessR63::Frame SimWirelessR63::Answer(u8 letter, u8 second)
{
    Frame frame;
    frame.fill(0xFF);
    frame[0] = letter;
    frame[1] = second;
    return frame;
}

void SimWirelessR63::Output(u8 reportId, std::span<const u8> report, SimHidLink& link)
{
    if (reportId != 0 || report.size() < 64)
        return;
    // The n-th report from the fault's setting goes unanswered.
    if (const std::optional<u32> drop = faults.Value(kSimFaultWlDropAnswer)) {
        if (*drop <= 1) {
            faults.Clear(kSimFaultWlDropAnswer);
            return;
        }
        faults.Set(kSimFaultWlDropAnswer, *drop - 1);
    }
    const bool away = faults.Value(kSimFaultWlUnitAway).has_value();
    Frame answer;
    switch (report[0]) {
    case 'D': answer = away ? Answer('D') : Identify(); break;
    case 'K': answer = ModeBlock(report); break;
    case 'L':
        AppendDisplay(report);
        answer = Answer('L');
        break;
    case 'E':
        erased = true;
        awaitingPoll = true;
        sequence = 0;
        page.clear();
        mcu.clear();
        answer = Answer(options.receiver ? 'K' : 'E');
        break;
    case 'P': answer = McuPiece(report); break;
    case 'F': answer = FpgaPiece(report); break;
    case 'V':
    case 'M':
        // The echo of a request: the next pass starts with block 0.
        fpgaSequence = 0;
        fpgaBlock.clear();
        answer = Answer('F', 0x00);
        break;
    case 'X': answer = away ? Answer('X') : Answer('2'); break;
    case 'r':
    case 'W':
    case 'R':
    case 'C':
        erased = false;
        fpgaActive = false;
        answer = Answer(report[0]);
        break;
    default: answer = Answer('?'); break;
    }
    link.Input(0, std::vector<u8>(answer.begin(), answer.end()));
}

SimWirelessR63::Frame SimWirelessR63::Identify() const
{
    Frame frame = Answer('D');
    std::copy(options.aux.begin(), options.aux.end(), frame.begin() + 6);
    frame[15] = options.typeCode;
    std::copy(options.main.begin(), options.main.end(), frame.begin() + 18);
    frame[61] = options.fpgaVersion;
    return frame;
}

SimWirelessR63::Frame SimWirelessR63::ModeBlock(std::span<const u8> report)
{
    static const std::string kTexts[] = {"QVWL-UPD-1", "QVWL-UPD-2"};
    const u8 which = report[1];
    if (which < 1 || which > 2)
        return Answer('K', 0);
    const std::string& text = kTexts[which - 1];
    bool good = std::equal(text.begin(), text.end(), report.begin() + 2);
    for (size_t i = 2 + text.size(); i < 64; ++i)
        good = good && report[i] == 0xFF;
    return Answer('K', good ? which : 0);
}

SimWirelessR63::Frame SimWirelessR63::McuPiece(std::span<const u8> report)
{
    if (!erased)
        return Answer('?');
    if (awaitingPoll && report[1] == 0x00 &&
        std::all_of(report.begin() + 2, report.end(), [](u8 b) { return b == 0xFF; })) {
        awaitingPoll = false;
        return Answer('P', sequence);
    }
    if (faults.Value(kSimFaultWlBusy) && faults.TakeCounted(kSimFaultWlBusy)) {
        if (faults.Value(kSimFaultWlBusy) == 0u)
            faults.Clear(kSimFaultWlBusy);
        awaitingPoll = true;
        return Answer('B');
    }
    if (awaitingPoll || report[1] != sequence)
        return Answer('P', sequence);  // not the piece expected: it comes again
    const size_t take = std::min<size_t>(62, options.pageSize - page.size());
    page.insert(page.end(), report.begin() + 2, report.begin() + 2 + std::ptrdiff_t(take));
    sequence = u8((sequence + 1) & 0x7F);
    if (page.size() < options.pageSize)
        return Answer('P', sequence);
    if (const std::optional<u32> flip = faults.Value(kSimFaultWlFlipStored);
        flip && *flip == mcu.size() / options.pageSize + 1) {
        faults.Clear(kSimFaultWlFlipStored);
        page[0] = u8(~page[0]);
    }
    mcu.insert(mcu.end(), page.begin(), page.end());
    page.clear();
    awaitingPoll = true;
    WriteDump(".mcu", mcu);
    return Answer('P', 0xFF);
}

SimWirelessR63::Frame SimWirelessR63::FpgaPiece(std::span<const u8> report)
{
    if (!fpgaActive) {
        fpgaActive = true;
        fpgaPass = 0;
        fpgaBlocks = 0;
        fpgaSequence = 0;
        fpgaBlock.clear();
        fpgaMemory.clear();
        return Answer('F', 0x00);
    }
    if (report[1] != fpgaSequence)
        return Answer('F', fpgaSequence);
    const size_t take = std::min<size_t>(62, 1028 - fpgaBlock.size());
    fpgaBlock.insert(fpgaBlock.end(), report.begin() + 2, report.begin() + 2 + std::ptrdiff_t(take));
    if (fpgaBlock.size() < 1028) {
        fpgaSequence = u8(fpgaSequence + 1);
        return Answer('F', fpgaSequence);
    }
    // A whole block: the CRC of its 1024 bytes, little-endian, after them.
    ++blocksSeen;
    if (const std::optional<u32> corrupt = faults.Value(kSimFaultWlCorruptFpga); corrupt && *corrupt == blocksSeen) {
        faults.Clear(kSimFaultWlCorruptFpga);
        fpgaBlock[0] ^= 0x01;
    }
    const u32 stored =
        fpgaBlock[1024] | u32(fpgaBlock[1025]) << 8 | u32(fpgaBlock[1026]) << 16 | u32(fpgaBlock[1027]) << 24;
    if (stored != UnitCrc(fpgaBlock.data(), 1024)) {
        fpgaActive = false;
        return Answer('E');
    }
    fpgaMemory.insert(fpgaMemory.end(), fpgaBlock.begin(), fpgaBlock.begin() + 1024);
    fpgaBlock.clear();
    fpgaSequence = 0;
    ++fpgaBlocks;
    if (u64(fpgaBlocks) * 1024 < options.fpgaSize)
        return Answer('F', 0x00);
    fpgaMemory.resize(options.fpgaSize);
    WriteDump(fpgaPass == 0 ? ".fpga1" : ".fpga2", fpgaMemory);
    fpgaMemory.clear();
    fpgaBlocks = 0;
    if (fpgaPass++ == 0)
        return Answer('V', 0x00);  // verify: the image once more from its start
    fpgaActive = false;
    return Answer('F', 0xFF);
}

void SimWirelessR63::WriteDump(const std::string& suffix, const std::vector<u8>& bytes) const
{
    if (options.dump.empty())
        return;
    std::ofstream out(options.dump + suffix, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void SimWirelessR63::AppendDisplay(std::span<const u8> report) const
{
    if (options.dump.empty())
        return;
    std::ofstream out(options.dump + ".display", std::ios::app);
    out << std::string(report.begin() + 1, report.begin() + 17) << '|'
        << std::string(report.begin() + 17, report.begin() + 33) << '\n';
}
