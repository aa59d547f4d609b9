// The device I/O the server drives (AUTH and FIRM READ, WRTE, WRTV, WAIT),
// on the socket read thread: addresses and lengths pass through to the bound
// device, which refuses what lies outside its store; reads are answered with
// AUTH RRSP humps sent back when the answer ends.
#include "QvClock.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Hump result of a read answer whose read was not made or failed.
constexpr u8 kReadNotMade = 251;
// The largest read made on the server's word (DESIGN: no allocation sized by a peer beyond this).
constexpr u32 kMaxReadBytes = 1u << 20;
// How often a server's WAIT looks whether the session is shutting down.
constexpr u32 kServerWaitSliceMs = 50;

const QvTolvexAttrib* Word(const QvTolvexHump& hump, const char* tag)
{
    const QvTolvexAttrib* attribute = hump.GetAttributeByName(QvTOLVEXTAG(tag));
    return attribute != nullptr && attribute->GetDataLength() == 4 ? attribute : nullptr;
}

QvStringEx FailureLine(const char* what, QvResult result)
{
    return QvStringEx(what).AppendHex(static_cast<u32>(result)) + "\n";
}

}  // namespace

QvTolvexHump* QvTolvexSystem::AppendReadResponse(const QvTolvexHump& received)
{
    const bool withDevice = deviceFlavour.load();
    auto* answer = new (std::nothrow)
        QvTolvexHump(withDevice ? QvTOLVEXTAG("CWTI") : appId, withDevice ? kDeviceAppVersion : appVersion,
                     QvTOLVEXTAG("AUTH"), QvTOLVEXTAG("RRSP"), received.GetTolvexVersion());
    if (answer == nullptr)
        return nullptr;
    // The tail is kept so that many reads in one answer append in constant time.
    if (answerChain == nullptr)
        answerChain = answer;
    else
        answerTail->SetNext(answer);
    answerTail = answer;
    return answer;
}

QvResult QvTolvexSystem::FirmReadFunc(const QvTolvexHump& hump)
{
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr) {
        firmwareAccessDeviceError = kQvTolvexErrDeviceRead;
        return kQvTolvexErrNoDevice;
    }
    QvTolvexHump* answer = AppendReadResponse(hump);
    if (answer == nullptr)
        return kQvErrOutOfMemory;
    answer->SetResultCode(kReadNotMade);
    const u32 serial = device->TolvexGetHWESN();
    if (serial == 0) {
        // Answered as a read not made: the server must not take it for one.
        _Trace("Error getting barcode.\n", 2);
        firmwareAccessDeviceError = kQvTolvexErrDeviceRead;
        return kQvTolvexErrDeviceRead;
    }
    if (!answer->AddAttribute(QvTOLVEXTAG("BARC"), serial))
        return kQvErrOutOfMemory;
    const QvTolvexAttrib* address = Word(hump, "ADDR");
    const QvTolvexAttrib* count = Word(hump, "DATA");
    if (address == nullptr || count == nullptr || count->GetDataUint32() > kMaxReadBytes) {
        firmwareAccessDeviceError = kQvTolvexErrDeviceRead;
        return MappedResult(hump);
    }
    const u32 length = count->GetDataUint32();
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[std::max(length, 1u)]);
    if (bytes == nullptr) {
        firmwareAccessDeviceError = kQvTolvexErrDeviceRead;
        return MappedResult(hump);
    }
    firmwareLog.WriteAccess(address->GetDataUint32(), length, false);
    u32 read = 0;
    const QvResult result = device->TolvexReadFirmware(address->GetDataUint32(), bytes.get(), length, read,
                                                       TolvexFirmwareRWCallback, Head());
    if (QvFailed(result)) {
        firmwareAccessDeviceError = kQvTolvexErrDeviceRead;
        static_cast<void>(firmwareLog.WriteMsg(FailureLine("Firmware read failed!\n", result)));
        return MappedResult(hump);
    }
    read = std::min(read, length);
    firmwareLog.WriteData(bytes.get(), read);
    if (!answer->AddAttribute(QvTOLVEXTAG("DATA"), bytes.get(), read))
        return kQvErrOutOfMemory;
    answer->SetResultCode(0);
    return MappedResult(hump);
}

QvResult QvTolvexSystem::FirmWriteFunc(const QvTolvexHump& hump)
{
    return WriteDevice(hump, false);
}

QvResult QvTolvexSystem::FirmWriteVFunc(const QvTolvexHump& hump)
{
    return WriteDevice(hump, true);
}

QvResult QvTolvexSystem::WriteDevice(const QvTolvexHump& hump, bool verify)
{
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr) {
        firmwareAccessDeviceError = kQvTolvexErrDeviceWrite;
        return kQvTolvexErrNoDevice;
    }
    const QvTolvexAttrib* address = Word(hump, "ADDR");
    const QvTolvexAttrib* data = hump.GetAttributeByName(QvTOLVEXTAG("DATA"));
    if (address == nullptr || data == nullptr)
        return hump.GetResultCode() == 0 ? kQvTolvexErrBadHump : MappedResult(hump);
    firmwareLog.WriteAccess(address->GetDataUint32(), data->GetDataLength(), true);
    firmwareLog.WriteData(data->GetData(), data->GetDataLength());
    if (firmwareLog.WritesDisabled())
        return MappedResult(hump);
    u32 written = 0;
    const QvResult result =
        verify ? device->TolvexWriteFirmwareAndVerify(address->GetDataUint32(), data->GetData(),
                                                      data->GetDataLength(), written, TolvexFirmwareRWCallback, Head())
               : device->TolvexWriteFirmware(address->GetDataUint32(), data->GetData(), data->GetDataLength(),
                                             written, TolvexFirmwareRWCallback, Head());
    if (QvSucceeded(result))
        return MappedResult(hump);
    firmwareAccessDeviceError = kQvTolvexErrDeviceWrite;
    static_cast<void>(firmwareLog.WriteMsg(
        FailureLine(verify ? "Firmware write with verify failed!\n" : "Firmware write failed!\n", result)));
    if (verify)
        device->TolvexCloseHW();
    return result;
}

QvResult QvTolvexSystem::WaitFunc(const QvTolvexHump& hump)
{
    // The server's word may ask for days: the wait ends once the session
    // shuts down, so UnInitialize never waits on it.
    if (const QvTolvexAttrib* duration = Word(hump, "DATA")) {
        const u64 end = QvClock::NowMs() + duration->GetDataUint32();
        for (u64 now = QvClock::NowMs(); now < end && !stopping; now = QvClock::NowMs())
            QvClock::SleepMs(static_cast<u32>(std::min<u64>(end - now, kServerWaitSliceMs)));
    }
    return MappedResult(hump);
}

void QvTolvexSystem::TolvexFirmwareRWCallback(u32 bytes, u32, u32, void* context)
{
    auto* request = static_cast<TOLVEXREQUEST*>(context);
    if (request == nullptr)
        return;
    request->bytesDone += bytes;
    if (request->callback != nullptr)
        request->callback(kProgress, request, request->context);
}
