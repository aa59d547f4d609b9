#include "QvMIDIFlashReplies.h"

#include "QvMIDIRecognition.h"

QvMIDIFlashReplies::QvMIDIFlashReplies(const QvFlashReplyFilter& replyFilter) : filter(replyFilter)
{
    // Initialising a fresh event fails only when the system refuses a
    // condition variable, which Linux never does for a process-private one.
    static_cast<void>(replied.InitManualReset());
}

QvMIDIFlashReplies::~QvMIDIFlashReplies()
{
    Unregister();
}

void QvMIDIFlashReplies::Register(QvMIDIDeviceIO& io)
{
    Unregister();
    link = &io;
    link->RegisterSysExCallback(filter.registrationKey, filter.command, &QvMIDIFlashReplies::OnSysEx, this);
}

void QvMIDIFlashReplies::Unregister()
{
    if (link == nullptr)
        return;
    link->UnRegisterSysExCallback(&QvMIDIFlashReplies::OnSysEx, filter.registrationKey, filter.command);
    link = nullptr;
}

void QvMIDIFlashReplies::Arm()
{
    std::lock_guard hold(lock);
    taken = false;
    static_cast<void>(replied.Reset());
}

bool QvMIDIFlashReplies::Wait(u32 ms, u8& status)
{
    if (!replied.Wait(ms))
        return false;
    std::lock_guard hold(lock);
    status = lastStatus;
    return true;
}

bool QvMIDIFlashReplies::Takes(u32 key, u32 command, u32 length) const
{
    if (command != filter.command || length != filter.length)
        return false;
    switch (filter.from) {
    case QvFlashReplyFrom::kDetectedDeviceOnly: return key == detectedDevice.load();
    case QvFlashReplyFrom::kListedIds: return filter.ids.Holds(key);
    case QvFlashReplyFrom::kRegistrationKey: break;
    }
    return QvMIDIKeyMatches(filter.registrationKey, filter.command, QvMIDIMessageKey{key, command});
}

bool QvMIDIFlashReplies::OnSysEx(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length)
{
    auto& self = *static_cast<QvMIDIFlashReplies*>(context);
    if (!self.Takes(key, id, length))
        return false;
    // The status is read from the copy, never from the link's ring.
    std::array<u8, kLongestReply> copy{};
    if (io->SyxBuf_GetPacket(packet, copy.data(), u32(copy.size())) != length)
        return false;
    std::lock_guard hold(self.lock);
    // The first reply after Arm answers the message; later ones find the
    // event fired and change nothing the update thread may be reading.
    if (!self.taken) {
        self.lastStatus = copy[self.filter.statusIndex];
        self.taken = true;
        static_cast<void>(self.replied.Fire());
    }
    return true;
}
