#include "QvTndrHardware.h"

#include "QvSeaTandrelHW.h"
#include "QvStelkoHW.h"

namespace {

// A device object's secure element over its own access object.
class StelkoSecureElement final : public IQvTndrSecureElement {
public:
    explicit StelkoSecureElement(QvUSBDevice& device) : element(&device, kDeviceObjectArgument) {}

    QvResult Open() override { return element.Open(); }
    QvResult Close() override { return element.Close(); }
    bool IsOpen() override { return element.IsOpen(); }
    u32 GetESN(bool force) override { return element.GetESN(force); }
    u32 GetVersion(bool force) override { return element.GetVersion(force).GetVersion(); }
    u32 GetIOPVersion(bool force) override { return element.GetIOPVersion(force).GetVersion(); }

private:
    // What the device object passes; the access object keeps it unread.
    static constexpr u32 kDeviceObjectArgument = 10;
    QvStelkoHW element;
};

// The USB-interface unit's hardware over its own access object.
class SeaTandrelInterfaceHardware final : public IQvTndrInterfaceHardware {
public:
    explicit SeaTandrelInterfaceHardware(QvUSBDevice& device) : hardware(&device) {}

    QvResult Open() override { return hardware.Open(); }
    QvResult Close() override { return hardware.Close(); }
    bool IsOpen() override { return hardware.IsOpen(); }
    u32 GetActiveVersion(bool force) override
    {
        return hardware.GetVersion(QvSeaTandrelHW::kActiveFirmware, force).GetVersion();
    }

private:
    QvSeaTandrelHW hardware;
};

}  // namespace

std::unique_ptr<IQvTndrSecureElement> QvTndrHardwareFactory::MakeSecureElement(QvUSBDevice& device)
{
    return std::make_unique<StelkoSecureElement>(device);
}

std::unique_ptr<IQvTndrInterfaceHardware> QvTndrHardwareFactory::MakeInterfaceHardware(QvUSBDevice& device)
{
    return std::make_unique<SeaTandrelInterfaceHardware>(device);
}

std::unique_ptr<IQvTndrWirelessUnit> QvTndrHardwareFactory::MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration,
                                                                             QvUSBDevice&, u32)
{
    return nullptr;
}

QvTndrHardwareFactory& QvTndrHardwareFactory::Get()
{
    static QvTndrHardwareFactory factory;
    return factory;
}
