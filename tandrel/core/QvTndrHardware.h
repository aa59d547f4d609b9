// The updater's hardware factory: the device objects' secure elements are
// QvStelkoHW objects, each made for one device with the device object's
// constructor arguments; the USB-interface unit's hardware is a
// QvSeaTandrelHW; the wireless units of both generations are identified
// through their update engines. The
// application registers the one factory at start-up and removes it at exit;
// device objects use it on the UI thread.
#pragma once

#include "IQvTndrHardwareFactory.h"
#include "QvStringEx.h"

class QvTndrHardwareFactory final : public IQvTndrHardwareFactory {
public:
    std::unique_ptr<IQvTndrSecureElement> MakeSecureElement(QvUSBDevice& device) override;
    std::unique_ptr<IQvTndrInterfaceHardware> MakeInterfaceHardware(QvUSBDevice& device) override;
    std::unique_ptr<IQvTndrWirelessUnit> MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration generation,
                                                          QvUSBDevice& device, u32 deviceId) override;

    // Where the first generation's engines find the built-in images and the
    // receiver controller's restore file; set once the folders are known.
    void SetWirelessFiles(const QvStringEx& resourcesFolder, const QvStringEx& restorePath);

    // The program's one factory.
    static QvTndrHardwareFactory& Get();

private:
    QvStringEx wirelessResources;
    QvStringEx wirelessRestorePath;
};
