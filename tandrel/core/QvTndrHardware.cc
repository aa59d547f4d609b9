#include "QvTndrHardware.h"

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

}  // namespace

std::unique_ptr<IQvTndrSecureElement> QvTndrHardwareFactory::MakeSecureElement(QvUSBDevice& device)
{
    return std::make_unique<StelkoSecureElement>(device);
}

std::unique_ptr<IQvTndrInterfaceHardware> QvTndrHardwareFactory::MakeInterfaceHardware(QvUSBDevice&)
{
    return nullptr;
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
