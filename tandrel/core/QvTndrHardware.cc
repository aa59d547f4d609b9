/*
 * Puts the concrete hardware classes behind the interfaces that device objects work with. Each
 * adapter holds its access object or engine by value, builds it for the one USB device it is given
 * and forwards the calls to it. The factory hands the adapters out as owning pointers to their
 * interfaces. It also keeps two paths that go only to first-generation wireless engines, at
 * construction, so SetWirelessFiles has to run before such a unit is made.
 */
#include "QvTndrHardware.h"

#include "QvHWUpdateEngineArclinkR19.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvSeaTandrelHW.h"
#include "QvStelkoHW.h"

#include <type_traits>

namespace {

// A device object's secure element over its own access object.
class StelkoSecureElement final : public IQvTndrSecureElement {
public:
    explicit StelkoSecureElement(QvUSBDevice& device) : element(&device, kDeviceObjectArgument) {}

    QvResult Open() override { return element.Open(); }
    QvResult Close() override { return element.Close(); }
    bool IsOpen() override { return element.IsOpen(); }
    u32 GetESN(bool force) override { return element.GetESN(force); }
    // The access object answers with a version object; the second GetVersion reduces it to the
    // plain number the interface returns.
    u32 GetVersion(bool force) override { return element.GetVersion(force).GetVersion(); }
    u32 GetIOPVersion(bool force) override { return element.GetIOPVersion(force).GetVersion(); }
    QvStelkoHW* GetStelkoHW() override { return &element; }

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
    // Points into this adapter, so the pointer must not be used after the adapter is destroyed.
    QvSeaTandrelHW* GetSeaTandrelHW() override { return &hardware; }

private:
    QvSeaTandrelHW hardware;
};

// A wireless unit identified through its update engine; its version is
// the one the identify record reports (Version, per generation).
template <class Engine>
class WirelessUnit final : public IQvTndrWirelessUnit {
public:
    // The extra arguments pass straight to the engine's constructor, which lets one template serve
    // an engine that takes two paths and one that takes none.
    template <typename... Files>
    WirelessUnit(QvUSBDevice& device, u32 deviceId, const Files&... files) : engine(&device, deviceId, files...)
    {
    }

    // The argument is ignored: the engine is opened with kUnknownDevice, and the id reaches it
    // through the constructor and IdentifyDevice instead.
    QvResult Open(u32) override { return engine.Open(QvHWUpdateEngine::kUnknownDevice); }
    QvResult Close() override { return engine.Close(); }
    QvResult IdentifyDevice(u32 deviceId, u32& version) override
    {
        typename Engine::IDENTIFY record;
        const QvResult result = engine.IdentifyDevice(&record, i32(deviceId), 0);
        // The record is read only after success; on failure the caller's version keeps the value
        // it had.
        if (QvSucceeded(result))
            version = Version(record);
        return result;
    }
    QvHWUpdateEngineWLR63* GetFirstGenerationEngine() override
    {
        // The test must be made at compile time: for the other engine, &engine has an unrelated
        // pointer type and the return would not compile.
        if constexpr (std::is_same_v<Engine, QvHWUpdateEngineWLR63>)
            return &engine;
        return nullptr;
    }

private:
    // The record type picks the overload, so another engine type needs its own Version here.
    static u32 Version(const QvHWUpdateEngineWLR63::IDENTIFY& record) { return record.mainVersion; }
    static u32 Version(const QvHWUpdateEngineArclinkR19::IDENTIFY& record) { return record.reportedVersion; }

    Engine engine;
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

std::unique_ptr<IQvTndrWirelessUnit> QvTndrHardwareFactory::MakeWirelessUnit(
    IQvTndrWirelessUnit::eGeneration generation, QvUSBDevice& device, u32 deviceId)
{
    // Any generation other than kFirst gets the Arclink engine.
    if (generation == IQvTndrWirelessUnit::eGeneration::kFirst)
        return std::make_unique<WirelessUnit<QvHWUpdateEngineWLR63>>(device, deviceId, wirelessResources,
                                                                     wirelessRestorePath);
    return std::make_unique<WirelessUnit<QvHWUpdateEngineArclinkR19>>(device, deviceId);
}

void QvTndrHardwareFactory::SetWirelessFiles(const QvStringEx& resourcesFolder, const QvStringEx& restorePath)
{
    wirelessResources = resourcesFolder;
    wirelessRestorePath = restorePath;
}

QvTndrHardwareFactory& QvTndrHardwareFactory::Get()
{
    // Built on the first call; later calls return the same object, so paths set once stay in place
    // for units made afterwards.
    static QvTndrHardwareFactory factory;
    return factory;
}
