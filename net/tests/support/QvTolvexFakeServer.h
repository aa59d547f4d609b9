// A fake server connection for the Tolvex session's tests: a network object
// whose "http" and "https" clients are fakes that record each POST body and
// raise what the test asks (answers, error statuses, drops) on the test's
// thread, which stands for the socket read thread. As a socket's Close
// waits for its read thread, closing a fake waits until the events of one
// answer are delivered. Bodies are recorded from whatever thread writes (the
// caller's or the session's message thread).
#pragma once

#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvTolvexCodes.h"
#include "QvTolvexPacket.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class QvTolvexFakeServer : public QvNetworkMac {
public:
    using Bytes = std::vector<u8>;
    static constexpr int kWaitMs = 20'000;

    QvTolvexFakeServer() : QvNetworkMac(std::make_shared<qvsecrets::MemoryStore>()) {}

    IQvNetClient* OpenNetworkClient(const QvStringEx& url, QvNetClientCallback callback, void* context,
                                    bool connect) override
    {
        const QvStringEx scheme = GetUrlField(url, kFieldScheme);
        if (scheme.CompareNoCase("http") != 0 && scheme.CompareNoCase("https") != 0)
            return QvNetworkMac::OpenNetworkClient(url, callback, context, connect);
        auto* child = new Child(*this);
        static_cast<void>(child->Init(*this, callback, context));
        std::lock_guard<std::mutex> lock(mutex);
        current = child;
        ++connections;
        return child;
    }

    // Bounded wait (real time) until count bodies were posted in all.
    bool WaitForPosts(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return posts.size() >= count; });
    }
    std::vector<Bytes> Posts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    }
    int Connections() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }

    // Raises on the current connection; false when there is none.
    bool Raise(i32 event, const std::string& data = "")
    {
        std::lock_guard<std::recursive_mutex> hold(delivery);
        Child* child;
        {
            std::lock_guard<std::mutex> lock(mutex);
            child = current;
        }
        if (child == nullptr)
            return false;
        std::string copy = data;
        static_cast<void>(child->ClientCallback(event, copy.empty() ? nullptr : reinterpret_cast<u8*>(copy.data()),
                                                static_cast<u32>(copy.size())));
        return true;
    }
    // An answer body followed by the end of the response.
    bool Answer(const Bytes& body)
    {
        std::lock_guard<std::recursive_mutex> hold(delivery);
        return Raise(kQvNetEvtData, std::string(body.begin(), body.end())) && Raise(kQvNetEvtHttpComplete);
    }
    // An HTTP error status with its body, as the HTTP client reports it.
    bool Status(i32 event)
    {
        std::lock_guard<std::recursive_mutex> hold(delivery);
        return Raise(event, "HTTP/1.1 error") && Raise(kQvNetEvtData, "status") && Raise(kQvNetEvtHttpComplete);
    }

    // An answer packet (version 4: header, not scrambled) of humps with
    // their tags and result bytes, ending with packetResult.
    struct Hump {
        const char* system;
        const char* command;
        u8 result;
    };
    static Bytes AnswerPacket(const std::vector<Hump>& humps, u8 packetResult)
    {
        std::vector<std::unique_ptr<QvTolvexHump>> chain;
        for (const Hump& hump : humps) {
            chain.push_back(std::make_unique<QvTolvexHump>(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG(hump.system),
                                                           QvTOLVEXTAG(hump.command), 4));
            chain.back()->SetResultCode(hump.result);
            if (chain.size() > 1)
                chain[chain.size() - 2]->SetNext(chain.back().get());
        }
        return AnswerPacket(chain.empty() ? nullptr : chain.front().get(), packetResult);
    }
    // An answer packet of a built chain (null: no hump).
    static Bytes AnswerPacket(const QvTolvexHump* first, u8 packetResult)
    {
        QvTolvexHump header(QvTOLVEXTAG("TNDR"), 1, QvTOLVEXTAG(""), QvTOLVEXTAG(""), 4);
        QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
        Bytes bytes;
        if (first == nullptr) {
            // The writer needs a hump for the header: write one and cut it out.
            static_cast<void>(QvTolvexPacket::Write(&header, packet));
            bytes.assign(packet.GetBufferPtr(), packet.GetBufferPtr() + 16);
            const u8 end[4] = {'E', 'N', 'D', 0};
            bytes.insert(bytes.end(), end, end + 4);
        } else {
            static_cast<void>(QvTolvexPacket::Write(first, packet));
            bytes.assign(packet.GetBufferPtr(), packet.GetBufferPtr() + packet.GetDataSize());
        }
        bytes.back() = packetResult;
        return bytes;
    }

    // The humps of a posted body.
    static QvTolvexPacket::ReadResult Decode(Bytes body)
    {
        QvTolvexPacket::ReadResult read;
        static_cast<void>(QvTolvexPacket::Read(body.data(), static_cast<u32>(body.size()), read));
        return read;
    }

private:
    class Child : public IQvNetClient {
    public:
        explicit Child(QvTolvexFakeServer& server) : server(server) {}
        ~Child() override
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            if (server.current == this)
                server.current = nullptr;
        }
        QvResult Init(QvNetwork&, QvNetClientCallback newCallback, void* newContext) override
        {
            callback = newCallback;
            context = newContext;
            return kQvOK;
        }
        QvResult BeginConnect(const QvStringEx&) override { return kQvOK; }
        QvResult Shutdown() override { return kQvOK; }
        QvResult Close(bool deferThread) override
        {
            // On the delivering thread itself nothing is waited for.
            std::unique_lock<std::recursive_mutex> hold(server.delivery, std::defer_lock);
            if (!deferThread)
                hold.lock();
            std::lock_guard<std::mutex> lock(server.mutex);
            if (server.current == this)
                server.current = nullptr;
            return kQvOK;
        }
        QvResult Write(const u8* data, u32 length) override { return Write(kCmdData, data, length); }
        QvResult Write(CMD command, const u8* data, u32 length) override
        {
            if (command == kCmdHttpPost) {
                std::lock_guard<std::mutex> lock(server.mutex);
                server.posts.emplace_back(data, data + length);
                server.changed.notify_all();
            }
            return kQvOK;
        }
        STATE GetState() override { return kStateConnected; }
        void SetState(STATE) override {}
        i32 ClientCallback(i32 event, u8* data, u32 length) override
        {
            return callback(event, this, context, data, length);
        }
        QvResult QueueDataForWrite(CMD, const u8*, u32) override { return kQvOK; }

    private:
        QvTolvexFakeServer& server;
        QvNetClientCallback callback = nullptr;
        void* context = nullptr;
    };

    std::recursive_mutex delivery;  // held while events reach the client
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Bytes> posts;
    Child* current = nullptr;
    int connections = 0;
};
