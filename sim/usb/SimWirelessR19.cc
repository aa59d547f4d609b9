/*
 * Plays a wireless unit that answers each 64-byte command with one 64-byte frame. Output picks a
 * handler by the report's first byte; Identify, Logic and Mcu build the frame from the options and
 * the state kept between reports. Logic pages and MCU pages both end in PageTaken, which may set
 * leaveFor, and Output then takes the unit off the bus instead of answering. Logic commands need
 * update mode, from the settings or a good 'K' '1' block; MCU pieces need 'E' first and a poll to
 * start each page's numbering at 0.
 */
#include "SimWirelessR19.h"

#include "SimElementReader.h"

#include <algorithm>
#include <fstream>

namespace {

std::array<u8, 4> ReadFour(SimElementReader& element, const char* key, std::array<u8, 4> fallback)
{
    const std::optional<std::vector<u8>> bytes = element.HexBytes(key);
    if (!bytes)
        return fallback;
    // The return below indexes four elements, so any other length is reported first. A missing key
    // is no error and keeps the fallback.
    if (bytes->size() != 4)
        element.Fail(std::string(key) + " takes four bytes");
    return {(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

std::array<u8, 64> MakeFrame(u8 first, u8 second, u8 filler)
{
    std::array<u8, 64> frame;
    frame.fill(filler);
    frame[0] = first;
    frame[1] = second;
    return frame;
}

}  // namespace

std::shared_ptr<const SimModelOptions> SimWirelessR19Options::Read(SimElementReader& element)
{
    auto read = std::make_shared<SimWirelessR19Options>();
    read->typeCode = u8(element.Number("type-code", 0, 0, 0xFF));
    read->firmware = ReadFour(element, "firmware", read->firmware);
    read->paired = element.Bool("paired", false);
    read->pairedCode = u8(element.Number("paired-code", 0x80, 0, 0xFF));
    read->pairedSecond = ReadFour(element, "paired-second", read->pairedSecond);
    read->updateMode = element.Bool("update-mode", false);
    read->mcuSize = element.Number("mcu-size", 0, 0, 16 << 20);
    read->dump = element.Text("dump", "");
    return read;
}

SimWirelessR19::SimWirelessR19(const SimHidEntry& settings, SimFaultSwitches& faultsIn) : faults(faultsIn)
{
    // Missing options, or options of another model's type, make the cast null and leave the
    // defaults in place.
    if (const auto* read = dynamic_cast<const SimWirelessR19Options*>(settings.options.get()))
        options = *read;
    // Held apart from options because 'K' '1' and 'R' change it while the unit runs.
    updateMode = options.updateMode;
}

void SimWirelessR19::Output(u8 reportId, std::span<const u8> report, SimHidLink& link)
{
    if (reportId != 0 || report.size() < 64 || leftTheBus)
        return;
    SimWirelessR19::Frame answer;
    switch (report[0]) {
    case 'S':
        answer = Identify();
        break;
    case 'K': {
        static const std::string kTexts[] = {"QVR19-UNLOCK-A", "QVR19-UNLOCK-B"};
        const u32 which = report[1] == '0' ? 0 : 1;
        const std::string& text = kTexts[which];
        // The 14 characters must stand in bytes 2 to 15, with 0xFF from byte 16 to 63. Every
        // second byte other than '0' selects the second text, so the test of report[1] here is
        // what refuses a block '7'.
        bool good = (report[1] == '0' || report[1] == '1') && std::equal(text.begin(), text.end(), report.begin() + 2);
        for (size_t i = 2 + text.size(); i < 64; ++i)
            good = good && report[i] == 0xFF;
        answer = MakeFrame('K', report[1], 0);
        if (which == 0)
            answer[2] = good ? 1 : 0;
        else
            answer[3] = answer[4] = good ? 1 : 0;
        // A good '0' block is acknowledged but changes no state; a bad block does not end an
        // update mode already on.
        if (good && which == 1)
            updateMode = true;
        break;
    }
    case 'F':
    case 'G':
        answer = Logic(report);
        break;
    case 'E':
        // Starts an empty image at page 0. The piece number and a partly filled page are reset by
        // the poll that follows, not here.
        erased = true;
        page = 0;
        mcu.clear();
        answer = MakeFrame('E', 0xFF, 0xFF);
        break;
    case 'P':
        answer = Mcu(report);
        break;
    case 'R':
        updateMode = false;
        erased = false;
        answer = MakeFrame('R', 0xFF, 0xFF);
        break;
    default:
        answer = MakeFrame('?', 0xFF, 0xFF);
        break;
    }
    // Looked at after the handler has run, so the page is already stored when the unit goes.
    if (leaveFor) {
        // The page is taken, its answer never sent.
        leftTheBus = true;
        link.Unplug(*leaveFor);
        return;
    }
    // Counts answers about to be sent: with 3, two go out unchanged while the value drops to 2 and
    // 1, and the third has its letter changed, 'S' (0x53) to 's' (0x73). A page that goes
    // unanswered has returned above and is not counted.
    if (const std::optional<u32> corrupt = faults.Value(kSimFaultR19CorruptAnswer)) {
        if (*corrupt <= 1) {
            faults.Clear(kSimFaultR19CorruptAnswer);
            answer[0] ^= 0x20;
        } else {
            faults.Set(kSimFaultR19CorruptAnswer, *corrupt - 1);
        }
    }
    link.Input(0, std::vector<u8>(answer.begin(), answer.end()));
}

SimWirelessR19::Frame SimWirelessR19::Identify() const
{
    SimWirelessR19::Frame frame = MakeFrame('S', 0xFF, 0xFF);
    frame[6] = options.typeCode;
    frame[7] = '2';
    std::copy(options.firmware.begin(), options.firmware.end(), frame.begin() + 16);
    frame[28] = options.paired ? 1 : 0;
    frame[29] = '2';
    frame[30] = options.pairedCode;
    std::copy(options.pairedSecond.begin(), options.pairedSecond.end(), frame.begin() + 36);
    frame[60] = updateMode ? 0x04 : 0x00;
    return frame;
}

SimWirelessR19::Frame SimWirelessR19::Logic(std::span<const u8> report)
{
    const u8 letter = report[0];
    Target& target = targets[letter == 'F' ? 0 : 1];
    SimWirelessR19::Frame answer = MakeFrame(letter, 'P', 0);
    const u8 bus = report[4];
    const u8 command = report[5];
    // A refused command gets 'N' and leaves the target as it was.
    if (!updateMode || report[1] != 0x20 || (bus != 0x80 && bus != 0xAE && bus != 0x82))
        return MakeFrame(letter, 'N', 0);
    if (bus == 0x82)
        return answer;  // reset
    switch (command) {
    case 0x74:
        target.status |= 0x200;
        break;
    case 0x0E:
        target.parts[0].clear();
        target.parts[1].clear();
        break;
    case 0x46:
        target.part = 1;
        break;
    case 0xB4:
        target.part = 2;
        break;
    case 0x70:
    case 0xC9:
        // Pages are appended in the order they arrive: 16 bytes, report bytes 9 to 24, go to the
        // first part for 0x70 and to the second for 0xC9. Only 0x0E empties the parts, so a second
        // run without it adds to the first.
        target.parts[command == 0x70 ? 0 : 1].insert(target.parts[command == 0x70 ? 0 : 1].end(), report.begin() + 9,
                                                      report.begin() + 25);
        PageTaken();
        break;
    case 0x5E:
        target.status |= 0x100;
        break;
    case 0x26:
        // Takes back the bit set by 0x74; the 0x100 set by 0x5E stays.
        target.status &= ~0x200u;
        break;
    case 0x79: {
        const std::string stem = letter == 'F' ? ".F" : ".G";
        WriteDump(stem + "1", target.parts[0]);
        WriteDump(stem + "2", target.parts[1]);
        break;
    }
    case 0x3C: {
        // The fault bits go into a copy, so they vanish from the answers once the fault is
        // cleared. The busy count is shared by both targets.
        u32 status = target.status;
        if (faults.Value(kSimFaultR19Failed))
            status |= 0x2000;
        if (const std::optional<u32> busy = faults.Value(kSimFaultR19Busy)) {
            status |= 0x1000;
            if (*busy <= 1)
                faults.Clear(kSimFaultR19Busy);
            else
                faults.Set(kSimFaultR19Busy, *busy - 1);
        }
        // Most significant byte first: 0x300 with the busy bit is 0x1300 and goes out as 00 00 13
        // 00.
        answer[2] = u8(status >> 24);
        answer[3] = u8(status >> 16);
        answer[4] = u8(status >> 8);
        answer[5] = u8(status);
        break;
    }
    default:
        break;
    }
    return answer;
}

SimWirelessR19::Frame SimWirelessR19::Mcu(std::span<const u8> report)
{
    if (!erased)
        return MakeFrame('?', 0xFF, 0xFF);
    // Clearing the partial page lets the sender repeat a page from its first piece after a fault.
    if (report[1] == 0xFF && std::all_of(report.begin() + 2, report.end(), [](u8 b) { return b == 0xFF; })) {
        // A poll: the page starts again.
        pageBytes.clear();
        sequence = 0;
        return MakeFrame('P', 0, 0xFF);
    }
    if (report[1] != sequence)
        return MakeFrame('N', sequence, 0xFF);
    // The last page is cut to what is left: with mcuSize 1000, pages 0 to 2 take 264 bytes and
    // page 3 takes 208. The inner min keeps the subtraction from wrapping once page * 264 passes
    // mcuSize.
    const u32 pageSize = std::min<u32>(264, options.mcuSize - std::min(options.mcuSize, page * 264));
    // A 264-byte page comes as four pieces of 62 bytes and one of 16, numbered 0 to 4; the rest of
    // the last report is ignored.
    const size_t take = std::min<size_t>(62, pageSize - pageBytes.size());
    pageBytes.insert(pageBytes.end(), report.begin() + 2, report.begin() + 2 + std::ptrdiff_t(take));
    if (pageBytes.size() < pageSize) {
        sequence = u8(sequence + 1);
        return MakeFrame('P', sequence, 0xFF);
    }
    // page is still the count of pages before this one, so the fault's numbers start at 1, and
    // they start again with each 'E'.
    if (const std::optional<u32> flip = faults.Value(kSimFaultR19FlipStored); flip && *flip == page + 1) {
        faults.Clear(kSimFaultR19FlipStored);
        pageBytes[0] = u8(~pageBytes[0]);
    }
    mcu.insert(mcu.end(), pageBytes.begin(), pageBytes.end());
    pageBytes.clear();
    ++page;
    WriteDump(".mcu", mcu);
    PageTaken();
    return MakeFrame('P', 0xFF, 0xFF);
}

void SimWirelessR19::PageTaken()
{
    // Runs on through both logic targets and the MCU, and neither 'E' nor 'R' resets it.
    ++pagesTaken;
    for (const char* kind : {kSimFaultR19UnplugAfter, kSimFaultR19RebootAfter}) {
        // An unset fault compares unequal to every count. If both faults name the same page, the
        // reboot comes last in the loop and its 2000 ms stand.
        if (faults.Value(kind) == pagesTaken) {
            faults.Clear(kind);
            leaveFor = kind == kSimFaultR19RebootAfter ? 2000 : 0;
        }
    }
}

void SimWirelessR19::WriteDump(const std::string& suffix, const std::vector<u8>& bytes) const
{
    if (options.dump.empty())
        return;
    // The file is replaced as a whole each time. If it cannot be opened, the write does nothing
    // and the model carries on.
    std::ofstream out(options.dump + suffix, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
