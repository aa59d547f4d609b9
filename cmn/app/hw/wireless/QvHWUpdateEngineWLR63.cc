/*
 * Brings wireless units up to date over the USB pass-thru: one-letter commands go out in reports
 * through the shared link, and the letters that come back decide the next step. Detect identifies
 * the unit and keeps its FPGA version, which DoUpdate later compares with the loaded file.
 * DoUpdate first looks at the options for a stand-alone job; otherwise it runs the FPGA step, the
 * auxiliary image and the main MCU image in that order, the first two just for listed ids. Writing
 * a remote unit can need the controller in another mode, so its own image is put back at the end.
 * Several steps close and reopen the link, and the step after them relies on it being open again.
 */
#include "QvHWUpdateEngineWLR63.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDocFileType.h"
#include "QvFile.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvWirelessImage.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace qvwl;

namespace {

// The auxiliary image was not taken after three passes.
constexpr QvResult kAuxiliaryNotTaken = QvFailureCode(0x80007209u);
// UpdateAuxiliary: the unit's auxiliary image is up to date.
constexpr QvResult kAuxiliaryUpToDate = 4;

// DoUpdate tries the auxiliary image for these ids before the main one. 0x190014 is in the FPGA
// list as well, so it can go through all three steps in one run.
constexpr u32 kAuxiliaryIds[] = {0x190000, kPassThruUnit, 0x190003, 0x190005, 0x190006,
                                 0x190007, 0x19000F,      0x190010, 0x190014, kPassThruReceiver};
// Units whose auxiliary update is one pass, finished through the pass-thru.
constexpr u32 kAuxiliaryOnePass[] = {kPassThruUnit, 0x190006, kPassThruReceiver};
// Being listed is not enough for the FPGA step: DoUpdate also wants more than one block in the
// file, since the FPGA image is block 1.
constexpr u32 kFpgaIds[] = {0x190002, 0x190004, 0x19000E, 0x190011, 0x190014, 0x19001B};

// Bounds the write-and-identify rounds of UpdateAuxiliary for units that are checked after
// writing.
constexpr u32 kMaxPasses = 3;

// Folds the letter of a version to lower case so that versions compare the same whichever case a
// unit reports: 'B' gives 'b', while a byte that is no letter, such as 0x31, gives 0.
u8 LetterOf(u8 byte)
{
    if (byte >= 'A' && byte <= 'Z')
        byte = u8(byte + ('a' - 'A'));
    return byte >= 'a' && byte <= 'z' ? byte : 0;
}

// The id a type code gives, and whether it answers from its boot loader.
i32 IdFromCode(u8 code, i32 expected, u8& boot)
{
    // Cleared before the switch, so that the early returns report no boot loader unless they set
    // it themselves.
    boot = 0;
    // An expected id of -1 becomes 0xFFFFFFFF here and matches none of the ids below, so the codes
    // that several units share give -1 when the caller expects no unit in particular.
    const u32 want = u32(expected);
    switch (code) {
    case '!':
    case 'E': return 0x190014;
    case 'M':
    // Several units answer with these codes, so the code alone cannot tell them apart: the
    // expected id is confirmed if it is one of them, otherwise the answer counts as unknown.
    case 'n': return (want == 0x190003 || want == 0x190005 || want == 0x19000F) ? expected : -1;
    case 'P':
    case 'o': return (want == 0x190007 || want == 0x190010) ? expected : -1;
    case 'T':
        if (!Contains(kAuxiliaryOnePass, want))
            return -1;
        boot = want == kPassThruReceiver ? 1 : 0;
        return expected;
    case '`': return 0x190010;
    default: break;
    }
    struct BootCode {
        u8 code;
        u32 id;
    };
    // A code in this table means that the unit answers from its boot loader. Some ids have two
    // codes: 'N' and 'O' both give 0x190002.
    static constexpr BootCode kBootCodes[] = {{'D', 0x190011}, {'F', 0x19000E}, {'G', 0x19000B}, {'H', 0x19001B},
                                              {'J', 0x190000}, {'K', 0x190008}, {'N', 0x190002}, {'O', 0x190002},
                                              {'R', 0x190004}, {'S', 0x190004}};
    for (const BootCode& row : kBootCodes) {
        if (row.code == code) {
            boot = 1;
            return i32(row.id);
        }
    }
    // Looked up by position, so 'c' takes entry 2 of kLowerCaseIds. The table must cover 'a' to
    // 'm'; 'n' and 'o' have already returned from the switch.
    if (code >= 'a' && code <= 'm')
        return i32(kLowerCaseIds[code - 'a']);
    return -1;
}

}  // namespace

QvHWUpdateEngineWLR63::QvHWUpdateEngineWLR63(QvUSBDevice* device, u32 deviceID, QvStringEx resourcesFolderIn,
                                             QvStringEx restorePathIn)
    : QvHWWirelessEngine(device, deviceID, kExchangePauseFirstMs),
      resourcesFolder(std::move(resourcesFolderIn)),
      restorePath(std::move(restorePathIn))
{
}

QvHWUpdateEngineWLR63::~QvHWUpdateEngineWLR63()
{
    // The thread has to end first: the update steps use the link and read resourcesFolder and
    // restorePath, which are destroyed once this body is done.
    WaitForUpdateThread();
    link.Close();
}

// --- Identify -----------------------------------------------------------------------

u32 QvHWUpdateEngineWLR63::PackVersion(const u8* bytes)
{
    // Puts the most significant byte on top, so that a plain integer comparison orders versions.
    // The bytes 1, 2, 3 and 'B' give 0x01020362.
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | LetterOf(bytes[3]);
}

QvHWUpdateEngineWLR63::IDENTIFY QvHWUpdateEngineWLR63::ParseIdentify(const Report& answer, i32 expected)
{
    IDENTIFY record;
    // A blank (0x20) type code passes the question on to the sub code; if that is blank too, the
    // id is -1.
    u8 code = answer[kIdTypeCode];
    if (code == 0x20)
        code = answer[kIdSubCode];
    record.deviceID = code == 0x20 ? -1 : IdFromCode(code, expected, record.boot);
    record.auxVersion = PackVersion(&answer[kIdAuxVersion]);
    const u8 first = answer[kIdMainVersion];
    const u8 second = answer[kIdMainVersion + 1];
    struct ModePair {
        u8 first;
        u8 second;
        i32 mode;
    };
    // The first two version bytes double as a mode marker. 0x07 0x77, for example, means mode 3
    // and no version, so mainVersion is set back to 0 rather than left holding the marker as if it
    // were a number.
    static constexpr ModePair kModes[] = {{0x09, 0x99, 1}, {0x08, 0x88, 2}, {0x07, 0x77, 3}, {0xFF, 0xFF, -1}};
    record.mode = kModeNormal;
    record.mainVersion = PackVersion(&answer[kIdMainVersion]);
    for (const ModePair& pair : kModes) {
        if (first == pair.first && second == pair.second) {
            record.mode = pair.mode;
            record.mainVersion = 0;
        }
    }
    // 0xFF is taken as no version. As 0 it compares as older than an FPGA block with any higher
    // version, so UpdateFpgaStep will write the block.
    record.fpgaVersion = answer[kIdFpgaVersion] == 0xFF ? 0 : answer[kIdFpgaVersion];
    return record;
}

QvResult QvHWUpdateEngineWLR63::IdentifyDevice(IDENTIFY* record, i32 expected, u32 retries)
{
    // Cleared before asking, so after a failed exchange the caller finds the defaults and not an
    // earlier answer.
    if (record != nullptr)
        *record = IDENTIFY{};
    // The default retries apply when the caller gave none and expects a transmitter. The test for
    // a negative id keeps -1 from being cast and looked up as a unit.
    if (retries == 0 && expected >= 0 && IsTransmitter(u32(expected)))
        retries = kTransmitterRetries;
    Report answer;
    const QvResult result = AskIdentity('D', kIdTypeCode, retries, answer);
    if (QvFailed(result))
        return result;
    const IDENTIFY found = ParseIdentify(answer, expected);
    if (record != nullptr)
        *record = found;
    // The record is already filled at this point, so a caller can see which unit answered although
    // the result is a failure. With -1 expected, any answer passes, even one whose id could not be
    // told; SeverRemote relies on that.
    if (expected != -1 && expected != found.deviceID)
        return kQvHWErrNotDetected;
    return result;
}

// --- Pass-thru ----------------------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::EnterUpdateMode()
{
    // The blocks are sent as they are and never traced.
    for (u32 which = 0; which < 2; ++which) {
        const std::array<u8, 65>& stored = StoredModeBlockFirst(which);
        const std::vector<u8> plain = UnscrambleStored(stored.data(), stored.size());
        Report report;
        std::copy_n(plain.begin(), report.size(), report.begin());
        Report answer;
        const QvResult result = link.Exchange(report, &answer, false);
        if (QvFailed(result))
            return result;
        // The unit confirms each block with 'K' and the block's number counted from 1, so the
        // first block must bring back 1 and the second 2. Any other answer ends the entry before
        // the next block goes out.
        if (answer[0] != 'K' || answer[1] != which + 1)
            return kQvDevErrReadRefused;
    }
    QvClock::SleepMs(kModeEntrySettleMs);
    return kQvOK;
}

QvResult QvHWUpdateEngineWLR63::Open(u32)
{
    const QvResult result = OpenPassThru(false);
    if (QvFailed(result))
        return result;
    Report answer;
    // Update mode is entered just when the answer to 'D' starts with 'B'. With another answer, or
    // none, the pass-thru stays as it was opened.
    if (QvSucceeded(link.Exchange(Command('D'), &answer, false)) && answer[0] == 'B') {
        // The open result stands; a refused entry shows at the first command.
        if (QvFailed(EnterUpdateMode()))
            _Trace("Wireless pass-thru refused update mode.\n", 1);
    }
    return result;
}

void QvHWUpdateEngineWLR63::Detect(u32, u32)
{
    IDENTIFY record;
    const QvResult result = IdentifyDevice(&record, i32(engineID), 0);
    deviceInfo.flags = 0;
    deviceInfo.detectResult = result;
    if (QvSucceeded(result)) {
        // The receiver side of the pass-thru is reported under the id of the pass-thru unit, so
        // callers see one id for both.
        deviceInfo.deviceID = record.deviceID == kPassThruReceiver ? kPassThruUnit : u32(record.deviceID);
        deviceInfo.version = record.mainVersion;
        // Kept for UpdateFpgaStep, which does not ask the unit again. Detect therefore has to run
        // before DoUpdate for the version comparison to mean anything.
        fpgaVersion = record.fpgaVersion;
    } else {
        deviceInfo.deviceID = kUnknownDevice;
        deviceInfo.version = 0;
        fpgaVersion = 0;
    }
}

bool QvHWUpdateEngineWLR63::IsSupportedDevice(u32 deviceID)
{
    return IsFirstGen(deviceID);
}

// --- Unit display and progress --------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::ShowMessage(u32 message)
{
    // The message indexes kMessages directly, so it is checked before the table is read.
    if (message >= kMessageCount)
        return kQvErrInvalidParameter;
    Report report = Command('L');
    // The display takes two lines of 16 bytes right behind the command letter, at offsets 1 and
    // 17. The copies have a fixed length, so each text in the table must be at least 16 bytes
    // long.
    std::memcpy(&report[1], kMessages[message][0], 16);
    std::memcpy(&report[17], kMessages[message][1], 16);
    return link.Exchange(report, nullptr, true);
}

void QvHWUpdateEngineWLR63::ShowMessageAnyway(u32 message)
{
    // The unit's display is a courtesy: the steps go on whatever it answers.
    static_cast<void>(ShowMessage(message));
}

// --- MCU ------------------------------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::ProgramMcu(u32 id, const std::vector<u8>& image)
{
    if (!link.IsOpen())
        return kQvDevErrNoDevice;
    // Refused before 'E' is sent, while the unit still has its program. SendMcuPages also depends
    // on a lower bound, because it subtracts the header size from the image size in unsigned
    // arithmetic.
    if (image.size() < kMcuMinimumSize)
        return kQvErrInvalidParameter;
    if (IsTransmitter(id))
        link.SetTimeout(kTransmitterTimeoutMs);
    // Runs on every way out, and after the final RebootUnit call has returned, so a transmitter's
    // reboot command still goes out with the transmitter timeout.
    const QvScopeExit restoreTimeout([this] { link.SetTimeout(kReadWriteTimeoutMs); });
    ReportProgress(kStageWriting, 0);
    Report answer;
    QvResult result = link.Exchange(Command('E'), &answer, false);
    // A timeout alone does not end the step; the first answer byte decides below, 'K' for
    // receivers and 'E' for other units.
    if (QvFailed(result) && result != kQvErrWaitTimeout)
        return result;
    if (answer[0] != (IsReceiver(id) ? 'K' : 'E'))
        return kQvDevErrReadRefused;
    QvClock::SleepMs(kEraseWaitMs);
    ShowMessageAnyway(kMsgMcu);
    // Goes through PollReady and on to SendMcuPages, whose first report carries it behind the 'P'.
    u8 sequence = 0;
    result = PollReady(Command('P', {0x00}), sequence);
    if (QvSucceeded(result))
        result = SendMcuPages(id, image, sequence);
    // On failure the unit is not rebooted: the reboot command follows only a complete image.
    if (QvFailed(result)) {
        ShowMessageAnyway(kMsgError);
        return result;
    }
    ShowMessageAnyway(kMsgMcuDone);
    QvClock::SleepMs(200);
    return RebootUnit(id);
}

QvResult QvHWUpdateEngineWLR63::SendMcuPages(u32 id, const std::vector<u8>& image, u8 sequence)
{
    const u32 pageSize = id == kController ? kPageController : kPageUnit;
    // The first kMcuHeaderFirst bytes of the image are not sent; pages are counted from behind
    // them.
    const u32 body = u32(image.size()) - kMcuHeaderFirst;
    // A last page that is not whole carries the rest of the image.
    const u32 pages = (body + pageSize - 1) / pageSize;
    for (u32 page = 0; page < pages; ++page) {
        const u32 pageStart = kMcuHeaderFirst + page * pageSize;
        // The unit takes whole pages: past the image's end they carry 0xFF.
        const u32 pageEnd = pageStart + pageSize;
        u32 offset = pageStart;
        u32 repeats = 0;
        for (;;) {
            const u32 piece = std::min(kPieceBytes, pageEnd - offset);
            // Counts how many bytes of the piece the image still has. The comparison comes before
            // the subtraction, which would otherwise wrap around once offset is past the image's
            // end.
            const u32 filled = offset < image.size() ? std::min(piece, u32(image.size()) - offset) : 0;
            Report report = Command('P', {sequence});
            std::copy_n(image.begin() + offset, filled, report.begin() + 2);
            Report answer;
            const QvResult result = link.Exchange(report, &answer, false);
            // 'P' with 0xFF is the unit's word that the page is complete. Apart from an error
            // return, this is the one way out of the piece loop.
            if (QvSucceeded(result) && answer[0] == 'P' && answer[1] == 0xFF)
                break;
            // 'P' with another number accepts the piece, and that number must go out with the next
            // one. After the page's last piece it does not advance: offset would leave the page,
            // so the piece is repeated instead.
            if (QvSucceeded(result) && answer[0] == 'P' && offset + piece < pageEnd) {
                sequence = answer[1];
                offset += piece;
                repeats = 0;
                continue;
            }
            // A busy unit, another answer, a failed send or a unit asking
            // past the page: the piece goes again, a bounded number of times.
            if (++repeats > kMaxRepeats)
                return kQvDevErrReadRefused;
            if (QvSucceeded(result) && answer[0] == 'B') {
                // Polling waits until the unit is ready and renews the sequence number; offset is
                // unchanged, so the same piece follows.
                const QvResult polled = PollReady(Command('P', {0x00}), sequence);
                if (QvFailed(polled))
                    return polled;
            }
        }
        ReportStage(kStageWriting, page, pages - 1);
        // No poll after the last page: the next command is then the reboot, not another piece.
        if (page + 1 < pages) {
            const QvResult result = PollReady(Command('P', {0x00}), sequence);
            if (QvFailed(result))
                return result;
        }
    }
    return kQvOK;
}

// --- FPGA -----------------------------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::LoadFpgaImage(std::vector<u8>& image) const
{
    // Block 1 of the file holds the FPGA image in packed form; block 0 is the main MCU image that
    // DoUpdate sends last.
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvHWErrCorruptFile;
    std::vector<u8> block;
    const QvResult result = ReadDocumentBlock(*document, 1, kBlockTypeImage, block);
    return QvFailed(result) ? result : UnpackUpdateBlock(block, image);
}

QvResult QvHWUpdateEngineWLR63::ProgramFpga(u32 id, const std::vector<u8>& image)
{
    ReportProgress(kStageFpga, 0);
    ShowMessageAnyway(kMsgFpga);
    const QvResult result = SendFpga(image);
    if (QvFailed(result)) {
        ShowMessageAnyway(kMsgError);
        return result;
    }
    ShowMessageAnyway(kMsgFpgaDone);
    QvClock::SleepMs(1000);
    // The controller carries the link itself, so it needs the reboot that closes and reopens the
    // link. The other units are restarted over the link as it stands.
    return id == kController ? RebootUnit(kController) : Reinitialize();
}

QvResult QvHWUpdateEngineWLR63::SendFpga(const std::vector<u8>& image)
{
    // From here the unit leads: its latest answer selects what the loop does next, whether that is
    // finishing, echoing a report or sending another block.
    Report answer;
    if (QvFailed(link.Exchange(Command('F'), &answer, false)))
        return kQvHWErrUnexpectedReply;
    const u32 size = u32(image.size());
    u32 position = 0;
    // Unlike position, this is not set back when the unit asks for the image from the start.
    // Progress is therefore measured against twice the size, which leaves room for a second pass.
    u32 sent = 0;
    // Answers that send nothing new (echoes, repeated reports) are bounded.
    u32 idle = 0;
    for (;;) {
        if (idle++ > kMaxRepeats)
            return kQvDevErrReadRefused;
        if (answer[0] == 'F' && answer[1] == 0xFF)
            return kQvOK;
        if ((answer[0] == 'V' || answer[0] == 'M') && (answer[1] == 0 || answer[1] == 0xFF)) {
            // These reports go back unchanged. 'V' with 0 also rewinds to the start of the image,
            // so the next 'F' is served with the first block again.
            const Report echo = Command(answer[0], {answer[1]});
            if (answer[0] == 'V' && answer[1] == 0)
                position = 0;
            if (QvFailed(link.Exchange(echo, &answer, false)))
                return kQvHWErrUnexpectedReply;
            continue;
        }
        // Covers a unit that asks for more after the whole image has been sent, as well as an
        // unknown letter.
        if (answer[0] != 'F' || position >= size)
            return kQvHWErrUnexpectedReply;
        // One block: 1024 image bytes (0xFF past the end) and their CRC.
        std::array<u8, kFpgaBlockSize> data;
        data.fill(0xFF);
        // An image of 2500 bytes, for instance, has 452 left for its third block; the other 572
        // bytes stay 0xFF.
        const u32 take = std::min(kFpgaBlockData, size - position);
        std::copy_n(image.begin() + position, take, data.begin());
        // The checksum covers the padding too and is stored low byte first: 0x12345678 goes out as
        // 78 56 34 12.
        const u32 crc = Crc32Bzip2(data.data(), kFpgaBlockData);
        for (u32 i = 0; i < 4; ++i)
            data[kFpgaBlockData + i] = u8(crc >> (8 * i));
        position += take;
        sent += take;
        u32 offset = 0;
        // Each block starts again at 0; after that the unit's answer supplies the number for the
        // next piece.
        u8 sequence = 0;
        u32 repeats = 0;
        for (;;) {
            const u32 piece = std::min(kPieceBytes, kFpgaBlockSize - offset);
            Report report = Command('F', {sequence});
            std::copy_n(data.begin() + offset, piece, report.begin() + 2);
            const QvResult result = link.Exchange(report, &answer, false);
            // Without an answer it is unknown whether the piece arrived, so the same piece goes
            // out again with the same number.
            if (QvFailed(result)) {
                if (++repeats > kMaxRepeats)
                    return kQvHWErrUnexpectedReply;
                continue;
            }
            // Ends the block early. The answer is not used up here: the outer loop looks at it
            // next and treats it as an end, an echo or an error.
            if (answer[0] != 'F' || answer[1] == 0xFF)
                break;
            offset += piece;
            sequence = answer[1];
            repeats = 0;
            if (offset >= kFpgaBlockSize)
                break;  // the unit asks for the next block
        }
        // A sent block counts as progress, so the limit applies to echoes in a row and not to the
        // length of the image.
        idle = 0;
        ReportStage(kStageFpga, sent, 2 * size);
    }
}

// --- Reboots --------------------------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::Reinitialize()
{
    ReportProgress(kStageReboot, 0);
    QvResult result = link.Exchange(Command('r'), nullptr, true);
    // 'X' is written without waiting for its answer, because the unit answers after its restart.
    // The answer is read once the wait is over, and '2' means the unit is back.
    if (QvSucceeded(result))
        result = link.Write(Command('X', {0x00}));
    if (QvFailed(result))
        return result;
    WaitWithProgress(kRebootWaitMs, kStageReboot);
    Report answer;
    result = link.Read(answer);
    if (QvFailed(result))
        return result;
    return answer[0] == '2' ? kQvOK : kQvDevErrReadRefused;
}

QvResult QvHWUpdateEngineWLR63::RebootUnit(u32 id)
{
    ReportProgress(kStageReboot, 0);
    if (id == kController)
        return RebootController();
    u8 letter = 0;
    // The reboot letter depends on the kind of unit: 'r' for receivers, 'W' for transmitters.
    // Other ids are refused without sending anything.
    if (IsReceiver(id))
        letter = 'r';
    else if (IsTransmitter(id))
        letter = 'W';
    else
        return kQvErrInvalidParameter;
    const QvResult result = link.Exchange(Command(letter), nullptr, true);
    if (QvSucceeded(result))
        WaitWithProgress(kRebootWaitMs, kStageReboot);
    return result;
}

QvResult QvHWUpdateEngineWLR63::RebootController()
{
    ReportProgress(kStageReboot, 0);
    ShowMessageAnyway(kMsgRebooting);
    // If the command fails, the link is left open and there is no wait.
    QvResult result = link.Exchange(Command('R'), nullptr, true);
    if (QvFailed(result))
        return result;
    // Closed before the wait and opened afresh, as the controller on the other end restarts. On
    // success the caller has an open link again.
    link.Close();
    WaitWithProgress(kRebootWaitMs, kStageReboot);
    return OpenPassThru(true);
}

QvResult QvHWUpdateEngineWLR63::ReconnectReceiver()
{
    // 'C' goes out twice: alone to start the reconnection, then with '2' over the reopened link.
    // Between the two the link is closed, so nothing else may use it meanwhile.
    QvResult result = link.Exchange(Command('C'), nullptr, true);
    if (QvFailed(result))
        return result;
    ReportProgress(kStageReboot, 0);
    link.Close();
    WaitWithProgress(kRebootWaitMs, kStageReboot);
    result = OpenPassThru(false);
    if (QvFailed(result))
        return result;
    return link.Exchange(Command('C', {'2'}), nullptr, true);
}

// --- Phases ---------------------------------------------------------------------------

QvResult QvHWUpdateEngineWLR63::SeverRemote()
{
    IDENTIFY record;
    if (QvSucceeded(IdentifyDevice(&record, -1, 0))) {
        u32 id = u32(record.deviceID);
        // A unit answered but its id is unknown. The boot flag picks an id for it, which
        // RebootUnit needs to choose a reboot letter.
        if (record.deviceID == -1)
            id = record.boot ? 0x190011 : 0x19000F;
        // The controller answers for itself, so no remote unit is connected through it and there
        // is nothing to cut off.
        if (id == kController)
            return kQvOK;
        // A unit that does not take its reboot is cut off by the controller's all the same.
        static_cast<void>(RebootUnit(id));
    }
    static_cast<void>(RebootController());
    return kQvOK;
}

QvResult QvHWUpdateEngineWLR63::ReadBuiltIn(const char* name, std::vector<u8>& image) const
{
    const QvStringEx path = resourcesFolder + "/" + name;
    QvFile file(path);
    QvResult result = file.Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    // Set up after a successful open, so the returns below close the file and the one above does
    // not.
    const QvScopeExit closeFile([&file] { static_cast<void>(file.Close()); });
    i64 size = 0;
    result = file.GetSize(size);
    if (QvFailed(result))
        return result;
    // Takes 1 byte up to 1 MiB, which keeps an empty or oversized file from reaching the
    // allocation.
    if (size <= 0 || size > (1 << 20))
        return kQvErrInvalidParameter;
    // Read into a local buffer first, so image keeps its old content when the read comes up short.
    std::vector<u8> read(static_cast<size_t>(size));
    if (file.Read(read.data(), read.size()) != read.size())
        return kQvErrFailure;
    image = std::move(read);
    return kQvOK;
}

QvResult QvHWUpdateEngineWLR63::PrepareRemote(u32 id)
{
    // Each kind of remote needs the controller to run a matching program. Its mode from
    // ParseIdentify tells whether that program is there already: 3 for transmitters, 2 for
    // receivers.
    const char* personality = nullptr;
    i32 keptMode = 0;
    if (IsTransmitter(id)) {
        personality = kPassThruTransmitterFile;
        keptMode = 3;
    } else if (IsReceiver(id)) {
        personality = kPassThruReceiverFile;
        keptMode = 2;
    } else {
        return kQvErrInvalidParameter;
    }
    IDENTIFY record;
    const QvResult identified = IdentifyDevice(&record, i32(kController), 0);
    // Programming is skipped when the controller already reports the wanted mode. A controller
    // that does not identify itself is programmed as well.
    if (QvFailed(identified) || record.mode != keptMode) {
        std::vector<u8> image;
        QvResult result = ReadBuiltIn(personality, image);
        if (QvSucceeded(result))
            result = ProgramMcu(kController, image);
        if (QvFailed(result))
            return result;
    }
    // Needed in both cases, since a controller in the right mode still has to connect to the
    // remote.
    return ReconnectReceiver();
}

QvResult QvHWUpdateEngineWLR63::RestoreReceiverMcu(RestoreCase restoreCase)
{
    // The remote is cut off first so that the controller can answer the identification below
    // itself.
    static_cast<void>(SeverRemote());
    IDENTIFY record;
    const bool answered = QvSucceeded(IdentifyDevice(&record, -1, 0));
    if (answered && record.deviceID == i32(kController) && record.mode == kModeNormal)
        return kQvOK;
    // The updated unit itself answers: no controller stands between it and
    // the pass-thru, so none needs restoring.
    if (restoreCase == RestoreCase::kAfterUnitUpdate && answered && record.deviceID != i32(kController))
        return kQvOK;
    // Read apart from the loaded file, which stays the one the caller chose.
    QvDocFlash restore(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    // Reached when the controller is in another mode, when nothing answered, or when the restore
    // was asked for and another unit answered.
    QvResult result = restore.Load(restorePath);
    if (QvFailed(result))
        return result;
    std::vector<u8> block;
    result = ReadDocumentBlock(restore, 0, kBlockTypeImage, block);
    if (QvFailed(result))
        return result;
    return ProgramMcu(kController, block);
}

QvResult QvHWUpdateEngineWLR63::UpdateAuxiliary(u32 id)
{
    IDENTIFY record;
    QvResult result = IdentifyDevice(&record, i32(id), 0);
    if (QvFailed(result))
        return result;
    const QvDocFlash* document = FlashDocument();
    u32 index = 0;
    // A file without an auxiliary block counts as up to date, so DoUpdate goes on to the main
    // image.
    if (document == nullptr || !FindLastBlock(*document, kBlockTypeAuxiliary, index))
        return kAuxiliaryUpToDate;
    std::vector<u8> image;
    QvDocFlash::DINF_CK block{};
    result = ReadDocumentBlock(*document, index, kBlockTypeAuxiliary, image, &block);
    if (QvFailed(result))
        return result;
    // Both sides are packed versions, so an equal or newer one on the unit leaves it alone.
    if (record.auxVersion >= block.value)
        return kAuxiliaryUpToDate;
    if (image.empty())
        return kQvHWErrCorruptFile;
    for (u32 pass = 0; pass < kMaxPasses; ++pass) {
        result = ProgramMcu(id, image);
        if (QvFailed(result))
            return result;
        if (id == kController) {
            // ProgramMcu has already rebooted the controller; this restarts it once more with 'C',
            // and the link must be reopened before the next command.
            result = link.Exchange(Command('C'), nullptr, true);
            if (QvFailed(result))
                return result;
            ReportProgress(kStageReboot, 0);
            link.Close();
            WaitWithProgress(kControllerRestartMs, kStageReboot);
            result = OpenPassThru(true);
            if (QvFailed(result))
                return result;
        }
        if (Contains(kAuxiliaryOnePass, id))
            return kQvOK;
        // Success needs exactly the version of the block. A unit that does not answer, or answers
        // with another version, costs a pass and is written again.
        if (QvSucceeded(IdentifyDevice(&record, i32(id), 0)) && record.auxVersion == block.value)
            return kQvOK;
    }
    return kAuxiliaryNotTaken;
}

QvResult QvHWUpdateEngineWLR63::UpdateFpgaStep(u32 id)
{
    // The caller must make sure that a file is loaded; DoUpdate checks this before the call.
    const QvDocFlash* document = FlashDocument();
    QvDocFlash::DINF_CK block{};
    if (QvFailed(document->GetDINF(&block, 1)) || block.type != kBlockTypeImage)
        return kQvHWErrCorruptFile;
    // Equal or newer logic is kept and the result is success, so DoUpdate carries on with the
    // remaining images.
    if (fpgaVersion >= block.value)
        return kQvOK;
    // The image is checked before anything is programmed.
    std::vector<u8> fpga;
    QvResult result = LoadFpgaImage(fpga);
    if (QvFailed(result))
        return result;
    // A loader takes the place of the unit's MCU program while the FPGA is written. The regular
    // program returns when DoUpdate writes block 0 at the end, so the order of these steps
    // matters.
    const char* loader = kLoaderReceiverFile;
    if (id == 0x190002)
        loader = kLoaderReceiver2File;
    else if (id == kController)
        loader = kLoaderControllerFile;
    std::vector<u8> image;
    result = ReadBuiltIn(loader, image);
    if (QvSucceeded(result))
        result = ProgramMcu(id, image);
    // The controller has to reconnect before the FPGA dialog; for other units ProgramMcu's reboot
    // is enough.
    if (QvSucceeded(result) && id == kController)
        result = ReconnectReceiver();
    if (QvFailed(result))
        return result;
    return ProgramFpga(id, fpga);
}

QvResult QvHWUpdateEngineWLR63::DoUpdate()
{
    // Both are results of the last run and are reset so that an early return does not leave old
    // values.
    auxiliaryOnly = false;
    restoreResult = kQvOK;
    const u32 options = GetOptions();
    // The three jobs below exclude each other: the first option found set wins, and none of them
    // needs the loaded file.
    if (options & WLR63_UPDATEOPTION_PREPARE_REMOTE)
        return PrepareRemote(engineID);
    if (options & WLR63_UPDATEOPTION_RESTORE_R63MCU)
        return RestoreReceiverMcu(RestoreCase::kAsked);
    if (options & WLR63_UPDATEOPTION_SEVER_REMOTE) {
        static_cast<void>(SeverRemote());
        return kQvOK;
    }
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvHWErrCorruptFile;
    QvResult result = kQvOK;
    if (Contains(kFpgaIds, engineID) && document->GetDINFArray().GetCount() > 1) {
        result = UpdateFpgaStep(engineID);
        if (QvFailed(result))
            return result;
    }
    if (Contains(kAuxiliaryIds, engineID)) {
        result = UpdateAuxiliary(engineID);
        if (QvFailed(result))
            return result;
        // kQvOK here means that an auxiliary image was written, and for these units the run ends
        // with it. kAuxiliaryUpToDate is no failure either, but lets the main image follow.
        if (result == kQvOK && Contains(kAuxiliaryOnePass, engineID)) {
            auxiliaryOnly = true;
            return kQvOK;
        }
    }
    std::vector<u8> block;
    result = ReadDocumentBlock(*document, 0, kBlockTypeImage, block);
    if (QvSucceeded(result))
        result = ProgramMcu(engineID, block);
    if (QvFailed(result))
        return result;
    // A remote was written through the controller, which may still run the program PrepareRemote
    // gave it. With the skip option it is just rebooted, and restoreResult stays kQvOK.
    if (IsReceiver(engineID) || IsTransmitter(engineID)) {
        if (options & WLR63_UPDATEOPTION_SKIP_AUTORESTORE_R63RX)
            static_cast<void>(RebootController());
        else
            restoreResult = RestoreReceiverMcu(RestoreCase::kAfterUnitUpdate);
        // The unit itself has been updated by now, so this failure has its own code; restoreResult
        // keeps the cause.
        if (QvFailed(restoreResult)) {
            _Trace("The wireless receiver's controller was not restored.\n", 1);
            return kQvHWErrControllerNotRestored;
        }
    }
    return kQvOK;
}

QvResult QvHWUpdateEngineWLR63::WaitForUnit(u32 deviceID, u32 ms, bool recover)
{
    // Clears a cancel request on every way out, so that it does not also end the next exchange.
    const QvScopeExit clear([this] { link.ClearCancel(); });
    if (IsReceiver(deviceID)) {
        // A receiver gets one exchange that may last the whole ms. The normal timeout is set again
        // right after it, before RebootController can send anything.
        link.SetTimeout(ms);
        Report answer;
        const QvResult result = link.Exchange(Command('X', {0x00}), &answer, false);
        link.SetTimeout(kReadWriteTimeoutMs);
        if (result == kQvErrCancelled)
            return result;
        if (QvFailed(result) || answer[0] != '2') {
            if (recover)
                static_cast<void>(RebootController());
            return kQvHWErrNotDetected;
        }
        return kQvOK;
    }
    if (IsTransmitter(deviceID)) {
        // Transmitters are asked repeatedly, with ms turned into retries: 5000 gives 5. Below 1000
        // it gives 0, which IdentifyDevice replaces with kTransmitterRetries.
        const QvResult result = IdentifyDevice(nullptr, i32(deviceID), ms / 1000);
        // A cancelled wait leaves the controller alone; other failures reboot it when recover is
        // set. The result of the wait is returned either way.
        if (QvFailed(result) && result != kQvErrCancelled && recover)
            static_cast<void>(RebootController());
        return result;
    }
    return kQvErrInvalidParameter;
}
