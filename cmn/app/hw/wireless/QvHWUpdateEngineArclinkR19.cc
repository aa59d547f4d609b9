/*
 * Identifies wireless units and writes new firmware into them through reports exchanged over link.
 * Identification asks with 'S' and decodes from the answer both the unit itself and the one paired
 * with it; Detect turns that into deviceInfo. DoUpdate chooses the path by engineID: a unit gets
 * its logic image, when the file has one, and then its MCU pages, while the paired link unit gets
 * a logic image alone. Both paths need link open, so Open has to come first, and each finished
 * write closes link, waits for the reboot and opens it again.
 */
#include "QvHWUpdateEngineArclinkR19.h"

#include "IQvFile.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvHWUpdateCodes.h"

#include <algorithm>
#include <span>

using namespace qvwl;

namespace {

// A device id this engine does not update.
constexpr QvResult kUnsupportedID = QvFailureCode(0x80000008u);

// The target is the first byte of a bus report and comes back as the first byte of its answer; it
// also selects the bus addresses below.
constexpr u8 kFirstTarget = 'F';
constexpr u8 kSecondTarget = 'G';
constexpr u32 kPageAttempts = 6;
constexpr u32 kLogicTries = 3;
// The page command's bytes before the page.
constexpr size_t kPageCommandBytes = 4;

u8 BusWrite(u8 target) { return target == kFirstTarget ? 0x80 : 0xAE; }
u8 BusRead(u8 target) { return target == kFirstTarget ? 0x81 : 0xAF; }
// The first target's reset goes to its own bus address.
constexpr u8 kResetBusAddress = 0x82;
constexpr u8 kResetCommand = 0x1F;
constexpr u8 kStatusCommand = 0x3C;
constexpr u8 kStatusBytes = 4;
// A bus report's marker and its answer's.
constexpr u8 kBusReport = 0x20;
constexpr u8 kBusAnswer = 'P';

// A report to the logic device behind target: the bus write of body to
// busAddress, then, when readBack is not 0, a bus read of that many bytes.
Report BusReport(u8 target, u8 busAddress, std::span<const u8> body, u8 readBack)
{
    // Byte 2 counts the bus address and the body. A status read from 'F' with a 4-byte body
    // becomes 'F', 0x20, 5, 4, 0x80, the body in bytes 5 to 8, and the read address 0x81 in byte
    // 9. Callers have to keep all of this within a Report.
    Report report;
    report.fill(0x00);
    report[0] = target;
    report[1] = kBusReport;
    report[2] = u8(1 + body.size());
    report[3] = readBack;
    report[4] = busAddress;
    std::copy(body.begin(), body.end(), report.begin() + 5);
    if (readBack != 0)
        report[5 + body.size()] = BusRead(target);
    return report;
}

// letter, build, minor × 16 + sub-minor, major from the first byte on.
u32 VersionLetterFirst(const u8* bytes)
{
    QvVersion version;
    version.SetVersionNum(bytes[3], bytes[2] >> 4, bytes[2] & 0x0F, bytes[1], char(bytes[0]));
    return version.GetVersion();
}

// major, minor × 16 + sub-minor, build, letter from the first byte on.
u32 VersionMajorFirst(const u8* bytes)
{
    QvVersion version;
    version.SetVersionNum(bytes[0], bytes[1] >> 4, bytes[1] & 0x0F, bytes[2], char(bytes[3]));
    return version.GetVersion();
}

i32 IdFromCode(u8 code, u8 generation)
{
    // Codes count from the first unit's id: '2' with code 3 gives 0x190019. 0x80 is the paired
    // link unit, and another generation or code gives -1, which doubles as "whatever answers"
    // where an expected id is passed.
    if (generation != '2')
        return -1;
    if (code <= 4)
        return i32(0x190016 + code);
    return code == 0x80 ? i32(kPairedLinkUnit) : -1;
}

}  // namespace

QvHWUpdateEngineArclinkR19::QvHWUpdateEngineArclinkR19(QvUSBDevice* device, u32 deviceID)
    : QvHWWirelessEngine(device, deviceID, kExchangePauseSecondMs)
{
}

QvHWUpdateEngineArclinkR19::~QvHWUpdateEngineArclinkR19()
{
    // The update thread works on link, so it has to end before link is closed.
    WaitForUpdateThread();
    link.Close();
}

// --- Identify -----------------------------------------------------------------------

QvHWUpdateEngineArclinkR19::IDENTIFY QvHWUpdateEngineArclinkR19::ParseIdentify(const Report& answer, i32 deviceID)
{
    IDENTIFY record;
    record.deviceID = deviceID;
    record.ownTypeID = IdFromCode(answer[kSTypeCode], answer[kSGeneration]);
    record.thirdVersion = VersionLetterFirst(&answer[kSThirdVersion]);
    record.firmwareVersion = VersionLetterFirst(&answer[kSFirmwareVersion]);
    record.secondVersion = VersionLetterFirst(&answer[kSSecondVersion]);
    record.paired = answer[kSPaired] != 0;
    record.pairedTypeID = IdFromCode(answer[kSPairedType], answer[kSPairedGeneration]);
    record.pairedFirstVersion = VersionMajorFirst(&answer[kSPairedFirst]);
    record.pairedSecondVersion = VersionMajorFirst(&answer[kSPairedSecond]);
    record.pairedThirdVersion = VersionMajorFirst(&answer[kSPairedThird]);
    // The link unit's version is taken from the paired fields, a unit's from its own; for an id
    // outside both cases reportedVersion keeps its initial value.
    if (deviceID == i32(kPairedLinkUnit))
        record.reportedVersion = record.pairedSecondVersion;
    else if (deviceID >= 0x190016 && deviceID <= 0x19001A)
        record.reportedVersion = record.firmwareVersion;
    return record;
}

i32 QvHWUpdateEngineArclinkR19::TypeFromAnswer(const Report& answer, i32 expected)
{
    const i32 own = IdFromCode(answer[kSTypeCode], answer[kSGeneration]);
    // -1 accepts whatever unit answers. Otherwise the answering unit is compared first and the
    // paired one second, the latter only while the paired flag is set, because its type field
    // counts for nothing without it.
    if (expected == -1 || own == expected)
        return own;
    const i32 paired = IdFromCode(answer[kSPairedType], answer[kSPairedGeneration]);
    if (answer[kSPaired] != 0 && paired == expected)
        return paired;
    return -1;
}

QvResult QvHWUpdateEngineArclinkR19::IdentifyDevice(IDENTIFY* record, i32 expected, u32 retries)
{
    if (record != nullptr)
        *record = IDENTIFY{};
    if (retries == 0 && expected == i32(kPairedLinkUnit))
        retries = kTransmitterRetries;
    Report answer;
    const QvResult result = AskIdentity('S', kSTypeCode, retries, answer);
    if (QvFailed(result))
        return result;
    const i32 id = TypeFromAnswer(answer, expected);
    // Filled in before the id is judged, so a caller that gets kQvHWErrNotDetected still sees what
    // did answer.
    if (record != nullptr)
        *record = ParseIdentify(answer, id);
    if (expected != -1 && expected != id)
        return kQvHWErrNotDetected;
    return result;
}

// --- Pass-thru ----------------------------------------------------------------------

QvResult QvHWUpdateEngineArclinkR19::EnterUpdateMode()
{
    // The blocks are sent as they are and never traced.
    Report answers[2];
    // Both reports go out before an answer is judged: byte 2 of the first and bytes 3 and 4 of the
    // second have to be 1. A failed exchange ends it at once.
    for (u32 which = 0; which < 2; ++which) {
        const std::array<u8, 63>& stored = StoredModeBlockSecond(which);
        const std::vector<u8> plain = UnscrambleStored(stored.data(), stored.size());
        Report report = Command('K', {u8('0' + which)});
        std::copy_n(plain.begin(), 62, report.begin() + 2);
        const QvResult result = link.Exchange(report, &answers[which], true);
        if (QvFailed(result))
            return result;
    }
    if (answers[0][2] != 1 || answers[1][3] != 1 || answers[1][4] != 1)
        return kQvErrFailure;
    return kQvOK;
}

QvResult QvHWUpdateEngineArclinkR19::Open(u32)
{
    const QvResult result = OpenPassThru(false);
    if (QvFailed(result))
        return result;
    Report answer;
    // The mode is entered only when the unit says it is not in it yet; a failed question skips the
    // entry as well.
    if (QvSucceeded(link.Exchange(Command('S'), &answer, true)) && (answer[kSFlags] & kSFlagUpdateMode) == 0) {
        // The open result stands; a refused entry shows at the first command.
        static_cast<void>(EnterUpdateMode());
    }
    return result;
}

void QvHWUpdateEngineArclinkR19::Detect(u32, u32)
{
    IDENTIFY record;
    const QvResult result = IdentifyDevice(&record, i32(engineID), 0);
    deviceInfo.flags = 0;
    deviceInfo.detectResult = result;
    detected = record;
    if (record.ownTypeID == i32(engineID)) {
        deviceInfo.deviceID = engineID;
        deviceInfo.version = record.firmwareVersion;
    } else if (record.paired && record.pairedTypeID == i32(engineID)) {
        deviceInfo.deviceID = engineID;
        deviceInfo.version = record.pairedSecondVersion;
    } else {
        deviceInfo.deviceID = kUnknownDevice;
        deviceInfo.version = 0;
    }
}

bool QvHWUpdateEngineArclinkR19::IsSupportedDevice(u32 deviceID)
{
    return (deviceID >= 0x190016 && deviceID <= 0x19001A) || deviceID == kPairedLinkUnit;
}

// --- Update ---------------------------------------------------------------------------

QvResult QvHWUpdateEngineArclinkR19::DoUpdate()
{
    if (engineID >= 0x190016 && engineID <= 0x19001A)
        return UpdateUnit();
    if (engineID == kPairedLinkUnit)
        return UpdateLinkUnit();
    return kUnsupportedID;
}

QvResult QvHWUpdateEngineArclinkR19::ReadBlock(u32 index, std::vector<u8>& block) const
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvHWErrCorruptFile;
    return ReadDocumentBlock(*document, index, kBlockTypeImage, block);
}

void QvHWUpdateEngineArclinkR19::PreloadBlocks()
{
    // Reading the blocks once brings a compressed image into memory; what
    // they hold is read again below.
    std::vector<u8> block;
    static_cast<void>(ReadBlock(0, block));
    static_cast<void>(ReadBlock(1, block));
}

void QvHWUpdateEngineArclinkR19::PreloadFirstBlock()
{
    std::vector<u8> block;
    static_cast<void>(ReadBlock(0, block));
}

QvResult QvHWUpdateEngineArclinkR19::UpdateUnit()
{
    PreloadBlocks();
    // Every block is checked before the first report.
    std::vector<u8> mcu;
    QvResult result = ReadBlock(0, mcu);
    if (QvFailed(result))
        return result;
    const QvDocFlash* document = FlashDocument();
    // The logic image is optional and goes first: if it fails, the MCU is not touched. The
    // document was checked by ReadBlock(0), which fails without one. ProgramLogic opens link again
    // at its end, which WriteMcu needs.
    if (document->GetDINFArray().GetCount() > 1) {
        std::vector<u8> block;
        LogicImage logic;
        result = ReadBlock(1, block);
        if (QvSucceeded(result))
            result = UnpackLogicBlock(block, logic);
        if (QvSucceeded(result))
            result = ProgramLogic(logic, kFirstTarget);
        if (QvFailed(result))
            return result;
    }
    return WriteMcu(mcu);
}

QvResult QvHWUpdateEngineArclinkR19::UpdateLinkUnit()
{
    PreloadFirstBlock();
    std::vector<u8> block;
    LogicImage logic;
    QvResult result = ReadBlock(0, block);
    if (QvSucceeded(result))
        result = UnpackLogicBlock(block, logic);
    // Lack of memory is reported as a general failure here, while UpdateUnit passes it on as it
    // is.
    if (QvFailed(result))
        return result == kQvErrOutOfMemory ? kQvErrFailure : result;
    return ProgramLogic(logic, kSecondTarget);
}

// --- Logic device ---------------------------------------------------------------------

QvResult QvHWUpdateEngineArclinkR19::BusExchange(u8 target, const Report& report, Report* answer)
{
    Report received;
    const QvResult result = link.Exchange(report, &received, false);
    if (QvFailed(result))
        return result;
    // An exchange can succeed and still bring an answer that does not belong to the report, so
    // target and marker are both compared; answer is written only after that.
    if (received[0] != target || received[1] != kBusAnswer)
        return kQvDevErrDriverCall;
    if (answer != nullptr)
        *answer = received;
    return kQvOK;
}

QvResult QvHWUpdateEngineArclinkR19::LogicCommand(u8 target, std::initializer_list<u8> command, u8 readBack,
                                                  Report* answer)
{
    return BusExchange(target, BusReport(target, BusWrite(target), {command.begin(), command.size()}, readBack),
                       answer);
}

QvResult QvHWUpdateEngineArclinkR19::ReadStatus(u8 target, u32& status)
{
    status = kLogicBusy;
    Report answer;
    const QvResult result = LogicCommand(target, {kStatusCommand, 0x00, 0x00, 0x00}, kStatusBytes, &answer);
    if (QvFailed(result))
        return result;
    status = u32(answer[2]) << 24 | u32(answer[3]) << 16 | u32(answer[4]) << 8 | answer[5];
    return kQvOK;
}

QvResult QvHWUpdateEngineArclinkR19::WaitStatus(u8 target, u32 mask, bool set, bool check)
{
    u32 status = kLogicBusy;
    // Starting as busy makes the loop read at least once. It ends when the device is ready or has
    // failed, when a read fails, or after kLogicStatusReads; a status still busy then counts as an
    // error.
    for (u32 read = 0; read < kLogicStatusReads && (status & kLogicBusy) && !(status & kLogicFailed); ++read) {
        if (QvFailed(ReadStatus(target, status)))
            break;
    }
    if ((status & kLogicBusy) || (status & kLogicFailed))
        return kQvDevErrDriverCall;
    // mask and set matter only with check: kLogicEnabled with set false, for instance, demands
    // that the bit is clear.
    if (check && ((status & mask) != 0) != set)
        return kQvDevErrDriverCall;
    return kQvOK;
}

QvResult QvHWUpdateEngineArclinkR19::LogicProgram(u8 target, u32 kind, const std::vector<u8>& data)
{
    // Rounded up, so one byte past a whole page makes another page; empty data makes none and
    // succeeds.
    const u32 pages = u32((data.size() + kLogicPage - 1) / kLogicPage);
    for (u32 page = 0; page < pages; ++page) {
        ReportStage(kStageLogic, page, pages - 1);
        // The page command, then the page; a last page that is not whole is
        // filled with 0xFF: erased cells stay as they are.
        u8 body[kPageCommandBytes + kLogicPage] = {u8(kind == 1 ? 0x70 : 0xC9), 0x00, 0x00, 0x01};
        std::fill(std::begin(body) + kPageCommandBytes, std::end(body), 0xFF);
        const size_t start = size_t(page) * kLogicPage;
        std::copy_n(data.begin() + std::ptrdiff_t(start), std::min<size_t>(kLogicPage, data.size() - start),
                    body + kPageCommandBytes);
        // The report carries no page number, so the pages have to go in ascending order.
        const Report report = BusReport(target, BusWrite(target), body, 0);
        QvResult result = kQvOK;
        for (u32 attempt = 0; attempt < kLogicTries; ++attempt) {
            result = BusExchange(target, report, nullptr);
            if (QvSucceeded(result))
                break;
        }
        if (QvFailed(result))
            return result;
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineArclinkR19::ProgramLogic(const LogicImage& image, u8 target)
{
    // The steps form a chain: each later step runs only while result is still a success, so the
    // first failure skips the rest, the reboot included, and is returned.
    QvResult result = kQvOK;
    if (target == kFirstTarget) {
        const u8 reset[] = {kResetCommand};
        result = BusExchange(kFirstTarget, BusReport(kFirstTarget, kResetBusAddress, reset, 0), nullptr);
    }
    const u32 address = image.address2;
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x74, 0x08, 0x00, 0x00});
    if (QvSucceeded(result))
        result = WaitStatus(target, kLogicEnabled, true, true);
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x0E, 0x0C, 0x00, 0x00});  // erase mode 3
    if (QvSucceeded(result))
        result = WaitStatus(target, 0, false, false);
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x46, 0x00, 0x00, 0x00});
    if (QvSucceeded(result))
        result = WaitStatus(target, 0, false, false);
    if (QvSucceeded(result))
        result = LogicProgram(target, 1, image.part1);
    // The second part's start goes out as three bytes, highest first: 0x012345 becomes 0x01, 0x23,
    // 0x45.
    if (QvSucceeded(result))
        result = LogicCommand(target, {0xB4, 0x00, 0x00, 0x00, 0x40, u8(address >> 16), u8(address >> 8), u8(address)});
    if (QvSucceeded(result))
        result = WaitStatus(target, 0, false, false);
    if (QvSucceeded(result))
        result = LogicProgram(target, 2, image.part2);
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x5E, 0x00, 0x00, 0x00});
    // The done bit has to show before the closing commands go out; without it the update ends here
    // as failed.
    if (QvSucceeded(result))
        result = WaitStatus(target, kLogicDoneBit, true, true);
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x7D, 0x08, 0x00});
    if (QvSucceeded(result))
        result = WaitStatus(target, 0, false, false);
    if (QvSucceeded(result))
        result = LogicCommand(target, {0x26, 0x00, 0x00});
    if (QvSucceeded(result))
        result = LogicCommand(target, {0xFF});
    if (QvSucceeded(result))
        result = WaitStatus(target, kLogicEnabled, false, true);
    if (QvSucceeded(result)) {
        result = LogicCommand(target, {0x79, 0x00, 0x00});
        if (target != kFirstTarget && result == kQvDevErrDriverCall)
            result = kQvOK;  // only the first target's answer is checked
    }
    if (QvFailed(result))
        return result;
    link.Close();
    WaitWithProgress(kR19RebootWaitMs, kStageReboot);
    // The answer is that of opening again, so a written image can still end in a failure if the
    // unit does not come back.
    return OpenPassThru(true);
}

// --- MCU ------------------------------------------------------------------------------

QvResult QvHWUpdateEngineArclinkR19::WriteMcu(const std::vector<u8>& block)
{
    if (!link.IsOpen())
        return kQvDevErrNoDevice;
    // The minimum has to be at least kR19McuHeader, since the unsigned subtraction for body would
    // wrap below it.
    if (block.size() < kMcuMinimumSize)
        return kQvErrInvalidParameter;
    ReportProgress(kStageWriting, 0);
    const QvResult erased = link.Exchange(Command('E'), nullptr, true);
    // A time-out is let through, because the erase is waited for below anyway; another failure
    // ends the update before a page is sent.
    if (QvFailed(erased) && erased != kQvErrWaitTimeout)
        return erased;
    const u32 body = u32(block.size()) - kR19McuHeader;
    const u32 pages = (body + kR19McuPage - 1) / kR19McuPage;
    QvClock::SleepMs(kEraseWaitMs);
    u32 total = 0;
    for (u32 page = 0; page < pages; ++page) {
        u32 delivered = 0;
        QvResult result = kQvErrFailure;
        // result starts as a failure so that the first attempt runs. A retry begins the page anew,
        // and SendPage sets delivered back to 0, so no byte is counted twice in total.
        for (u32 attempt = 0; attempt < kPageAttempts && QvFailed(result); ++attempt)
            result = SendPage(block, page, delivered);
        if (QvFailed(result))
            return kQvErrFailure;
        ReportStage(kStageWriting, page, pages - 1);
        total += delivered;
    }
    if (total != body)
        return kQvErrFailure;
    QvClock::SleepMs(200);
    return RebootUnit();
}

QvResult QvHWUpdateEngineArclinkR19::SendPage(const std::vector<u8>& block, u32 page, u32& delivered)
{
    delivered = 0;
    u8 sequence = 0;
    QvResult result = PollReady(Command('P'), sequence);
    if (QvFailed(result))
        return result;
    // A page has to start at sequence 0; another number makes this attempt fail, and WriteMcu
    // polls again while it has attempts left.
    if (sequence != 0)
        return kQvErrFailure;
    const u64 start = u64(kR19McuHeader) + u64(page) * kR19McuPage;
    if (start >= block.size())
        return QvFailureCode(0x80000007u);
    const u32 size = u32(std::min<u64>(kR19McuPage, block.size() - start));
    u8 s = 0;
    // The unit leads the sequence: the first piece goes with 0, and each later one with the number
    // from the answer before it. kMaxRepeats bounds the pieces of one page, so it has to be large
    // enough for kR19McuPage.
    for (u32 piece = 0; piece < kMaxRepeats; ++piece) {
        const u32 length = std::min(kPieceBytes, size - delivered);
        Report report = Command('P', {s});
        std::copy_n(block.begin() + std::ptrdiff_t(start + delivered), length, report.begin() + 2);
        Report answer;
        result = link.Exchange(report, &answer, false);
        if (QvFailed(result))
            return result;
        if (answer[0] != 'P')
            return kQvDevErrReadRefused;  // the page goes again from its poll
        delivered += length;
        s = answer[1];
        // 0xFF ends the page. It is a success only if the whole page is out by then; otherwise the
        // page counts as refused and goes again.
        if (delivered == size || s == 0xFF)
            return delivered == size ? kQvOK : kQvDevErrReadRefused;
    }
    return kQvDevErrReadRefused;
}

QvResult QvHWUpdateEngineArclinkR19::RebootUnit()
{
    ReportProgress(kStageReboot, 0);
    // The command's answer is not looked at, only whether the exchange went through.
    const QvResult result = link.Exchange(Command('R'), nullptr, false);
    if (QvFailed(result))
        return result;
    link.Close();
    WaitWithProgress(kR19RebootWaitMs, kStageReboot);
    return OpenPassThru(true);
}
