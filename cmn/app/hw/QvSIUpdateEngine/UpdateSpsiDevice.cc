/*
 * Turns each operation on an SI node into one request and one reply. A method builds a
 * CommandTransaction, which writes the command id first, then puts the arguments in wire order,
 * calls Exchange and takes the reply fields in the order they arrive. Two pieces of state connect
 * the commands: Query sets the field widths for later transactions, and NegotiateTransfer stores
 * reply time-outs that BeginSession clears. Query therefore belongs first. A returned kUUEOK says
 * that the exchange worked; the node's own verdict comes through deviceResult.
 */
#include "UpdateSpsiDevice.h"

#include "MsgTransaction.h"

namespace QvUUE {

namespace {

enum Command : u32 {
    kQuery = 1,
    kBeginSession = 2,
    kGetImageTable = 3,
    kGetImageInfo = 4,
    kNegotiateTransfer = 5,
    kStartTransfer = 6,
    kSendChunk = 7,
    kCommand8 = 8,
    kFinishTransfer = 9,
    kEndSession = 10,
    kCommand11 = 11,
    kCommand12 = 12,
};

// Property map keys that set a command's reply time-out, with their type.
constexpr u32 kTimeoutPropertyType = 1;
// Pairs of property key and command: key 2 with type 1 and value 8000 makes SendChunk wait up to
// 8000 ms.
constexpr std::pair<u32, u32> kTimeoutKeys[] = {{1, kStartTransfer}, {2, kSendChunk}, {3, kFinishTransfer}};

// Reading keeps at most this many property map entries.
constexpr u32 kMaxPropertyEntries = 0xFFFF;

}  // namespace

// One command: the request's fields written at the node's widths, the
// exchange, and the reply's fields read within the reply's length.
class UpdateSpsiDevice::CommandTransaction : public MsgTransaction {
public:
    // Widths and time-out are copied, so a transaction keeps those it began with. The first Query
    // thus goes out with the default one-byte command id.
    CommandTransaction(UpdateSpsiDevice& device, u32 command)
        : MsgTransaction(device.layer, device.session), widths(device.widths), timeoutMs(device.TimeoutMs(command))
    {
        PutId(command);
    }

    void PutId(u32 value) { Put(value, widths.idWidth); }
    void PutValue(u32 value) { Put(value, widths.valueWidth); }
    void Put(u32 value, u32 width) { static_cast<void>(WriteAs(&value, 4, width, 1)); }
    // The count goes out at valueWidth, but the elements keep their own wordSize.
    void PutElements(const void* elements, u32 wordSize, u32 count)
    {
        PutValue(count);
        static_cast<void>(Write(elements, wordSize, count));
    }
    void PutProperties(const SIPropertyMap& properties)
    {
        PutValue(u32(properties.size()));
        for (const auto& [key, property] : properties) {
            PutId(key);
            PutId(property.type);
            PutValue(property.value);
        }
    }

    void Exchange() { MsgTransaction::Exchange(timeoutMs); }

    u32 TakeId() { return Take(widths.idWidth); }
    u32 TakeValue() { return Take(widths.valueWidth); }
    // Four bytes whatever the widths are, so the sign survives: 0xFFFFFFFF becomes -1, which the
    // engine treats as a failure.
    i32 TakeResult() { return i32(Take(4)); }
    u32 Take(u32 width)
    {
        u32 value = 0;
        // Throwing here lets the command methods take field after field without checking each one.
        if (ReadAs(&value, 4, width, 1) != 1)
            throw UpdateException(kUUEFailure, "Reply too short");
        return value;
    }
    SIPropertyMap TakeProperties()
    {
        const u32 count = TakeValue();
        SIPropertyMap properties;
        // A count larger than the reply holds ends in Take's exception, and a repeated key keeps
        // its last entry.
        for (u32 i = 0; i < count && i < kMaxPropertyEntries; ++i) {
            const u32 key = TakeId();
            const u32 type = TakeId();
            properties[key] = {type, TakeValue()};
        }
        return properties;
    }
    SIByteMap TakeBytes()
    {
        const u32 count = TakeValue();
        SIByteMap bytes;
        for (u32 i = 0; i < count && i < kMaxPropertyEntries; ++i) {
            // The key is read in its own statement because an assignment evaluates its right side
            // first; bytes[TakeId()] = u8(TakeId()) would swap key and value.
            const u32 key = TakeId();
            bytes[key] = u8(TakeId());
        }
        return bytes;
    }

private:
    const SIQueryReply widths;
    const u32 timeoutMs;
};

UUEResult UpdateSpsiDevice::Query(SIQueryReply& reply)
{
    CommandTransaction command(*this, kQuery);
    command.Exchange();
    u8 fields[4];
    // Read as single bytes, since the widths are what this reply is about to tell.
    for (u8& field : fields)
        field = u8(command.Take(1));
    // Starts at 1 because field 0 is the version, which the caller judges. A bad width returns
    // before the stored widths change.
    for (int i = 1; i < 4; ++i) {
        if (fields[i] < 1 || fields[i] > 4)
            return {kUUEBadInterface, 0};
    }
    widths = {fields[0], fields[1], fields[2], fields[3]};
    reply = widths;
    return {kUUEOK, 0};
}

IDevUpdateInterface_V1* UpdateSpsiDevice::GetInterface(u32 version)
{
    // Versions 0 and 1 share this command set. The pointer is the object itself, so it lasts only
    // as long as the device.
    return version <= 1 ? this : nullptr;
}

const char* UpdateSpsiDevice::ResultText(i32) const
{
    return "unknown DeviceResult";
}

u32 UpdateSpsiDevice::TimeoutMs(u32 command) const
{
    const auto found = timeouts.find(command);
    return found != timeouts.end() ? found->second : kDefaultTimeoutMs;
}

UUEResult UpdateSpsiDevice::ResultCommand(u32 id, i32& deviceResult)
{
    CommandTransaction command(*this, id);
    command.Exchange();
    deviceResult = command.TakeResult();
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::BeginSession(i32& deviceResult)
{
    // Time-outs negotiated in an earlier session must not carry over; commands fall back to
    // kDefaultTimeoutMs until the next negotiation.
    timeouts.clear();
    return ResultCommand(kBeginSession, deviceResult);
}

UUEResult UpdateSpsiDevice::GetImageTable(u32& slotCount, SIByteMap& bytes, SIPropertyMap& properties)
{
    CommandTransaction command(*this, kGetImageTable);
    command.Exchange();
    // The outputs are assigned after the last field has been read, so a short reply throws and
    // leaves them as they were.
    const u32 count = command.TakeId();
    SIByteMap readBytes = command.TakeBytes();
    properties = command.TakeProperties();
    bytes = std::move(readBytes);
    slotCount = count;
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::GetImageInfo(u32 slot, DeviceImageInfo& info)
{
    CommandTransaction command(*this, kGetImageInfo);
    command.PutId(slot);
    command.Exchange();
    DeviceImageInfo read;
    read.slotKind = command.TakeId();
    read.installedVersion = command.Take(4);
    read.slotClass = command.TakeId();
    read.wordSize = command.TakeId();
    // Has to be taken although unused, or guarded would be read from the wrong position.
    read.spare = u8(command.TakeId());
    read.guarded = u8(command.TakeId());
    read.properties = command.TakeProperties();
    info = std::move(read);
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::NegotiateTransfer(const SITransferRequest& request, u32& maxChunk,
                                              SIPropertyMap& properties)
{
    CommandTransaction command(*this, kNegotiateTransfer);
    command.PutId(request.imageId);
    for (u32 value : {request.flags, request.wordCount, request.deviceParam1, request.deviceParam2})
        command.PutValue(value);
    command.PutElements(nullptr, 1, 0);
    command.PutProperties({});
    command.Exchange();
    const u32 chunk = command.TakeValue();
    SIPropertyMap read = command.TakeProperties();
    // A key that is absent or of another type leaves the command's time-out alone, so a value from
    // an earlier image of the session stays in force.
    for (const auto& [key, commandId] : kTimeoutKeys) {
        const auto found = read.find(key);
        if (found != read.end() && found->second.type == kTimeoutPropertyType)
            timeouts[commandId] = found->second.value;
    }
    maxChunk = chunk;
    properties = std::move(read);
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::StartTransfer(i32& deviceResult)
{
    return ResultCommand(kStartTransfer, deviceResult);
}

UUEResult UpdateSpsiDevice::SendChunk(const SIChunk& chunk, i32& deviceResult, u32& nextChunk)
{
    CommandTransaction command(*this, kSendChunk);
    command.PutValue(chunk.index);
    command.PutValue(chunk.sums.a);
    command.PutValue(chunk.sums.b);
    command.PutElements(chunk.elements, chunk.wordSize, chunk.count);
    command.Exchange();
    const i32 result = command.TakeResult();
    nextChunk = command.TakeValue();
    deviceResult = result;
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::Command8(i32& deviceResult)
{
    return ResultCommand(kCommand8, deviceResult);
}

UUEResult UpdateSpsiDevice::FinishTransfer(i32& deviceResult)
{
    return ResultCommand(kFinishTransfer, deviceResult);
}

UUEResult UpdateSpsiDevice::EndSession(i32& deviceResult, u8& byteOut, u32& wordOut)
{
    CommandTransaction command(*this, kEndSession);
    command.PutId(1);
    command.PutId(0);
    command.Exchange();
    // The locals hold the first fields until the last one is read, so a short reply changes none
    // of the three outputs.
    const i32 result = command.TakeResult();
    const u8 byte = u8(command.TakeId());
    wordOut = command.TakeId();
    byteOut = byte;
    deviceResult = result;
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::Command11(u32 word, i32& deviceResult)
{
    CommandTransaction command(*this, kCommand11);
    command.PutId(word);
    command.Exchange();
    deviceResult = command.TakeResult();
    return {kUUEOK, 0};
}

UUEResult UpdateSpsiDevice::Command12(u32 first, u32 second, SIChunkRecord& record)
{
    CommandTransaction command(*this, kCommand12);
    command.PutId(first);
    command.PutId(second);
    command.Exchange();
    // Filled locally, so record is replaced whole or, on a short reply, not at all.
    SIChunkRecord read;
    read.deviceResult = command.TakeResult();
    read.index = command.TakeValue();
    read.sumA = command.TakeValue();
    read.sumB = command.TakeValue();
    record = read;
    return {kUUEOK, 0};
}

}  // namespace QvUUE
