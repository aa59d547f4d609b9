/*
 * Ties an out port and an in port to the devices behind them: it sends with retries, detects
 * devices by inquiry and passes input to registered callbacks. Ports must be attached, then
 * opened, before use; attaching or releasing closes the old ports and forgets the detected
 * devices. For detection the owner's thread sends an inquiry and waits on replyEvent, while the in
 * port's thread reassembles SysEx, stores decoded replies under the lock and may fire that event.
 * Input and application events go through Dispatch, which calls a copied list unlocked, and Remove
 * waits for such walks to end.
 */
#include "QvMIDIDeviceIO.h"

#include "PzMIDI.h"
#include "QvClock.h"
#include "QvMIDICodes.h"
#include "QvMIDIRecognition.h"
#include "QvMidiManufacturerId.h"
#include "QvScopeExit.h"
#include "QvTrace.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

#if defined(QV_MIDI_TRACE)
// Tested with if constexpr outside templates, so the tracing code is still compiled and checked
// when it is switched off.
constexpr bool kTraceTraffic = true;
#else
constexpr bool kTraceTraffic = false;
#endif

[[maybe_unused]] void TraceEvent(const char* title, const _QvMIDIEvent& event)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: %02X %02X %02X\n", title, event.status, event.data1, event.data2);
    _Trace(text, 1);
}

constexpr u32 kInquirySendTimeoutMs = 5000;
constexpr u32 kProbeTimeoutMs = 1000;
constexpr u32 kBusyRetryMs = 10;
constexpr u32 kLinkGapMs = 4;
// Just under 25 days, and still positive as a signed 32-bit number.
constexpr u32 kLongestBudgetMs = 0x7FFFFFFF;

// The amplifier's guitar link messages: F0 M1 M2 M3 03 command value F7.
constexpr u8 kAmplifierFamily = 0x03;
constexpr u8 kLinkFirst = 0x0F;
constexpr u8 kLinkSecond = 0x10;

constexpr u32 kAmplifierIds[] = {0x30000, 0x30008, 0x30009};
// The order is a preference: PingForConnectedDevices takes the first id in this list that has a
// reply, not the first reply.
constexpr u32 kGuitarIds[] = {0x70000, 0x70004, 0x70001, 0x70005, 0x70002, 0x70006};
constexpr u32 kGuitarFamily = 7;
// Amplifiers up to this version have no guitar link.
constexpr u32 kLastVersionWithoutLink = 0x02030000;
// A reply of 0x30000 with version 0 stands for the device 0x30003.
constexpr u32 kAmplifierReportingZero = 0x30000;
constexpr u32 kItsRealId = 0x30003;

// A time-out with the top bit set was a negative number once: the longest wait.
u32 Bounded(u32 timeoutMs)
{
    // 0xFFFFFFFF becomes 0x7FFFFFFF, while 1000 and 0 pass unchanged; what 0 means is left to the
    // caller.
    return (timeoutMs & 0x80000000u) != 0 ? kLongestBudgetMs : timeoutMs;
}

bool IsAmplifier(u32 id)
{
    // Exact ids, not the family: 0x30003 is absent, so a record rewritten to that id does not
    // count as an amplifier here.
    return std::find(std::begin(kAmplifierIds), std::end(kAmplifierIds), id) != std::end(kAmplifierIds);
}

bool HasGuitarLink(u32 amplifierVersion)
{
    // 0xFFFFFFFF stands for "no amplifier seen" and would pass the comparison, so it is ruled out
    // first. 0x02030000 itself has no link, 0x02030001 has one.
    return amplifierVersion != 0xFFFFFFFF && amplifierVersion > kLastVersionWithoutLink;
}

template <size_t N>
QvArray<u32> IdList(const u32 (&ids)[N])
{
    QvArray<u32> list(8, 8);
    for (const u32 id : ids)
        list.Append(id);
    return list;
}

// A copy of a few callback entries without touching the heap; more spill
// into a vector.
template <class Entry, size_t N = 8>
class EntryCopy {
public:
    void Add(const Entry& entry)
    {
        // With N = 8, the tenth entry has index 9 and lands in more[1]; At uses the same split.
        if (count < N)
            inlineEntries[count] = entry;
        else
            more.push_back(entry);
        ++count;
    }
    size_t Size() const { return count; }
    const Entry& At(size_t i) const { return i < N ? inlineEntries[i] : more[i - N]; }

private:
    std::array<Entry, N> inlineEntries{};
    std::vector<Entry> more;
    size_t count = 0;
};

}  // namespace

QvMIDIDeviceIO::QvMIDIDeviceIO(u32 syxRingSize) : packetizer(syxRingSize)
{
    // Manual reset keeps the event set until SendInquiryAndWait clears it, so a reply that comes
    // before the wait begins is not lost.
    static_cast<void>(replyEvent.InitManualReset());
}

QvMIDIDeviceIO::~QvMIDIDeviceIO()
{
    static_cast<void>(ReleaseIOPorts());  // teardown: nobody is left to tell
}

// --- Ports ---------------------------------------------------------------------------

QvResult QvMIDIDeviceIO::AttachIOPorts(IQvMIDIOutPort* out, IQvMIDIInPort* in)
{
    // Must come before the new pointers are stored, since it nulls both pointers and clears the
    // ownership flags. It also closes the old ports, so even the same pair needs OpenIOPorts again
    // after attaching.
    static_cast<void>(ReleaseIOPorts());  // the old ports go either way
    output = out;
    input = in;
    outputOwned = false;
    inputOwned = false;
    MIDIResetDetectedDevices();
    return kQvOK;
}

QvResult QvMIDIDeviceIO::AttachSysIOPorts(const QvStringEx* outName, const QvStringEx* inName)
{
    // Taken before the old ports are released, so the system stays held while they go.
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    static_cast<void>(ReleaseIOPorts());  // the old ports go either way
    if (system != nullptr) {
        // Each port holds the system, so giving it back below leaves it alive.
        if (outName != nullptr) {
            output = system->AcquireMIDIOutPort(*outName);
            outputOwned = output != nullptr;
        }
        if (inName != nullptr) {
            input = system->AcquireMIDIInPort(*inName);
            inputOwned = input != nullptr;
        }
        PzMIDI::ReleaseMIDISystem(system);
    }
    MIDIResetDetectedDevices();
    // A port that was not found is no failure here; it shows up as kQvMIDIErrPortNotFound from
    // OpenIOPorts.
    return kQvOK;
}

QvResult QvMIDIDeviceIO::ReleaseIOPorts()
{
    static_cast<void>(CloseIOPorts());
    // Ports handed in through AttachIOPorts have no ownership flag: they are closed above and
    // forgotten below, but never given back to the system.
    if (outputOwned || inputOwned) {
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        if (system != nullptr) {
            if (outputOwned)
                system->ReleaseMIDIOutPort(output);
            if (inputOwned)
                system->ReleaseMIDIInPort(input);
            PzMIDI::ReleaseMIDISystem(system);
        }
    }
    output = nullptr;
    input = nullptr;
    outputOwned = false;
    inputOwned = false;
    MIDIResetDetectedDevices();
    return kQvOK;
}

QvResult QvMIDIDeviceIO::OpenIOPorts()
{
    static_cast<void>(CloseIOPorts());
    // The reset drops a half-received message of the last session. It and the flag come before the
    // in port opens, as input may arrive on the MIDI thread from then on and would be ignored
    // while receiving is false.
    packetizer.Reset();
    receiving = true;

    QvResult outResult = kQvMIDIErrPortNotFound;
    outputReachesQvUSB = output != nullptr && (output->GetDescriptorFlags() & kQvMIDIPortFlagQvUSB) != 0;
    if (output != nullptr)
        outResult = output->Open();
    // The in port is tried even when the out port failed; the out port's failure is then the one
    // returned.
    QvResult inResult = kQvMIDIErrPortNotFound;
    if (input != nullptr) {
        inResult = input->Open(this);
        if (QvSucceeded(inResult))
            inResult = input->BeginInputCapture();
    }
    if (QvFailed(outResult))
        return outResult;

    // Attaching clears the detected list, so this has an effect only when the ports are reopened
    // after a detection. With nothing detected the record is the empty one, and the explicit test
    // for kQvMIDINoDevice keeps it out of the guitar branch.
    const _QvMIDI_DEVICE current = GetCurDetectedDevice();
    if (IsAmplifier(current.deviceId))
        SendGuitarLink(kLinkFirst, 0x00);
    else if (QvMIDIFamily(current.deviceId) == kGuitarFamily && current.deviceId != kQvMIDINoDevice &&
             HasGuitarLink(amplifierVersion))
        SetOsmarLyrantMode(true);
    return inResult;
}

QvResult QvMIDIDeviceIO::CloseIOPorts()
{
    if (output != nullptr)
        static_cast<void>(output->Close());  // a port that will not close is dropped all the same
    if (input != nullptr) {
        static_cast<void>(input->StopInputCapture());
        static_cast<void>(input->Close());
    }
    // From here ProcSysexMessage drops what a port still delivers, without touching the
    // packetizer.
    receiving = false;
    return kQvOK;
}

// --- Sending -------------------------------------------------------------------------

QvResult QvMIDIDeviceIO::SendSysexMessage(const u8* data, u32 length, u32 timeoutMs)
{
    if (output == nullptr || !output->IsOpen())
        return kQvMIDIErrPortsUnavailable;
    if constexpr (kTraceTraffic)
        _TraceHexDump("MIDIDevIO Syx Tx:", data, length);
    i64 budget = Bounded(timeoutMs);
    for (;;) {
        const QvResult result = output->SendSysEx(data, length);
        // Success and real failures both end the loop; only the busy status is retried.
        if (result != kQvMIDIBusy)
            return result;
        if (timeoutMs != 0) {
            // The budget counts the pauses, not the time spent in SendSysEx. With 25 ms it goes
            // 15, 5, -5: three tries with two pauses between them. With 10 ms the first busy
            // answer is already the time-out.
            budget -= kBusyRetryMs;
            if (budget <= 0)
                return kQvMIDIErrTimeout;
        }
        QvClock::SleepMs(kBusyRetryMs);
    }
}

QvResult QvMIDIDeviceIO::SendMIDIEvent(const _QvMIDIEvent& event)
{
    if (output == nullptr || !output->IsOpen())
        return kQvMIDIErrPortsUnavailable;
    if constexpr (kTraceTraffic)
        TraceEvent("MIDIDevIO Event Tx", event);
    // One try, unlike SendSysexMessage: whatever the port answers goes back to the caller.
    return output->SendEvent(event);
}

void QvMIDIDeviceIO::SendGuitarLink(u8 command, u8 value)
{
    // Eight bytes; switching on, for example, sends F0, the three maker bytes, 03 0F 01 F7, then
    // the same with 10 in place of 0F.
    const u8 message[] = {0xF0,
                          QvMIDI_MANUFACTURER_ID[0],
                          QvMIDI_MANUFACTURER_ID[1],
                          QvMIDI_MANUFACTURER_ID[2],
                          kAmplifierFamily,
                          command,
                          value,
                          0xF7};
    static_cast<void>(SendSysexMessage(message, sizeof message, kInquirySendTimeoutMs));
}

void QvMIDIDeviceIO::SetOsmarLyrantMode(bool on)
{
    const u8 value = on ? 0x01 : 0x00;
    SendGuitarLink(on ? kLinkFirst : kLinkSecond, value);
    QvClock::SleepMs(kLinkGapMs);
    SendGuitarLink(on ? kLinkSecond : kLinkFirst, value);
    // The closing pause also parts the switch from whatever the caller sends next, such as the
    // inquiry in ProbeThroughLink.
    QvClock::SleepMs(kLinkGapMs);
}

// --- Detection -----------------------------------------------------------------------

_QvMIDI_DEVICE QvMIDIDeviceIO::GetNthDetectedDevice(u32 n) const
{
    return n < detected.GetCount() ? *detected.Get(n) : emptyRecord;
}

void QvMIDIDeviceIO::MIDIResetDetectedDevices()
{
    // Index 0 makes the first device of the next detection the current one.
    selected = 0;
    detected.Clear();
    amplifierVersion = 0xFFFFFFFF;
}

QvResult QvMIDIDeviceIO::SendInquiryAndWait(u32 timeoutMs, bool& answered)
{
    // Must precede the send: an event left set by an earlier reply would end the wait at once, and
    // a reset after the send could wipe out a quick answer.
    static_cast<void>(replyEvent.Reset());
    const QvResult sent = SendSysexMessage(kQvMIDIDeviceInquiry, sizeof kQvMIDIDeviceInquiry, kInquirySendTimeoutMs);
    // When the send fails, answered keeps the caller's value, so callers start it as false.
    if (QvSucceeded(sent))
        answered = replyEvent.Wait(Bounded(timeoutMs));
    return sent;
}

QvResult QvMIDIDeviceIO::DetectConnectedDevices(u32 timeoutMs, u32, bool)
{
    amplifierVersion = 0xFFFFFFFF;
    if (output == nullptr || !output->IsOpen())
        return kQvMIDIErrPortsUnavailable;
    MIDIResetDetectedDevices();
    {
        // With no expected ids, CheckNextSysexPacket fires the event only for a maker's USB port.
        // There the first reply ends the wait; on other ports the wait runs its full time, which
        // is what lets several devices answer.
        std::lock_guard<std::mutex> hold(lock);
        replies.Clear();
        expectedIds.Clear();
    }
    static_cast<void>(FireAppEvent(eAppEvent_DetectionStarted, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                   false));
    bool answered = false;
    const QvResult sent = SendInquiryAndWait(timeoutMs, answered);
    if (QvFailed(sent))
        return sent;
    const bool qvUSB = outputReachesQvUSB;
    {
        std::unique_lock<std::mutex> hold(lock);
        if (replies.GetCount() == 0 && qvUSB) {
            // The maker's USB devices may miss the first inquiry after opening.
            hold.unlock();
            // Sent with the lock released, because the MIDI thread needs it to store the reply;
            // holding it through the wait would keep the answer out of replies.
            const QvResult resent = SendInquiryAndWait(timeoutMs, answered);
            if (QvFailed(resent))
                return resent;
            hold.lock();
        }
        // A snapshot: replies that come later do not change it. Duplicates stay, so a device that
        // answered twice is listed twice.
        detected = replies;
    }

    if (!qvUSB) {
        bool amplifierFound = false;
        bool guitarFound = false;
        for (u32 i = 0; i < detected.GetCount(); ++i) {
            _QvMIDI_DEVICE& record = *detected.Get(i);
            // Tested before IsAmplifier, which would also accept 0x30000. The rewritten record
            // sets neither flag nor version, so on its own it leads to no probe.
            if (record.deviceId == kAmplifierReportingZero && record.version == 0) {
                record.deviceId = kItsRealId;
            } else if (IsAmplifier(record.deviceId)) {
                amplifierVersion = record.version;
                amplifierFound = true;
            } else if (QvMIDIFamily(record.deviceId) == kGuitarFamily) {
                guitarFound = true;
            }
        }
        // Probes only when exactly one of the two kinds answered; with both there is nothing left
        // to find, with neither there is nothing to go through.
        if (amplifierFound != guitarFound)
            ProbeThroughLink(amplifierFound);
    }
    return detected.GetCount() == 0 ? kQvMIDIErrTimeout : sent;
}

void QvMIDIDeviceIO::ProbeThroughLink(bool amplifierFound)
{
    _QvMIDI_DEVICE found;
    if (amplifierFound) {
        if (!HasGuitarLink(amplifierVersion))
            return;
        SetOsmarLyrantMode(true);
        // The guitar goes to the end of the list, so the selected index 0 still means a device
        // that answered directly. The link is switched off again whether or not a guitar answered.
        if (PingForConnectedDevices(IdList(kGuitarIds), found, kProbeTimeoutMs) == kQvOK)
            detected.Append(found);
        SetOsmarLyrantMode(false);
        return;
    }
    // The other way round: the link goes off before the amplifier is asked, and on again only if
    // one answered.
    SetOsmarLyrantMode(false);
    if (PingForConnectedDevices(IdList(kAmplifierIds), found, kProbeTimeoutMs) != kQvOK)
        return;
    detected.Append(found);
    SetOsmarLyrantMode(true);
}

QvResult QvMIDIDeviceIO::PingForConnectedDevices(const QvArray<u32>& ids, _QvMIDI_DEVICE& found, u32 timeoutMs)
{
    if (ids.GetCount() == 0)
        return kQvErrInvalidParameter;
    {
        std::lock_guard<std::mutex> hold(lock);
        replies.Clear();
        // Lets the first reply with one of these ids end the wait early; other replies are stored
        // but do not wake the owner, except on a maker's USB port.
        expectedIds = ids;
    }
    bool answered = false;
    const QvResult sent = SendInquiryAndWait(timeoutMs, answered);
    if (QvFailed(sent))
        return sent;
    if (!answered)
        return kQvMIDIErrTimeout;
    std::lock_guard<std::mutex> hold(lock);
    // Ids outside, replies inside: if 0x70004 answered before 0x70000 and both are stored, a list
    // that starts with 0x70000 yields 0x70000.
    for (u32 i = 0; i < ids.GetCount(); ++i) {
        for (u32 r = 0; r < replies.GetCount(); ++r) {
            if (replies.Get(r)->deviceId == *ids.Get(i)) {
                found = *replies.Get(r);
                return kQvOK;
            }
        }
    }
    // Reached when the event fired for an id not asked for, as any reply does on a maker's USB
    // port.
    return kQvMIDIErrPortNotFound;
}

QvResult QvMIDIDeviceIO::ReDetectCurConnectedDevice(u32 timeoutMs)
{
    const _QvMIDI_DEVICE current = GetCurDetectedDevice();
    if (current.kind != kQvMIDIRecordIdentityReply || current.deviceId == kQvMIDINoDevice)
        return kQvErrInvalidParameter;
    QvArray<u32> ids(8, 8);
    ids.Append(current.deviceId);
    _QvMIDI_DEVICE found;
    // Only the result counts: the fresh record is dropped and the detected list stays as it was.
    return PingForConnectedDevices(ids, found, timeoutMs);
}

// --- Input ---------------------------------------------------------------------------

QvResult QvMIDIDeviceIO::ProcSysexMessage(IQvMIDIInPort*, const u8* bytes, u32 length)
{
    if (!receiving)
        return kQvOK;
    if (!packetizer.FeedSysExBytes(bytes, length, completed)) {
        packetizer.Reset();
        static_cast<void>(FireAppEvent(eAppEvent_SysExOverflow, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                       false));
        return kQvMIDIErrSysExOverflow;
    }
    // One piece may complete no message, one or several. A message that nobody handles is not an
    // error, so the answers are dropped.
    for (u32 i = 0; i < completed.GetCount(); ++i)
        static_cast<void>(CheckNextSysexPacket(*completed.Get(i)));
    return kQvOK;
}

QvResult QvMIDIDeviceIO::ProcMIDIEvent(IQvMIDIInPort*, const _QvMIDIEvent& event)
{
    if constexpr (kTraceTraffic)
        TraceEvent("MIDIDevIO Event Rx", event);
    Dispatch(
        eventCallbacks, [](const _MIDIEventCB&) { return true; },
        [&](const _MIDIEventCB& entry) { return entry.callback(entry.context, event); });
    return kQvOK;
}

u32 QvMIDIDeviceIO::SyxBuf_GetPacket(u32 packet, u8* buffer, u32 size) const
{
    return packetizer.GetSysExPacket(packet, buffer, size);
}

bool QvMIDIDeviceIO::CheckNextSysexPacket(u32 handle)
{
    u8 m[kQvMIDIRecognitionBytes] = {};
    const u32 length = SyxBuf_GetPacket(handle, m, sizeof m);
    // Also covers the 0 that stands for no message. The length is that of the whole message and
    // may exceed the bytes copied into m.
    if (length <= 5)
        return false;
    QvMIDIMessageKey key;
    // The maker's own messages end here and are never tried as identity replies.
    if (QvMIDIMakerMessageKey(m, key))
        return HandleSysexPacket(key.key, key.id, handle, length);
    _QvMIDI_DEVICE record;
    if (!QvMIDIDecodeIdentityReply(m, length, input != nullptr ? input->GetName() : QvStringEx(), record))
        return false;
    bool fire = outputReachesQvUSB;
    {
        // The reply is stored before the event fires, so the woken owner finds it in the list.
        std::lock_guard<std::mutex> hold(lock);
        replies.Append(record);
        fire = fire || expectedIds.Find(record.deviceId) >= 0;
    }
    if (fire)
        static_cast<void>(replyEvent.Fire());
    // Sent after the wake-up and from a local record, so the owner may already be running on. Ids
    // and versions keep their bits but turn signed: 0xFFFFFFFF arrives as -1.
    static_cast<void>(FireAppEvent(eAppEvent_DeviceReply, i32(record.kind), i32(record.deviceId), i32(record.version),
                                   0, 0, 0, nullptr, nullptr, nullptr, nullptr, true));
    return true;
}

bool QvMIDIDeviceIO::HandleSysexPacket(u32 key, u32 id, u32 handle, u32 length)
{
    const QvMIDIMessageKey message{key, id};
    // Callbacks get the key and id of the message, not those they were registered with.
    return Dispatch(
        sysExCallbacks, [&](const _SyxExCB& entry) { return QvMIDIKeyMatches(entry.key, entry.id, message); },
        [&](const _SyxExCB& entry) { return entry.callback(this, entry.context, key, id, handle, length); });
}

QvResult QvMIDIDeviceIO::FireAppEvent(eAPPEVENT event, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3, void* p,
                                      QvStringEx* s1, QvStringEx* s2, QvStringEx* s3, bool flag)
{
    // Runs the callbacks on the calling thread: the owner's for the start of a detection, the MIDI
    // thread's for overflows and replies. The caller must not hold the lock, which Dispatch takes
    // itself.
    Dispatch(
        appEventCallbacks, [](const _AppEventCB&) { return true; },
        [&](const _AppEventCB& entry) {
            return entry.callback(entry.context, event, a1, a2, a3, f1, f2, f3, p, s1, s2, s3, flag);
        });
    return kQvOK;
}

// --- Callback lists ------------------------------------------------------------------

template <class Entry, class Filter, class Call>
bool QvMIDIDeviceIO::Dispatch(const std::vector<Entry>& list, Filter filter, Call call)
{
    EntryCopy<Entry> copy;
    u64 ticket = 0;
    u64 removalsSeen = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const Entry& entry : list)
            if (filter(entry))
                copy.Add(entry);
        if (copy.Size() == 0)
            return false;
        // Taken under the same lock as the copy, so a removal either comes first and is missing
        // from the copy, or finds this ticket and waits for it.
        ticket = dispatches.Begin();
        removalsSeen = removals;
    }
    // Ends the ticket on every way out, an exception from a callback included; a ticket left open
    // would block later removals.
    QvScopeExit ended([&] {
        std::lock_guard<std::mutex> hold(lock);
        dispatches.End(ticket);
    });
    bool handled = false;
    for (size_t i = 0; i < copy.Size(); ++i) {
        const Entry& entry = copy.At(i);
        // The counter is shared by the three lists and read without the lock, so the usual walk
        // takes no lock per entry. Once it has moved, each remaining entry is looked up by its
        // serial, which tells a removed entry from the same callback registered anew.
        if (removals != removalsSeen) {
            std::lock_guard<std::mutex> hold(lock);
            const bool stillThere =
                std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.serial == entry.serial; });
            if (!stillThere)
                continue;
        }
        // No early exit: a callback that answers true does not keep the message from the later
        // ones.
        if (call(entry))
            handled = true;
    }
    return handled;
}

template <class Entry, class Match>
void QvMIDIDeviceIO::Remove(std::vector<Entry>& list, Match match)
{
    std::unique_lock<std::mutex> hold(lock);
    if (std::erase_if(list, match) == 0)
        return;
    // Raised before the wait, so running walks check their remaining entries. The wait gets the
    // lock object because those walks need the lock to end their tickets. A caller must not hold
    // anything a running callback is waiting for, or neither gets on.
    ++removals;
    dispatches.WaitForOthers(hold);
}

void QvMIDIDeviceIO::RegisterSysExCallback(u32 key, u32 id, SysExCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(lock);
    // Duplicates are kept, and each registration is called. One made during a walk is first seen
    // by the next walk.
    sysExCallbacks.push_back({key, id, callback, context, nextSerial++});
}

void QvMIDIDeviceIO::UnRegisterSysExCallback(SysExCallback callback, u32 key, u32 id)
{
    Remove(sysExCallbacks, [&](const _SyxExCB& entry) {
        // The context plays no part: the same function registered for two objects loses both
        // entries if key and id agree.
        return entry.callback == callback && (key == kQvMIDIAnyKey || (entry.key == key && entry.id == id));
    });
}

void QvMIDIDeviceIO::RegisterMIDIEventCallback(MIDIEventCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(lock);
    eventCallbacks.push_back({callback, context, nextSerial++});
}

void QvMIDIDeviceIO::UnRegisterMIDIEventCallback(MIDIEventCallback callback)
{
    // Once this returns on a thread outside the callbacks, the contexts of the removed entries are
    // no longer in use by this link.
    Remove(eventCallbacks, [&](const _MIDIEventCB& entry) { return entry.callback == callback; });
}

void QvMIDIDeviceIO::RegisterAppEventCallback(AppEventCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(lock);
    appEventCallbacks.push_back({callback, context, nextSerial++});
}

void QvMIDIDeviceIO::UnRegisterAppEventCallback(AppEventCallback callback)
{
    Remove(appEventCallbacks, [&](const _AppEventCB& entry) { return entry.callback == callback; });
}
