// Fakes for testing the protocol clients without sockets. QvFakeChild stands
// for the child a protocol client opens: it records every write as
// "<command>:<data>" (a peer name, command 1, as the name it points to) and
// raises events when the test asks. QvFakeChildNetwork is a network object
// whose chosen schemes open fake children; it keeps the URLs opened and each
// child's writes, in opening order, and its proxy password store is memory.
// One test thread: the events are raised on it.
#pragma once

#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QvFakeChild : public IQvNetClient {
public:
    explicit QvFakeChild(std::vector<std::string>* writes) : writes(writes) {}

    QvResult Init(QvNetwork&, QvNetClientCallback newCallback, void* newContext) override
    {
        callback = newCallback;
        context = newContext;
        return kQvOK;
    }
    QvResult BeginConnect(const QvStringEx&) override { return kQvOK; }
    QvResult Shutdown() override
    {
        ++shutdowns;
        return kQvOK;
    }
    QvResult Close(bool) override { return kQvOK; }
    QvResult Write(const u8* data, u32 length) override { return Write(kCmdData, data, length); }
    QvResult Write(CMD command, const u8* data, u32 length) override
    {
        std::string text;
        if (command == kCmdPeerName) {
            const QvStringEx* name = nullptr;
            EXPECT_EQ(length, sizeof name);
            std::memcpy(&name, data, sizeof name);
            text = static_cast<const char*>(*name);
        } else if (data != nullptr) {
            text.assign(reinterpret_cast<const char*>(data), length);
        }
        writes->push_back(std::to_string(command) + ":" + text);
        return kQvOK;
    }
    STATE GetState() override { return kStateConnected; }
    void SetState(STATE) override {}
    i32 ClientCallback(i32 event, u8* data, u32 length) override { return callback(event, this, context, data, length); }
    QvResult QueueDataForWrite(CMD, const u8*, u32) override { return kQvOK; }

    // Raises the event with a copy of data (none when empty); the owner's answer.
    i32 Raise(i32 event, std::string data = "")
    {
        return ClientCallback(event, data.empty() ? nullptr : reinterpret_cast<u8*>(data.data()),
                              static_cast<u32>(data.size()));
    }

    int shutdowns = 0;

private:
    std::vector<std::string>* writes;
    QvNetClientCallback callback = nullptr;
    void* context = nullptr;
};

class QvFakeChildNetwork : public QvNetworkMac {
public:
    // URLs of these schemes (letter case ignored) open fake children; others
    // open the real clients.
    explicit QvFakeChildNetwork(std::vector<std::string> fakeSchemes)
        : QvNetworkMac(std::make_shared<qvsecrets::MemoryStore>()), fakeSchemes(std::move(fakeSchemes))
    {
    }

    IQvNetClient* OpenNetworkClient(const QvStringEx& url, QvNetClientCallback callback, void* context,
                                    bool connect) override
    {
        if (!IsFake(GetUrlField(url, kFieldScheme)))
            return QvNetworkMac::OpenNetworkClient(url, callback, context, connect);
        openedUrls.push_back(static_cast<const char*>(url));
        writes.emplace_back();
        lastChild = new QvFakeChild(&writes.back());
        static_cast<void>(lastChild->Init(*this, callback, context));
        return lastChild;
    }

    std::vector<std::string> openedUrls;
    std::deque<std::vector<std::string>> writes;  // per child, in opening order
    QvFakeChild* lastChild = nullptr;

private:
    bool IsFake(const QvStringEx& scheme) const
    {
        return std::any_of(fakeSchemes.begin(), fakeSchemes.end(),
                           [&](const std::string& fake) { return scheme.CompareNoCase(fake.c_str()) == 0; });
    }

    const std::vector<std::string> fakeSchemes;
};
