// Test support: a driver message interface that records every packet sent
// and answers each with the packets a responder makes, delivered to the
// registered callbacks before SendMsg returns; and a USB device that hands
// it out. Owned by the test; Release never deletes. One thread.
#pragma once

#include "QvRDCIProtocol.h"

#include "itf/QvDriverMsgItf.h"
#include "usb/QvUSBDevice.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

using QvPacket = std::vector<u8>;
using QvReplies = std::vector<QvPacket>;

// A reply packet: header word to, command word (command, from, sequence), payload words.
inline QvPacket QvRDCIReplyPacket(u8 to, u8 command, u8 from, u8 sequence, const std::vector<u32>& payload)
{
    QvPacket packet(8 + 4 * payload.size());
    QvRDCIPutWord(packet.data(), u32(to) << 24 | u32(kQvRDCIPort) << 16 | u32(payload.size() + 1));
    QvRDCIPutWord(packet.data() + 4, u32(command) << 24 | u32(from) << 8 | sequence);
    for (size_t i = 0; i < payload.size(); ++i)
        QvRDCIPutWord(packet.data() + 8 + 4 * i, payload[i]);
    return packet;
}

class QvFakeDriverMessages final : public QvDriverMsgItf {
public:
    using Responder = std::function<std::vector<QvPacket>(const QvPacket& request)>;

    u32 AddRef() override { return ++references; }
    u32 Release() override { return --references; }
    u32 GetRefCount() override { return references; }
    QvResult Open() override
    {
        ++opens;
        return openResult;
    }
    QvResult Close() override
    {
        ++closes;
        return kQvOK;
    }
    QvResult SendMsg(u32 id, u32 count, const void* const* params, const u32* sizes) override
    {
        if (id != 0x90000 || count != 1)
            return kQvErrInvalidParameter;
        const auto* bytes = static_cast<const u8*>(params[0]);
        sent.emplace_back(bytes, bytes + sizes[0]);
        if (responder) {
            for (const QvPacket& reply : responder(sent.back()))
                Deliver(reply);
        }
        return kQvOK;
    }
    QvResult SendGetMsg(u32 id, u32, const void* const*, const u32*, void* reply, u32 replySize) override
    {
        if (id != 0x10007 || replySize != 4)
            return kQvErrInvalidParameter;
        std::memcpy(reply, &dspVersion, 4);
        return kQvOK;
    }
    u32 RegisterCallback(Callback callback, void* context) override
    {
        callbacks[nextId] = {callback, context};
        return nextId++;
    }
    void UnregisterCallback(u32 id) override { callbacks.erase(id); }

    // A driver message 3 with the packet to every registered callback.
    void Deliver(const QvPacket& packet)
    {
        const void* params[] = {packet.data()};
        const u32 sizes[] = {u32(packet.size())};
        const auto now = callbacks;
        for (const auto& [id, registered] : now)
            registered.first(3, registered.second, 1, params, sizes);
    }

    Responder responder;
    std::vector<QvPacket> sent;
    std::map<u32, std::pair<Callback, void*>> callbacks;
    QvResult openResult = kQvOK;
    u32 dspVersion = 0;
    u32 references = 0;
    u32 opens = 0;
    u32 closes = 0;

private:
    u32 nextId = 1;
};

// A USB device whose driver message interface is the fake.
class QvFakeDriverDevice final : public QvUSBDevice {
public:
    explicit QvFakeDriverDevice(QvFakeDriverMessages& messagesIn) : QvUSBDevice(NoInfo()), messages(messagesIn) {}
    bool IsInterfaceSupported(eQvItfType type) override { return type == kItfDriverMsg; }
    QvResult QueryInterface(eQvItfType type, QvDeviceItf** out) override
    {
        if (type != kItfDriverMsg)
            return kQvErrInvalidParameter;
        messages.AddRef();
        *out = &messages;
        return kQvOK;
    }

private:
    static QvUSBINFO NoInfo()
    {
        QvUSBINFO info;
        return info;
    }

    QvFakeDriverMessages& messages;
};
