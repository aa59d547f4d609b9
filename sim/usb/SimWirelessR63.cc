/*
 * Plays a wireless unit, or a controller with a remote unit behind it, that takes MCU and FPGA
 * images piece by piece. Output applies the drop fault, then sends the report to the main or the
 * remote unit according to mode and linkUp; both are served by UnitAnswer, each with its own
 * programming state. McuPiece and FpgaPiece collect numbered 62-byte pieces into pages or blocks
 * and answer with the number they expect next. A controller's finished MCU image decides its mode
 * at the next 'R', and so whether commands can reach the remote unit.
 */
#include "SimWirelessR63.h"

#include "SimElementReader.h"

#include <algorithm>
#include <fstream>

namespace {

// CRC-32 with polynomial 0x04C11DB7, MSB first, init and final XOR all ones.
u32 UnitCrc(const u8* data, size_t size)
{
    // Bits are not reflected, so zlib's crc32, which uses the same polynomial reflected, gives
    // other values for the same bytes.
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        // Each byte enters at the top, so the bit shifted out first is its highest.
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

// Reads the main unit with an empty prefix and the remote unit with "remote-", so both take the
// same keys and the messages name the key as written.
SimWirelessR63Unit ReadUnit(SimElementReader& element, const std::string& prefix, const char* defaultClass)
{
    SimWirelessR63Unit read;
    const std::string unitClass = element.Text((prefix + "unit-class").c_str(), defaultClass);
    if (unitClass != "controller" && unitClass != "receiver" && unitClass != "transmitter")
        element.Fail(prefix + "unit-class is controller, receiver or transmitter");
    read.typeCode = u8(element.Number((prefix + "type-code").c_str(), 'E', 0, 0xFF));
    read.receiver = unitClass == "receiver";
    // The page size also stands for the class from here on: 264 is how Read and the constructor
    // recognise a controller.
    read.pageSize = unitClass == "controller" ? 264 : 136;
    read.main = ReadVersion(element, (prefix + "main-version").c_str(), read.main);
    read.aux = ReadVersion(element, (prefix + "aux-version").c_str(), read.aux);
    read.fpgaVersion = u8(element.Number((prefix + "fpga-version").c_str(), 0xFF, 0, 0xFF));
    read.fpgaSize = element.Number((prefix + "fpga-size").c_str(), 0, 0, 16 << 20);
    read.auxImage = element.HexBytes((prefix + "aux-image").c_str()).value_or(std::vector<u8>());
    read.auxAfter = ReadVersion(element, (prefix + "aux-version-after").c_str(), read.auxAfter);
    const std::string classAfter = element.Text((prefix + "unit-class-after").c_str(), "");
    const std::optional<u32> typeCodeAfter = element.Number((prefix + "type-code-after").c_str(), 0, 0xFF);
    // True when exactly one of the two is given; both or neither pass.
    if (classAfter.empty() != !typeCodeAfter.has_value())
        element.Fail(prefix + "unit-class-after and " + prefix + "type-code-after go together");
    if (!classAfter.empty()) {
        // The change of class is set off by the MCU image matching aux-image, so without one it
        // could not happen.
        if (read.auxImage.empty())
            element.Fail(prefix + "unit-class-after takes " + prefix + "aux-image");
        // Both permitted classes use 136-byte pages, so the page size can stay as it is when the
        // class changes.
        if (unitClass == "controller" || (classAfter != "receiver" && classAfter != "transmitter"))
            element.Fail(prefix + "unit-class-after turns a receiver or a transmitter into one of the two");
        read.receiverAfter = classAfter == "receiver";
        read.typeCodeAfter = u8(*typeCodeAfter);
    }
    return read;
}

}  // namespace

std::shared_ptr<const SimModelOptions> SimWirelessR63Options::Read(SimElementReader& element)
{
    auto read = std::make_shared<SimWirelessR63Options>();
    read->unit = ReadUnit(element, "", "controller");
    read->unit.dump = element.Text("dump", "");
    read->hasRemote = element.Text("remote-unit-class", "") != "";
    if (read->hasRemote) {
        read->remote = ReadUnit(element, "remote-", "transmitter");
        // The remote unit must not be a controller and the main unit must be one.
        if (read->remote.pageSize == 264 || read->unit.pageSize != 264)
            element.Fail("a remote unit sits beside the controller and is a receiver or a transmitter");
        // An empty stem stays empty; adding the suffix to it would switch on dump files nobody
        // asked for.
        read->remote.dump = read->unit.dump.empty() ? std::string() : read->unit.dump + ".remote";
    }
    read->controllerMode = element.Number("controller-mode", 0, 0, 3);
    // The number range admits 0 to 3, so 1 has to be refused separately.
    if (read->controllerMode == 1)
        element.Fail("controller-mode is 0, 2 or 3");
    read->linkUp = element.Bool("link-up", false);
    read->passThruRx = element.HexBytes("passthru-rx").value_or(std::vector<u8>());
    read->passThruTx = element.HexBytes("passthru-tx").value_or(std::vector<u8>());
    return read;
}

SimWirelessR63::SimWirelessR63(const SimHidEntry& settings, SimFaultSwitches& faultsIn) : faults(faultsIn)
{
    if (const auto* read = dynamic_cast<const SimWirelessR63Options*>(settings.options.get()))
        options = *read;
    main.settings = options.unit;
    main.isController = options.unit.pageSize == 264;
    if (options.hasRemote) {
        remote.emplace();
        remote->settings = options.remote;
    }
    // Copies, because 'C' and 'R' change the link and a reboot may change the mode, while options
    // stay as read.
    mode = options.controllerMode;
    linkUp = options.linkUp;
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
    // Holds for as long as the fault is set; nothing here clears it.
    const bool away = faults.Value(kSimFaultWlUnitAway).has_value();
    const u8 letter = report[0];
    Frame answer;
    // 'R' and 'C' stay with the controller even while the link is up, since they are what takes it
    // down. For an away remote unit the command is not carried out, so its state stays as it was.
    if (remote && linkUp && (mode == 2 || mode == 3) && letter != 'R' && letter != 'C') {
        // Through the radio link; a remote unit that is away leaves the
        // pass-thru answering with 0xFF bytes.
        answer = away ? Answer(0xFF) : UnitAnswer(*remote, report, false, link);
    } else if (remote && letter == 'C') {
        // A '2' raises the link and any other second byte drops it. The mode is not checked here,
        // but without mode 2 or 3 commands still go to the controller.
        linkUp = report[1] == '2';
        answer = Answer('C');
    } else {
        // With a remote unit the away fault means that one, so the controller still answers for
        // itself.
        answer = UnitAnswer(main, report, remote ? false : away, link);
    }
    if (!leftTheBus)
        link.Input(0, std::vector<u8>(answer.begin(), answer.end()));
}

SimWirelessR63::Frame SimWirelessR63::UnitAnswer(Unit& unit, std::span<const u8> report, bool away, SimHidLink& link)
{
    switch (report[0]) {
    case 'D': return away ? Answer('D') : Identify(unit);
    case 'K': return ModeBlock(report);
    case 'L': AppendDisplay(unit, report); return Answer('L');
    case 'E':
        // Pieces are refused until the poll. The FPGA state is left alone, and settings changed by
        // an earlier image stay.
        unit.erased = true;
        unit.awaitingPoll = true;
        unit.sequence = 0;
        unit.page.clear();
        unit.mcu.clear();
        return Answer(unit.settings.receiver ? 'K' : 'E');
    case 'P': return McuPiece(unit, report, link);
    case 'F': return FpgaPiece(unit, report);
    case 'V':
    case 'M':
        // The echo of a request: the next pass starts with block 0.
        unit.fpgaSequence = 0;
        unit.fpgaBlock.clear();
        return Answer('F', 0x00);
    case 'X': return away ? Answer('X') : Answer('2');
    case 'R':
        // Reads the MCU image, which this letter leaves in place; only 'E' empties it.
        if (unit.isController)
            ControllerRebooted();
        [[fallthrough]];
    case 'r':
    case 'W':
    case 'C':
        // Shared end of programming: after it, MCU pieces get '?' until the next 'E', and the next
        // 'F' starts from the first pass.
        unit.erased = false;
        unit.fpgaActive = false;
        return Answer(report[0]);
    default: return Answer('?');
    }
}

void SimWirelessR63::ControllerRebooted()
{
    linkUp = false;
    // It comes back running the personality its MCU holds, if it took one.
    const auto runs = [this](const std::vector<u8>& start) {
        // An unset start must not match, as std::equal over an empty range is true. The size test
        // keeps the comparison inside the image.
        return !start.empty() && main.mcu.size() >= start.size() &&
               std::equal(start.begin(), start.end(), main.mcu.begin());
    };
    // No full page since the last 'E', or no 'E' at all, leaves the mode as it was.
    if (main.mcu.empty())
        return;
    // An image that matches neither start ends pass-thru with mode 0. If both match, the Rx start
    // wins.
    mode = runs(options.passThruRx) ? 2 : (runs(options.passThruTx) ? 3 : 0);
}

SimWirelessR63::Frame SimWirelessR63::Identify(const Unit& unit) const
{
    Frame frame = Answer('D');
    std::copy(unit.settings.aux.begin(), unit.settings.aux.end(), frame.begin() + 6);
    frame[15] = unit.settings.typeCode;
    std::copy(unit.settings.main.begin(), unit.settings.main.end(), frame.begin() + 18);
    // In pass-thru mode the first two bytes of the main version are replaced, so this must follow
    // the copy above; bytes 20 and 21 keep the configured values.
    if (unit.isController && (mode == 2 || mode == 3)) {
        frame[18] = mode == 2 ? 0x08 : 0x07;
        frame[19] = mode == 2 ? 0x88 : 0x77;
    }
    frame[61] = unit.settings.fpgaVersion;
    return frame;
}

SimWirelessR63::Frame SimWirelessR63::ModeBlock(std::span<const u8> report)
{
    static const std::string kTexts[] = {"QVWL-UPD-1", "QVWL-UPD-2"};
    const u8 which = report[1];
    // The block number is a plain 1 or 2, not a digit character, and the check also keeps the
    // index into kTexts in range.
    if (which < 1 || which > 2)
        return Answer('K', 0);
    const std::string& text = kTexts[which - 1];
    // Ten characters in bytes 2 to 11, then 0xFF up to byte 63. The answer repeats the block
    // number when good and has 0 otherwise; no state is kept.
    bool good = std::equal(text.begin(), text.end(), report.begin() + 2);
    for (size_t i = 2 + text.size(); i < 64; ++i)
        good = good && report[i] == 0xFF;
    return Answer('K', good ? which : 0);
}

SimWirelessR63::Frame SimWirelessR63::McuPiece(Unit& unit, std::span<const u8> report, SimHidLink& link)
{
    const u32 pageSize = unit.settings.pageSize;
    if (!unit.erased)
        return Answer('?');
    // Taken as a poll only while one is awaited, so a piece numbered 0 and full of 0xFF is still
    // stored as data within a page. The answer tells the sender which number to go on with.
    if (unit.awaitingPoll && report[1] == 0x00 &&
        std::all_of(report.begin() + 2, report.end(), [](u8 b) { return b == 0xFF; })) {
        unit.awaitingPoll = false;
        return Answer('P', unit.sequence);
    }
    if (faults.Value(kSimFaultWlBusy) && faults.TakeCounted(kSimFaultWlBusy)) {
        if (faults.Value(kSimFaultWlBusy) == 0u)
            faults.Clear(kSimFaultWlBusy);
        // The piece is not stored, and the partial page and its number stay. After a new poll the
        // sender repeats the same piece.
        unit.awaitingPoll = true;
        return Answer('B');
    }
    if (unit.awaitingPoll || report[1] != unit.sequence)
        return Answer('P', unit.sequence);  // not the piece expected: it comes again
    // A 264-byte page takes five pieces, the last of 16 bytes; a 136-byte page takes three, of 62,
    // 62 and 12.
    const size_t take = std::min<size_t>(62, pageSize - unit.page.size());
    unit.page.insert(unit.page.end(), report.begin() + 2, report.begin() + 2 + std::ptrdiff_t(take));
    // Numbers run on from page to page, so the second 264-byte page starts at 5. Wrapping from 127
    // to 0 keeps them clear of the 0xFF that reports a finished page.
    unit.sequence = u8((unit.sequence + 1) & 0x7F);
    if (unit.page.size() < pageSize)
        return Answer('P', unit.sequence);
    // The page is not yet in mcu, so with 528 bytes held and 264-byte pages this is page 3. The
    // count starts again with each 'E'.
    if (const std::optional<u32> flip = faults.Value(kSimFaultWlFlipStored);
        flip && *flip == unit.mcu.size() / pageSize + 1) {
        faults.Clear(kSimFaultWlFlipStored);
        unit.page[0] = u8(~unit.page[0]);
    }
    unit.mcu.insert(unit.mcu.end(), unit.page.begin(), unit.page.end());
    unit.page.clear();
    unit.awaitingPoll = true;
    const std::vector<u8>& aux = unit.settings.auxImage;
    // Tested after each page, on the bytes as stored: a first page with its first byte inverted is
    // not recognised. The settings change in place, so the next identify and the next 'E' already
    // answer as the new unit.
    if (!aux.empty() && unit.mcu.size() >= aux.size() && std::equal(aux.begin(), aux.end(), unit.mcu.begin())) {
        unit.settings.aux = unit.settings.auxAfter;
        unit.settings.receiver = unit.settings.receiverAfter.value_or(unit.settings.receiver);
        unit.settings.typeCode = unit.settings.typeCodeAfter.value_or(unit.settings.typeCode);
    }
    WriteDump(unit, ".mcu", unit.mcu);
    // Counts the pages of this unit's current image, so the count begins again after 'E'. The page
    // is stored and dumped before the unit leaves.
    const u32 pages = u32(unit.mcu.size() / pageSize);
    for (const char* kind : {kSimFaultWlUnplugAfter, kSimFaultWlRebootAfter}) {
        if (faults.Value(kind) == pages) {
            faults.Clear(kind);
            link.Unplug(kind == kSimFaultWlRebootAfter ? 2000 : 0);
            leftTheBus = true;  // the page's last piece goes unanswered
        }
    }
    return Answer('P', 0xFF);
}

SimWirelessR63::Frame SimWirelessR63::FpgaPiece(Unit& unit, std::span<const u8> report)
{
    const u32 fpgaSize = unit.settings.fpgaSize;
    // The first 'F' only opens the transfer: its other bytes are not read, and the sender is asked
    // for piece 0.
    if (!unit.fpgaActive) {
        unit.fpgaActive = true;
        unit.fpgaPass = 0;
        unit.fpgaBlocks = 0;
        unit.fpgaSequence = 0;
        unit.fpgaBlock.clear();
        unit.fpgaMemory.clear();
        return Answer('F', 0x00);
    }
    if (report[1] != unit.fpgaSequence)
        return Answer('F', unit.fpgaSequence);
    // 1028 bytes make 16 pieces of 62 and one of 36, numbered 0 to 16.
    const size_t take = std::min<size_t>(62, 1028 - unit.fpgaBlock.size());
    unit.fpgaBlock.insert(unit.fpgaBlock.end(), report.begin() + 2, report.begin() + 2 + std::ptrdiff_t(take));
    if (unit.fpgaBlock.size() < 1028) {
        unit.fpgaSequence = u8(unit.fpgaSequence + 1);
        return Answer('F', unit.fpgaSequence);
    }
    // A whole block: the CRC of its 1024 bytes, little-endian, after them.
    ++unit.blocksSeen;
    // blocksSeen is not reset between passes or transfers: with an image of four blocks, 6 hits
    // the second block of the second pass. The change comes before the CRC test, so a block sent
    // intact now fails it.
    if (const std::optional<u32> corrupt = faults.Value(kSimFaultWlCorruptFpga);
        corrupt && *corrupt == unit.blocksSeen) {
        faults.Clear(kSimFaultWlCorruptFpga);
        unit.fpgaBlock[0] ^= 0x01;
    }
    // Bytes 78 56 34 12 give 0x12345678.
    const u32 stored = unit.fpgaBlock[1024] | u32(unit.fpgaBlock[1025]) << 8 | u32(unit.fpgaBlock[1026]) << 16 |
                       u32(unit.fpgaBlock[1027]) << 24;
    if (stored != UnitCrc(unit.fpgaBlock.data(), 1024)) {
        // One bad block ends the whole transfer; the next 'F' begins again at the first pass.
        unit.fpgaActive = false;
        return Answer('E');
    }
    unit.fpgaMemory.insert(unit.fpgaMemory.end(), unit.fpgaBlock.begin(), unit.fpgaBlock.begin() + 1024);
    unit.fpgaBlock.clear();
    unit.fpgaSequence = 0;
    ++unit.fpgaBlocks;
    // The last block counts as whole: a size of 2500 needs three blocks, or 3072 bytes, and the
    // resize below cuts the 572 bytes of padding.
    if (u64(unit.fpgaBlocks) * 1024 < fpgaSize)
        return Answer('F', 0x00);
    unit.fpgaMemory.resize(fpgaSize);
    WriteDump(unit, unit.fpgaPass == 0 ? ".fpga1" : ".fpga2", unit.fpgaMemory);
    unit.fpgaMemory.clear();
    unit.fpgaBlocks = 0;
    // The old value is tested, so the first pass answers 'V' and leaves fpgaPass at 1, which sends
    // the second pass to its own file. Memory and block count are already empty for it.
    if (unit.fpgaPass++ == 0)
        return Answer('V', 0x00);  // verify: the image once more from its start
    unit.fpgaActive = false;
    return Answer('F', 0xFF);
}

void SimWirelessR63::WriteDump(const Unit& unit, const std::string& suffix, const std::vector<u8>& bytes) const
{
    if (unit.settings.dump.empty())
        return;
    // Replaces the file each time, so ".mcu" grows with the image and holds whole pages. A file
    // that cannot be opened is passed over silently.
    std::ofstream out(unit.settings.dump + suffix, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void SimWirelessR63::AppendDisplay(const Unit& unit, std::span<const u8> report) const
{
    if (unit.settings.dump.empty())
        return;
    // Appends, unlike the image dumps, so lines from earlier runs stay in the file. Bytes 1 to 16
    // and 17 to 32 are the two halves, written as they came with '|' between them.
    std::ofstream out(unit.settings.dump + ".display", std::ios::app);
    out << std::string(report.begin() + 1, report.begin() + 17) << '|'
        << std::string(report.begin() + 17, report.begin() + 33) << '\n';
}
