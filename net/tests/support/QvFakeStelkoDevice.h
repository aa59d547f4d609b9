// A fake secure-element device behind the Tolvex session's device interface:
// a store of bytes loaded from a store image file (read here, by its own
// reader), an ESN with its valid flag, a firmware version and a present flag.
// Its lock is the device lock of a secure element: the session, once holding
// it, may take it again, and each take needs its own release (the depth is
// counted, and a release of a free lock is remembered as unbalanced); while
// another program holds it (HoldElsewhere) a lock waits on the scaled clock
// and fails. Reads and writes need the lock
// and stay inside the store (else kRefused); switches make a read, write
// or verify touching an address fail with a chosen code. Progress is
// reported every 256 bytes. Every call is logged with its thread. Any thread.
#pragma once

#include "QvClock.h"
#include "QvTolvexSystem.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QvFakeStelkoDevice : public IQvTolvexClientStelkoHW {
public:
    static constexpr QvResult kRefused = QvFailureCode(0x80007301u);
    static constexpr u32 kProgressStep = 256;

    struct Call {
        std::string name;
        std::thread::id thread;
    };
    // A failure at an address: any read, write or verify whose range holds it.
    struct Fault {
        u32 address;
        QvResult code;
    };

    QvFakeStelkoDevice(u32 esn, const char* version, std::vector<u8> store) : esn(esn), store(std::move(store))
    {
        firmware.SetVersionNum(version);
    }

    // The image file's bytes as they stand; empty when it cannot be read.
    static std::vector<u8> ReadImage(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    void SetPresent(bool value) { With([&] { present = value; }); }
    void SetEsn(u32 value) { With([&] { esn = value; }); }
    void SetValidEsn(bool value) { With([&] { validEsn = value; }); }
    void SetVersion(QvVersion value) { With([&] { firmware = value; }); }
    void FailRead(std::optional<Fault> fault) { With([&] { readFault = fault; }); }
    void FailWrite(std::optional<Fault> fault) { With([&] { writeFault = fault; }); }
    void FailVerify(std::optional<Fault> fault) { With([&] { verifyFault = fault; }); }
    // Another program takes (true) or gives back (false) the device lock.
    void HoldElsewhere(bool held)
    {
        std::lock_guard<std::mutex> lock(mutex);
        heldElsewhere = held;
        released.notify_all();
    }

    std::vector<u8> Store() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return store;
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // The threads of every call of that name.
    std::vector<std::thread::id> ThreadsOf(const std::string& name) const
    {
        std::vector<std::thread::id> threads;
        for (const Call& call : Calls())
            if (call.name == name)
                threads.push_back(call.thread);
        return threads;
    }
    std::size_t CountOf(const std::string& name) const { return ThreadsOf(name).size(); }
    bool HeldBySession() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lockDepth > 0;
    }
    // Every take of the lock was released once, and nothing more.
    bool LockBalanced() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lockDepth == 0 && unbalancedUnlocks == 0;
    }
    bool Closed() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }

    void TolvexCloseHW() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Log("close");
        closed = true;
    }
    QvVersion TolvexGetHWVersion() override { return Logged("version", firmware); }
    u32 TolvexGetHWESN() override { return Logged("esn", esn); }
    bool TolvexHWHasValidESN() override { return Logged("valid esn", validEsn); }
    bool TolvexIsHWPresent() override { return Logged("present", present); }
    bool TolvexLockHW(u32 ms) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        Log("lock");
        if (!released.wait_until(lock, QvClock::After(ms), [&] { return !heldElsewhere; }))
            return false;
        ++lockDepth;
        return true;
    }
    void TolvexUnlockHW() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Log("unlock");
        if (lockDepth == 0)
            ++unbalancedUnlocks;
        else
            --lockDepth;
    }
    bool TolvexIsHWLocked() override { return Logged("locked?", lockDepth > 0); }

    QvResult TolvexWriteFirmware(u32 address, const u8* data, u32 length, u32& written, ProgressCallback progress,
                                 void* context) override
    {
        return Write("write", address, data, length, written, progress, context, writeFault);
    }
    QvResult TolvexWriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& written,
                                          ProgressCallback progress, void* context) override
    {
        return Write("write verify", address, data, length, written, progress, context, verifyFault);
    }
    QvResult TolvexReadFirmware(u32 address, u8* buffer, u32 length, u32& read, ProgressCallback progress,
                                void* context) override
    {
        read = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Log("read");
            if (const QvResult refused = Check(address, length, readFault); QvFailed(refused))
                return refused;
            std::copy_n(store.begin() + address, length, buffer);
        }
        Report(length, read, progress, context);
        return kQvOK;
    }

private:
    template <class F>
    void With(F change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
    }
    // A member's value, the call logged.
    template <class T>
    T Logged(const char* name, const T& member)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Log(name);
        return member;
    }
    // Under the mutex.
    void Log(const char* name) const { calls.push_back({name, std::this_thread::get_id()}); }
    QvResult Check(u32 address, u32 length, const std::optional<Fault>& fault) const
    {
        if (lockDepth == 0 || u64(address) + length > store.size())
            return kRefused;
        if (fault && fault->address >= address && u64(fault->address) < u64(address) + length)
            return fault->code;
        return kQvOK;
    }
    QvResult Write(const char* name, u32 address, const u8* data, u32 length, u32& written, ProgressCallback progress,
                   void* context, const std::optional<Fault>& fault)
    {
        written = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Log(name);
            if (const QvResult refused = Check(address, length, fault); QvFailed(refused))
                return refused;
            std::copy_n(data, length, store.begin() + address);
        }
        Report(length, written, progress, context);
        return kQvOK;
    }
    // Outside the mutex: the session's callback may call back in.
    static void Report(u32 length, u32& done, ProgressCallback progress, void* context)
    {
        while (done < length) {
            const u32 step = std::min(kProgressStep, length - done);
            done += step;
            if (progress != nullptr)
                progress(step, done, length, context);
        }
    }

    mutable std::mutex mutex;
    std::condition_variable released;
    mutable std::vector<Call> calls;
    u32 esn;
    QvVersion firmware;
    std::vector<u8> store;
    bool validEsn = true;
    bool present = true;
    u32 lockDepth = 0;
    u32 unbalancedUnlocks = 0;
    bool heldElsewhere = false;
    bool closed = false;
    std::optional<Fault> readFault, writeFault, verifyFault;
};
