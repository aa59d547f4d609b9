// Fakes for the account manager's suites: the session's two login calls,
// answered each on a thread of its own, a waiter that counts the slices and
// runs a test's action from one, and a secret store that says it lasts.
#pragma once

#include "QvSecretsMemory.h"
#include "QvTndrAcctMgr.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

using Request = QvTolvexSystem::TOLVEXREQUEST;

// The server user id a reply carries unless told otherwise; letters and
// digits only, so that no writer escapes it out of a search's sight.
inline constexpr const char* kQvFakeServerUserId = "SID5f3a9c";

// What the fake server answers to one login.
struct Reply {
    i32 result = 0;
    std::string serverUserId = kQvFakeServerUserId;
    std::string groups;  // the raw group buffer
    bool held = false;   // answered only when the test says so
};

// The session's login calls. Each answer comes on a new thread.
class FakeLoginSession : public IQvTndrLoginSession {
public:
    struct Call {
        std::string userName;  // empty for a login by id
        std::string password;
        std::string serverUserId;
    };

    ~FakeLoginSession() override
    {
        for (std::thread& thread : threads)
            thread.join();
    }

    QvResult LoginUser(const char* userName, const char* password, Callback callback, void* context) override
    {
        return Queue({userName, password, ""}, callback, context);
    }
    QvResult LoginUserId(const char* serverUserId, Callback callback, void* context) override
    {
        return Queue({"", "", serverUserId}, callback, context);
    }
    u32 GetTimeoutSeconds() const override { return timeoutSeconds; }

    // Answers the held login index now.
    void AnswerHeld(size_t index) { AnswerOnItsThread(*pending.at(index)); }

    u32 timeoutSeconds = 5;
    QvResult queueResult = kQvOK;
    std::vector<Reply> replies;  // one per login, in order; the last one repeats
    std::vector<Call> calls;

private:
    struct Pending {
        Request request;
        Callback callback;
        void* context;
        Reply reply;
    };

    QvResult Queue(Call call, Callback callback, void* context)
    {
        calls.push_back(std::move(call));
        if (queueResult < 0)
            return queueResult;
        auto entry = std::make_unique<Pending>();
        entry->request.type = QvTolvexSystem::kReqLogin;
        entry->callback = callback;
        entry->context = context;
        entry->reply = replies.empty() ? Reply{} : replies.at(std::min(pending.size(), replies.size() - 1));
        pending.push_back(std::move(entry));
        if (!pending.back()->reply.held)
            AnswerOnItsThread(*pending.back());
        return kQvOK;
    }

    void AnswerOnItsThread(Pending& entry)
    {
        threads.emplace_back([&entry] {
            if (entry.reply.result >= 0) {
                entry.request.string1 = entry.reply.serverUserId.c_str();
                static_cast<void>(entry.request.buffer1.AddData(entry.reply.groups.data(), entry.reply.groups.size()));
            }
            entry.callback(entry.reply.result, &entry.request, entry.context);
        });
    }

    std::vector<std::unique_ptr<Pending>> pending;
    std::vector<std::thread> threads;
};

// Counts the slices and runs what a test wants done from a pumped event.
class FakeWaiter : public IQvTolvexClientApp {
public:
    void TolvexWaiting() override
    {
        ++slices;
        if (onWaiting) {
            auto action = std::move(onWaiting);
            onWaiting = nullptr;
            action();
        }
    }
    void TolvexAuthenticationStarted() override {}
    void TolvexAuthenticationCompleted(QvResult, const char*) override {}
    void TolvexFirmwareAccessRequest(u32, const char*) override {}
    void TolvexFirmwareAccessDone(QvResult) override {}
    void TolvexMessageBox(const char*) override {}
    void TolvexCommandRequest(u32, u32, const char*, const char*, const char*) override {}
    void TolvexSetPingWait(u32) override {}

    int slices = 0;
    std::function<void()> onWaiting;
};

// A store that says it keeps across runs, with memory inside.
class LastingStore : public qvsecrets::SecretStore {
public:
    bool KeepsAcrossRuns() const override { return true; }
    qvsecrets::Answer Lookup(const std::string& user, std::string& secret) override
    {
        return memory.Lookup(user, secret);
    }
    qvsecrets::Answer Save(const std::string& user, const std::string& secret) override
    {
        return failSaves ? qvsecrets::Answer::kFailed : memory.Save(user, secret);
    }
    qvsecrets::Answer Remove(const std::string& user) override { return memory.Remove(user); }

    bool failSaves = false;  // a keyring that refuses every save

private:
    qvsecrets::MemoryStore memory;
};

std::string GroupBuffer(std::initializer_list<const char*> names)
{
    std::string buffer;
    for (const char* name : names)
        buffer.append(name).push_back('\0');
    buffer.push_back('\0');
    return buffer;
}

}  // namespace qvtest
