#include "QvHWUpdateEngineKEL.h"

#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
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

QvHWUpdateEngineKEL::QvHWUpdateEngineKEL(QvMIDIDeviceIO* link, const QvMIDIFlashTraits& traits, u32 resends)
    : QvHWUpdateEngineMIDI(link, kUnknownDevice, traits), resendsAfterTimeout(resends)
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
    QvResult sent = SendWithRetry(message);
    for (u32 resends = resendsAfterTimeout; sent == kQvMIDIErrTimeout && resends > 0; --resends)
        sent = SendWithRetry(message);
    return sent;
}

QvHWUpdateEngineVexkelFlash::QvHWUpdateEngineVexkelFlash(QvMIDIDeviceIO* link)
    : QvHWUpdateEngineKEL(link, kQvVexkelFlashTraits, 0)
{
}

// A message the device never acknowledged would be missing from its flash:
// it goes out once more, and a second time-out in a row ends the update.
QvHWUpdateEngineMiniKEL::QvHWUpdateEngineMiniKEL(QvMIDIDeviceIO* link) : QvHWUpdateEngineKEL(link, kQvMiniKELTraits, 1)
{
}
