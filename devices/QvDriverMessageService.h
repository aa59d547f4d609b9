// The driver message service: numbered messages with byte-string parameters
// between the program and the maker's kernel driver about one device, and
// the wire format those messages travel in. This class is the abstract
// interface (each operation answers kQvErrNotImplemented here) and owns the
// static wire helpers, which any thread may call; QvDrvMsgServiceMac is the
// pipe that implements it over the kernel user client.
//
// Wire format, host byte order, no padding: u32 message id, u32 parameter
// count, then per parameter a u32 size and that many bytes.
#pragma once

#include "QvTypes.h"
#include "services/QvBaseService.h"

#include <memory>

// A driver message id. The named ones are those the system sends or reads;
// any other u32 may travel as well.
enum eQvDrvMsg : u32 {
    kQvDrvMsgRegister = 0,               // {callback, context, flag}: register a pair
    kQvDrvMsgMidiIn = 1,                 // from the driver: parameter 0 carries MIDI input
    kQvDrvMsgDevicePacket = 3,           // from the driver: parameter 0 carries a device packet
    kQvDrvMsgUnregister = 4,             // {callback, context, flag}: unregister a pair
    kQvDrvMsgDspVersion = 0x10007,       // no parameters; 4-byte answer
    kQvDrvMsgKernelMidiOut = 0x70002,    // MIDI bytes for the device
    kQvDrvMsgDevicePacketOut = 0x90000,  // a packet for the device (guitar MIDI among them)
    kQvDrvMsgUniqueId = 0xA0001,         // no parameters; 4-byte answer
    kQvDrvMsgAcknowledge = 0xA0003,      // the token of a handled notification
    kQvDrvMsgVersionCheck = 0xA0004,     // one u32, sent when the pipe opens
};

// Receives the driver's messages for a registered pair, on the pipe's I/O
// thread. The parameters are valid during the call only.
using QvDrvMsgCallback = void (*)(eQvDrvMsg id, void* context, u32 count, const void* const* params, const u32* sizes);

// One message read from a marshalled block: its parameters point into the
// block, which must outlive this record.
struct QvDrvMsgParts {
    eQvDrvMsg id = kQvDrvMsgRegister;
    u32 count = 0;
    std::unique_ptr<const void*[]> params;  // null when count is 0
    std::unique_ptr<u32[]> sizes;           // null when count is 0
};

class QvDriverMessageService : public QvBaseService {
public:
    // The largest marshalled message that SendMessage and SendGetMessage send.
    static constexpr u32 kMaxMessageLength = 0x20000;
    // The marshalled length of a message without parameters.
    static constexpr u32 kHeaderLength = 8;

    virtual bool PingDriver() { return false; }
    [[nodiscard]] virtual QvResult OpenPipe(QvDrvMsgCallback callback);
    [[nodiscard]] virtual QvResult ClosePipe();
    [[nodiscard]] virtual QvResult SendMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes);
    [[nodiscard]] virtual QvResult SendGetMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes,
                                                  void* reply, u32 replyLength);
    [[nodiscard]] virtual QvResult RegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag);
    [[nodiscard]] virtual QvResult UnRegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag);
    [[nodiscard]] virtual QvResult SendMessageMarshaled(const u8* data, u32 length);

    // 8 plus, per parameter, 4 and its size; summed in 64 bits and held at
    // UINT64_MAX rather than wrapping.
    [[nodiscard]] static u64 GetMarshalLength(u32 count, const u32* sizes);

    // Writes the message into out and answers the number of bytes written.
    // kQvErrInvalidParameter for a null out, a parameter without bytes but
    // with a size, a message longer than capacity, or one longer than
    // INT32_MAX; out is then untouched.
    [[nodiscard]] static QvResult Marshal(void* out, size_t capacity, eQvDrvMsg id, u32 count,
                                          const void* const* params, const u32* sizes);

    // Reads one message from the length bytes at data and answers the number
    // of bytes it took. kQvErrInvalidParameter, with nothing allocated and
    // parts untouched, for a null block, fewer than 8 bytes, a count above
    // (length - 8) / 4 or a parameter that runs past the end;
    // kQvErrOutOfMemory when the arrays cannot be had.
    [[nodiscard]] static QvResult UnMarshal(const void* data, size_t length, QvDrvMsgParts& parts);
};
