#include "QvHWUpdateEngineKEL.h"

#include "QvHWUpdateCodes.h"
#include "QvMIDIFlashProtocol.h"
#include "QvTrace.h"

namespace {

constexpr u32 kCodeBlock = 0;

bool HasCodeBlock(const QvDocFlash& document)
{
    const QvArray<QvDocFlash::DINF_CK>& records = document.GetDINFArray();
    for (u32 i = 0; i < records.GetCount(); ++i) {
        if (records.Get(i)->type == kCodeBlock)
            return true;
    }
    return false;
}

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
    // Without firmware to write the device would keep its old one.
    if (!HasCodeBlock(*document))
        return kQvHWErrCorruptFile;

    ReportProgress(QvHWUPDATESTAGE_WRITING, 0);
    result = QvWalkFlashBlock(image, [&](const QvFlashBlockMessage& message) {
        const QvResult sent = SendImageMessage(message.bytes);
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

QvResult QvHWUpdateEngineKEL::SendImageMessage(std::span<const u8> message)
{
    const u32 length = u32(message.size());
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

QvHWUpdateEngineMiniKEL::QvHWUpdateEngineMiniKEL(QvMIDIDeviceIO* link) : QvHWUpdateEngineKEL(link, kQvMiniKELTraits) {}
