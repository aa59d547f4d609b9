// QvUUE::UpdateSpsiDevice: the command set of one SI device node, one
// request/reply transaction per operation over the message layer. Fields go
// on the wire at the widths the node's query reply gave (id-like fields at
// idWidth, value-like fields at valueWidth, each aligned to its width);
// results and installed versions are always 4 bytes. A transport failure,
// a missing reply or a reply too short for its fields throws
// QvUUE::UpdateException; the node's own result comes back as a value. Made
// per node by the update run on its thread.
#pragma once

#include "Checksum.h"
#include "QvSIMsgLayer.h"

#include <map>

namespace QvUUE {

struct SIProperty {
    u32 type = 0;
    u32 value = 0;
    bool operator==(const SIProperty&) const = default;
};
using SIPropertyMap = std::map<u32, SIProperty>;
using SIByteMap = std::map<u32, u8>;

// The node's answer to Query: interface version and field widths.
struct SIQueryReply {
    u8 version = 1;
    u8 auxWidth = 1;
    u8 valueWidth = 4;
    u8 idWidth = 1;
};

struct DeviceImageInfo {
    u32 slotKind = 0;
    u32 installedVersion = 0;
    u32 slotClass = 0;
    u32 wordSize = 0;
    u8 spare = 0;  // carried, not looked at
    u8 guarded = 0;
    SIPropertyMap properties;
};

struct SITransferRequest {
    u32 imageId = 0;
    u32 flags = 0;
    u32 wordCount = 0;
    u32 deviceParam1 = 0;
    u32 deviceParam2 = 0;
};

// Command 12's answer.
struct SIChunkRecord {
    i32 deviceResult = 0;
    u32 index = 0;
    u32 sumA = 0;
    u32 sumB = 0;
};

// The elements of one chunk, host order.
struct SIChunk {
    u32 index = 0;
    SIChecksum sums;
    const void* elements = nullptr;
    u32 wordSize = 0;
    u32 count = 0;
};

class IDevUpdateInterface_Base {
public:
    virtual ~IDevUpdateInterface_Base() = default;
    // The text of a device result.
    virtual const char* ResultText(i32 deviceResult) const = 0;
};

class IDevUpdateInterface_V1 : public IDevUpdateInterface_Base {
public:
    [[nodiscard]] virtual UUEResult BeginSession(i32& deviceResult) = 0;
    [[nodiscard]] virtual UUEResult GetImageTable(u32& slotCount, SIByteMap& bytes, SIPropertyMap& properties) = 0;
    [[nodiscard]] virtual UUEResult GetImageInfo(u32 slot, DeviceImageInfo& info) = 0;
    // maxChunk and the property map come back; keys 1, 2 and 3 of type 1 set
    // the time-outs of commands 6, 7 and 9.
    [[nodiscard]] virtual UUEResult NegotiateTransfer(const SITransferRequest& request, u32& maxChunk,
                                                      SIPropertyMap& properties) = 0;
    [[nodiscard]] virtual UUEResult StartTransfer(i32& deviceResult) = 0;
    [[nodiscard]] virtual UUEResult SendChunk(const SIChunk& chunk, i32& deviceResult, u32& nextChunk) = 0;
    [[nodiscard]] virtual UUEResult Command8(i32& deviceResult) = 0;
    [[nodiscard]] virtual UUEResult FinishTransfer(i32& deviceResult) = 0;
    [[nodiscard]] virtual UUEResult EndSession(i32& deviceResult, u8& byteOut, u32& wordOut) = 0;
    [[nodiscard]] virtual UUEResult Command11(u32 word, i32& deviceResult) = 0;
    [[nodiscard]] virtual UUEResult Command12(u32 first, u32 second, SIChunkRecord& record) = 0;
};

class IDevQueryInterface {
public:
    virtual ~IDevQueryInterface() = default;
    // kUUEBadInterface for a width outside 1..4 (the widths then stay as they were).
    [[nodiscard]] virtual UUEResult Query(SIQueryReply& reply) = 0;
    // The command set of that interface version; null for an unknown one.
    virtual IDevUpdateInterface_V1* GetInterface(u32 version) = 0;
};

class UpdateSpsiDevice final : public IDevQueryInterface, public IDevUpdateInterface_V1 {
public:
    static constexpr u32 kDefaultTimeoutMs = 5000;

    UpdateSpsiDevice(IMsgLayer& layer, SISession* session) : layer(layer), session(session) {}

    [[nodiscard]] UUEResult Query(SIQueryReply& reply) override;
    IDevUpdateInterface_V1* GetInterface(u32 version) override;

    const char* ResultText(i32 deviceResult) const override;
    [[nodiscard]] UUEResult BeginSession(i32& deviceResult) override;
    [[nodiscard]] UUEResult GetImageTable(u32& slotCount, SIByteMap& bytes, SIPropertyMap& properties) override;
    [[nodiscard]] UUEResult GetImageInfo(u32 slot, DeviceImageInfo& info) override;
    [[nodiscard]] UUEResult NegotiateTransfer(const SITransferRequest& request, u32& maxChunk,
                                              SIPropertyMap& properties) override;
    [[nodiscard]] UUEResult StartTransfer(i32& deviceResult) override;
    [[nodiscard]] UUEResult SendChunk(const SIChunk& chunk, i32& deviceResult, u32& nextChunk) override;
    [[nodiscard]] UUEResult Command8(i32& deviceResult) override;
    [[nodiscard]] UUEResult FinishTransfer(i32& deviceResult) override;
    [[nodiscard]] UUEResult EndSession(i32& deviceResult, u8& byteOut, u32& wordOut) override;
    [[nodiscard]] UUEResult Command11(u32 word, i32& deviceResult) override;
    [[nodiscard]] UUEResult Command12(u32 first, u32 second, SIChunkRecord& record) override;

    const SIQueryReply& Widths() const { return widths; }
    // The reply time-out of a command.
    u32 TimeoutMs(u32 command) const;

private:
    class CommandTransaction;

    // A command whose reply is the device result alone.
    [[nodiscard]] UUEResult ResultCommand(u32 command, i32& deviceResult);

    IMsgLayer& layer;
    SISession* const session;
    SIQueryReply widths;
    std::map<u32, u32> timeouts;
};

}  // namespace QvUUE
