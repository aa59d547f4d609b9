// Test fakes for the device object's hardware: a USB device object with a
// chosen product id, connection and interfaces, a driver-message interface
// that answers the DSP version with a chosen number of bytes, and a hardware
// factory whose secure element, USB-interface hardware and wireless unit
// answer what the test sets and count their opens and closes. Test main
// thread only.
#pragma once

#include "IQvTndrHardwareFactory.h"
#include "QvDeviceCodes.h"
#include "QvUsbVendorId.h"
#include "itf/QvDriverMsgItf.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Lets device code run without hardware by answering from plain public fields that a test sets.
// The USB device hands out its driver-message fake by reference count, while the factory registers
// itself on construction and makes hardware objects that each hold a reference to one of its four
// scripts. Those objects read their script when they are called, so an answer can be changed after
// the object was made, and the counts outlast the object. The factory must therefore outlive
// whatever it has made.
class QvFakeDriverMsgItf : public QvDriverMsgItf {
public:
    u32 AddRef() override { return ++refs; }
    u32 Release() override
    {
        // Kept in a local because refs is gone once the object has deleted itself.
        const u32 left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    u32 GetRefCount() override { return refs; }
    QvResult Open() override { return openResult; }
    QvResult Close() override { return kQvOK; }
    QvResult SendMsg(u32, u32, const void* const*, const u32*) override { return kQvOK; }
    QvResult SendGetMsg(u32 id, u32, const void* const*, const u32*, void* reply, u32 replySize) override
    {
        lastId = id;
        // The smaller size wins, so a short reply buffer cuts the answer too. With answerBytes 2
        // and a 4-byte buffer, two bytes are copied and the result is 2.
        const u32 bytes = std::min(answerBytes, replySize);
        std::memcpy(reply, &answer, bytes);
        // A short answer returns its byte count as the result. A full one returns sendResult, and
        // the reply is already filled even when that is a failure.
        return bytes < 4 ? QvResult(bytes) : sendResult;
    }
    u32 RegisterCallback(Callback, void*) override { return 1; }
    void UnregisterCallback(u32) override {}

    QvResult openResult = kQvOK;
    QvResult sendResult = kQvOK;
    u32 answer = 0;
    // Must not exceed 4, the size of answer, which is the source of the copy.
    u32 answerBytes = 4;
    u32 lastId = 0;

private:
    // Private, so the object can only live on the heap and go away through Release.
    ~QvFakeDriverMsgItf() override = default;
    u32 refs = 1;
};

inline QvUSBINFO QvFakeUSBInfo(u16 productId, u32 driverVersion = 0x04020100)
{
    QvUSBINFO info;
    info.vendorId = QvUSB_VENDOR_ID;
    info.productId = productId;
    std::strcpy(info.name, "Quorvel Test Unit");
    info.driverVersion = QvVersion(driverVersion);
    info.locationId = 0x14100000;
    return info;
}

class QvFakeUSBDevice : public QvUSBDevice {
public:
    explicit QvFakeUSBDevice(u16 productId, bool secureElement = false)
        : QvUSBDevice(QvFakeUSBInfo(productId)), secureElement(secureElement)
    {
    }
    QvFakeUSBDevice(const QvUSBINFO& info, bool secureElement) : QvUSBDevice(info), secureElement(secureElement) {}
    ~QvFakeUSBDevice() override
    {
        // Gives up the device's own reference only; a caller that still holds one keeps the
        // interface alive past the device.
        if (driverMsg != nullptr)
            driverMsg->Release();
    }

    bool IsConnected() override { return connected; }
    // The driver-message interface is not reported here even when QueryInterface would hand it
    // out.
    bool IsInterfaceSupported(eQvItfType type) override { return type == kItfStelko && secureElement; }
    QvResult QueryInterface(eQvItfType type, QvDeviceItf** out) override
    {
        if (type != kItfDriverMsg || driverMsg == nullptr)
            return kQvDevErrUnavailable;
        // This reference belongs to the caller, who must release it. On the failure path above,
        // out is left untouched.
        driverMsg->AddRef();
        *out = driverMsg;
        return kQvOK;
    }

    // Gives the device a driver-message interface; the device keeps one reference.
    QvFakeDriverMsgItf& AddDriverMsg()
    {
        // The new object starts with one reference, which becomes the device's. A second call
        // returns the same object, so answers set earlier stay.
        if (driverMsg == nullptr)
            driverMsg = new QvFakeDriverMsgItf;
        return *driverMsg;
    }

    bool connected = true;
    bool secureElement;
    QvFakeDriverMsgItf* driverMsg = nullptr;
};

// What a fake hardware object answers, and what was done to it.
struct QvFakeHardwareScript {
    QvResult openResult = kQvOK;
    u32 esn = 0x00012345;
    u32 version = 0x01100000;
    u32 iopVersion = 0x00200000;
    QvResult identifyResult = kQvOK;
    // Counts attempts, so an open that fails by openResult is included.
    int opens = 0;
    int closes = 0;
    int made = 0;
};

class QvFakeHardwareFactory : public IQvTndrHardwareFactory {
public:
    QvFakeHardwareFactory() { QvTndrSetHardwareFactory(this); }
    // Clears the registration instead of restoring an earlier one, so two of these factories must
    // not overlap. A copy would clear it as well, hence the deleted copying.
    ~QvFakeHardwareFactory() override { QvTndrSetHardwareFactory(nullptr); }
    QvFakeHardwareFactory(const QvFakeHardwareFactory&) = delete;
    QvFakeHardwareFactory& operator=(const QvFakeHardwareFactory&) = delete;

    std::unique_ptr<IQvTndrSecureElement> MakeSecureElement(QvUSBDevice&) override
    {
        ++secure.made;
        return std::make_unique<SecureElement>(secure);
    }
    std::unique_ptr<IQvTndrInterfaceHardware> MakeInterfaceHardware(QvUSBDevice&) override
    {
        ++interface.made;
        return std::make_unique<InterfaceHardware>(interface);
    }
    std::unique_ptr<IQvTndrWirelessUnit> MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration generation, QvUSBDevice&,
                                                          u32) override
    {
        // Bound by reference so that the counts land in the factory's script and not in a copy.
        QvFakeHardwareScript& script =
            generation == IQvTndrWirelessUnit::eGeneration::kFirst ? firstWireless : secondWireless;
        ++script.made;
        return std::make_unique<WirelessUnit>(script);
    }

    QvFakeHardwareScript secure;
    QvFakeHardwareScript interface;
    QvFakeHardwareScript firstWireless{.version = 0x01050000};
    QvFakeHardwareScript secondWireless{.version = 0x02010000};

private:
    // Shared open and close handling for the three hardware classes, which inherit it privately
    // next to their public interface.
    class Session {
    public:
        explicit Session(QvFakeHardwareScript& script) : script(script) {}
        QvResult OpenSession()
        {
            ++script.opens;
            // A failed open leaves the session closed, so IsOpen agrees with the result returned.
            open = QvSucceeded(script.openResult);
            return script.openResult;
        }
        QvResult CloseSession()
        {
            ++script.closes;
            open = false;
            return kQvOK;
        }
        QvFakeHardwareScript& script;
        bool open = false;
    };

    class SecureElement : public IQvTndrSecureElement, Session {
    public:
        using Session::Session;
        QvResult Open() override { return OpenSession(); }
        QvResult Close() override { return CloseSession(); }
        bool IsOpen() override { return open; }
        u32 GetESN(bool) override { return script.esn; }
        u32 GetVersion(bool) override { return script.version; }
        u32 GetIOPVersion(bool) override { return script.iopVersion; }
    };

    class InterfaceHardware : public IQvTndrInterfaceHardware, Session {
    public:
        using Session::Session;
        QvResult Open() override { return OpenSession(); }
        QvResult Close() override { return CloseSession(); }
        bool IsOpen() override { return open; }
        u32 GetActiveVersion(bool) override { return script.version; }
    };

    class WirelessUnit : public IQvTndrWirelessUnit, Session {
    public:
        using Session::Session;
        QvResult Open(u32) override { return OpenSession(); }
        QvResult Close() override { return CloseSession(); }
        QvResult IdentifyDevice(u32, u32& version) override
        {
            // On failure version keeps the caller's value. No open session is needed to identify.
            if (QvSucceeded(script.identifyResult))
                version = script.version;
            return script.identifyResult;
        }
    };
};
