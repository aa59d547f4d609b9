/*
 * Writes a flash image to a KEL as one continuous run of messages instead of record by record.
 * DoUpdate reads the image, lets CheckRecords vet the record table, and only then walks the bytes,
 * passing each message to SendImageMessage. That one decides between a new detection, sending
 * nothing, and the base class's SendWithRetry. The two concrete engines share all this and differ
 * in their traits, and in the Vexkel one's choice of the id a file is checked against.
 */
#include "QvHWUpdateEngineKEL.h"

#include "QvHWUpdateCodes.h"
#include "QvMIDIFlashProtocol.h"
#include "QvTrace.h"

namespace {

constexpr u32 kCodeBlock = 0;
// Every KEL's boot code answers as the first KEL; the KEL 2.0 is the other
// device the engine updates.
constexpr u32 kKELBootId = 0x300;
constexpr u32 kKEL2Id = 0x500;

}  // namespace

QvHWUpdateEngineKEL::QvHWUpdateEngineKEL(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, traits)
{
}

QvResult QvHWUpdateEngineKEL::DoUpdate()
{
    const QvDocFlash* document = FlashDocument();
    if (document == nullptr)
        return kQvErrInvalidParameter;
    std::vector<u8> image;
    QvResult result = ReadFlashImage(image);
    if (QvFailed(result))
        return result;
    result = CheckRecords(*document);
    if (QvFailed(result))
        return result;

    ReportProgress(QvHWUPDATESTAGE_WRITING, 0);
    result = QvWalkFlashBlock(image, [&](const QvFlashBlockMessage& message) {
        const QvResult sent = SendImageMessage(message.bytes);
        // Progress moves only once a message is accepted; a failed result goes back to the walk.
        if (QvSucceeded(sent))
            ReportProgress(QvHWUPDATESTAGE_WRITING, QvFlashPercentDone(message.consumed, image.size()));
        return sent;
    });
    if (QvFailed(result)) {
        _Trace(Traits().dataFailedTrace, 2);
        return result;
    }
    ReportProgress(QvHWUPDATESTAGE_WRITING, 100);
    return kQvOK;
}

QvResult QvHWUpdateEngineKEL::CheckRecords(const QvDocFlash& document) const
{
    const QvArray<QvDocFlash::DINF_CK>& records = document.GetDINFArray();
    bool hasCode = false;
    for (u32 i = 0; i < records.GetCount(); ++i) {
        const QvDocFlash::DINF_CK& record = *records.Get(i);
        const QvResult result = CheckFlashBlock(record);
        if (QvFailed(result))
            return result;
        // The loop goes on after the first code block so that later records are checked too. An
        // empty table leaves this false and ends as a corrupt file.
        hasCode = hasCode || record.type == kCodeBlock;
    }
    // Without firmware to write the device would keep its old one.
    if (!hasCode)
        _Trace("Flash file has no code block\n", 2);
    return hasCode ? kQvOK : kQvHWErrCorruptFile;
}

QvResult QvHWUpdateEngineKEL::SendImageMessage(std::span<const u8> message)
{
    const u32 length = u32(message.size());
    // An inquiry inside the image is not passed on: the link asks the device itself, and that
    // result stands for the message.
    if (QvIsFlashIdentityInquiry(message.data(), length))
        return Redetect();
    // The device is in its update mode already; this would take it out.
    if (QvIsFlashKELModeMessage(message.data(), length))
        return kQvOK;
    return SendWithRetry(message);
}

QvHWUpdateEngineVexkelFlash::QvHWUpdateEngineVexkelFlash(QvMIDIDeviceIO* link)
    : QvHWUpdateEngineKEL(link, kQvVexkelFlashTraits)
{
}

u32 QvHWUpdateEngineVexkelFlash::FileCheckDeviceID() const
{
    const QvDocFlash* document = FlashDocument();
    const bool inBootCode = (deviceInfo.flags & kDeviceInBootCode) != 0;
    // In boot code, id 0x300 with a file for 0x500 gives 0x500; with a 0x300 file, or outside boot
    // code, the detected id stands.
    if (inBootCode && deviceInfo.deviceID == kKELBootId && document != nullptr && document->GetProductID() == kKEL2Id)
        return kKEL2Id;
    return deviceInfo.deviceID;
}

QvHWUpdateEngineMiniKEL::QvHWUpdateEngineMiniKEL(QvMIDIDeviceIO* link) : QvHWUpdateEngineKEL(link, kQvMiniKELTraits) {}
