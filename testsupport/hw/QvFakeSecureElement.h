// A scripted secure element and the USB device that offers it, for the tests
// of the secure element's access object and of the Tolvex device proxy: 64
// KiB of memory, the status and version words, refusals and corrupted
// read-backs on demand, and a log of every memory call. The test owns both
// objects; the element is never deleted by its last Release. Any thread; one
// lock guards everything.
#pragma once

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "itf/QvStelkoItf.h"
#include "usb/QvUSBDevice.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

class QvFakeSecureElement : public QvStelkoItf {
public:
    struct Call {
        bool write;
        u32 address;
        u32 length;
    };
    // A date the element took at 0x80C6, with the clock time it came.
    struct Date {
        u32 seconds;
        u64 clockMs;
    };

    u32 AddRef() override { return ++references; }
    u32 Release() override { return --references; }
    u32 GetRefCount() override { return references.load(); }
    QvResult Open() override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        ++opens;
        return openResult;
    }
    QvResult Close() override { return kQvOK; }

    QvResult ReadEEProm(u32 address, u8* buffer, u32 length) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        calls.push_back({false, address, length});
        if (readRefusals > 0) {
            --readRefusals;
            return kQvDevErrReadRefused;
        }
        if (!InMemory(address, length))
            return kQvErrInvalidParameter;
        std::memcpy(buffer, memory.data() + address, length);
        if (corruptReadBacks > 0) {
            --corruptReadBacks;
            buffer[0] ^= 0x5A;
        }
        return kQvOK;
    }

    QvResult WriteEEProm(u32 address, const u8* data, u32 length) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        calls.push_back({true, address, length});
        if (writeRefusals > 0) {
            --writeRefusals;
            return kQvDevErrWriteRefused;
        }
        if (!InMemory(address, length))
            return kQvErrInvalidParameter;
        std::memcpy(memory.data() + address, data, length);
        if (address == kDate && length == 4) {
            dates.push_back({u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24,
                             QvClock::NowMs()});
            status &= u8(~kWantsDate);
        }
        return kQvOK;
    }

    QvResult GetStatus(u8& out) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        out = status;
        return kQvOK;
    }
    QvResult GetVersion(u16& out) override { return Word(versionResult, versionWord, out); }
    QvResult GetIOPVersion(u16& out) override { return Word(iopResult, iopWord, out); }
    QvResult GetIOPChecksum(u16& out) override { return Word(checksumResult, checksum, out); }

    // The memory calls so far, and forgets them.
    std::vector<Call> TakeCalls()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(calls, {});
    }
    std::vector<Date> Dates()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return dates;
    }
    // Sets the status bit that asks for the date.
    void AskForDate()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        status |= kWantsDate;
    }

    static constexpr u32 kDate = 0x80C6;
    static constexpr u8 kWantsDate = 0x04;

    // Set by the test before use, or while holding mutex.
    std::mutex mutex;
    std::vector<u8> memory = std::vector<u8>(0x10000);
    u8 status = 0;
    u16 versionWord = 0;
    u16 iopWord = 0;
    u16 checksum = 0;
    QvResult openResult = kQvOK;
    QvResult versionResult = kQvOK;
    QvResult iopResult = kQvOK;
    QvResult checksumResult = kQvOK;
    int readRefusals = 0;      // the next reads refused
    int writeRefusals = 0;     // the next writes refused
    int corruptReadBacks = 0;  // the next reads answer a changed first byte
    int opens = 0;

private:
    bool InMemory(u32 address, u32 length) const
    {
        return address <= memory.size() && length <= memory.size() - address;
    }
    QvResult Word(QvResult result, u16 word, u16& out)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (QvSucceeded(result))
            out = word;
        return result;
    }

    std::atomic<u32> references{0};
    std::vector<Call> calls;
    std::vector<Date> dates;
};

// The USB device of the element: connected or not, offering it or not.
class QvFakeSecureDevice : public QvUSBDevice {
public:
    QvFakeSecureDevice(QvFakeSecureElement& element, u16 productId) : QvUSBDevice(Info(productId)), element(element) {}

    bool IsConnected() override { return connected.load(); }
    bool IsInterfaceSupported(eQvItfType type) override { return type == kItfStelko && offers; }
    QvResult QueryInterface(eQvItfType type, QvDeviceItf** out) override
    {
        if (!IsInterfaceSupported(type))
            return kQvErrNotImplemented;
        element.AddRef();
        *out = &element;
        return kQvOK;
    }

    std::atomic<bool> connected{true};
    bool offers = true;

private:
    static QvUSBINFO Info(u16 productId)
    {
        QvUSBINFO info;
        info.vendorId = 0x0E41;
        info.productId = productId;
        return info;
    }

    QvFakeSecureElement& element;
};
