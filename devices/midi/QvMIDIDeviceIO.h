// QvMIDIDeviceIO: the MIDI link to one device over an out port and an in port.
// It reassembles incoming SysEx in its ring, hands the maker's messages to the
// callbacks registered for their key and id, collects identity replies, and
// finds the devices behind its ports by the MIDI Universal Device Inquiry
// (with the amplifier's guitar link and the probes through it).
//
// Owned by its creator (an update engine, the device check, the port scan).
// The owner's thread attaches, opens, sends, detects and waits; input, the
// SysEx, MIDI-event and reply callbacks run on the in port's MIDI thread.
// One lock guards the callback lists, the replies and the expected ids;
// callbacks run with no lock held, so they may register and unregister. An
// unregistration from another thread returns only when no removed callback
// is running any more; from inside a callback it returns at once.
#pragma once

#include "IQvMIDISys.h"
#include "QvArray.h"
#include "QvMIDIDeviceRecord.h"
#include "QvMIDIDispatches.h"
#include "QvMIDIPacketizer.h"
#include "QvMIDIRecognition.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The ring size every user passes.
inline constexpr u32 kQvMIDISysExRingSize = 0x20000;

class QvMIDIDeviceIO : public IQvMIDIInputCallback {
public:
    enum eAPPEVENT : u32 {
        eAppEvent_DetectionStarted = 0,
        eAppEvent_SysExOverflow = 1,
        eAppEvent_DeviceReply = 2,  // a1 kind, a2 device id, a3 version, flag true
    };

    // packet is a handle for SyxBuf_GetPacket, valid while the callback runs.
    using SysExCallback = bool (*)(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);
    using MIDIEventCallback = bool (*)(void* context, const _QvMIDIEvent& event);
    using AppEventCallback = bool (*)(void* context, eAPPEVENT event, i32 a1, i32 a2, i32 a3, float f1, float f2,
                                      float f3, void* p, QvStringEx* s1, QvStringEx* s2, QvStringEx* s3, bool flag);

    explicit QvMIDIDeviceIO(u32 syxRingSize);
    // Releases the ports (closing them) first.
    ~QvMIDIDeviceIO() override;
    QvMIDIDeviceIO(const QvMIDIDeviceIO&) = delete;
    QvMIDIDeviceIO& operator=(const QvMIDIDeviceIO&) = delete;

    // --- The receiver side, called by the in port on its MIDI thread ------
    // 0, or kQvMIDIErrSysExOverflow when the ring overflowed (then it is
    // emptied, nothing of this piece is dispatched, and application event 1
    // tells the owner).
    QvResult ProcSysexMessage(IQvMIDIInPort* port, const u8* bytes, u32 length) override;
    // Calls every MIDI-event callback; 0.
    QvResult ProcMIDIEvent(IQvMIDIInPort* port, const _QvMIDIEvent& event) override;

    // --- Ports ---------------------------------------------------------------
    // The caller's ports, which stay the caller's; two nulls detach.
    [[nodiscard]] QvResult AttachIOPorts(IQvMIDIOutPort* out, IQvMIDIInPort* in);
    // Ports of the platform MIDI system acquired by name (a null name or one
    // not found leaves that port null); the link releases them.
    QvResult AttachSysIOPorts(const QvStringEx* outName, const QvStringEx* inName);
    [[nodiscard]] QvResult ReleaseIOPorts();
    IQvMIDIInPort* GetInputPort() const { return input; }
    IQvMIDIOutPort* GetOutputPort() const { return output; }
    // Opens both ports and starts capture, then follows up the selected
    // device (the amplifier's guitar link). kQvMIDIErrPortNotFound for a
    // missing port; else the out port's failure or the in port's result.
    [[nodiscard]] QvResult OpenIOPorts();
    QvResult CloseIOPorts();

    // --- Detection -------------------------------------------------------------
    // Collects every identity reply within timeoutMs, then probes through an
    // amplifier for its guitar or through a guitar for its amplifier. The
    // other two arguments have no effect. kQvMIDIErrPortsUnavailable without
    // an open out port, kQvMIDIErrTimeout when no device answered.
    [[nodiscard]] QvResult DetectConnectedDevices(u32 timeoutMs, u32 unused = 0xFFFFFFFF, bool unusedFlag = false);
    // Pings the selected device again; kQvErrInvalidParameter without one.
    [[nodiscard]] QvResult ReDetectCurConnectedDevice(u32 timeoutMs);
    // The first reply, for the ids in list order, of a device in ids.
    // kQvErrInvalidParameter for an empty list, kQvMIDIErrTimeout when no
    // expected device answered, kQvMIDIErrPortNotFound when none matched.
    [[nodiscard]] QvResult PingForConnectedDevices(const QvArray<u32>& ids, _QvMIDI_DEVICE& found, u32 timeoutMs);
    u32 GetNumDetectedDevices() const { return detected.GetCount(); }
    // A copy of record n; the empty record (kind 0, no id) out of range.
    _QvMIDI_DEVICE GetNthDetectedDevice(u32 n) const;
    _QvMIDI_DEVICE GetCurDetectedDevice() const { return GetNthDetectedDevice(selected); }
    void SetCurSelectedDevice(u32 n) { selected = n; }
    void MIDIResetDetectedDevices();
    // The amplifier's guitar link on (0F then 10) or off (10 then 0F), 4 ms
    // apart; results are not checked.
    void SetOsmarLyrantMode(bool on);

    // --- Sending ---------------------------------------------------------------
    // Retries a busy port every 10 ms within timeoutMs (0: without limit; the
    // top bit set: 0x7FFFFFFF ms); kQvMIDIErrTimeout when the budget is spent,
    // kQvMIDIErrPortsUnavailable without an open out port.
    [[nodiscard]] QvResult SendSysexMessage(const u8* data, u32 length, u32 timeoutMs);
    [[nodiscard]] QvResult SendMIDIEvent(const _QvMIDIEvent& event);

    // --- Callbacks (any thread) ------------------------------------------------
    void RegisterSysExCallback(u32 key, u32 id, SysExCallback callback, void* context);
    // Every registration of callback, with this key and id unless key is
    // kQvMIDIAnyKey.
    void UnRegisterSysExCallback(SysExCallback callback, u32 key, u32 id);
    void RegisterMIDIEventCallback(MIDIEventCallback callback, void* context);
    void UnRegisterMIDIEventCallback(MIDIEventCallback callback);
    void RegisterAppEventCallback(AppEventCallback callback, void* context);
    void UnRegisterAppEventCallback(AppEventCallback callback);

    // The full length of the message at packet, its first size bytes copied
    // into buffer (may be null); 0 while the ports are closed.
    u32 SyxBuf_GetPacket(u32 packet, u8* buffer, u32 size) const;
    // Calls every application-event callback with these values; 0.
    QvResult FireAppEvent(eAPPEVENT event, i32 a1, i32 a2, i32 a3, float f1, float f2, float f3, void* p,
                          QvStringEx* s1, QvStringEx* s2, QvStringEx* s3, bool flag);

    // Recognises one completed message (the MIDI thread's); true when handled.
    bool CheckNextSysexPacket(u32 handle);
    // Calls every SysEx callback whose key and id match; true when any
    // answered true.
    bool HandleSysexPacket(u32 key, u32 id, u32 handle, u32 length);

private:
    struct _SyxExCB {
        u32 key;
        u32 id;
        SysExCallback callback;
        void* context;
        u64 serial;
    };
    struct _MIDIEventCB {
        MIDIEventCallback callback;
        void* context;
        u64 serial;
    };
    struct _AppEventCB {
        AppEventCallback callback;
        void* context;
        u64 serial;
    };

    // Walks a copy of the list's entries that filter takes, with no lock
    // held, skipping entries removed meanwhile; true when any call did.
    template <class Entry, class Filter, class Call>
    bool Dispatch(const std::vector<Entry>& list, Filter filter, Call call);
    template <class Entry, class Match>
    void Remove(std::vector<Entry>& list, Match match);

    bool RecordIdentityReply(const u8* leading, u32 length);
    // Sends the inquiry and waits for the reply event; replies and expected
    // ids set up by the caller.
    [[nodiscard]] QvResult SendInquiryAndWait(u32 timeoutMs, bool& answered);
    void SendGuitarLink(u8 command, u8 value);
    // The guitar behind a found amplifier, or the amplifier before a guitar.
    void ProbeThroughLink(bool amplifierFound);

    IQvMIDIOutPort* output = nullptr;
    IQvMIDIInPort* input = nullptr;
    bool outputOwned = false;
    bool inputOwned = false;
    u32 selected = 0;
    QvArray<_QvMIDI_DEVICE> detected{8, 8};
    const _QvMIDI_DEVICE emptyRecord{};
    QvArray<_QvMIDI_DEVICE> replies{8, 8};  // under lock
    QvArray<u32> expectedIds{8, 8};         // under lock
    QvSyncEvent replyEvent;
    u32 amplifierVersion = 0xFFFFFFFF;
    // Lives as long as the link: an in port that would not close may still
    // be delivering into it.
    QvMIDIPacketizer packetizer;
    std::atomic<bool> receiving{false};  // between OpenIOPorts and CloseIOPorts
    QvArray<u32> completed{8, 8};  // the MIDI thread's, reused for every piece
    // Whether the out port reaches a maker's USB device, taken when it opens.
    std::atomic<bool> outputReachesQvUSB{false};

    mutable std::mutex lock;
    QvMIDIDispatches dispatches;  // under lock
    std::vector<_SyxExCB> sysExCallbacks;
    std::vector<_MIDIEventCB> eventCallbacks;
    std::vector<_AppEventCB> appEventCallbacks;
    u64 nextSerial = 1;            // under lock
    std::atomic<u64> removals{0};  // changed under lock
};
